// Every command verdict the console gives, held against what the simulated controllers really did.
//
// A seeded run: many simulated controllers on loopback behave at random (apply, ignore, apply late,
// fall silent before or after the write, restart on the write or at a time, forget the link, answer
// late, duplicate or reorder replies, a long outage that costs the link); commands of every kind go
// from the menu (a site, a group, a tab), from orvenctl through the control socket, and from the
// scheduled shutdown, at once to disjoint sets of sites. Once a command's tally is final, each site's
// verdict is checked against the controller's own record: confirmed only where a status answering a
// request that came after the write showed the asked state (a restart: where the controller restarted
// after the write), not applied only where it answered after the write and showed otherwise, not
// answering only where nothing answered a request after the write in time.
//
// GROUNDTRUTH_SEED picks the run (printed, so that a failure can be run again); VERDICTS raises the
// number of verdicts checked (at least 1,000 by default).

#include "PrivateFolders.h"
#include "app/ConsoleWiring.h"
#include "app/ControlServer.h"
#include "app/ControlSocket.h"
#include "app/MainFrm.h"
#include "link/OrvenFrame.h"
#include "link/ScheduledShutdown.h"
#include "records/Log.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "settings/ShutdownTime.h"
#include "sites/SiteData.h"
#include "storage/ListDocument.h"
#include "tools/simulator/ControllerSim.h"
#include "views/CommandTally.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

