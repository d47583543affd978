// console_bench: runs the real main window (offscreen) on a generated list of N sites whose
// addresses point at simulated controllers, and prints figures, one per line, "name value unit".
//
//   console_bench --sites N [--seconds S] [--timeout T] [--initial "ERR PWR M_S M_C"] [--keep]
//
//   --sites N     sites in the list (tabs of up to 500 sites, groups of 25, Korean names)
//   --seconds S   length of the quiet period over which idle CPU is measured (default 10; a full
//                 status-poll cycle of the links is 10 s)
//   --timeout T   bound of every wait, in seconds (default 60); a wait that runs out prints "timeout"
//   --initial "ERR PWR M_S M_C"
//                 status every controller reports before the list opens (default "0 0 0 0x0A"). A
//                 link reports a status to its row only when it differs from the one before, and
//                 the one before a first reply is all zero: with "0 0 0 0" no row ever shows its
//                 status, so the default sets the motor command byte, which raises no event.
//   --keep        keep the throwaway folder (list, settings, log) and print where it is
//   --soak M      instead of the idle and storm phases: M minutes of misbehaving controllers. Every
//                 20 s a fifth of the controllers (every fifth one) moves on to the next of silent,
//                 refusing, foreign link number, bad checksum and slow (1.5 s), then the cycle
//                 begins again; the resident memory is printed every minute, and at the end its
//                 growth after the first minute
//   --log on|off  the event log (default on)
//
// The simulator runs as its own process (orven_sim beside this program, control on its standard
// input), so the CPU figures are the console's alone. Log rows are counted in the journal that the
// log writer keeps beside its current workbook (CurrentLogWorkbook). Lines starting with "#" are
// notes: the load average, and which GUI-thread events took longest in each phase (a stall is
// usually one event; "GUI thread CPU" says how much of it the thread actually ran). Exit status 1
// when a wait ran out or the list did not open as generated. QT_QPA_PLATFORM defaults to offscreen;
// XDG_DATA_HOME and the log folder point into a throwaway folder.

#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "link/SockORVENX.h"
#include "records/Log.h"
#include "settings/AppPaths.h"
#include "settings/Language.h"
#include "storage/ListDocument.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"
#include "tools/common/BenchSupport.h"
#include "tools/common/ProcStats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <map>
#include <sys/resource.h>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

using bench::CSimProcess;
using bench::RunFor;
using bench::WaitFor;

struct Options
{
    int sites = 0;
    int seconds = 10;
    int timeout = 60;
    bool keep = false;
    QByteArray initial = "0 0 0 0x0A";
    int soakMinutes = 0;
    bool log = true;
};

using bench::Figure;

bool g_timedOut = false;

void Timeout(const char *name)
{
    g_timedOut = true;
    std::printf("%s timeout\n", name);
    std::fflush(stdout);
}

using bench::Note;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
}

QString XmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// The list: tabs of up to 500 sites, groups of 25, site i at 127.0.0.1:(basePort + i).
bool WriteList(const QString &path, int sites, int basePort)
{
    static const char16_t *const kTabs[] = {u"본관", u"별관", u"신관", u"체육관", u"도서관", u"기숙사", u"연구동", u"강당"};
    static const char16_t *const kRooms[] = {u"강의실", u"세미나실", u"회의실", u"전산실", u"시청각실"};
    constexpr int kPerTab = 500, kPerGroup = 25;
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n");
    for (int tabStart = 0, tab = 0; tabStart < sites; tabStart += kPerTab, ++tab) {
        const QString tabName = QString::fromUtf16(kTabs[tab % 8]) + (tab >= 8 ? QStringLiteral(" %1").arg(tab / 8 + 1) : QString());
        xml += QStringLiteral("  <model id=\"ORVENX\" name=\"%1\">\n").arg(XmlEscaped(tabName));
        const int tabEnd = std::min(sites, tabStart + kPerTab);
        for (int groupStart = tabStart, group = 1; groupStart < tabEnd; groupStart += kPerGroup, ++group) {
            xml += QStringLiteral("    <group name=\"%1층 %2구역\">\n").arg(group / 4 + 1).arg(group % 4 + 1);
            const int groupEnd = std::min(tabEnd, groupStart + kPerGroup);
            for (int i = groupStart; i < groupEnd; ++i) {
                const QString name = QStringLiteral("%1 %2").arg(QString::fromUtf16(kRooms[i % 5])).arg(i + 1, 4, 10, QLatin1Char('0'));
                xml += QStringLiteral("      <site name=\"%1\" addr=\"127.0.0.1:%2\" link=\"\" desc=\"벤치마크 사이트 %3\"/>\n")
                           .arg(XmlEscaped(name))
                           .arg(basePort + i)
                           .arg(i + 1);
            }
            xml += QStringLiteral("    </group>\n");
        }
        xml += QStringLiteral("  </model>\n");
    }
    xml += QStringLiteral("</root>\n");
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(xml.toUtf8()) > 0;
}

