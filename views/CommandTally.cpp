/*
 * Tracks one command sent to many sites until each site has a verdict. The constructor copies the
 * process-wide waits and arms two timers, and nothing happens until Start. Start sends each linked
 * target's write, writes history and audit rows, and starts a 50 ms poll timer and a single-shot
 * end timer. On each poll, Step has Gather collect the write's fate and the trusted status replies
 * into the site's evidence, then asks verdict::JudgeSite for an outcome; once no site is waiting,
 * Conclude writes histories and the closing audit row and signals. A process-wide set of live
 * tallies lets connection destructors and the console's close reach every tally.
 */
#include "views/CommandTally.h"

#include "link/OrvenFrame.h"
#include "records/Log.h"
#include "settings/AppPaths.h"
#include "settings/Language.h"
#include "views/ViewHooks.h"

#include <QDateTime>

#include <limits>
#include <set>

namespace {
// Built on first use; every tally enters it in its constructor and leaves in its destructor, so
// ConnectionGone and CutShortAll reach only tallies still alive.
std::set<CCommandTally *> &LiveTallies()
{
    static std::set<CCommandTally *> tallies;
    return tallies;
}

struct Waits
{
    int request = CCommandTally::kRequestDelayMs;
    int final = CCommandTally::kFinalMs;
    int restartFinal = CCommandTally::kRestartFinalMs;
    int settle = CCommandTally::kSettleMs;
};

// Read only by the constructor, so SetWaits changes the waits of tallies constructed afterwards,
// not of those already built.
Waits &WaitsInUse()
{
    static Waits waits;
    return waits;
}

constexpr int kPollMs = 50;
// The evidence of a site is bounded: a verdict needs only the first statuses after the write.
constexpr size_t kStatusesKept = 64;
// Stands for a time past every wait; Step also compares against it to tell a real poll from the
// final judgement.
constexpr qint64 kWaitOver = std::numeric_limits<qint64>::max() / 4;

// Looks up the language key and falls back to the given English text; its %s and %d markers are
// filled from args in order.
QString Text(const char *key, const char *fallback, std::initializer_list<QVariant> args)
{
    return FormatLangStringOr(QLatin1String(key), QLatin1String(fallback), args);
}

QString HistoryTime()
{
    return HistoryTimeText(QDateTime::currentDateTime());
}

// Waiting reaches the final return through the break, which also covers any value outside the
// listed cases.
CCommandTally::Outcome OutcomeOf(verdict::Outcome o)
{
    switch (o) {
    case verdict::Outcome::Waiting: break;
    case verdict::Outcome::Confirmed: return CCommandTally::Outcome::Confirmed;
    case verdict::Outcome::NotApplied: return CCommandTally::Outcome::NotApplied;
    case verdict::Outcome::NotAnswering: return CCommandTally::Outcome::NotAnswering;
    }
    return CCommandTally::Outcome::Waiting;
}
} // namespace

// Empty names are skipped: tab "Main hall", group "Floor 1" and an empty site give "'Main hall >
// Floor 1'".
QString CommandScope::where() const
{
    if (everyTab)
        return Text("IDS_CMD_SCOPE_EVERY", "every tab", {});
    QStringList names;
    for (const QString &n : {tab, group, site})
        if (!n.isEmpty())
            names << n;
    return QStringLiteral("'%1'").arg(names.join(QStringLiteral(" > ")));
}

// Clears this connection from every live tally before it is destroyed; its targets are then judged
// as if their waits had ended.
ISiteConnection::~ISiteConnection()
{
    CCommandTally::ConnectionGone(this);
}