namespace {

using Outcome = CCommandTally::Outcome;
using Truth = std::vector<sim::TruthEvent>;
using Kind = sim::TruthEvent::Kind;

constexpr int kTabs = 4, kGroups = 8, kSitesPerGroup = 5;
constexpr int kSites = kTabs * kGroups * kSitesPerGroup;
// A reply to an earlier poll may still be on its way this long: replies sent within it before a
// verdict may be missed by it without making it false.
constexpr int64_t kLateWindowMs = 3000;
// The tallies' waits: short for speed, the restart's long enough for a restart to show (the next
// keep-alive finds the link forgotten, the link is opened again a few seconds later).
constexpr int kRequestDelayMs = 200, kFinalMs = 7000, kRestartFinalMs = 14000;
// Restarts, late writes and silences begin early enough in a command's wait to show within it.
constexpr int kLatestEventMs = 2500;

enum class Behaviour {
    Plain,
    Ignore,
    ApplyLate,
    SilentBefore,
    SilentAfter,
    RestartOnWrite,
    RestartAt,
    ForgetAt,
    Slow,
    Duplicate,
    Reorder,
    Outage,
    Count
};

const char *Name(Behaviour b)
{
    static const char *const names[] = {"plain",      "ignores",  "applies late", "silent before", "silent after",
                                        "restarts on write", "restarts", "forgets link", "answers late",
                                        "duplicates", "reorders", "outage"};
    return names[int(b)];
}

enum class Path { Menu, Orvenctl, Schedule };

const char *Name(Path p)
{
    return p == Path::Menu ? "the menu" : p == Path::Orvenctl ? "orvenctl" : "the schedule";
}

const char *Name(SiteCommand c)
{
    static const char *const names[] = {"system on",   "system off",    "pc on",       "pc off",
                                        "projector on", "projector off", "screen up",   "screen down",
                                        "elevation up", "elevation down", "restart"};
    return names[int(c)];
}

const char *Name(Outcome o)
{
    return o == Outcome::Confirmed ? "confirmed" : o == Outcome::NotApplied ? "not applied" : o == Outcome::NotAnswering ? "not answering" : "waiting";
}

// orvenctl's words for a command.
QStringList CtlWords(SiteCommand c)
{
    static const char *const words[][2] = {{"system", "on"},     {"system", "off"},   {"pc", "on"},        {"pc", "off"},
                                           {"projector", "on"},  {"projector", "off"}, {"screen", "up"},    {"screen", "down"},
                                           {"elevation", "up"},  {"elevation", "down"}, {"reboot", nullptr}};
    QStringList out{QLatin1String(words[int(c)][0])};
    if (words[int(c)][1])
        out << QLatin1String(words[int(c)][1]);
    return out;
}

// Whether a controller memory write carries the command (motor writes keep the other motor's bits).
bool WriteMeans(SiteCommand c, const sim::TruthEvent &w)
{
    switch (c) {
    case SiteCommand::SystemOn: return w.address == DEF_ORVENX_ADDR_SYSTEM_POWER && w.value != 0;
    case SiteCommand::SystemOff: return w.address == DEF_ORVENX_ADDR_SYSTEM_POWER && w.value == 0;
    case SiteCommand::PcOn: return w.address == DEF_ORVENX_ADDR_PC_POWER && w.value != 0;
    case SiteCommand::PcOff: return w.address == DEF_ORVENX_ADDR_PC_POWER && w.value == 0;
    case SiteCommand::ProjectorOn: return w.address == DEF_ORVENX_ADDR_PROJECTOR_POWER && w.value == 0x01;
    case SiteCommand::ProjectorOff: return w.address == DEF_ORVENX_ADDR_PROJECTOR_POWER && w.value == 0x10;
    case SiteCommand::ScreenUp: return w.address == DEF_ORVENX_ADDR_MOTOR && (w.value & 0x03) == 0x02;
    case SiteCommand::ScreenDown: return w.address == DEF_ORVENX_ADDR_MOTOR && (w.value & 0x03) == 0x01;
    case SiteCommand::ElevationUp: return w.address == DEF_ORVENX_ADDR_MOTOR && (w.value & 0x0C) == 0x08;
    case SiteCommand::ElevationDown: return w.address == DEF_ORVENX_ADDR_MOTOR && (w.value & 0x0C) == 0x04;
    case SiteCommand::Reboot: return w.address == DEF_ORVENX_ADDR_RESTART && w.value == 1;
    }
    return false;
}

// Whether status bytes (ERR, PWR, M_S, M_C) show the asked state: a power bit, or a motor moving that
// way, or standing with that command kept in M_C.
bool StatusShows(SiteCommand c, const std::array<uint8_t, 4> &s)
{
    const uint8_t pwr = s[1], ms = s[2], mc = s[3];
    auto motor = [](uint8_t state, uint8_t bits, bool up) {
        if (state == 1 || state == 2)
            return state == (up ? 1 : 2);
        return bits == (up ? 0x2 : 0x1);
    };
    switch (c) {
    case SiteCommand::SystemOn: return (pwr & DEF_ORVENX_PWR_SYSTEM) != 0;
    case SiteCommand::SystemOff: return (pwr & DEF_ORVENX_PWR_SYSTEM) == 0;
    case SiteCommand::PcOn: return (pwr & DEF_ORVENX_PWR_PC) != 0;
    case SiteCommand::PcOff: return (pwr & DEF_ORVENX_PWR_PC) == 0;
    case SiteCommand::ProjectorOn: return (pwr & DEF_ORVENX_PWR_PROJECTOR) != 0;
    case SiteCommand::ProjectorOff: return (pwr & DEF_ORVENX_PWR_PROJECTOR) == 0;
    case SiteCommand::ScreenUp: return motor(ms & 0x0F, mc & 0x03, true);
    case SiteCommand::ScreenDown: return motor(ms & 0x0F, mc & 0x03, false);
    case SiteCommand::ElevationUp: return motor(ms >> 4, (mc >> 2) & 0x03, true);
    case SiteCommand::ElevationDown: return motor(ms >> 4, (mc >> 2) & 0x03, false);
    case SiteCommand::Reboot: return false;
    }
    return false;
}

// What the record says of one verdict.
enum class Judgement {
    True,
    False,
    LostLinkRestart,   // a restart confirmed on a link lost by silence and granted again: the protocol's limit
    ForgotLinkRestart, // a restart confirmed on the forget sign of a controller that did not restart
    Untrusted,         // the replies that would make it false came late or out of order, which the link
                       // may not trust (a reply to an earlier poll may look the same)
};

// How long the link waits for a reply (DEF_ORVENX_REPLY_TIMEOUT_MS): a later one is not taken as its answer.
constexpr int64_t kReplyWaitMs = 1000;
// Which status replies the link keeps, and as answering which poll at the earliest, by its rule run
// over the record: a reply answers the poll in flight when it comes before that poll's deadline and
// no poll went unanswered within the late window before; one that comes while such a window is open
// may be the late reply of the earliest poll whose window is open, and the poll in flight may then be
// answered later in turn (a window opens for it). Per reply: the sequence of the earliest request
// it may answer, 0 when not kept. Margins make the model credit a little less than the link would.
std::vector<uint64_t> KeptByTheLink(const Truth &truth)
{
    constexpr int64_t kMarginMs = 150;
    std::vector<uint64_t> out(truth.size(), 0);
    std::map<uint64_t, int64_t> open; // request sequence -> until when its reply may still come
    auto keepOpen = [&](uint64_t seq, int64_t until) { open[seq] = std::max(open[seq], until); };
    const sim::TruthEvent *inFlight = nullptr; // the request whose reply the link awaits
    for (size_t k = 0; k < truth.size(); ++k) {
        const sim::TruthEvent &e = truth[k];
        // A poll whose deadline passed, or that another request followed, went unanswered.
        if (inFlight && (e.tickMs > inFlight->tickMs + kReplyWaitMs || e.kind == Kind::Request)) {
            if (inFlight->id == DEF_ORVENX_TCPMSG_STATDATA)
                keepOpen(inFlight->seq, std::min(e.tickMs, inFlight->tickMs + kReplyWaitMs) + kLateWindowMs);
            inFlight = nullptr;
        }
        if (e.kind == Kind::Request && e.id != DEF_ORVENX_TCPMSG_DMA && e.id != DEF_ORVENX_TCPMSG_DISCONNECT)
            inFlight = &e;
        if (e.kind != Kind::Reply || !inFlight || e.id != inFlight->id)
            continue;
        if (e.id == DEF_ORVENX_TCPMSG_STATDATA) {
            std::erase_if(open, [&](const auto &p) { return e.tickMs >= p.second + kMarginMs; });
            const bool onTime = e.tickMs <= inFlight->tickMs + kReplyWaitMs - kMarginMs;
            if (onTime)
                out[k] = open.empty() ? inFlight->seq : std::min(open.begin()->first, inFlight->seq);
            if (!onTime || !open.empty())
                keepOpen(inFlight->seq, e.tickMs + kReplyWaitMs + kLateWindowMs);
        }
        inFlight = nullptr;
    }
    return out;
}

struct Verdict
{
    int site = 0;
    int round = 0;
    SiteCommand command = SiteCommand::SystemOn;
    Path path = Path::Menu;
    Behaviour behaviour = Behaviour::Plain;
    Outcome outcome = Outcome::Waiting;
    int64_t startMs = 0;   // the round began (before the command)
    int64_t verdictMs = 0; // the site's outcome took its final value
};

// Holds one verdict against the controller's record; `why` tells what made it false.
Judgement Judge(const Verdict &v, const Truth &truth, QString &why)
{
    // The command's write: the first one with its meaning the controller received in this round.
    const sim::TruthEvent *write = nullptr;
    for (const sim::TruthEvent &e : truth)
        if (e.kind == Kind::Write && e.tickMs >= v.startMs && e.tickMs <= v.verdictMs && WriteMeans(v.command, e)) {
            write = &e;
            break;
        }
    const std::vector<uint64_t> keptReply = KeptByTheLink(truth);
    // Kept by the link as answering a request after the write, whichever request it answers.
    auto trusted = [&](const sim::TruthEvent &r) { return write && keptReply[size_t(&r - truth.data())] > write->seq; };
    // A status reply sent before `by` that answers a request received after the write (and shows the
    // asked state, or is one the link may trust, when asked).
    auto statusAfterWrite = [&](int64_t by, bool showing, bool timely = false) {
        for (const sim::TruthEvent &e : truth)
            if (write && e.kind == Kind::Reply && e.id == DEF_ORVENX_TCPMSG_STATDATA && e.seq > write->seq &&
                e.tickMs <= by && (!showing || StatusShows(v.command, e.status)) && (!timely || trusted(e)))
                return &e;
        return static_cast<const sim::TruthEvent *>(nullptr);
    };
    auto restartedAfterWrite = [&](int64_t by) {
        for (const sim::TruthEvent &e : truth)
            if (write && e.kind == Kind::Restart && e.tickMs >= write->tickMs && e.tickMs <= by)
                return true;
        return false;
    };
    const bool restart = v.command == SiteCommand::Reboot;
    switch (v.outcome) {
    case Outcome::Confirmed:
        if (!write) {
            why = QStringLiteral("the controller never received the write");
            return Judgement::False;
        }
        if (!restart) {
            if (statusAfterWrite(v.verdictMs, true))
                return Judgement::True;
            why = statusAfterWrite(v.verdictMs, false) ? QStringLiteral("no status after the write showed the asked state")
                                                       : QStringLiteral("no status after the write was sent");
            return Judgement::False;
        }
        if (restartedAfterWrite(v.verdictMs))
            return Judgement::True;
        {
            // No restart. The protocol's limit: the write reached a controller whose link the console
            // held, and the link was then granted again, after the controller showed it forgot the
            // link or after a silence (replies lost) that cost it.
            bool asking = false; // the console was asking for a link when the write came
            int link = -1;       // the link number granted last before it
            for (auto e = truth.begin(); e != truth.begin() + (write - truth.data()); ++e) {
                if (e->kind == Kind::Request && e->id == DEF_ORVENX_TCPMSG_CONNECTION)
                    asking = true;
                if (e->kind == Kind::LinkGranted) {
                    asking = false;
                    link = e->value;
                }
            }
            bool granted = false, forgetSign = false, lost = false;
            for (auto e = truth.begin() + (write - truth.data()) + 1; e != truth.end() && e->tickMs <= v.verdictMs && !granted; ++e) {
                if (e->kind == Kind::LinkGranted)
                    granted = true;
                if (e->kind == Kind::Reply && e->id == DEF_ORVENX_TCPMSG_KEEPALIVE && int(e->value) != link)
                    forgetSign = true;
                if (e->kind == Kind::ReplyDropped)
                    lost = true;
            }
            if (asking) {
                why = QStringLiteral("the write came while the console was asking for a link, and the controller did not restart");
                return Judgement::False;
            }
            if (granted && forgetSign)
                return Judgement::ForgotLinkRestart;
            if (granted && lost)
                return Judgement::LostLinkRestart;
            why = granted ? QStringLiteral("the link was granted again, but the controller neither restarted nor forgot it nor lost a reply")
                          : QStringLiteral("the controller did not restart after the write and its link was never granted again");
        }
        return Judgement::False;
    case Outcome::NotApplied:
        if (!write) {
            why = QStringLiteral("the controller never received the write (not answering, not 'not applied')");
            return Judgement::False;
        }
        if (!statusAfterWrite(v.verdictMs, false)) {
            why = QStringLiteral("no status after the write was sent");
            return Judgement::False;
        }
        if (restart ? restartedAfterWrite(v.verdictMs - kLateWindowMs) : statusAfterWrite(v.verdictMs - kLateWindowMs, true) != nullptr) {
            why = restart ? QStringLiteral("the controller restarted after the write")
                          : QStringLiteral("a status after the write showed the asked state");
            if (!restart && !statusAfterWrite(v.verdictMs - kLateWindowMs, true, true))
                return Judgement::Untrusted;
            return Judgement::False;
        }
        return Judgement::True;
    case Outcome::NotAnswering:
        if (write && statusAfterWrite(v.verdictMs - kLateWindowMs, false)) {
            why = QStringLiteral("the controller answered a status request after the write");
            if (!statusAfterWrite(v.verdictMs - kLateWindowMs, false, true))
                return Judgement::Untrusted;
            return Judgement::False;
        }
        return Judgement::True;
    case Outcome::Waiting:
        why = QStringLiteral("the tally ended with the site still waiting");
        return Judgement::False;
    }
    return Judgement::False;
}

// The record around a verdict, for the failure message.
QString Excerpt(const Truth &truth, int64_t from, int64_t to)
{
    static const char *const kinds[] = {"request", "write", "applied", "reply", "dropped", "delayed", "duplicated",
                                        "reordered", "restart", "forgot", "granted", "silent", "answering"};
    QStringList lines;
    for (const sim::TruthEvent &e : truth) {
        // From a little before the command: a poll left unanswered then still counts.
        if (e.tickMs < from - 2000 || e.tickMs > to || (e.kind == Kind::Request && e.id == DEF_ORVENX_TCPMSG_KEEPALIVE))
            continue;
        QString line = QStringLiteral("      +%1 ms %2 id=0x%3 seq=%4").arg(e.tickMs - from).arg(QLatin1String(kinds[int(e.kind)]))
                           .arg(int(e.id), 2, 16, QLatin1Char('0')).arg(e.seq);
        if (e.kind == Kind::Write || e.kind == Kind::WriteApplied)
            line += QStringLiteral(" addr=0x%1 value=0x%2 fate=%3").arg(e.address, 4, 16, QLatin1Char('0')).arg(int(e.value), 2, 16, QLatin1Char('0')).arg(int(e.fate));
        if (e.kind == Kind::Reply && e.id == DEF_ORVENX_TCPMSG_STATDATA)
            line += QStringLiteral(" PWR=0x%1 M_S=0x%2 M_C=0x%3 (request at +%4 ms)")
                        .arg(int(e.status[1]), 2, 16, QLatin1Char('0')).arg(int(e.status[2]), 2, 16, QLatin1Char('0'))
                        .arg(int(e.status[3]), 2, 16, QLatin1Char('0')).arg(e.requestMs - from);
        if (e.kind == Kind::Reply && e.id == DEF_ORVENX_TCPMSG_KEEPALIVE)
            line += QStringLiteral(" link=%1").arg(int(e.value));
        lines << line;
        if (lines.size() >= 80)
            break;
    }
    return lines.join(u'\n');
}

// The whole run stops after this long, whatever happens.
qint64 RunLimitMs(int verdictsWanted)
{
    return 120000 + qint64(verdictsWanted) * 150;
}

// A tally being watched: when each site's outcome last changed.
struct Watched
{
    QPointer<CCommandTally> tally; // goes soon after it finished
    SiteCommand command = SiteCommand::SystemOn;
    Path path = Path::Menu;
    int round = 0;
    std::vector<Outcome> seen;
    std::vector<int64_t> changedAt;
    std::vector<int> sites; // controller index per target
    bool done = false;
};

} // namespace