// Largest gap between ticks of a 10 ms timer on the GUI thread since the last Reset.
class CStallProbe
{
public:
    CStallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_max = std::max(m_max, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    void Reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_max = 0;
    }
    // The probe's hundred wake-ups a second are left out of the idle CPU figure.
    void Pause() { m_timer.stop(); }
    void Resume()
    {
        m_timer.start();
        Reset();
    }
    // Includes the gap still open now.
    double MaxMs() const { return double(std::max(m_max, m_clock.nsecsElapsed() - m_last)) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_max = 0;
};

struct SiteRow
{
    CViewListORVENX *grid;
    CGridRow *row;
    CSockORVENX *link;
};

std::vector<SiteRow> CollectSiteRows()
{
    std::vector<SiteRow> rows;
    CMainView *view = CMainView::Instance();
    if (!view)
        return rows;
    for (CViewListORVENX *grid : view->grids())
        for (CGridRow *row : grid->gridModel()->dataRows())
            if (row->connection())
                rows.push_back({grid, row, row->connection()->Protocol()});
    return rows;
}

// Rows of the day's journal beside the workbook the log writer fills.
class CJournalCounter
{
public:
    long long Rows()
    {
        const QString workbook = CurrentLogWorkbook();
        if (workbook.isEmpty())
            return -1;
        const QFileInfo info(workbook);
        const QString journal = info.path() + QStringLiteral("/.") + info.completeBaseName() + QStringLiteral(".journal");
        if (journal != m_path) {
            m_path = journal;
            m_offset = 0;
            m_rows = 0;
        }
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return m_rows;
        if (f.size() < m_offset) { // rewritten from the start
            m_offset = 0;
            m_rows = 0;
        }
        f.seek(m_offset);
        const QByteArray data = f.readAll();
        m_offset += data.size();
        m_rows += data.count('\n');
        return m_rows;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
    long long m_rows = 0;
};

// Time the GUI thread spends in the status evaluation of rows.
struct UpdateStats
{
    long long calls = 0;
    qint64 ns = 0;
    qint64 maxNs = 0;
    void Reset() { *this = {}; }
};
UpdateStats g_updates;

// The console's application object, timing every event the GUI thread handles at the top level
// (events nested inside another one count towards the outer one), to say where a stall goes.
class CBenchApp : public CMainApp
{
public:
    using CMainApp::CMainApp;

    struct Cost
    {
        long long count = 0;
        qint64 ns = 0;
        qint64 maxNs = 0;
        qint64 maxCpuNs = 0; // GUI thread CPU within the longest one
    };

    static qint64 ThreadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    // Off while the console's own idle CPU is measured: costing an event takes two clock calls.
    void SetCosting(bool on) { m_costing = on; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_costing || m_depth > 0 || QThread::currentThread() != thread())
            return CMainApp::notify(receiver, event);
        const int type = int(event->type());
        ++m_depth;
        QElapsedTimer t;
        const qint64 cpu0 = ThreadCpuNs();
        t.start();
        const bool result = CMainApp::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        const qint64 cpu = ThreadCpuNs() - cpu0;
        --m_depth;
        Cost &c = m_costs[type];
        ++c.count;
        c.ns += ns;
        if (ns > c.maxNs) {
            c.maxNs = ns;
            c.maxCpuNs = cpu;
        }
        return result;
    }