CCommandTally::CCommandTally(SiteCommand command, const QString &label, std::vector<Target> targets,
                             const CommandScope &scope, const CommandSource &source, QObject *parent)
    : QObject(parent)
    , m_command(command)
    , m_label(label)
    , m_targets(std::move(targets))
    , m_scope(scope)
    , m_source(source)
    , m_requestDelayMs(WaitsInUse().request)
{
    LiveTallies().insert(this);
    m_waits.finalMs = WaitsInUse().final;
    m_waits.restartFinalMs = WaitsInUse().restartFinal;
    m_waits.settleMs = WaitsInUse().settle;
    m_pollTimer.setInterval(kPollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &CCommandTally::CheckReplies);
    // Each site's own wait ends sooner: a write leaves within the final time or is withdrawn, and
    // is judged at most the final time after it left.
    m_endTimer.setSingleShot(true);
    // With the default waits this is 2 × 30000 + 1000 = 61000 ms for a reboot and 2 × 10000 + 1000
    // = 21000 ms otherwise.
    m_endTimer.setInterval(2 * (command == SiteCommand::Reboot ? m_waits.restartFinalMs : m_waits.finalMs) + 1000);
    connect(&m_endTimer, &QTimer::timeout, this, &CCommandTally::Finish);
}

CCommandTally::~CCommandTally()
{
    // Owned by the view or the application: only the console's end takes a running tally away.
    CutShort();
    LiveTallies().erase(this);
}

void CCommandTally::CutShortAll()
{
    // Iterates over a copy, so any change to the set during the calls does not disturb the loop.
    const std::set<CCommandTally *> live = LiveTallies();
    for (CCommandTally *t : live)
        t->CutShort();
}

void CCommandTally::CutShort()
{
    // An unstarted tally records nothing, and a final one already wrote its closing row; this
    // guard keeps that row from being written twice.
    if (!m_started || m_final)
        return;
    m_final = true;
    m_cutShort = true;
    m_pollTimer.stop();
    m_endTimer.stop();
    WriteClosingRow(text());
}

void CCommandTally::SetWaits(int requestDelayMs, int finalMs, int restartFinalMs, int settleMs)
{
    // A zero or negative value restores the built-in default.
    WaitsInUse().request = requestDelayMs > 0 ? requestDelayMs : kRequestDelayMs;
    WaitsInUse().final = finalMs > 0 ? finalMs : kFinalMs;
    WaitsInUse().restartFinal = restartFinalMs > 0 ? restartFinalMs : kRestartFinalMs;
    WaitsInUse().settle = settleMs > 0 ? settleMs : kSettleMs;
}

void CCommandTally::ConnectionGone(ISiteConnection *link)
{
    for (CCommandTally *t : LiveTallies())
        for (Target &target : t->m_targets)
            if (target.link == link)
                target.link = nullptr;
}

bool CCommandTally::ShowsApplied(SiteCommand command, const SiteStatusBytes &s)
{
    return StatusShows(command, StatusBytes{s.err, s.pwr, s.ms, s.mc});
}

int CCommandTally::count(Outcome o) const
{
    int n = 0;
    for (const Target &t : m_targets)
        n += t.outcome == o ? 1 : 0;
    return n;
}

// Cut short is tested first because CutShort also sets m_final. For example, with 10 addressed, 6
// confirmed and 1 not applied, the last count is 3.
QString CCommandTally::text() const
{
    if (m_cutShort)
        return Text("IDS_MSG_TALLY_STATE_CUT", "%s: %d of %d confirmed, %d not applied, %d waiting, cut short: the console closed",
                    {m_label, confirmed(), addressed(), notApplied(), unsettled()});
    if (m_final)
        return Text("IDS_MSG_TALLY_STATE_FINAL", "%s: %d of %d confirmed, %d not applied, %d not answering",
                    {m_label, confirmed(), addressed(), notApplied(), unsettled()});
    return Text("IDS_MSG_TALLY_STATE_RUNNING", "%s: %d of %d confirmed, %d not applied, %d waiting",
                {m_label, confirmed(), addressed(), notApplied(), unsettled()});
}

QString CCommandTally::OriginText() const
{
    switch (m_source.kind) {
    case CommandSource::Kind::Menu: return Text("IDS_CMD_FROM_MENU", "menu, by %s", {m_user});
    case CommandSource::Kind::Orvenctl:
        // An unknown executable shows as "?".
        return Text("IDS_CMD_FROM_ORVENCTL", "orvenctl, process %d %s, by %s",
                    {m_source.pid, m_source.executable.isEmpty() ? QStringLiteral("?") : m_source.executable, m_user});
    case CommandSource::Kind::Schedule: return Text("IDS_CMD_FROM_SCHEDULE", "schedule, by %s", {m_user});
    }
    return m_user;
}

