/*
 * Turns the fields of an AlertMessage into a subject and a plain-text body, each phrase through
 * AlertTr, so the language file's text is used where it has the key and the English text where it
 * does not. ComposeAlertText picks the subject by kind, then stacks the body: what, where, since,
 * a lasted or closed line where the kind has one, the fault kinds, the incident number and the
 * site list. Test messages get a short text of their own, and Summary messages are filled by
 * ComposeSummaryText, which lists held messages by the subjects they already carry. The unnamed
 * helpers share one naming rule: the narrower the scope, the less of the tab and group path a site
 * needs.
 */
#include "alerts/AlertText.h"

#include "settings/Language.h"

namespace {

// A console-wide incident may hold every site of the list; the text names this many.
constexpr int kSitesListed = 100;

const QString kPathSeparator = QStringLiteral(" > ");

// A Group scope with exactly one site names the site too, as "Tab > Group > Site"; a Console scope
// leaves the switch and reads "all sites".
QString scopeName(const AlertMessage &m)
{
    switch (m.scope) {
    case AlertScope::Group:
        if (m.sites.size() == 1)
            return m.tab + kPathSeparator + m.group + kPathSeparator + m.sites.front().site;
        return m.tab + kPathSeparator + m.group;
    case AlertScope::Tab:
        return m.tab;
    case AlertScope::Console:
        break;
    }
    return AlertTr("IDS_ALERT_SCOPE_ALL", "all sites");
}

// The fault kinds of the sites, each once, in the order first met.
QStringList faultKinds(const QList<AlertSiteInfo> &sites)
{
    QStringList kinds;
    for (const AlertSiteInfo &s : sites)
        for (const QString &f : s.faults)
            if (!kinds.contains(f))
                kinds << f;
    return kinds;
}

// "14 of 15 sites unreachable", "fault: lamp, pad", ...: what is wrong with the sites still bad.
QString whatText(const AlertMessage &m)
{
    // Only sites still bad are counted, against the whole list's siteCount: 15 sites, 2
    // unreachable and 1 with a lamp fault, give down 2, faulty 1, n 3 and the mixed text "3 of 15
    // sites unreachable or with faults (lamp)".
    QList<AlertSiteInfo> bad;
    for (const AlertSiteInfo &s : m.sites)
        if (s.bad)
            bad << s;
    int down = 0;
    int faulty = 0;
    for (const AlertSiteInfo &s : bad) {
        if (s.unreachable)
            ++down;
        else
            ++faulty;
    }
    const QString kinds = faultKinds(bad).join(QStringLiteral(", "));
    const int n = int(bad.size());
    // A console-wide incident reads the same whatever the split between unreachable and faulty
    // sites.
    if (m.scope == AlertScope::Console)
        return AlertTr("IDS_ALERT_WHAT_NONE", "no site reachable (%d of %d sites)", {n, m.siteCount});
    // A group incident of a single site gets short words, because the subject already names that
    // site.
    if (m.sites.size() == 1 && m.scope == AlertScope::Group) {
        if (down > 0)
            return AlertTr("IDS_ALERT_WHAT_SITEDOWN", "unreachable");
        return AlertTr("IDS_ALERT_WHAT_SITEFAULT", "fault (%s)", {kinds});
    }
    if (faulty == 0)
        return AlertTr("IDS_ALERT_WHAT_DOWN", "%d of %d sites unreachable", {n, m.siteCount});
    if (down == 0)
        return AlertTr("IDS_ALERT_WHAT_FAULTS", "%d of %d sites with faults (%s)", {n, m.siteCount, kinds});
    return AlertTr("IDS_ALERT_WHAT_MIXED", "%d of %d sites unreachable or with faults (%s)", {n, m.siteCount, kinds});
}

QString openSubject(const AlertMessage &m)
{
    // On the same day as the message time only "HH:mm" is shown; otherwise the date is added.
    const QString since = AlertShortTime(m.since, m.time);
    if (m.scope == AlertScope::Console)
        return AlertTr("IDS_ALERT_SUBJ_NONE", "No site reachable since %s (%d sites)", {since, m.siteCount});
    return AlertTr("IDS_ALERT_SUBJ_OPENED", "%s: %s since %s", {scopeName(m), whatText(m), since});
}

QString siteLine(const AlertMessage &m, const AlertSiteInfo &s)
{
    // Names as far up as the scope does not already tell.
    QString name = s.site;
    // Group scope gives "Site", Tab scope "Group > Site", Console scope "Tab > Group > Site", then
    // the address in brackets if there is one.
    if (m.scope != AlertScope::Group)
        name = s.group + kPathSeparator + name;
    if (m.scope == AlertScope::Console)
        name = s.tab + kPathSeparator + name;
    if (!s.address.isEmpty())
        name += QStringLiteral(" (") + s.address + u')';
    QString state;
    // A site no longer bad reads "back"; unreachable is shown ahead of any faults the site has.
    if (!s.bad)
        state = AlertTr("IDS_ALERT_SITE_BACK", "back");
    else if (s.unreachable)
        state = AlertTr("IDS_ALERT_SITE_DOWN", "unreachable");
    else
        state = s.faults.join(QStringLiteral(", "));
    return QStringLiteral("  ") + name + QStringLiteral(": ") + state;
}

void appendSites(QStringList &lines, const AlertMessage &m)
{
    lines << AlertTr("IDS_ALERT_BODY_SITES", "Sites:");
    // At most kSitesListed lines: with 130 sites, 100 are listed and then "... and 30 more".
    for (int i = 0; i < m.sites.size() && i < kSitesListed; ++i)
        lines << siteLine(m, m.sites[i]);
    if (m.sites.size() > kSitesListed)
        lines << QStringLiteral("  ") + AlertTr("IDS_ALERT_BODY_MORE", "... and %d more", {int(m.sites.size() - kSitesListed)});
}

// Unlike scopeName, a one-site group is not narrowed to the site here: the site list below names
// it.
QString whereText(const AlertMessage &m)
{
    switch (m.scope) {
    case AlertScope::Group:
        return m.tab + kPathSeparator + m.group;
    case AlertScope::Tab:
        return m.tab;
    case AlertScope::Console:
        break;
    }
    return AlertTr("IDS_ALERT_SCOPE_ALL", "all sites");
}

} // namespace