class TestGroundTruth : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void verdictsMatchWhatTheControllersDid();

private:
    // One round: behaviours drawn, commands sent to disjoint scopes, tallies awaited, verdicts judged.
    void RunRound(int round, bool schedule);
    void Arrange(int site, int64_t start, bool restartRound);
    void Observe(Watched &w);
    void Watch(CCommandTally *tally, Path path, int round);
    void DiscoverTallies(int round);
    void Judge(const Watched &w, int64_t start);
    CGridRow *RowOf(const QString &name) const;

    QTemporaryDir m_dir;
    sim::CControllerSim m_sim;
    CMainFrm *m_frame = nullptr;
    std::unique_ptr<CControlServer> m_control; // at the socket orvenctl looks for
    std::mt19937_64 m_random;
    quint64 m_seed = 0;

    std::vector<Behaviour> m_behaviour = std::vector<Behaviour>(kSites, Behaviour::Plain);
    std::vector<int64_t> m_outageUntil = std::vector<int64_t>(kSites, 0);
    std::vector<int> m_lastCommand = std::vector<int>(kSites, -1);
    // By tally; a tally that finished goes, and a new one may then get its address.
    std::multimap<CCommandTally *, std::unique_ptr<Watched>> m_watched;
    bool Watching(CCommandTally *tally) const
    {
        const auto [from, to] = m_watched.equal_range(tally);
        return std::any_of(from, to, [tally](const auto &e) { return e.second->tally == tally; });
    }
    std::vector<std::unique_ptr<Watched>> m_finished;
    QDateTime m_fakeNow;

    // Figures.
    int m_verdicts = 0;
    std::map<QString, int> m_byKind, m_falseByKind;
    int m_lostLinkRestarts = 0, m_forgotLinkRestarts = 0, m_orvenctlMismatch = 0, m_writesAfterVerdict = 0;
    std::map<QString, int> m_untrusted;
    int m_untrustedOnTime = 0;
    std::map<QString, QStringList> m_falseDetails; // a few of each kind, with the record around them
    std::map<QString, int> m_byPath;
};