QString CCommandTally::SenderText() const
{
    switch (m_source.kind) {
    case CommandSource::Kind::Orvenctl: return Text("IDS_CMD_BY_ORVENCTL", "%s (orvenctl)", {m_user});
    case CommandSource::Kind::Schedule: return Text("IDS_CMD_BY_SCHEDULE", "%s (schedule)", {m_user});
    case CommandSource::Kind::Menu: break;
    }
    return m_user;
}

void CCommandTally::WriteClosingRow(const QString &outcome) const
{
    // Without an audit hook nothing is logged.
    if (ViewHooks().auditLog)
        ViewHooks().auditLog(m_scope.tab, m_scope.group, m_scope.site, m_scope.addr,
                             Text("IDS_CMD_LOG_DONE", "%s (%s)", {outcome, OriginText()}));
}

// A new ticket replaces the old one, and queuedAtMs restarts the once-a-second pacing for a
// dropped write. Setting Pending makes Gather look up the fate again.
void CCommandTally::Send(Target &t)
{
    t.ticket = t.link->Send(m_command);
    t.queuedAtMs = m_clock.elapsed();
    t.evidence.write = verdict::Write::Pending;
}

void CCommandTally::Start()
{
    if (m_started)
        return;
    m_started = true;
    // The user must be fixed before SenderText and OriginText build the history and log texts
    // below.
    m_user = m_source.user.isEmpty() ? ConsoleAccountName() : m_source.user;
    m_clock.start();
    const QString time = HistoryTime();
    const QString sent = Text("IDS_CMD_HISTORY_SENT", "%s sent by %s", {m_label, SenderText()});
    for (Target &t : m_targets) {
        // Targets without a link get no write and no history.
        if (!t.link)
            continue;
        Send(t);
        t.link->AddHistory(time, sent);
    }
    if (ViewHooks().auditLog) {
        QString desc;
        if (m_targets.size() == 1) {
            const Target &t = m_targets.front();
            // A single site is named down to its own level from the target's names, without the
            // address.
            const QString where = CommandScope{t.tab, t.group, t.site, {}, false}.where();
            desc = Text("IDS_CMD_LOG_SENT_ONE", "%s sent to %s (%s)", {m_label, where, OriginText()});
        } else {
            desc = Text("IDS_CMD_LOG_SENT", "%s sent to %d sites of %s (%s)",
                        {m_label, addressed(), m_scope.where(), OriginText()});
        }
        ViewHooks().auditLog(m_scope.tab, m_scope.group, m_scope.site, m_scope.addr, desc);
    }
    m_pollTimer.start();
    m_endTimer.start();
    // Keeping the shown text lets CheckReplies emit only when the counts change.
    m_lastText = text();
    emit changed(m_lastText);
}

void CCommandTally::Gather(Target &t, qint64 now)
{
    ISiteConnection *link = t.link;
    verdict::SiteEvidence &e = t.evidence;
    if (e.write == verdict::Write::Pending) {
        const WriteEvidence w = link->EvidenceOfWrite(t.ticket);
        switch (w.fate) {
        case CommandWrite::Pending: break;
        case CommandWrite::Dropped:
            // Thrown away with the queue before it left (a reconnect): queued once more when the
            // link is granted again, so that it leaves at once; not more than once a second.
            if (link->IsConnected() && now - t.queuedAtMs >= kAskAgainMs)
                Send(t);
            break;
        case CommandWrite::Sent: {
            e.write = verdict::Write::Sent;
            e.leftMs = now;
            // Remembered so that any later change in the link's forget count marks the link as
            // lost since sending.
            t.forgetsAtSending = link->LinkForgets();
            if (w.known) {
                e.grantsAtSending = w.grants;
                e.pollAtSending = w.pollSerial;
            } else {
                // Left too long ago for the link to remember: nothing answered so far counts.
                e.grantsAtSending = link->LinkUps();
                // The list is newest first (the loop below walks it from the back), so front() is
                // the latest poll and only polls after it count.
                e.pollAtSending = link->LatestTrusted().front().poll;
            }
            break;
        }
        }
    }
    if (e.write != verdict::Write::Sent)
        return;
    e.grants = link->LinkUps();
    if (!link->IsConnected() || link->LinkForgets() != t.forgetsAtSending)
        e.lostSinceSent = true;
    const TrustedStatuses seen = link->LatestTrusted();
    // Walks oldest to newest; lastReply makes each reply fold in once across polls. Only replies
    // to polls sent after the write count, up to kStatusesKept.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        if (it->reply <= t.lastReply)
            continue;
        t.lastReply = it->reply;
        if (it->poll > e.pollAtSending && e.statuses.size() < kStatusesKept)
            e.statuses.push_back({it->poll, it->status, now});
    }
    // A first status request goes m_requestDelayMs after the write left: with leftMs 1000 and the
    // default 300, at the first poll from 1300 on. An askedAtMs of -1 means not yet asked.
    if (t.askedAtMs < 0 && now - e.leftMs >= m_requestDelayMs) {
        t.askedAtMs = now;
        link->RequestStatus();
    }
}