    void ResetCosts() { m_costs.clear(); }
    // "type count total/max" of the event types with the longest single events.
    QString CostText(int top = 4) const
    {
        std::vector<std::pair<int, Cost>> v(m_costs.begin(), m_costs.end());
        std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.second.maxNs > b.second.maxNs; });
        QStringList parts;
        for (int i = 0; i < int(v.size()) && i < top; ++i)
            parts << QStringLiteral("%1 x%2 total %3 ms max %4 ms (GUI thread CPU %5 ms)")
                         .arg(EventName(v[i].first))
                         .arg(v[i].second.count)
                         .arg(double(v[i].second.ns) / 1e6, 0, 'f', 1)
                         .arg(double(v[i].second.maxNs) / 1e6, 0, 'f', 1)
                         .arg(double(v[i].second.maxCpuNs) / 1e6, 0, 'f', 1);
        return parts.join(QStringLiteral("; "));
    }

private:
    static QString EventName(int type)
    {
        switch (type) {
        case QEvent::SockAct: return QStringLiteral("SockAct(link dispatcher)");
        case QEvent::Timer: return QStringLiteral("Timer");
        case QEvent::UpdateRequest: return QStringLiteral("UpdateRequest(paint)");
        case QEvent::Paint: return QStringLiteral("Paint");
        case QEvent::MetaCall: return QStringLiteral("MetaCall");
        case QEvent::LayoutRequest: return QStringLiteral("LayoutRequest");
        case QEvent::Resize: return QStringLiteral("Resize");
        case QEvent::ChildAdded: return QStringLiteral("ChildAdded");
        default: return QStringLiteral("event%1").arg(type);
        }
    }

    bool m_costing = true;
    int m_depth = 0;
    std::map<int, Cost> m_costs;
};