void TestGroundTruth::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QByteArray seedText = qgetenv("GROUNDTRUTH_SEED");
    bool ok = false;
    m_seed = seedText.toULongLong(&ok);
    if (!ok)
        m_seed = quint64(QDateTime::currentMSecsSinceEpoch());
    m_random.seed(m_seed);
    std::printf("GROUNDTRUTH_SEED=%llu\n", static_cast<unsigned long long>(m_seed));
    std::fflush(stdout);

    QVERIFY(UsePrivateFolders(m_dir));
    AppPaths::CreateFolderPath(AppPaths::DataFolder());
    LoadSettings();
    Settings().def.language = QStringLiteral("English");
    Settings().def.askCommands = 0;
    LoadLanguage();
    Settings().log.used = 1;
    Settings().log.path = m_dir.filePath(QStringLiteral("log"));
    QVERIFY(QDir().mkpath(Settings().log.path));
    QVERIFY(StartLogWriter());

    // Random states to begin with, so that some commands ask for what already is.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < kSites; ++i) {
        QCOMPARE(m_sim.Add("127.0.0.1", 0), i);
        const uint8_t mc = uint8_t(byte(m_random) & 0x0F);
        auto state = [](uint8_t bits) -> uint8_t { return bits == 0x2 ? 1 : bits == 0x1 ? 2 : 0; };
        m_sim.SetStatus(i, 0, uint8_t(byte(m_random) & 0x07), uint8_t(state(mc & 3) | (state(mc >> 2) << 4)), mc);
    }
    QVERIFY(m_sim.Start());

    // Tabs T0.., groups G0.. in each, sites s0.. (the controller's index).
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n");
    for (int t = 0; t < kTabs; ++t) {
        xml += QStringLiteral("  <model id=\"ORVENX\" name=\"T%1\">\n").arg(t);
        for (int g = 0; g < kGroups; ++g) {
            xml += QStringLiteral("    <group name=\"G%1\">\n").arg(g);
            for (int s = 0; s < kSitesPerGroup; ++s) {
                const int i = (t * kGroups + g) * kSitesPerGroup + s;
                xml += QStringLiteral("      <site name=\"s%1\" addr=\"%2\" link=\"\" desc=\"\"/>\n")
                           .arg(i)
                           .arg(QString::fromStdString(m_sim.Address(i)));
            }
            xml += QStringLiteral("    </group>\n");
        }
        xml += QStringLiteral("  </model>\n");
    }
    xml += QStringLiteral("</root>\n");
    const QString list = m_dir.filePath(QStringLiteral("list.xml"));
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(xml.toUtf8());
    f.close();

    CCommandTally::SetWaits(kRequestDelayMs, kFinalMs, kRestartFinalMs);
    m_frame = new CMainFrm;
    WireConsole(m_frame);
    m_frame->show();
    QCOMPARE(OpenList(list), 1);
    QCOMPARE(m_frame->mainView()->grids().size(), kTabs);

    // orvenctl finds a console by its executable's name and data folder: a control server listens
    // where it looks, answering from this console.
    const QString orvenctlData = m_dir.filePath(QStringLiteral("XDG_DATA_HOME/OrvenManager"));
    QVERIFY(QDir().mkpath(orvenctlData));
    const QString socket = ControlSocketPath(QStringLiteral("OrvenManager"), orvenctlData);
    QString problem;
    QVERIFY2(MakePrivateFolder(QFileInfo(socket).absolutePath(), &problem), qPrintable(problem));
    m_control = std::make_unique<CControlServer>();
    QVERIFY(m_control->Listen(socket));
    QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/orvenctl")));

    // The schedule runs on a clock of the test's own.
    m_fakeNow = QDateTime(QDate(2026, 12, 14), QTime(11, 59, 50));
    m_frame->scheduledShutdown().hooks().clock = [this] { return m_fakeNow; };
    AppSettings::Shutdown &s = Settings().shutdown;
    s.dayOfWeek = ParseDayOfWeek(QStringLiteral("1,1,1,1,1,1,1"));
    s.time = QStringLiteral("12:00:00");
    s.term = 30;
    s.used = 0;

    QElapsedTimer up;
    up.start();
    int connected = 0;
    while (up.elapsed() < 30000) {
        connected = 0;
        for (CViewListORVENX *g : m_frame->mainView()->grids())
            for (CGridRow *row : g->RowsInOrder())
                connected += row->connection() && row->connection()->IsConnected() ? 1 : 0;
        if (connected == kSites)
            break;
        QTest::qWait(100);
    }
    QCOMPARE(connected, kSites);
}