void CCommandTally::Step(Target &t, qint64 now)
{
    if (t.outcome != Outcome::Waiting)
        return;
    if (t.link)
        Gather(t, now);
    else
        now = kWaitOver; // the connection went away: its site can tell nothing more
    const verdict::Judgement j = verdict::JudgeSite(t.evidence, m_command, now, m_waits);
    // When the withdrawal fails because the write has just left, this poll passes no verdict and
    // the outcome stays Waiting. At kWaitOver the withdrawal is recorded anyway.
    if (j.withdrawWrite && t.link && !t.link->CancelWrite(t.ticket) &&
        t.link->FateOfWrite(t.ticket) == CommandWrite::Sent && now < kWaitOver)
        return; // it left at the last moment: judged on what comes of it
    if (j.withdrawWrite)
        t.evidence.write = verdict::Write::Cancelled;
    t.outcome = OutcomeOf(j.outcome);
    // Asked again while settling, and while no answer after the write was taken: a poll whose
    // reply came too late to be trusted (a busy machine reads it late) must not leave the site
    // "not answering" when it did answer.
    const bool unanswered = t.askedAtMs >= 0 && t.evidence.statuses.empty();
    // Re-asks only waiting sites that still have a link, at most once per kAskAgainMs since the
    // last request.
    if (t.outcome == Outcome::Waiting && (j.settling || unanswered) && t.link && now - t.askedAtMs >= kAskAgainMs) {
        t.askedAtMs = now;
        t.link->RequestStatus();
    }
}

void CCommandTally::CheckReplies()
{
    if (m_final || !m_started)
        return;
    const qint64 now = m_clock.elapsed();
    bool open = false;
    // Every target is stepped each poll; a site that already has a verdict returns at once in
    // Step.
    for (Target &t : m_targets) {
        Step(t, now);
        open = open || t.outcome == Outcome::Waiting;
    }
    if (!open) {
        Conclude();
        return;
    }
    const QString shown = text();
    if (shown != m_lastText) {
        m_lastText = shown;
        emit changed(shown);
    }
}

void CCommandTally::Finish()
{
    if (m_final || !m_started)
        return;
    for (Target &t : m_targets)
        Step(t, kWaitOver);
    Conclude();
}

void CCommandTally::Conclude()
{
    const QString time = HistoryTime();
    const QString notApplied = Text("IDS_MSG_TALLY_NOTAPPLIED", "%s: not applied, the status shows otherwise", {m_label});
    const QString noReply = Text("IDS_MSG_TALLY_NOREPLY", "%s: no status reply after the command.", {m_label});
    for (Target &t : m_targets) {
        // Sites that are not confirmed get a history line; any outcome other than NotApplied gets
        // the no-reply text.
        if (t.link && t.outcome != Outcome::Confirmed)
            t.link->AddHistory(time, t.outcome == Outcome::NotApplied ? notApplied : noReply);
    }
    // Set before text() so that the text reads "not answering"; the closing row is written before
    // the signals.
    m_final = true;
    m_pollTimer.stop();
    m_endTimer.stop();
    const QString shown = text();
    WriteClosingRow(shown);
    m_lastText = shown;
    emit changed(shown);
    emit finished(shown);
}
