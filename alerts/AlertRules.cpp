/*
 * Turns per-site reports into alert incidents and the messages about them. SiteState records each
 * site's reachability, faults and acknowledgement, and when it turned bad or came back. Tick then
 * runs the steps in order: close what recovered, track acknowledgement, repeat, open, and
 * summarise after quiet hours. Messages pile up in m_out, or in m_held during quiet hours, and log
 * rows pile up in m_log, until TakeMessages and TakeLogRows empty them. Sites are keyed by their
 * joined tab, group and site names, and incidents refer to their members by those keys. SaveState
 * and RestoreState carry sites, incidents and held messages across a restart.
 */
#include "alerts/AlertRules.h"

#include "alerts/AlertText.h"

#include <QJsonArray>
#include <QTimeZone>
#include <QSet>

#include <algorithm>
#include <tuple>

namespace {

// Minutes since midnight in the time's own zone, e.g. 21:04 gives 21 * 60 + 4 = 1264; Tick tests
// this against the quiet hours.
int minuteOfDay(const QDateTime &t)
{
    const QTime time = t.time();
    return time.hour() * 60 + time.minute();
}

} // namespace

// Console leaves the switch and reaches the final return, so a value outside the listed cases also
// names "console". SaveState writes these names and RestoreState reads them back.
QString AlertScopeName(AlertScope scope)
{
    switch (scope) {
    case AlertScope::Group:
        return QStringLiteral("group");
    case AlertScope::Tab:
        return QStringLiteral("tab");
    case AlertScope::Console:
        break;
    }
    return QStringLiteral("console");
}

// Test leaves the switch like Console above, so any unlisted kind also names "test".
QString AlertKindName(AlertKind kind)
{
    switch (kind) {
    case AlertKind::Opened:
        return QStringLiteral("opened");
    case AlertKind::Recovered:
        return QStringLiteral("recovered");
    case AlertKind::Closed:
        return QStringLiteral("closed");
    case AlertKind::Repeat:
        return QStringLiteral("repeat");
    case AlertKind::Summary:
        return QStringLiteral("summary");
    case AlertKind::Test:
        break;
    }
    return QStringLiteral("test");
}

// The timing values come from CheckAlertSettings, not the raw settings, and are turned into
// seconds: afterMinutes 5 gives afterSeconds 300. used and faults are taken as set; ignoredFaults
// is not set here and keeps its default.
CAlertRules::Config CAlertRules::ConfigOf(const AlertSettings &s)
{
    const AlertSettingsCheck c = CheckAlertSettings(s);
    Config config;
    config.used = s.used;
    config.afterSeconds = c.afterMinutes * 60;
    config.groupSeconds = c.groupSeconds;
    config.repeatSeconds = c.repeatMinutes * 60;
    config.faults = s.faults;
    config.quiet = c.quiet;
    return config;
}

void CAlertRules::SetConfig(const Config &config, const QDateTime &nowIn)
{
    // Without a valid time, the last tick's time stands in, and only before any tick the clock's.
    const QDateTime now = nowIn.isValid() ? nowIn : m_lastTick.isValid() ? m_lastTick : QDateTime::currentDateTime();
    // Members of an incident that counted as bad under the old config. closeSwitchedOff needs them
    // to tell a site that stopped counting through this change from one that had already
    // recovered.
    QSet<QString> wereBad;
    for (auto it = m_sites.cbegin(); it != m_sites.cend(); ++it)
        if (it->incident != 0 && isBad(*it))
            wereBad.insert(it.key());
    // True only when alerts go from on to off. Setting off again finds m_config.used false, so
    // nothing closes twice.
    const bool off = m_config.used && !config.used;
    m_config = config;
    // What counts changed: a site's time starts when it began to count, alerts on or off.
    for (Site &s : m_sites) {
        const bool bad = isBad(s);
        if (bad && !s.badSince.isValid())
            s.badSince = now;
        else if (!bad && s.badSince.isValid())
            s.badSince = QDateTime();
    }
    // Held messages are dropped unsent. Each open incident's close goes straight to m_out,
    // bypassing emitMessage and so the quiet-hours hold.
    if (off) {
        // Switched off: nothing is left open that no message will ever close. The closing messages go
        // out at once, whatever the quiet hours: no summary will ever follow to carry them.
        m_held.clear();
        for (auto &[id, inc] : m_incidents) {
            AlertMessage m = messageOf(inc, AlertKind::Closed, now);
            m.alertsOff = true;
            // Composed again because alertsOff is set after messageOf has already composed the
            // text.
            ComposeAlertText(m);
            m_log << AlertTr("IDS_ALERT_LOG_SWITCHEDOFF", "Alert incident %d closed: alerts were switched off", {id});
            m_out.push_back(std::move(m));
            for (const QString &member : inc.members)
                if (auto it = m_sites.find(member); it != m_sites.end())
                    it->incident = 0;
        }
        m_incidents.clear();
        return;
    }
    if (m_config.used)
        closeSwitchedOff(wereBad, now);
}