QString AlertTr(const char *key, const char *english, std::initializer_list<QVariant> args)
{
    return FormatLangStringOr(QLatin1String(key), QString::fromUtf8(english), args);
}

QString AlertDurationText(qint64 seconds)
{
    // Never shorter than it was, and at most a minute longer: past a minute the seconds round up
    // ("1 min 50 s" reads "2 min", "1 h 59 min 40 s" reads "2 h 0 min").
    if (seconds < 0)
        seconds = 0;
    if (seconds < 60)
        return AlertTr("IDS_ALERT_DURATION_S", "%d s", {int(seconds)});
    // Rounding up to whole minutes: 61 s gives 2 min; 90061 s gives 1502 minutes, read as 1 d 1 h
    // 2 min.
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return AlertTr("IDS_ALERT_DURATION_M", "%d min", {int(minutes)});
    if (minutes < 24 * 60)
        return AlertTr("IDS_ALERT_DURATION_HM", "%d h %d min", {int(minutes / 60), int(minutes % 60)});
    // Days keep their minutes: an hour rounded up would read up to 59 minutes longer than it was.
    return AlertTr("IDS_ALERT_DURATION_DHM", "%d d %d h %d min",
                   {int(minutes / (24 * 60)), int(minutes / 60 % 24), int(minutes % 60)});
}

QString AlertDelayText(int milliseconds)
{
    if (milliseconds < 1000)
        return AlertTr("IDS_ALERT_DURATION_MS", "%d ms", {milliseconds});
    // Whole seconds rounded up, in 64 bits so that adding 999 cannot overflow: 1500 ms gives 2 s.
    return AlertDurationText((qint64(milliseconds) + 999) / 1000);
}