void TestGroundTruth::cleanupTestCase()
{
    CCommandTally::SetWaits(0, 0, 0);
    m_control.reset();
    delete m_frame;
    m_frame = nullptr;
    m_sim.Stop();
    StopLogWriter();
}

CGridRow *TestGroundTruth::RowOf(const QString &name) const
{
    for (CViewListORVENX *g : m_frame->mainView()->grids())
        for (CGridRow *row : g->RowsInOrder())
            if (row->text(GridCol::Name) == name)
                return row;
    return nullptr;
}

// Draws a site's behaviour for this round; times count from `start`, when the commands go out.
void TestGroundTruth::Arrange(int i, int64_t start, bool restartRound)
{
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); };
    m_sim.SetPlain(i);
    if (m_outageUntil[i] > start) {
        // Still out: silent, its link lost by now or soon, and it may ignore what reaches it when back.
        m_sim.SetSilentBetween(i, start - 1, m_outageUntil[i]);
        m_sim.SetIgnoring(i, between(0, 1) == 1);
        m_behaviour[i] = Behaviour::Outage;
        return;
    }
    // Plain twice as often as each misbehaviour; an outage rarely, as it spans rounds.
    int pick = between(0, int(Behaviour::Count) + 1);
    Behaviour b = pick >= int(Behaviour::Count) ? Behaviour::Plain : Behaviour(pick);
    if (b == Behaviour::Outage && between(0, 3) != 0)
        b = Behaviour::Plain;
    m_behaviour[i] = b;
    switch (b) {
    case Behaviour::Plain:
    case Behaviour::Count:
        break;
    case Behaviour::Ignore:
        m_sim.SetIgnoring(i, true);
        break;
    case Behaviour::ApplyLate:
        m_sim.SetApplyDelay(i, between(300, restartRound ? kLatestEventMs : 6000));
        break;
    case Behaviour::SilentBefore:
        m_sim.SetSilentBetween(i, start - 1, start + between(500, restartRound ? kLatestEventMs : 6000));
        break;
    case Behaviour::SilentAfter: {
        const int64_t from = start + between(100, kLatestEventMs);
        m_sim.SetSilentBetween(i, from, from + between(500, restartRound ? kLatestEventMs : 6000));
        break;
    }
    case Behaviour::RestartOnWrite:
        m_sim.SetRestartOnWrite(i, true);
        m_sim.SetBootSilence(i, between(0, 1500));
        break;
    case Behaviour::RestartAt:
        m_sim.SetBootSilence(i, between(0, 1500));
        m_sim.RestartAt(i, start + between(0, kLatestEventMs));
        break;
    case Behaviour::ForgetAt:
        m_sim.ForgetAt(i, start + between(0, kLatestEventMs));
        break;
    case Behaviour::Slow:
        m_sim.SetSlow(i, between(100, 2000));
        break;
    case Behaviour::Duplicate:
        m_sim.SetDuplicating(i, between(1, 3));
        break;
    case Behaviour::Reorder:
        m_sim.SetReordering(i, true);
        break;
    case Behaviour::Outage:
        // Long enough for the console to give the link up (five missed keep-alives).
        m_outageUntil[i] = start + between(18000, 26000);
        m_sim.SetSilentBetween(i, start - 1, m_outageUntil[i]);
        m_sim.SetIgnoring(i, between(0, 1) == 1);
        break;
    }
}

void TestGroundTruth::Observe(Watched &w)
{
    if (!w.tally || w.done)
        return;
    const int64_t now = sim::SimTickMs();
    const std::vector<CCommandTally::Target> &targets = w.tally->targets();
    if (w.seen.empty()) {
        w.seen.assign(targets.size(), Outcome::Waiting);
        w.changedAt.assign(targets.size(), now);
        for (const CCommandTally::Target &t : targets)
            w.sites.push_back(t.site.mid(1).toInt());
    }
    for (size_t k = 0; k < targets.size(); ++k)
        if (targets[k].outcome != w.seen[k]) {
            w.seen[k] = targets[k].outcome;
            w.changedAt[k] = now;
        }
}