// Each incident falls into one of three cases. No member stopped counting: it is left alone. Some
// stopped but another is still bad: those leave it. None is still bad: it closes with a Closed
// message, never a Recovered one.
void CAlertRules::closeSwitchedOff(const QSet<QString> &wereBad, const QDateTime &now)
{
    for (auto it = m_incidents.begin(); it != m_incidents.end();) {
        Incident &inc = it->second;
        QStringList offMembers; // bad before the change, not counted now, yet still in trouble
        bool anyBad = false;
        for (const QString &id : inc.members) {
            // A member that had already recovered before the change is neither bad nor in wereBad;
            // it stays, and it is cleared along with the rest if the incident closes.
            const Site &s = m_sites[id];
            if (isBad(s))
                anyBad = true;
            else if (wereBad.contains(id))
                offMembers << id;
        }
        if (offMembers.isEmpty()) {
            ++it;
            continue;
        }
        if (anyBad) {
            // The others keep the incident; these leave it, so its recovery speaks for the others only.
            for (const QString &id : offMembers) {
                inc.members.removeAll(id);
                m_sites[id].incident = 0;
            }
            ++it;
            continue;
        }
        AlertMessage m = messageOf(inc, AlertKind::Closed, now);
        m_log << AlertTr("IDS_ALERT_LOG_FAULTSOFF", "Alert incident %d closed: alerting for its faults was switched off",
                         {inc.id});
        emitMessage(std::move(m));
        for (const QString &id : inc.members)
            m_sites[id].incident = 0;
        it = m_incidents.erase(it);
    }
}

// Empty when fault alerting is off; otherwise the site's shown faults minus the ignored ones.
// SiteState, Tick and openIncident merge this into a member's alerted set.
QSet<QString> CAlertRules::countedFaults(const Site &s) const
{
    QSet<QString> out;
    if (m_config.faults)
        for (const QString &fault : s.faults)
            if (!m_config.ignoredFaults.contains(fault))
                out.insert(fault);
    return out;
}

// A reachable site that still shows any fault, counted or not, or was alerted for a kind now
// ignored. closeRecovered calls this only for sites no longer bad, and closes such an incident
// instead of reporting a recovery.
bool CAlertRules::unconfirmed(const Site &s) const
{
    return !s.unreachable && (!s.faults.isEmpty() || s.alerted.intersects(m_config.ignoredFaults));
}

QString CAlertRules::idOf(const QString &tab, const QString &group, const QString &site)
{
    // The 0x1F separator keeps "a"+"bc" and "ab"+"c" apart, unless a name itself holds that
    // character.
    return tab + QChar(0x1F) + group + QChar(0x1F) + site;
}

// Unreachable always counts. Faults count only while fault alerting is on, and only if at least
// one of them is not ignored.
bool CAlertRules::isBad(const Site &s) const
{
    if (s.unreachable)
        return true;
    if (!m_config.faults)
        return false;
    for (const QString &fault : s.faults)
        if (!m_config.ignoredFaults.contains(fault))
            return true;
    return false;
}

void CAlertRules::SiteState(const AlertSiteKey &key, bool unreachable, const QStringList &faultKinds, bool acknowledged,
                            const QDateTime &now)
{
    // The key's names fix the id. For a known site, only its address is taken from the key.
    const QString id = idOf(key.tab, key.group, key.site);
    auto it = m_sites.find(id);
    if (it == m_sites.end()) {
        it = m_sites.insert(id, Site());
        it->key = key;
    }
    Site &s = *it;
    s.key.address = key.address;
    // Marks the site as reported in this run; open() ignores restored sites until this is set.
    s.seen = true;
    const bool wasBad = isBad(s);
    s.unreachable = unreachable;
    // An unreachable site reports no faults, so its faults never linger from before it went down.
    s.faults = unreachable ? QStringList() : faultKinds;
    s.acknowledged = acknowledged;
    const bool bad = isBad(s);
    // alerted only grows while the site is in an incident, so later faults join the kinds it was
    // alerted for.
    if (s.incident != 0)
        s.alerted |= countedFaults(s);
    // Only transitions move badSince. Repeated bad reports keep the first time, so the delay
    // before opening counts from the first bad report. backAt is stamped when the site comes back
    // and feeds the recovery's duration.
    if (bad && !wasBad) {
        s.badSince = now;
    } else if (!bad && wasBad) {
        s.badSince = QDateTime();
        s.backAt = now;
    }
}

