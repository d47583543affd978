#include "views/CommandTally.h"

#include "link/OrvenFrame.h"
#include "records/Log.h"
#include "settings/AppPaths.h"
#include "settings/Language.h"
#include "views/ViewHooks.h"

#include <QDateTime>

#include <set>

namespace {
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
};

Waits &WaitsInUse()
{
    static Waits waits;
    return waits;
}

constexpr int kPollMs = 50;

QString Text(const char *key, const char *fallback, std::initializer_list<QVariant> args)
{
    return FormatLangStringOr(QLatin1String(key), QLatin1String(fallback), args);
}

QString HistoryTime()
{
    return HistoryTimeText(QDateTime::currentDateTime());
}

// Motor states of the status byte M_S (per motor nibble).
constexpr quint8 kMotorUp = 1, kMotorDown = 2;

// A motor shows a command when it moves that way, or stands with that command kept in M_C (at its
// end). `command` is how the console writes the command into M_C; `mask` the motor's bits of it.
bool MotorShows(quint8 state, quint8 mc, quint8 command, quint8 mask, bool up)
{
    if (state == kMotorUp || state == kMotorDown)
        return state == (up ? kMotorUp : kMotorDown);
    return (mc & mask) == (command & mask);
}
} // namespace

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
    m_pollTimer.setInterval(kPollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &CCommandTally::CheckReplies);
    m_endTimer.setSingleShot(true);
    m_endTimer.setInterval(command == SiteCommand::Reboot ? WaitsInUse().restartFinal : WaitsInUse().final);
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
    const std::set<CCommandTally *> live = LiveTallies();
    for (CCommandTally *t : live)
        t->CutShort();
}

void CCommandTally::CutShort()
{
    if (!m_started || m_final)
        return;
    m_final = true;
    m_cutShort = true;
    m_pollTimer.stop();
    m_endTimer.stop();
    WriteClosingRow(text());
}

void CCommandTally::SetWaits(int requestDelayMs, int finalMs, int restartFinalMs)
{
    WaitsInUse().request = requestDelayMs > 0 ? requestDelayMs : kRequestDelayMs;
    WaitsInUse().final = finalMs > 0 ? finalMs : kFinalMs;
    WaitsInUse().restartFinal = restartFinalMs > 0 ? restartFinalMs : kRestartFinalMs;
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
    const quint8 screen = s.ms & 0x0F, elevation = quint8(s.ms >> 4);
    switch (command) {
    case SiteCommand::SystemOn: return (s.pwr & DEF_ORVENX_PWR_SYSTEM) != 0;
    case SiteCommand::SystemOff: return (s.pwr & DEF_ORVENX_PWR_SYSTEM) == 0;
    case SiteCommand::PcOn: return (s.pwr & DEF_ORVENX_PWR_PC) != 0;
    case SiteCommand::PcOff: return (s.pwr & DEF_ORVENX_PWR_PC) == 0;
    case SiteCommand::ProjectorOn: return (s.pwr & DEF_ORVENX_PWR_PROJECTOR) != 0;
    case SiteCommand::ProjectorOff: return (s.pwr & DEF_ORVENX_PWR_PROJECTOR) == 0;
    case SiteCommand::ScreenUp: return MotorShows(screen, s.mc, ScreenCommand(0, true), 0x03, true);
    case SiteCommand::ScreenDown: return MotorShows(screen, s.mc, ScreenCommand(0, false), 0x03, false);
    case SiteCommand::ElevationUp: return MotorShows(elevation, s.mc, ElevationCommand(0, true), 0x0C, true);
    case SiteCommand::ElevationDown: return MotorShows(elevation, s.mc, ElevationCommand(0, false), 0x0C, false);
    case SiteCommand::Reboot: return false;
    }
    return false;
}

int CCommandTally::count(Outcome o) const
{
    int n = 0;
    for (const Target &t : m_targets)
        n += t.outcome == o ? 1 : 0;
    return n;
}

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
    if (ViewHooks().auditLog)
        ViewHooks().auditLog(m_scope.tab, m_scope.group, m_scope.site, m_scope.addr,
                             Text("IDS_CMD_LOG_DONE", "%s (%s)", {outcome, OriginText()}));
}