void TestGroundTruth::Watch(CCommandTally *tally, Path path, int round)
{
    if (!tally || Watching(tally))
        return;
    auto w = std::make_unique<Watched>();
    w->tally = tally;
    w->command = tally->command();
    w->path = path;
    w->round = round;
    Watched *watched = w.get();
    Observe(*watched);
    connect(tally, &CCommandTally::changed, this, [this, watched] { Observe(*watched); });
    connect(tally, &CCommandTally::finished, this, [this, watched] {
        Observe(*watched);
        watched->done = true;
    });
    if (tally->isFinal())
        watched->done = true;
    m_watched.emplace(tally, std::move(w));
}

// Tallies started by orvenctl or the schedule: children of the main view not yet watched.
void TestGroundTruth::DiscoverTallies(int round)
{
    for (CCommandTally *t : m_frame->mainView()->findChildren<CCommandTally *>(Qt::FindDirectChildrenOnly))
        if (!Watching(t) && !t->isFinal()) // a final one is of a past round, going
            Watch(t, Path::Orvenctl, round); // the path is set by the caller for the schedule's
}

void TestGroundTruth::RunRound(int round, bool schedule)
{
    const bool restartRound = !schedule && round % 2 == 1;
    const int64_t start = sim::SimTickMs();
    for (int i = 0; i < kSites; ++i)
        Arrange(i, start, restartRound);

    // Disjoint scopes: a whole tab, its groups, or some groups' single sites.
    struct Scope
    {
        int tab, group = -1, site = -1;
        std::vector<int> sites;
    };
    std::vector<Scope> scopes;
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); };
    if (!schedule) {
        for (int t = 0; t < kTabs; ++t) {
            const int shape = between(0, 9);
            if (shape < 2) {
                Scope s{t, -1, -1, {}};
                for (int k = 0; k < kGroups * kSitesPerGroup; ++k)
                    s.sites.push_back(t * kGroups * kSitesPerGroup + k);
                scopes.push_back(s);
                continue;
            }
            for (int g = 0; g < kGroups; ++g) {
                const int first = (t * kGroups + g) * kSitesPerGroup;
                if (shape < 6 || between(0, 2) != 0) {
                    Scope s{t, g, -1, {}};
                    for (int k = 0; k < kSitesPerGroup; ++k)
                        s.sites.push_back(first + k);
                    scopes.push_back(s);
                } else {
                    for (int k = 0; k < kSitesPerGroup; ++k)
                        scopes.push_back(Scope{t, g, k, {first + k}});
                }
            }
        }
    }

    // Sent at once: the menu's commands now, orvenctl's as processes, the schedule's on its clock.
    int expected = 0;
    std::vector<std::unique_ptr<QProcess>> ctl;
    std::vector<std::pair<QProcess *, int>> ctlTallySites; // process, first site of its scope
    const auto realAsk = ViewHooks().askYesNo;
    ViewHooks().askYesNo = [](const QString &, const QString &) { return true; };
    for (const Scope &s : scopes) {
        // A kind none of the scope's sites had last time: a late write of the last command cannot pass
        // for this one's.
        SiteCommand command = SiteCommand::SystemOn;
        for (int attempt = 0; attempt < 20; ++attempt) {
            command = SiteCommand(restartRound ? between(0, 10) : between(0, 9));
            bool fresh = true;
            for (int i : s.sites)
                fresh = fresh && m_lastCommand[i] != int(command);
            if (fresh)
                break;
        }
        for (int i : s.sites)
            m_lastCommand[i] = int(command);
        ++expected;
        const QString tab = QStringLiteral("T%1").arg(s.tab), group = QStringLiteral("G%1").arg(s.group),
                      site = QStringLiteral("s%1").arg(s.sites.front());
        if (between(0, 2) == 0 && ctl.size() < 16) {
            QStringList args = CtlWords(command);
            args << QStringLiteral("--tab") << tab;
            if (s.group >= 0)
                args << QStringLiteral("--group") << group;
            if (s.site >= 0)
                args << QStringLiteral("--site") << site;
            args << QStringLiteral("--wait") << QString::number((kRestartFinalMs + 20000) / 1000);
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QCoreApplication::applicationDirPath() + QStringLiteral("/orvenctl"), args);
            ctlTallySites.emplace_back(p.get(), s.sites.front());
            ctl.push_back(std::move(p));
            continue;
        }
        CGridRow *row = RowOf(site);
        QVERIFY(row);
        if (s.site < 0)
            row = row->parent();
        if (s.group < 0)
            row = row->parent();
        CViewListORVENX *grid = m_frame->mainView()->grids().at(s.tab);
        grid->clearSelection();
        grid->selectionModel()->select(grid->gridModel()->indexOf(row), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        CCommandTally *tally = grid->SendPowerCommand(412 + int(command));
        QVERIFY2(tally, qPrintable(QStringLiteral("no tally for %1 %2 %3").arg(tab, group, site)));
        Watch(tally, Path::Menu, round);
    }
    ViewHooks().askYesNo = realAsk;
    if (schedule) {
        for (int i = 0; i < kSites; ++i)
            m_lastCommand[i] = int(SiteCommand::SystemOff);
        expected = 1;
        m_fakeNow = m_fakeNow.addDays(1);
        m_fakeNow.setTime(QTime(12, 0, 0));
        Settings().shutdown.used = 1;
    }

    // Until every tally of the round is final and every orvenctl has ended (bounded).
    QElapsedTimer clock;
    clock.start();
    const int limitMs = kRestartFinalMs + 30000;
    auto roundDone = [&] {
        int watched = 0, done = 0;
        for (auto &[tally, w] : m_watched)
            if (w->round == round) {
                ++watched;
                done += w->done ? 1 : 0;
            }
        bool ctlDone = true;
        for (auto &p : ctl)
            ctlDone = ctlDone && p->state() == QProcess::NotRunning;
        return watched == expected && done == watched && ctlDone;
    };
    while (!roundDone() && clock.elapsed() < limitMs) {
        QTest::qWait(20);
        DiscoverTallies(round);
        // Besides their signals: a verdict that changed no count is still seen within a step.
        for (auto &[tally, w] : m_watched)
            Observe(*w);
        if (schedule)
            for (auto &[tally, w] : m_watched)
                if (w->round == round && w->path != Path::Schedule) {
                    w->path = Path::Schedule;
                    Settings().shutdown.used = 0;
                }
    }
    Settings().shutdown.used = 0;
    if (!roundDone()) {
        int watched = 0, done = 0, running = 0;
        for (auto &[tally, w] : m_watched)
            if (w->round == round) {
                ++watched;
                done += w->done ? 1 : 0;
            }
        QStringList exits;
        for (auto &p : ctl) {
            running += p->state() == QProcess::NotRunning ? 0 : 1;
            exits << QString::number(p->exitCode());
            if (qEnvironmentVariableIsSet("GT_DEBUG"))
                std::printf("orvenctl %s:\n%s\n", qPrintable(p->arguments().join(QLatin1Char(' '))),
                            p->readAllStandardOutput().constData());
        }
        std::printf("round %d: %d of %d tallies expected, %d done, %d orvenctl still running, exits %s\n", round, watched,
                    expected, done, running, qPrintable(exits.join(QLatin1Char(' '))));
    }
    QVERIFY2(roundDone(), qPrintable(QStringLiteral("round %1 did not end within %2 ms (seed %3)").arg(round).arg(limitMs).arg(m_seed)));

    // orvenctl's exit: 0 only when every site confirmed.
    for (auto &p : ctl)
        p->waitForFinished(1000);

    for (auto it = m_watched.begin(); it != m_watched.end();) {
        if (it->second->round != round) {
            ++it;
            continue;
        }
        Judge(*it->second, start);
        const Watched &w = *it->second;
        if (w.path == Path::Orvenctl) {
            const int confirmed = int(std::count(w.seen.begin(), w.seen.end(), Outcome::Confirmed));
            for (auto &[p, first] : ctlTallySites)
                if (!w.sites.empty() && std::find(w.sites.begin(), w.sites.end(), first) != w.sites.end()) {
                    const bool all = confirmed == int(w.seen.size());
                    if ((p->exitCode() == 0) != all || p->exitStatus() != QProcess::NormalExit)
                        ++m_orvenctlMismatch;
                }
        }
        it = m_watched.erase(it);
    }
}