// The incident stays in place even when this empties it; closeRecovered then drops it with only a
// log row.
void CAlertRules::dropMember(const QString &id)
{
    auto site = m_sites.find(id);
    if (site == m_sites.end() || site->incident == 0)
        return;
    if (auto inc = m_incidents.find(site->incident); inc != m_incidents.end())
        inc->second.members.removeAll(id);
    site->incident = 0;
}

void CAlertRules::ForgetSite(const QString &tab, const QString &group, const QString &site)
{
    const QString id = idOf(tab, group, site);
    dropMember(id);
    m_sites.remove(id);
}

// Each incident gets a log row but no message. Held messages and the next incident id are kept.
void CAlertRules::ForgetAll()
{
    for (const auto &[id, inc] : m_incidents)
        m_log << AlertTr("IDS_ALERT_LOG_CLOSED", "Alert incident %d closed: its sites left the list", {id});
    m_incidents.clear();
    m_sites.clear();
}

void CAlertRules::renameWhere(const std::function<bool(const AlertSiteKey &)> &match,
                              const std::function<void(AlertSiteKey &)> &rename)
{
    // The ids are gathered first, because re-keying sites while iterating m_sites would invalidate
    // the iteration.
    QList<QString> ids;
    for (auto it = m_sites.cbegin(); it != m_sites.cend(); ++it)
        if (match(it->key))
            ids << it.key();
    for (const QString &oldId : ids) {
        // The site moves to its new key, and the incident's member list keeps its order with the
        // old id swapped for the new one.
        Site s = m_sites.take(oldId);
        rename(s.key);
        const QString newId = idOf(s.key.tab, s.key.group, s.key.site);
        if (s.incident != 0)
            if (auto inc = m_incidents.find(s.incident); inc != m_incidents.end())
                inc->second.members.replace(inc->second.members.indexOf(oldId), newId);
        m_sites.insert(newId, s);
    }
}

void CAlertRules::RenameSite(const AlertSiteKey &from, const AlertSiteKey &to)
{
    // The stored address is kept unless the target key brings a non-empty one.
    renameWhere([&](const AlertSiteKey &k) { return k.tab == from.tab && k.group == from.group && k.site == from.site; },
                [&](AlertSiteKey &k) {
                    k.tab = to.tab;
                    k.group = to.group;
                    k.site = to.site;
                    if (!to.address.isEmpty())
                        k.address = to.address;
                });
}

void CAlertRules::RenameGroup(const QString &tab, const QString &group, const QString &newTab, const QString &newGroup)
{
    renameWhere([&](const AlertSiteKey &k) { return k.tab == tab && k.group == group; },
                [&](AlertSiteKey &k) {
                    k.tab = newTab;
                    k.group = newGroup;
                });
    // Group-scoped incidents carry the group's names, so they follow the rename; tab- and
    // console-scoped incidents are left as they are.
    for (auto &[id, inc] : m_incidents) {
        if (inc.scope == AlertScope::Group && inc.tab == tab && inc.group == group) {
            inc.tab = newTab;
            inc.group = newGroup;
        }
    }
}

void CAlertRules::RenameTab(const QString &tab, const QString &newTab)
{
    renameWhere([&](const AlertSiteKey &k) { return k.tab == tab; }, [&](AlertSiteKey &k) { k.tab = newTab; });
    // Group and Tab incidents both carry the tab name; console incidents carry none.
    for (auto &[id, inc] : m_incidents)
        if (inc.scope != AlertScope::Console && inc.tab == tab)
            inc.tab = newTab;
}

// Counts every known site in the scope, bad or not. For the console this is all sites.
int CAlertRules::siteCountOf(AlertScope scope, const QString &tab, const QString &group) const
{
    if (scope == AlertScope::Console)
        return int(m_sites.size());
    int n = 0;
    for (const Site &s : m_sites)
        if (s.key.tab == tab && (scope == AlertScope::Tab || s.key.group == group))
            ++n;
    return n;
}

// Builds a message for the incident, with one entry per member still known; members missing from
// m_sites are skipped. Only a non-console scope names a tab, and only a group scope names a group.
AlertMessage CAlertRules::messageOf(const Incident &inc, AlertKind kind, const QDateTime &now) const
{
    AlertMessage m;
    m.kind = kind;
    m.incidentId = inc.id;
    m.scope = inc.scope;
    if (inc.scope != AlertScope::Console)
        m.tab = inc.tab;
    if (inc.scope == AlertScope::Group)
        m.group = inc.group;
    m.siteCount = siteCountOf(inc.scope, inc.tab, inc.group);
    m.since = inc.since;
    m.time = now;
    for (const QString &id : inc.members) {
        const auto it = m_sites.constFind(id);
        if (it == m_sites.cend())
            continue;
        AlertSiteInfo info;
        info.tab = it->key.tab;
        info.group = it->key.group;
        info.site = it->key.site;
        info.address = it->key.address;
        info.unreachable = it->unreachable;
        info.faults = it->faults;
        // A closed incident's sites are shown as they are, counted or not.
        info.bad = isBad(*it) || (kind == AlertKind::Closed && (it->unreachable || !it->faults.isEmpty()));
        m.sites << info;
    }
    ComposeAlertText(m);
    return m;
}