void CCommandTally::Send(Target &t)
{
    t.linkUps = t.link->LinkUps();
    t.ticket = t.link->Send(m_command);
    t.leftAtMs = -1;
    t.asked = false;
}

void CCommandTally::Start()
{
    if (m_started)
        return;
    m_started = true;
    m_user = m_source.user.isEmpty() ? ConsoleAccountName() : m_source.user;
    m_clock.start();
    const QString time = HistoryTime();
    const QString sent = Text("IDS_CMD_HISTORY_SENT", "%s sent by %s", {m_label, SenderText()});
    for (Target &t : m_targets) {
        if (!t.link)
            continue;
        Send(t);
        t.link->AddHistory(time, sent);
    }
    if (ViewHooks().auditLog) {
        QString desc;
        if (m_targets.size() == 1) {
            const Target &t = m_targets.front();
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
    m_lastText = text();
    emit changed(m_lastText);
}

bool CCommandTally::Step(Target &t)
{
    if (t.outcome == Outcome::Confirmed || !t.link)
        return false;
    switch (t.link->FateOfWrite(t.ticket)) {
    case CommandWrite::Pending:
        return t.outcome == Outcome::Waiting;
    case CommandWrite::Dropped:
        // Thrown away with the queue by a reconnect: once more when the link is back.
        if (t.resent) {
            t.outcome = Outcome::NotApplied;
            return false;
        }
        if (t.link->IsConnected()) {
            t.resent = true;
            Send(t);
        }
        return true;
    case CommandWrite::Sent:
        break;
    }
    const qint64 now = m_clock.elapsed();
    if (t.leftAtMs < 0)
        t.leftAtMs = now;
    if (m_command == SiteCommand::Reboot && t.link->LinkUps() != t.linkUps) {
        t.outcome = Outcome::Confirmed; // the controller forgot the link and granted it again
        return false;
    }
    if (!t.asked) {
        if (now - t.leftAtMs < m_requestDelayMs)
            return true;
        // Counted before the request: only a reply from now on can tell what the write did.
        t.baseline = t.link->StatusReplyCount();
        t.asked = true;
        t.link->RequestStatus();
        return true;
    }
    const quint32 replies = t.link->StatusReplyCount();
    if (replies != t.baseline) {
        t.baseline = replies; // a later status may still show it applied
        const SiteStatusBytes s = t.link->CurrentStatus();
        if (s.valid) {
            t.answered = true;
            if (m_command != SiteCommand::Reboot)
                t.outcome = ShowsApplied(m_command, s) ? Outcome::Confirmed : Outcome::NotApplied;
        }
    }
    return t.outcome == Outcome::Waiting;
}

void CCommandTally::CheckReplies()
{
    if (m_final || !m_started)
        return;
    bool open = false;
    for (Target &t : m_targets)
        open = Step(t) || open;
    const QString now = text();
    if (now != m_lastText) {
        m_lastText = now;
        emit changed(now);
    }
    if (!open)
        Finish();
}

void CCommandTally::Finish()
{
    if (m_final || !m_started)
        return;
    for (Target &t : m_targets)
        Step(t);
    const QString time = HistoryTime();
    const QString notApplied = Text("IDS_MSG_TALLY_NOTAPPLIED", "%s: not applied, the status shows otherwise", {m_label});
    const QString noReply = Text("IDS_MSG_TALLY_NOREPLY", "%s: no status reply after the command.", {m_label});
    for (Target &t : m_targets) {
        if (t.outcome == Outcome::Waiting) {
            const bool dropped = t.link && t.link->FateOfWrite(t.ticket) == CommandWrite::Dropped;
            // A restart shows in no status: an answering controller that kept its link did not restart.
            t.outcome = dropped || t.answered ? Outcome::NotApplied : Outcome::NotAnswering;
        }
        if (t.link && t.outcome != Outcome::Confirmed)
            t.link->AddHistory(time, t.outcome == Outcome::NotApplied ? notApplied : noReply);
    }
    m_final = true;
    m_pollTimer.stop();
    m_endTimer.stop();
    const QString shown = text();
    WriteClosingRow(shown);
    m_lastText = shown;
    emit changed(shown);
    emit finished(shown);
}