void TestGroundTruth::Judge(const Watched &w, int64_t start)
{
    std::map<int, Truth> truths;
    for (size_t k = 0; k < w.seen.size(); ++k) {
        Verdict v;
        v.site = w.sites[k];
        v.round = w.round;
        v.command = w.command;
        v.path = w.path;
        v.behaviour = m_behaviour[size_t(v.site)];
        v.outcome = w.seen[k];
        v.startMs = start;
        v.verdictMs = w.changedAt[k];
        if (!truths.count(v.site))
            truths[v.site] = m_sim.Truth(v.site, start - 30000); // the last grant and any poll still unanswered
        const Truth &truth = truths[v.site];
        QString why;
        const Judgement j = ::Judge(v, truth, why);
        // A write that had not reached the controller by the verdict must not reach it later: the
        // site's wait that ended withdrew it. (Motor writes carry the other motor's bits: not told apart.)
        if (v.command < SiteCommand::ScreenUp || v.command == SiteCommand::Reboot) {
            bool before = false, after = false;
            for (const sim::TruthEvent &e : truth)
                if (e.kind == Kind::Write && e.tickMs >= start && WriteMeans(v.command, e))
                    (e.tickMs <= v.verdictMs ? before : after) = true;
            if (!before && after) {
                ++m_writesAfterVerdict;
                if (m_falseDetails[QStringLiteral("late write")].size() < 4)
                    m_falseDetails[QStringLiteral("late write")] << QStringLiteral("  round %1, site s%2 (%3), %4 from %5: the write reached the controller after the verdict (%6)")
                                          .arg(v.round)
                                          .arg(v.site)
                                          .arg(QLatin1String(Name(v.behaviour)), QLatin1String(Name(v.command)),
                                               QLatin1String(Name(v.path)), QLatin1String(Name(v.outcome)));
            }
        }
        ++m_verdicts;
        ++m_byKind[QLatin1String(Name(v.outcome))];
        ++m_byKind[QStringLiteral("%1: %2").arg(QLatin1String(Name(v.command)), QLatin1String(Name(v.outcome)))];
        ++m_byPath[QLatin1String(Name(v.path))];
        if (j == Judgement::LostLinkRestart)
            ++m_lostLinkRestarts;
        if (j == Judgement::ForgotLinkRestart)
            ++m_forgotLinkRestarts;
        if (j == Judgement::Untrusted) {
            ++m_untrusted[QStringLiteral("%1 (%2)").arg(QLatin1String(Name(v.outcome)), why)];
            // Answering a request after the write, sent within the link's wait, after no reply to a later request.
            uint64_t writeSeq = UINT64_MAX;
            for (const sim::TruthEvent &e : truth)
                if (e.kind == Kind::Write && e.tickMs >= start && WriteMeans(v.command, e)) {
                    writeSeq = e.seq;
                    break;
                }
            for (const sim::TruthEvent &r : truth)
                if (r.kind == Kind::Reply && r.id == DEF_ORVENX_TCPMSG_STATDATA && r.seq > writeSeq &&
                    r.tickMs - r.requestMs <= kReplyWaitMs && r.tickMs <= v.verdictMs - kLateWindowMs &&
                    std::none_of(truth.data(), &r, [&](const sim::TruthEvent &e) { return e.kind == Kind::Reply && e.seq > r.seq; })) {
                    ++m_untrustedOnTime;
                    if (m_falseDetails[QStringLiteral("untrusted")].size() < 6)
                        m_falseDetails[QStringLiteral("untrusted")] << QStringLiteral("  round %1, site s%2 (%3), %4 from %5: %6; write at %7, reply at %8 to a request at %9, verdict at %10 (ms from the round's start)")
                                              .arg(v.round).arg(v.site)
                                              .arg(QLatin1String(Name(v.behaviour)), QLatin1String(Name(v.command)),
                                                   QLatin1String(Name(v.path)), QLatin1String(Name(v.outcome)))
                                              .arg(writeSeq == UINT64_MAX ? -1 : [&] { for (const sim::TruthEvent &e : truth) if (e.seq == writeSeq) return qint64(e.tickMs - start); return qint64(-1); }())
                                              .arg(r.tickMs - start).arg(r.requestMs - start).arg(v.verdictMs - start)
                                          + QLatin1Char('\n') + Excerpt(truth, start, v.verdictMs + 500);
                    break;
                }
        }
        if (j != Judgement::False)
            continue;
        ++m_falseByKind[QStringLiteral("false %1").arg(QLatin1String(Name(v.outcome)))];
        ++m_falseByKind[QStringLiteral("false %1 (%2): %3").arg(QLatin1String(Name(v.outcome)), QLatin1String(Name(v.command)), why)];
        QStringList &details = m_falseDetails[QLatin1String(Name(v.outcome))];
        if (details.size() < 4 || (v.outcome == Outcome::Confirmed && details.size() < 12))
            details << QStringLiteral("  round %1, site s%2 (%3), %4 from %5: %6 at +%7 ms, but %8\n%9")
                                  .arg(v.round)
                                  .arg(v.site)
                                  .arg(QLatin1String(Name(v.behaviour)), QLatin1String(Name(v.command)), QLatin1String(Name(v.path)),
                                       QLatin1String(Name(v.outcome)))
                                  .arg(v.verdictMs - start)
                                  .arg(why, Excerpt(truth, start, v.verdictMs + 500));
    }
}