void CAlertRules::emitMessage(AlertMessage m)
{
    // During quiet hours every kind but Test is held and logged. The quiet hours are written down
    // when the first message is held, so the summary names the quiet hours in force then.
    if (m_quiet && m.kind != AlertKind::Test) {
        m_log << AlertTr("IDS_ALERT_LOG_HELD", "Alert held for quiet hours: %s", {m.subject});
        if (m_held.empty())
            m_heldQuiet = FormatQuietHours(m_config.quiet.start, m_config.quiet.end);
        m_held.push_back(std::move(m));
        return;
    }
    m_out.push_back(std::move(m));
}

void CAlertRules::Tick(const QDateTime &now)
{
    // Recorded even while alerts are off; SetConfig falls back to it.
    m_lastTick = now;
    if (!m_config.used)
        return;
    // Faults switched on while a site already showed one: its time starts now.
    for (Site &s : m_sites) {
        if (isBad(s) && !s.badSince.isValid())
            s.badSince = now;
        else if (!isBad(s) && s.badSince.isValid())
            s.badSince = QDateTime();
    }
    // Faults seen since the last report join the kinds each member was alerted for.
    for (Site &s : m_sites)
        if (s.incident != 0)
            s.alerted |= countedFaults(s);
    m_quiet = m_config.quiet.contains(minuteOfDay(now));
    // The order matters. Incidents close before acknowledgement and repeats are judged. Opening
    // comes after repeat, and openIncident already sets the next repeat a full period ahead, so a
    // new incident does not also repeat on the same tick. The summary runs last, on the first tick
    // after quiet hours end, and only if something was held.
    closeRecovered(now);
    updateAcknowledged(now);
    repeat(now);
    open(now);
    if (!m_quiet && !m_held.empty())
        summarise(now);
}

void CAlertRules::closeRecovered(const QDateTime &now)
{
    for (auto it = m_incidents.begin(); it != m_incidents.end();) {
        Incident &inc = it->second;
        // Members were forgotten or dropped one by one. Closed with a log row only, as no message
        // could name its sites.
        if (inc.members.isEmpty()) {
            m_log << AlertTr("IDS_ALERT_LOG_CLOSED", "Alert incident %d closed: its sites left the list", {inc.id});
            it = m_incidents.erase(it);
            continue;
        }
        bool allBack = true;
        QDateTime end;
        for (const QString &id : inc.members) {
            const Site &s = m_sites[id];
            if (isBad(s)) {
                allBack = false;
                break;
            }
            // The latest return wins, e.g. with since 09:50 and sites back at 10:02 and 10:05, the
            // end is 10:05 and the duration 900 seconds.
            if (!end.isValid() || s.backAt > end)
                end = s.backAt;
        }
        if (!allBack) {
            ++it;
            continue;
        }
        // Every site is back as far as alerts count, but one still shows a fault that no longer
        // counts, or the kind it was alerted for is no longer shown: that is no recovery.
        if (std::any_of(inc.members.cbegin(), inc.members.cend(), [this](const QString &id) { return unconfirmed(m_sites[id]); })) {
            AlertMessage m = messageOf(inc, AlertKind::Closed, now);
            m_log << AlertTr("IDS_ALERT_LOG_FAULTSOFF", "Alert incident %d closed: alerting for its faults was switched off",
                             {inc.id});
            emitMessage(std::move(m));
            for (const QString &id : inc.members)
                m_sites[id].incident = 0;
            it = m_incidents.erase(it);
            continue;
        }
        AlertMessage m = messageOf(inc, AlertKind::Recovered, now);
        // The incident lasted until its last site came back, not until this tick noticed it.
        m.durationSeconds = inc.since.secsTo(end.isValid() ? end : now);
        ComposeAlertText(m);
        m_log << AlertTr("IDS_ALERT_LOG_RECOVERED", "Alert incident %d recovered: %s", {inc.id, m.subject});
        emitMessage(std::move(m));
        for (const QString &id : inc.members)
            m_sites[id].incident = 0;
        it = m_incidents.erase(it);
    }
}