bool ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--sites" && i + 1 < argc)
            o.sites = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atoi(argv[++i]);
        else if (a == "--timeout" && i + 1 < argc)
            o.timeout = std::atoi(argv[++i]);
        else if (a == "--initial" && i + 1 < argc)
            o.initial = argv[++i];
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--soak" && i + 1 < argc)
            o.soakMinutes = std::atoi(argv[++i]);
        else if (a == "--log" && i + 1 < argc)
            o.log = QByteArray(argv[++i]) != "off";
        else
            return false;
    }
    return o.sites >= 1 && o.sites <= 20000 && o.seconds >= 1 && o.timeout >= 1 && o.soakMinutes >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::fprintf(stderr, "usage: console_bench --sites N [--seconds S] [--timeout T] [--initial \"ERR PWR M_S M_C\"] [--keep] [--soak M] [--log on|off]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/console_bench.XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a throwaway folder\n");
        return 1;
    }
    work.setAutoRemove(!opt.keep);
    const QString xdg = work.path() + QStringLiteral("/xdg");
    const QString logFolder = work.path() + QStringLiteral("/log");
    const QString listPath = work.path() + QStringLiteral("/sites.xml");
    QDir().mkpath(xdg);
    QDir().mkpath(logFolder);
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg));
    // Start-up rewrites or removes the session's start-up entry: keep the user's own one untouched.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.path() + QStringLiteral("/config")));

    const int timeoutMs = opt.timeout * 1000;
    const int n = opt.sites;
    int exitCode = 0;
    {
        CBenchApp app(argc, argv);

        // Settings in the throwaway data folder: the log on, every category on, no pop-ups, no list.
        QDir().mkpath(AppPaths::DataFolder());
        {
            QFile ini(AppPaths::SettingsFile());
            if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(ini.fileName()));
                return 1;
            }
            ini.write(QStringLiteral("[DEFAULT]\r\nOPENFILE=\r\nERROR_POPUP=0\r\nEVENT_POPUP=0\r\n[LOG]\r\nUSED=%2\r\nPATH=%1\r\n")
                          .arg(logFolder)
                          .arg(opt.log ? 1 : 0)
                          .toUtf8());
        }

        CSimProcess sim;
        int basePort = 0;
        bool simReady = false;
        for (int attempt = 0; attempt < 5 && !simReady; ++attempt) {
            basePort = 20000 + int(QRandomGenerator::global()->bounded(quint32(40000 - n)));
            simReady = sim.Start(n, basePort, timeoutMs);
            if (!simReady) {
                std::fprintf(stderr, "orven_sim did not start on %d: %s\n", basePort, sim.ErrorText().constData());
                sim.Stop();
            }
        }
        if (!simReady)
            return 1;
        if (sim.Command("status all " + opt.initial, timeoutMs) != "ok") {
            std::fprintf(stderr, "the simulator did not take the initial status\n");
            sim.Stop();
            return 1;
        }
        if (!WriteList(listPath, n, basePort)) {
            std::fprintf(stderr, "cannot write the list\n");
            sim.Stop();
            return 1;
        }

        if (!app.InitInstance()) {
            std::fprintf(stderr, "the console did not start\n");
            sim.Stop();
            return 1;
        }
        RunFor(200); // start-up's queued work (no list to open)

        auto updateSiteRow = ViewHooks().updateSiteRow;
        ViewHooks().updateSiteRow = [updateSiteRow](CSockORVENX &link, CGridRow *row, CViewListORVENX *grid) {
            QElapsedTimer t;
            t.start();
            updateSiteRow(link, row, grid);
            const qint64 ns = t.nsecsElapsed();
            ++g_updates.calls;
            g_updates.ns += ns;
            g_updates.maxNs = std::max(g_updates.maxNs, ns);
        };

        Note(QStringLiteral("sites %1, sim pid %2 on ports %3-%4, load average %5, cores %6")
                 .arg(n)
                 .arg(sim.Pid())
                 .arg(basePort)
                 .arg(basePort + n - 1)
                 .arg(LoadAverage())
                 .arg(sysconf(_SC_NPROCESSORS_ONLN)));

        CStallProbe probe;

        // 1. Opening the list: every grid built and every site's link started.
        QElapsedTimer clock;
        g_updates.Reset();
        app.ResetCosts();
        const double openCpu0 = CpuSeconds();
        clock.start();
        const int opened = OpenList(listPath);
        const double openCallS = double(clock.nsecsElapsed()) / 1e9;
        const std::vector<SiteRow> rows = CollectSiteRows();
        const long started = std::count_if(rows.begin(), rows.end(), [](const SiteRow &r) { return r.link && r.link->WorkersRunning(); });
        const double openS = double(clock.nsecsElapsed()) / 1e9;
        probe.Reset(); // the stall of the call itself is open_list
        if (opened != 1 || int(rows.size()) != n || started != n) {
            Note(QStringLiteral("OpenList returned %1, %2 site rows, %3 links started (of %4)").arg(opened).arg(rows.size()).arg(started).arg(n));
            exitCode = 1;
        }
        Figure("open_list_call", openCallS, "s");
        Figure("open_list", openS, "s");
        Note(QStringLiteral("%1 tabs").arg(CMainView::Instance() ? CMainView::Instance()->grids().size() : 0));
        {
            // Until the event loop first turns again (the first paint of the new grids included).
            QEventLoop loop;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec();
        }
        Figure("open_list_to_event_loop", double(clock.nsecsElapsed()) / 1e9, "s");

        // 2 and 3. Links connect and report: every row shows its system power.
        auto allShowStatus = [&rows] {
            return std::all_of(rows.begin(), rows.end(), [](const SiteRow &r) { return !r.row->text(GridCol::System).isEmpty(); });
        };
        if (WaitFor(allShowStatus, timeoutMs)) {
            Figure("status_all_rows", double(clock.nsecsElapsed()) / 1e9, "s");
        } else {
            Timeout("status_all_rows");
            const long shown = std::count_if(rows.begin(), rows.end(), [](const SiteRow &r) { return !r.row->text(GridCol::System).isEmpty(); });
            Note(QStringLiteral("%1 of %2 rows show their status").arg(shown).arg(n));
        }
        Figure("connect_process_cpu", 100.0 * (CpuSeconds() - openCpu0) / (double(clock.nsecsElapsed()) / 1e9), "%core");
        Figure("connect_gui_stall_max", probe.MaxMs(), "ms");
        Figure("connect_row_updates", double(g_updates.calls), "calls");
        Figure("connect_row_update_gui", double(g_updates.ns) / 1e6, "ms");
        Figure("connect_row_update_max", double(g_updates.maxNs) / 1e6, "ms");
        Note(QStringLiteral("connect: longest GUI events: ") + app.CostText());

        if (opt.soakMinutes > 0) {
            // Soak: a fifth of the controllers misbehave, in a new way every 20 s.
            static const char *const kModes[] = {"silent %1 on", "refuse %1 on", "forget %1 on", "badck %1 on", "slow %1 1500"};
            static const char *const kUndo[] = {"silent %1 off", "refuse %1 off", "forget %1 off", "badck %1 off", "slow %1 0"};
            auto forFifth = [&](const char *pattern) {
                for (int i = 0; i < n; i += 5)
                    sim.Command(QByteArray(pattern).replace("%1", QByteArray::number(i)), timeoutMs);
            };
            const auto rssMiB = [] { return double(ProcStats::StatusField(QStringLiteral("self"), "VmRSS")) / 1024.0; };
            Note(QStringLiteral("soak: %1 minutes, log %2, load average %3").arg(opt.soakMinutes).arg(opt.log ? "on" : "off").arg(LoadAverage()));
            Figure("soak_rss_start", rssMiB(), "MiB");
            CJournalCounter soakJournal; // log rows written so far (with the log on)
            QElapsedTimer soak;
            soak.start();
            int mode = -1;
            double firstMinute = 0, last = 0;
            for (int minute = 1; minute <= opt.soakMinutes; ++minute) {
                for (int slot = 0; slot < 3; ++slot) {
                    if (mode >= 0)
                        forFifth(kUndo[mode]);
                    mode = (mode + 1) % 5;
                    forFifth(kModes[mode]);
                    const qint64 until = qint64(minute - 1) * 60000 + qint64(slot + 1) * 20000;
                    RunFor(int(std::max<qint64>(1, until - soak.elapsed())));
                }
                last = rssMiB();
                if (minute == 1)
                    firstMinute = last;
                Figure(QByteArray("soak_rss_minute_" + QByteArray::number(minute)).constData(), last, "MiB");
                if (opt.log)
                    Figure(QByteArray("soak_log_rows_minute_" + QByteArray::number(minute)).constData(), double(soakJournal.Rows()), "rows");
                const struct mallinfo2 heap = mallinfo2();
                qsizetype historySlots = 0;
                for (const SiteRow &r : rows)
                    if (r.link)
                        historySlots += r.link->History().capacity();
                Note(QStringLiteral("minute %1: load average %2, heap in use %3 MiB, free but held %4 MiB, history slots %5 (%6 MiB)")
                         .arg(minute)
                         .arg(LoadAverage())
                         .arg(double(heap.uordblks + heap.hblkhd) / 1048576.0, 0, 'f', 1)
                         .arg(double(heap.fordblks) / 1048576.0, 0, 'f', 1)
                         .arg(historySlots)
                         .arg(double(historySlots) * double(sizeof(QString)) / 1048576.0, 0, 'f', 1));
            }
            if (mode >= 0)
                forFifth(kUndo[mode]);
            Figure("soak_growth_after_first_minute", firstMinute > 0 ? 100.0 * (last - firstMinute) / firstMinute : 0, "%");
            const long stillConnected = std::count_if(rows.begin(), rows.end(), [](const SiteRow &r) { return r.link && r.link->IsConnected(); });
            Figure("soak_connected_at_end", double(stillConnected), "sites");
            ViewHooks().updateSiteRow = updateSiteRow;
            sim.Stop();
            ClearOpenList();
            return g_timedOut ? 1 : exitCode;
        }

        // 4. Idle: everything connected, nothing changes. The CPU is measured with the stall
        // probe and the event costing off, then the stalls over as long again.
        RunFor(2000);
        g_updates.Reset();
        probe.Pause();
        app.SetCosting(false);
        const double cpu0 = CpuSeconds();
        const double simCpu0 = ProcStats::ProcessCpu(sim.Pid());
        QElapsedTimer idle;
        idle.start();
        RunFor(opt.seconds * 1000);
        const double wall = double(idle.nsecsElapsed()) / 1e9;
        Figure("idle_cpu", 100.0 * (CpuSeconds() - cpu0) / wall, "%core");
        Figure("idle_sim_cpu", 100.0 * (ProcStats::ProcessCpu(sim.Pid()) - simCpu0) / wall, "%core");
        app.SetCosting(true);
        app.ResetCosts();
        probe.Resume();
        RunFor(opt.seconds * 1000);
        Figure("idle_gui_stall_max", probe.MaxMs(), "ms");
        Figure("idle_row_updates", double(g_updates.calls), "calls");
        Note(QStringLiteral("idle: longest GUI events: ") + app.CostText());
        Figure("rss", double(ProcStats::StatusField(QStringLiteral("self"), "VmRSS")) / 1024.0, "MiB");
        Figure("threads", double(ProcStats::StatusField(QStringLiteral("self"), "Threads")), "threads");
        const long connected = std::count_if(rows.begin(), rows.end(), [](const SiteRow &r) { return r.link && r.link->IsConnected(); });
        Figure("connected", double(connected), "sites");

        // 5. Storm: every controller switches its system power at once, on and then off again.
        CJournalCounter journal;
        if (!WaitFor([&journal] { return journal.Rows() >= 0; }, timeoutMs))
            Note(QStringLiteral("the log writer has no workbook open"));
        struct Phase
        {
            const char *name;
            QByteArray command;
            int image;
            QString event;
        };
        const Phase phases[] = {
            {"storm_on", "status all 0 0x01 0 0", 5, GetLangString(QStringLiteral("IDS_LOG_SYSTEM_ON"))},
            {"storm_off", "status all 0 0 0 0", 9, GetLangString(QStringLiteral("IDS_LOG_SYSTEM_OFF"))},
        };
        for (const Phase &ph : phases) {
            RunFor(500);
            const long long logBefore = journal.Rows();
            auto rowsFollow = [&] {
                return std::all_of(rows.begin(), rows.end(), [&](const SiteRow &r) { return r.row->image(GridCol::System) == ph.image; });
            };
            auto historyFollows = [&] {
                return std::all_of(rows.begin(), rows.end(), [&](const SiteRow &r) {
                    return r.link && r.link->History().size() >= 2 && r.link->History().at(1) == ph.event;
                });
            };
            auto logFollows = [&] { return journal.Rows() >= logBefore + n; };
            double rowsS = -1, historyS = -1, logS = -1, firstRowS = -1;
            probe.Reset();
            g_updates.Reset();
            app.ResetCosts();
            QElapsedTimer storm;
            storm.start();
            const QByteArray answer = sim.Command(ph.command, timeoutMs);
            if (answer != "ok")
                Note(QStringLiteral("simulator answered \"%1\"").arg(QString::fromUtf8(answer)));
            WaitFor([&] {
                const double now = double(storm.nsecsElapsed()) / 1e9;
                if (firstRowS < 0 && std::any_of(rows.begin(), rows.end(), [&](const SiteRow &r) { return r.row->image(GridCol::System) == ph.image; }))
                    firstRowS = now;
                if (rowsS < 0 && rowsFollow())
                    rowsS = now;
                if (historyS < 0 && historyFollows())
                    historyS = now;
                if (logS < 0 && logFollows())
                    logS = now;
                return rowsS >= 0 && historyS >= 0 && logS >= 0;
            }, timeoutMs);
            const double stall = probe.MaxMs();
            auto print = [&ph](const char *what, double s) {
                const QByteArray name = QByteArray(ph.name) + '_' + what;
                if (s < 0)
                    Timeout(name.constData());
                else
                    Figure(name.constData(), s, "s");
            };
            print("first_row", firstRowS);
            print("rows", rowsS);
            print("log", logS);
            print("history", historyS);
            print("all", (rowsS < 0 || logS < 0 || historyS < 0) ? -1 : std::max({rowsS, logS, historyS}));
            Figure((QByteArray(ph.name) + "_gui_stall_max").constData(), stall, "ms");
            Figure((QByteArray(ph.name) + "_row_updates").constData(), double(g_updates.calls), "calls");
            Figure((QByteArray(ph.name) + "_row_update_gui").constData(), double(g_updates.ns) / 1e6, "ms");
            Figure((QByteArray(ph.name) + "_row_update_max").constData(), double(g_updates.maxNs) / 1e6, "ms");
            Note(QStringLiteral("%1: longest GUI events: ").arg(ph.name) + app.CostText());
            if (logS < 0)
                Note(QStringLiteral("log rows: %1 of %2").arg(journal.Rows() - logBefore).arg(n));
        }

        ViewHooks().updateSiteRow = updateSiteRow;
        sim.Stop();
        QElapsedTimer close;
        close.start();
        ClearOpenList();
        Figure("close_list", double(close.nsecsElapsed()) / 1e9, "s");
        Note(QStringLiteral("load average %1").arg(LoadAverage()));
        if (opt.keep)
            Note(QStringLiteral("kept %1").arg(work.path()));
    }
    return g_timedOut ? 1 : exitCode;
}