void TestGroundTruth::verdictsMatchWhatTheControllersDid()
{
    bool ok = false;
    const int wanted = std::max(1000, qEnvironmentVariableIntValue("VERDICTS", &ok));
    // Bounded by rounds and by time, whatever happens.
    const int maxRounds = 4 + wanted / 100;
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = RunLimitMs(wanted);
    int round = 0;
    for (; round < maxRounds && (m_verdicts < wanted || round < 3) && clock.elapsed() < limitMs; ++round) {
        RunRound(round, round % 8 == 2);
        if (QTest::currentTestFailed())
            break;
    }

    std::printf("ground truth: %d verdicts in %d rounds, %.1f s, seed %llu\n", m_verdicts, round, clock.elapsed() / 1000.0,
                static_cast<unsigned long long>(m_seed));
    for (const auto &[kind, n] : m_byPath)
        std::printf("  from %s: %d\n", qPrintable(kind), n);
    for (const auto &[kind, n] : m_byKind)
        std::printf("  %s: %d\n", qPrintable(kind), n);
    for (const auto &[kind, n] : m_falseByKind)
        std::printf("  %s: %d\n", qPrintable(kind), n);
    std::printf("  restarts confirmed on a link lost by silence, no restart (the protocol's limit): %d\n", m_lostLinkRestarts);
    std::printf("  restarts confirmed on a forgotten link, no restart (the protocol's limit): %d\n", m_forgotLinkRestarts);
    for (const auto &[kind, n] : m_untrusted)
        std::printf("  %s, but only in replies the link may not trust (late, out of order, or while an earlier poll's"
                    " reply may still come): %d\n",
                    qPrintable(kind), n);
    std::printf("  of those, answered at once and in order, untrusted only by the late window of an earlier poll: %d\n",
                m_untrustedOnTime);
    std::printf("  orvenctl exits that disagree with the tally: %d\n", m_orvenctlMismatch);
    std::printf("  writes that reached a controller after their site's verdict: %d\n", m_writesAfterVerdict);
    for (const auto &[kind, details] : m_falseDetails)
        for (const QString &d : details)
            std::printf("%s\n", qPrintable(d));
    std::fflush(stdout);

    const QString again = QStringLiteral(" (run again with GROUNDTRUTH_SEED=%1)").arg(m_seed);
    QVERIFY2(m_verdicts >= wanted, qPrintable(QStringLiteral("only %1 verdicts").arg(m_verdicts) + again));
    QVERIFY2(!m_falseByKind.count(QStringLiteral("false confirmed")),
             qPrintable(QStringLiteral("%1 false 'confirmed'").arg(m_falseByKind[QStringLiteral("false confirmed")]) + again));
    int falseVerdicts = 0;
    for (const char *o : {"not applied", "not answering", "waiting"})
        falseVerdicts += m_falseByKind.count(QStringLiteral("false %1").arg(QLatin1String(o)))
                             ? m_falseByKind[QStringLiteral("false %1").arg(QLatin1String(o))]
                             : 0;
    QVERIFY2(falseVerdicts == 0, qPrintable(QStringLiteral("%1 false verdicts").arg(falseVerdicts) + again));
    QCOMPARE(m_orvenctlMismatch, 0);
    QCOMPARE(m_writesAfterVerdict, 0);
}

// QTEST_MAIN, with room for a long run: Qt Test ends a test function after five minutes by default.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) {
        const int wanted = std::max(1000, qEnvironmentVariableIntValue("VERDICTS"));
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qint64(RunLimitMs(wanted)) + 60000));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestGroundTruth test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_groundtruth.moc"