// An incident with no bad member is never counted as acknowledged.
void CAlertRules::updateAcknowledged(const QDateTime &now)
{
    for (auto &[id, inc] : m_incidents) {
        // Acknowledged once every site still bad is: one site seen does not silence the others.
        bool anyBad = false;
        bool allAcked = true;
        for (const QString &member : inc.members) {
            const Site &s = m_sites[member];
            if (!isBad(s))
                continue;
            anyBad = true;
            allAcked = allAcked && s.acknowledged;
        }
        const bool acked = anyBad && allAcked;
        if (acked && !inc.acknowledged)
            m_log << AlertTr("IDS_ALERT_LOG_ACKED", "Alert incident %d acknowledged: %s", {id, inc.title});
        // e.g. a period of 3600 with the acknowledgement withdrawn at 12:10 gives the next repeat
        // at 13:10.
        if (!acked && inc.acknowledged && m_config.repeatSeconds > 0)
            inc.nextRepeat = now.addSecs(m_config.repeatSeconds); // a full period from the moment it mattered again
        inc.acknowledged = acked;
    }
}

// A missing nextRepeat is set a period ahead, which covers restored incidents and repeats switched
// on later. The loop below skips missed periods, so a long gap gives one repeat, not a burst: next
// 10:00, period 1800, now 11:20 steps through 10:30 and 11:00 to 11:30. In quiet hours the
// schedule still advances but nothing is sent.
void CAlertRules::repeat(const QDateTime &now)
{
    if (m_config.repeatSeconds <= 0)
        return;
    for (auto &[id, inc] : m_incidents) {
        if (!inc.nextRepeat.isValid())
            inc.nextRepeat = now.addSecs(m_config.repeatSeconds);
        if (inc.acknowledged || now < inc.nextRepeat)
            continue;
        while (inc.nextRepeat <= now)
            inc.nextRepeat = inc.nextRepeat.addSecs(m_config.repeatSeconds);
        // Quiet hours end with a summary of what is still open; repeats in between add nothing.
        if (!m_quiet)
            emitMessage(messageOf(inc, AlertKind::Repeat, now));
    }
}

// Candidates are sites that are bad, unacknowledged, in no incident and seen this run. Nothing
// opens until at least one of them has been bad for afterSeconds; after that, others may join
// before they are due themselves.
void CAlertRules::open(const QDateTime &now)
{
    std::vector<Site *> pending;
    bool due = false;
    for (Site &s : m_sites) {
        // A site restored from an earlier run opens nothing until it is seen again: it may have
        // recovered meanwhile.
        if (!isBad(s) || s.acknowledged || s.incident != 0 || !s.seen)
            continue;
        pending.push_back(&s);
        due = due || s.badSince.secsTo(now) >= m_config.afterSeconds;
    }
    if (!due)
        return;
    // Oldest first, with ties broken by names, so grouping always starts from the earliest site
    // and ends the same way each time.
    std::sort(pending.begin(), pending.end(), [](const Site *a, const Site *b) {
        if (a->badSince != b->badSince)
            return a->badSince < b->badSince;
        return std::tie(a->key.tab, a->key.group, a->key.site) < std::tie(b->key.tab, b->key.group, b->key.site);
    });

    // The console's own link lost: every site unreachable, and most of them lost within one window
    // (a few may have been down in incidents of their own before). One incident says so, rather
    // than one per group; the last group of a slow cascade is no such loss.
    if (m_sites.size() >= 2 && pending.size() >= 2 && pending.size() * 2 > size_t(m_sites.size())
        && std::all_of(m_sites.cbegin(), m_sites.cend(), [](const Site &s) { return s.unreachable; })
        && pending.front()->badSince.secsTo(pending.back()->badSince) <= m_config.groupSeconds) {
        // e.g. 10 known sites, all unreachable, 6 candidates with first and last gone bad within
        // groupSeconds: one console incident holds all 6. With only 4 candidates, the per-tab
        // grouping below runs instead.
        QStringList members;
        for (const Site *s : pending)
            members << idOf(s->key.tab, s->key.group, s->key.site);
        openIncident(AlertScope::Console, members, now);
        return;
    }

    // Each due site not yet taken starts an incident with every untaken candidate in its tab that
    // went bad by its badSince plus groupSeconds. e.g. groupSeconds 120 and sites bad at 10:00,
    // 10:01 and 10:03 in one tab: the first two form one incident, and the third opens its own
    // once it is due itself.
    QSet<const Site *> taken;
    for (const Site *first : pending) {
        if (taken.contains(first) || first->badSince.secsTo(now) < m_config.afterSeconds)
            continue;
        // Every site of the tab that went bad within the window after the first one; an earlier one
        // would have been due first and is taken already.
        const QDateTime windowEnd = first->badSince.addSecs(m_config.groupSeconds);
        QStringList members;
        QSet<QString> groups;
        for (const Site *s : pending) {
            if (taken.contains(s) || s->key.tab != first->key.tab || s->badSince > windowEnd)
                continue;
            taken.insert(s);
            members << idOf(s->key.tab, s->key.group, s->key.site);
            groups.insert(s->key.group);
        }
        // Group scope when all members share one group, tab scope when they span several.
        openIncident(groups.size() == 1 ? AlertScope::Group : AlertScope::Tab, members, now);
    }
}