QString AlertShortTime(const QDateTime &time, const QDateTime &reference)
{
    // Only the calendar dates are compared, as the two values hold them.
    if (time.date() == reference.date())
        return time.toString(QStringLiteral("HH:mm"));
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString AlertWayName(AlertWay way)
{
    return way == AlertWay::Mail ? AlertTr("IDS_ALERT_WAY_MAIL", "e-mail") : AlertTr("IDS_ALERT_WAY_WEBHOOK", "webhook");
}

void ComposeAlertText(AlertMessage &m)
{
    QStringList lines;
    switch (m.kind) {
    case AlertKind::Opened:
        m.subject = openSubject(m);
        break;
    case AlertKind::Repeat:
        // A repeat reuses the opened subject, built from the message's current sites and times.
        m.subject = AlertTr("IDS_ALERT_SUBJ_REPEAT", "Still unresolved: %s", {openSubject(m)});
        break;
    case AlertKind::Recovered:
        // A console recovery has no scope name to lead with; other scopes are named as in the
        // opened subject.
        if (m.scope == AlertScope::Console)
            m.subject = AlertTr("IDS_ALERT_SUBJ_ALLBACK", "Sites reachable again after %s",
                                {AlertDurationText(m.durationSeconds)});
        else
            m.subject = AlertTr("IDS_ALERT_SUBJ_RECOVERED", "%s: recovered after %s",
                                {scopeName(m), AlertDurationText(m.durationSeconds)});
        break;
    case AlertKind::Closed:
        m.subject = m.alertsOff ? AlertTr("IDS_ALERT_SUBJ_CLOSEDALL", "%s: alerts were switched off", {scopeName(m)})
                                : AlertTr("IDS_ALERT_SUBJ_CLOSED", "%s: alerting for these faults was switched off",
                                          {scopeName(m)});
        break;
    case AlertKind::Test:
        m.subject = AlertTr("IDS_ALERT_SUBJ_TEST", "Test alert from ORVEN Manager");
        m.text = m.subject + u'\n' + u'\n'
                 + AlertTr("IDS_ALERT_BODY_TEST", "Sent at %s to check that alerts reach you this way. No site is affected.",
                           {HistoryTimeText(m.time)});
        // Test messages carry only their subject and one sentence, without the incident body
        // below.
        return;
    case AlertKind::Summary:
        return; // ComposeSummaryText
    }

    // The body opens with the subject and an empty line.
    lines << m.subject << QString();
    // A recovered message counts every site of its list; other kinds describe only the sites still
    // bad, through whatText.
    if (m.kind == AlertKind::Recovered)
        lines << AlertTr("IDS_ALERT_BODY_WHAT", "What: %s",
                         {AlertTr("IDS_ALERT_WHAT_RECOVERED", "every site is back (%d sites)", {int(m.sites.size())})});
    else
        lines << AlertTr("IDS_ALERT_BODY_WHAT", "What: %s", {whatText(m)});
    lines << AlertTr("IDS_ALERT_BODY_WHERE", "Where: %s", {whereText(m)});
    lines << AlertTr("IDS_ALERT_BODY_SINCE", "Since: %s", {HistoryTimeText(m.since)});
    if (m.kind == AlertKind::Recovered)
        lines << AlertTr("IDS_ALERT_BODY_LASTED", "Lasted: %s (until %s)",
                         {AlertDurationText(m.durationSeconds), HistoryTimeText(m.time)});
    if (m.kind == AlertKind::Closed)
        lines << AlertTr("IDS_ALERT_BODY_CLOSED", "Closed: %s; no recovery will be reported for it", {HistoryTimeText(m.time)});
    // Fault kinds here come from all sites, back ones included, whereas whatText uses only the bad
    // ones; the line is left out when no site has a fault.
    if (const QStringList kinds = faultKinds(m.sites); !kinds.isEmpty())
        lines << AlertTr("IDS_ALERT_BODY_FAULTS", "Fault kinds: %s", {kinds.join(QStringLiteral(", "))});
    lines << AlertTr("IDS_ALERT_BODY_INCIDENT", "Incident: %d", {m.incidentId});
    appendSites(lines, m);
    m.text = lines.join(u'\n');
}

void ComposeSummaryText(AlertMessage &m, const std::vector<AlertMessage> &held, const QStringList &stillOpen,
                        const QString &quiet)
{
    m.subject = AlertTr("IDS_ALERT_SUBJ_SUMMARY", "Quiet hours %s: %d alerts held", {quiet, int(held.size())});
    QStringList lines;
    lines << m.subject << QString() << AlertTr("IDS_ALERT_BODY_HELD", "Held:");
    // The held messages must already carry their subjects; each is listed by its time, shortened
    // against the summary's own time, and that subject.
    for (const AlertMessage &h : held)
        lines << QStringLiteral("  ") + AlertShortTime(h.time, m.time) + QStringLiteral("  ") + h.subject;
    lines << QString();
    // An empty stillOpen gives one line saying nothing is open, instead of an empty heading.
    if (stillOpen.isEmpty()) {
        lines << AlertTr("IDS_ALERT_BODY_NONEOPEN", "No incident is open now.");
    } else {
        lines << AlertTr("IDS_ALERT_BODY_STILLOPEN", "Still open:");
        for (const QString &t : stillOpen)
            lines << QStringLiteral("  ") + t;
    }
    m.text = lines.join(u'\n');
}