// members must not be empty. The tab and group come from the first member, the earliest after
// open()'s sort. since is the earliest badSince. Each member's alerted set starts afresh from its
// counted faults. The opening subject becomes the title used in log rows and OpenIncidents.
void CAlertRules::openIncident(AlertScope scope, const QStringList &members, const QDateTime &now)
{
    Incident inc;
    inc.id = m_nextId++;
    inc.scope = scope;
    const Site &first = m_sites[members.front()];
    inc.tab = first.key.tab;
    inc.group = first.key.group;
    inc.members = members;
    for (const QString &id : members) {
        Site &s = m_sites[id];
        s.incident = inc.id;
        s.alerted = countedFaults(s);
        if (!inc.since.isValid() || s.badSince < inc.since)
            inc.since = s.badSince;
    }
    if (m_config.repeatSeconds > 0)
        inc.nextRepeat = now.addSecs(m_config.repeatSeconds);
    AlertMessage m = messageOf(inc, AlertKind::Opened, now);
    inc.title = m.subject;
    m_log << AlertTr("IDS_ALERT_LOG_OPENED", "Alert incident %d opened: %s", {inc.id, m.subject});
    m_incidents.emplace(inc.id, inc);
    emitMessage(std::move(m));
}

// One console-wide message tells what was held over quiet hours, from the first held message's
// time, and what is still open, with each open incident's current subject and sites. It goes
// straight to m_out, so a summary is never held itself.
void CAlertRules::summarise(const QDateTime &now)
{
    AlertMessage m;
    m.kind = AlertKind::Summary;
    m.scope = AlertScope::Console;
    m.siteCount = int(m_sites.size());
    m.time = now;
    m.since = m_held.front().time;
    QStringList stillOpen;
    for (const auto &[id, inc] : m_incidents) {
        const AlertMessage current = messageOf(inc, AlertKind::Opened, now);
        stillOpen << current.subject;
        m.sites << current.sites;
    }
    ComposeSummaryText(m, m_held, stillOpen, m_heldQuiet);
    m_held.clear();
    m_out.push_back(std::move(m));
}

// Swapping empties the queue, so each message is handed out once.
std::vector<AlertMessage> CAlertRules::TakeMessages()
{
    std::vector<AlertMessage> out;
    out.swap(m_out);
    return out;
}

QStringList CAlertRules::TakeLogRows()
{
    QStringList out;
    out.swap(m_log);
    return out;
}

// Neither queued nor tied to any incident; its site list stays empty.
AlertMessage CAlertRules::TestMessage(const QDateTime &now)
{
    AlertMessage m;
    m.kind = AlertKind::Test;
    m.scope = AlertScope::Console;
    m.since = now;
    m.time = now;
    ComposeAlertText(m);
    return m;
}

int CAlertRules::UnacknowledgedIncidentCount() const
{
    int n = 0;
    for (const auto &[id, inc] : m_incidents)
        if (!inc.acknowledged)
            ++n;
    return n;
}

QList<AlertIncidentInfo> CAlertRules::OpenIncidents() const
{
    QList<AlertIncidentInfo> out;
    // std::map keeps incidents in id order, so the list runs from the oldest incident.
    for (const auto &[id, inc] : m_incidents)
        out << AlertIncidentInfo{id, inc.title, inc.since, inc.acknowledged};
    return out;
}

namespace {

// RestoreState refuses a state of any other version.
constexpr int kStateVersion = 1;

QJsonArray namesOf(const AlertSiteKey &k)
{
    return QJsonArray{k.tab, k.group, k.site};
}

QJsonValue timeValue(const QDateTime &t)
{
    // An unset time is stored as null, which timeOf reads back as an invalid time.
    return t.isValid() ? QJsonValue(t.toMSecsSinceEpoch()) : QJsonValue();
}

// A stored time in the zone of `like` (the clock's), so that it reads as it did.
QDateTime timeOf(const QJsonValue &v, const QDateTime &like)
{
    if (!v.isDouble())
        return QDateTime();
    QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(v.toDouble()));
    // fromMSecsSinceEpoch gives local time. That is kept for a local clock; for any other clock
    // the time is moved into its zone, e.g. UTC times for a UTC clock.
    if (like.isValid() && like.timeSpec() != Qt::LocalTime)
        t = t.toTimeZone(like.timeZone());
    return t;
}

} // namespace

QJsonObject CAlertRules::SaveState() const
{
    QJsonArray sites;
    for (auto it = m_sites.cbegin(); it != m_sites.cend(); ++it) {
        const Site &s = *it;
        // A site that is neither in an incident nor bad is skipped.
        if (s.incident == 0 && !s.badSince.isValid())
            continue; // nothing to carry over: it is reported afresh
        sites.append(QJsonObject{{QStringLiteral("site"), namesOf(s.key)},
                                 {QStringLiteral("address"), s.key.address},
                                 {QStringLiteral("unreachable"), s.unreachable},
                                 {QStringLiteral("faults"), QJsonArray::fromStringList(s.faults)},
                                 {QStringLiteral("acknowledged"), s.acknowledged},
                                 {QStringLiteral("badSince"), timeValue(s.badSince)},
                                 {QStringLiteral("backAt"), timeValue(s.backAt)},
                                 {QStringLiteral("incident"), s.incident},
                                 {QStringLiteral("alerted"), QJsonArray::fromStringList(QStringList(s.alerted.cbegin(), s.alerted.cend()))}});
    }
    QJsonArray incidents;
    for (const auto &[id, inc] : m_incidents) {
        QJsonArray members;
        // Members are stored as name triples rather than joined ids, and members whose site is
        // gone are left out.
        for (const QString &member : inc.members)
            if (const auto site = m_sites.constFind(member); site != m_sites.cend())
                members.append(namesOf(site->key));
        incidents.append(QJsonObject{{QStringLiteral("id"), id},
                                     {QStringLiteral("scope"), AlertScopeName(inc.scope)},
                                     {QStringLiteral("tab"), inc.tab},
                                     {QStringLiteral("group"), inc.group},
                                     {QStringLiteral("members"), members},
                                     {QStringLiteral("since"), timeValue(inc.since)},
                                     {QStringLiteral("nextRepeat"), timeValue(inc.nextRepeat)},
                                     {QStringLiteral("acknowledged"), inc.acknowledged},
                                     {QStringLiteral("title"), inc.title}});
    }
    QJsonArray held;
    for (const AlertMessage &m : m_held)
        held.append(QJsonObject{{QStringLiteral("time"), timeValue(m.time)}, {QStringLiteral("subject"), m.subject}});
    // Sorted, so the same config always saves the same array. The quiet hours and timings are not
    // saved: the config in force at restore supplies them.
    QStringList ignored(m_config.ignoredFaults.cbegin(), m_config.ignoredFaults.cend());
    ignored.sort();
    return QJsonObject{{QStringLiteral("version"), kStateVersion},
                       {QStringLiteral("nextIncident"), m_nextId},
                       // What counted when it was saved: a restart under other settings closes only
                       // what they no longer count.
                       {QStringLiteral("used"), m_config.used},
                       {QStringLiteral("faults"), m_config.faults},
                       {QStringLiteral("ignoredFaults"), QJsonArray::fromStringList(ignored)},
                       {QStringLiteral("sites"), sites},
                       {QStringLiteral("incidents"), incidents},
                       {QStringLiteral("held"), held},
                       {QStringLiteral("heldQuiet"), m_heldQuiet}};
}

bool CAlertRules::RestoreState(const QJsonObject &state, const QDateTime &nowIn)
{
    // Everything is read into locals and swapped in only at the end, so a false return leaves the
    // current state untouched.
    const QDateTime now = nowIn.isValid() ? nowIn : QDateTime::currentDateTime();
    if (state.value(QStringLiteral("version")).toInt() != kStateVersion)
        return false;
    const int next = state.value(QStringLiteral("nextIncident")).toInt(0);
    if (next < 1)
        return false;
    // An id only for exactly three string names; anything else gives an empty id, and that entry
    // is skipped.
    auto idOfNames = [](const QJsonValue &v, AlertSiteKey *key) {
        const QJsonArray names = v.toArray();
        if (names.size() != 3 || !names[0].isString() || !names[1].isString() || !names[2].isString())
            return QString();
        if (key) {
            key->tab = names[0].toString();
            key->group = names[1].toString();
            key->site = names[2].toString();
        }
        return idOf(names[0].toString(), names[1].toString(), names[2].toString());
    };

    QHash<QString, Site> sites;
    for (const QJsonValue &v : state.value(QStringLiteral("sites")).toArray()) {
        const QJsonObject o = v.toObject();
        Site s;
        const QString id = idOfNames(o.value(QStringLiteral("site")), &s.key);
        if (id.isEmpty())
            continue;
        s.key.address = o.value(QStringLiteral("address")).toString();
        s.unreachable = o.value(QStringLiteral("unreachable")).toBool();
        for (const QJsonValue &f : o.value(QStringLiteral("faults")).toArray())
            if (f.isString())
                s.faults << f.toString();
        s.acknowledged = o.value(QStringLiteral("acknowledged")).toBool();
        s.badSince = timeOf(o.value(QStringLiteral("badSince")), now);
        s.backAt = timeOf(o.value(QStringLiteral("backAt")), now);
        s.incident = o.value(QStringLiteral("incident")).toInt();
        for (const QJsonValue &f : o.value(QStringLiteral("alerted")).toArray())
            if (f.isString())
                s.alerted.insert(f.toString());
        // Restored sites open nothing until SiteState reports them again.
        s.seen = false;
        sites.insert(id, s);
    }
    std::map<int, Incident> incidents;
    int nextId = next;
    for (const QJsonValue &v : state.value(QStringLiteral("incidents")).toArray()) {
        const QJsonObject o = v.toObject();
        Incident inc;
        inc.id = o.value(QStringLiteral("id")).toInt();
        // A duplicate or non-positive id is skipped. nextId is raised past the largest id read, so
        // new incidents never reuse one.
        if (inc.id < 1 || incidents.count(inc.id))
            continue;
        nextId = std::max(nextId, inc.id + 1);
        const QString scope = o.value(QStringLiteral("scope")).toString();
        // An unknown scope name reads as Group.
        inc.scope = scope == QLatin1String("tab") ? AlertScope::Tab
                    : scope == QLatin1String("console") ? AlertScope::Console
                                                        : AlertScope::Group;
        inc.tab = o.value(QStringLiteral("tab")).toString();
        inc.group = o.value(QStringLiteral("group")).toString();
        for (const QJsonValue &m : o.value(QStringLiteral("members")).toArray()) {
            const QString id = idOfNames(m, nullptr);
            // A member is kept only if its site was restored and points back to this same
            // incident.
            if (const auto site = sites.find(id); site != sites.end() && site->incident == inc.id)
                inc.members << id;
        }
        inc.since = timeOf(o.value(QStringLiteral("since")), now);
        inc.nextRepeat = timeOf(o.value(QStringLiteral("nextRepeat")), now);
        inc.acknowledged = o.value(QStringLiteral("acknowledged")).toBool();
        inc.title = o.value(QStringLiteral("title")).toString();
        // Incidents with no members or no start are dropped; the loop below then releases any site
        // still pointing at one.
        if (inc.members.isEmpty() || !inc.since.isValid())
            continue;
        incidents.emplace(inc.id, inc);
    }
    for (Site &s : sites)
        if (s.incident != 0 && !incidents.count(s.incident))
            s.incident = 0;
    std::vector<AlertMessage> held;
    for (const QJsonValue &v : state.value(QStringLiteral("held")).toArray()) {
        const QJsonObject o = v.toObject();
        AlertMessage m;
        m.time = timeOf(o.value(QStringLiteral("time")), now);
        m.subject = o.value(QStringLiteral("subject")).toString();
        // Held messages come back with only their time and subject, enough for the summary's list.
        if (m.time.isValid())
            held.push_back(std::move(m));
    }

    m_sites = std::move(sites);
    m_incidents = std::move(incidents);
    m_nextId = nextId;
    m_held = std::move(held);
    m_heldQuiet = state.value(QStringLiteral("heldQuiet")).toString();
    // What counted when it was saved is judged again under the config in force now, as if that had
    // just been set: what no longer counts closes saying so, never as recovered.
    const Config current = m_config;
    // The saved counting rules are put in place for a moment, with true when missing, so that
    // SetConfig compares them with the current config. Sites bad under the saved rules but not the
    // current ones close as switched off, and alerts switched off since close everything.
    m_config.used = state.value(QStringLiteral("used")).toBool(true);
    m_config.faults = state.value(QStringLiteral("faults")).toBool(true);
    m_config.ignoredFaults.clear();
    for (const QJsonValue &f : state.value(QStringLiteral("ignoredFaults")).toArray())
        m_config.ignoredFaults.insert(f.toString());
    SetConfig(current, now);
    return true;
}

// Sites restored from saved state and not reported since this run began.
QList<AlertSiteKey> CAlertRules::UnseenSites() const
{
    QList<AlertSiteKey> out;
    for (const Site &s : m_sites)
        if (!s.seen)
            out << s.key;
    return out;
}

// Only unseen sites are reworded, since seen ones carry faults freshly reported through SiteState.
// Two kinds reworded to the same text merge into one in alerted.
void CAlertRules::RewordFaults(const std::function<QString(const QString &)> &reword)
{
    for (Site &s : m_sites)
        if (!s.seen) {
            for (QString &fault : s.faults)
                fault = reword(fault);
            QSet<QString> alerted;
            for (const QString &fault : s.alerted)
                alerted.insert(reword(fault));
            s.alerted = alerted;
        }
}
