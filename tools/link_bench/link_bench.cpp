// link_bench: opens one controller link per site as the console does and prints how long they
// take to connect, the CPU the links use per wall second while idle, resident memory and threads;
// then runs the traffic floor (the same rhythm with no protocol, from one socket) against the same
// controllers, one system call per datagram and batched, and prints its CPU beside the engine's.
//
//   link_bench --sim N [--seconds S] [--per-sim M] [--no-floor]
//                                          starts orven_sim processes with N controllers in all
//   link_bench [--seconds S] ADDRESS...    one link per address (host or host:port)

#include "link/ORVENX.h"
#include "tools/common/ProcStats.h"
#include "TrafficFloor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QEventLoop>
#include <QTimer>
#include <QHostAddress>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <memory>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Context switches of every thread of this process so far.
long long ContextSwitches()
{
    long long total = 0;
    const QString base = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(base + "/" + task + "/status");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

// Counts refreshes; the status evaluation itself is a later module.
class CountingRow : public ISiteRowHook
{
public:
    long updates = 0;
    long degradedFlips = 0; // refreshes that showed the degraded mark come or go
    bool TraceNames(QString &, QString &, QString &) const override { return false; }
    void UpdateRow(CSockORVENX &link) override
    {
        ++updates;
        const bool degraded = link.IsConnected() && link.IsDegraded();
        if (degraded != link.DegradedShown()) {
            link.SetDegradedShown(degraded);
            ++degradedFlips;
        }
        link.SetLinkMarkers(0, link.GetCurrentStatus()[0] == DEF_ORVENX_MARK_STATUS ? DEF_ORVENX_MARK_STATUS : 0);
    }
};

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int Usage()
{
    std::fprintf(stderr, "usage: link_bench --sim N [--seconds S] [--per-sim M] [--no-floor] [--compare-health]\n"
                         "       link_bench [--seconds S] [--no-floor] [--compare-health] ADDRESS...\n");
    return 2;
}

// The simulator processes: one holds a socket per controller, and a process may open 20,000 files
// on our machines, so large counts are split, each process on its own loopback address (the
// ports of one address would not suffice either).
struct Simulators
{
    std::vector<std::unique_ptr<QProcess>> processes;

    bool Start(int count, int perProcess, QStringList &addresses)
    {
        for (int first = 0, k = 0; first < count; first += perProcess, ++k) {
            const int n = std::min(perProcess, count - first);
            auto p = std::make_unique<QProcess>();
            p->setProgram(QCoreApplication::applicationDirPath() + "/orven_sim");
            p->setArguments({"--count", QString::number(n), "--address", QStringLiteral("127.0.0.%1").arg(k + 1)});
            p->start();
            if (!p->waitForStarted(5000)) {
                std::fprintf(stderr, "link_bench: cannot start %s\n", qPrintable(p->program()));
                return false;
            }
            processes.push_back(std::move(p));
        }
        for (auto &p : processes) {
            QDeadlineTimer deadline(60000);
            bool ready = false;
            while (!ready && !deadline.hasExpired()) {
                if (!p->canReadLine() && !p->waitForReadyRead(int(deadline.remainingTime())))
                    break;
                while (p->canReadLine()) {
                    const QList<QByteArray> words = p->readLine().trimmed().split(' ');
                    if (words.value(0) == "ctrl" && words.size() == 3)
                        addresses << QString::fromLatin1(words[2]);
                    else if (words.value(0) == "ready")
                        ready = true;
                }
            }
            if (!ready)
                return false;
        }
        return addresses.size() == count;
    }
    double Cpu() const
    {
        double total = 0;
        for (auto &p : processes)
            total += ProcStats::ProcessCpu(p->processId());
        return total;
    }
    void Stop()
    {
        for (auto &p : processes) {
            p->write("quit\n");
            p->closeWriteChannel();
        }
        for (auto &p : processes)
            if (!p->waitForFinished(5000))
                p->kill();
    }
};

struct Measured
{
    double cpuPercent = 0;
    double simPercent = 0;
    double wall = 0;
};

// CPU of this process and of the simulators per wall second over ms of the event loop.
Measured Measure(int ms, const Simulators &sims)
{
    const double cpu0 = CpuSeconds();
    const double sim0 = sims.Cpu();
    QElapsedTimer clock;
    clock.start();
    RunFor(ms);
    Measured m;
    m.wall = double(clock.nsecsElapsed()) / 1e9;
    m.cpuPercent = 100.0 * (CpuSeconds() - cpu0) / m.wall;
    m.simPercent = 100.0 * (sims.Cpu() - sim0) / m.wall;
    return m;
}

// The floor in one mode: settles for 2 s, then measures for seconds.
Measured RunFloor(CTrafficFloor::Mode mode, const QStringList &addresses, int seconds, const Simulators &sims,
                  FloorFigures &figures)
{
    std::vector<std::string> peers;
    for (const QString &a : addresses)
        peers.push_back(a.toStdString());
    CTrafficFloor floor(peers);
    if (!floor.Open())
        return {};
    std::atomic<bool> stop{false}, measuring{false};
    std::thread loop([&] { floor.Run(mode, stop, measuring, figures); });
    RunFor(2000);
    measuring = true;
    const Measured m = Measure(seconds * 1000, sims);
    measuring = false;
    stop = true;
    loop.join();
    return m;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int simCount = 0;
    int perSim = 12500;
    // The rhythm repeats every 30 s (keep-alives every 3 s, status every 10 s): whole periods
    // compare alike.
    int seconds = 30;
    bool floor = true;
    bool compareHealth = false;
    QStringList addresses;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--sim" && i + 1 < args.size())
            simCount = args[++i].toInt();
        else if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (args[i] == "--per-sim" && i + 1 < args.size())
            perSim = std::max(1, args[++i].toInt());
        else if (args[i] == "--no-floor")
            floor = false;
        else if (args[i] == "--compare-health")
            compareHealth = true;
        else if (args[i].startsWith("--"))
            return Usage();
        else
            addresses << args[i];
    }
    if (seconds < 1 || (simCount <= 0) == addresses.isEmpty())
        return Usage();

    // Links beyond the usual soft limit of open files need the hard one.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    Simulators sims;
    if (simCount > 0 && !sims.Start(simCount, perSim, addresses)) {
        std::fprintf(stderr, "link_bench: simulator did not get ready\n");
        sims.Stop();
        return 1;
    }

    const QString self = QString::number(QCoreApplication::applicationPid());
    const long threadsBefore = ProcStats::StatusField(self, "Threads");
    const long rssBefore = ProcStats::StatusField(self, "VmRSS");

    std::vector<std::unique_ptr<CountingRow>> rows;
    std::vector<std::unique_ptr<CORVENX>> links;
    rows.reserve(size_t(addresses.size()));
    links.reserve(size_t(addresses.size()));
    QElapsedTimer clock;
    clock.start();
    for (const QString &a : addresses) {
        rows.push_back(std::make_unique<CountingRow>());
        links.push_back(std::make_unique<CORVENX>(rows.back().get()));
        links.back()->Open(a);
    }
    const double openSeconds = double(clock.nsecsElapsed()) / 1e9;
    auto connected = [&] {
        int n = 0;
        for (auto &l : links)
            n += l->Protocol()->IsConnected();
        return n;
    };
    const int total = int(links.size());
    QDeadlineTimer connectDeadline(std::max(30, seconds) * 1000);
    while (connected() < total && !connectDeadline.hasExpired())
        RunFor(5);
    const double connectSeconds = double(clock.nsecsElapsed()) / 1e9;
    const int connectedCount = connected();
    std::printf("links: %d, connected: %d, all connected after %.3f s (creating and opening: %.3f s)\n", total,
                connectedCount, connectSeconds, openSeconds);

    // Let the first status replies settle, then measure the steady state.
    RunFor(2000);
    auto sum = [&](auto field) {
        long n = 0;
        for (auto &r : rows)
            n += (*r).*field;
        return n;
    };
    const long updates0 = sum(&CountingRow::updates), flips0 = sum(&CountingRow::degradedFlips);
    const long long switches0 = ContextSwitches();
    const Measured engine = Measure(seconds * 1000, sims);
    const long long switches = ContextSwitches() - switches0;
    const long rss = ProcStats::StatusField(self, "VmRSS");
    const long threads = ProcStats::StatusField(self, "Threads");
    long ups = 0, degraded = 0;
    std::vector<double> rtt95;
    long requests = 0, unanswered = 0;
    for (auto &l : links) {
        ups += l->Protocol()->GetLinkUps();
        degraded += l->Protocol()->IsDegraded();
        const LinkHealthFigures h = l->Protocol()->GetHealth();
        requests += h.requests;
        unanswered += h.unanswered;
        if (h.Answered())
            rtt95.push_back(h.rtt95Ms);
    }
    std::sort(rtt95.begin(), rtt95.end());
    auto at = [&](double share) { return rtt95.empty() ? 0.0 : rtt95[size_t(share * double(rtt95.size() - 1))]; };
    std::printf("idle: %.2f%% of one core over %.1f s", engine.cpuPercent, engine.wall);
    if (simCount > 0)
        std::printf("; simulator: %.2f%%", engine.simPercent);
    std::printf("\ncontext switches: %.0f per second\nresident memory: %.1f MB (%.1f MB before the links)\nthreads: %ld (%ld before the links)\n",
                double(switches) / engine.wall, double(rss) / 1024.0, double(rssBefore) / 1024.0, threads, threadsBefore);
    std::printf("still connected: %d of %d; while idle: %ld row refreshes, %ld degraded marks come or gone; "
                "%ld links degraded, %ld reconnections in all\n",
                connected(), total, sum(&CountingRow::updates) - updates0, sum(&CountingRow::degradedFlips) - flips0,
                degraded, ups - total);
    std::printf("link health: %.2f%% unanswered; 95th-percentile round trip of a link: median %.1f ms, "
                "worst link %.1f ms\n",
                requests ? 100.0 * double(unanswered) / double(requests) : 0.0, at(0.5), at(1.0));
    if (compareHealth) {
        // The same links without the bookkeeping, then with it again: what it costs shows beside
        // the noise between two measurements of the same thing.
        SetLinkHealthCounting(false);
        RunFor(2000);
        const Measured without = Measure(seconds * 1000, sims);
        SetLinkHealthCounting(true);
        RunFor(2000);
        const Measured again = Measure(seconds * 1000, sims);
        std::printf("idle without link health bookkeeping: %.2f%% of one core; with it again: %.2f%%\n",
                    without.cpuPercent, again.cpuPercent);
    }
    std::fflush(stdout);
    links.clear();
    rows.clear();

    bool numeric = true;
    for (const QString &a : addresses)
        numeric = numeric && a.contains(':') && QHostAddress(a.left(a.lastIndexOf(':'))).protocol() == QAbstractSocket::IPv4Protocol;
    if (floor && numeric) {
        FloorFigures single, batched;
        const Measured one = RunFloor(CTrafficFloor::Mode::SingleCalls, addresses, seconds, sims, single);
        std::printf("floor, one call per datagram: %.2f%% of one core (%.0f requests/s, %.0f replies/s); simulator: %.2f%%\n",
                    one.cpuPercent, double(single.requests) / one.wall, double(single.replies) / one.wall, one.simPercent);
        std::fflush(stdout);
        const Measured many = RunFloor(CTrafficFloor::Mode::Batched, addresses, seconds, sims, batched);
        std::printf("floor, batched in %lld ms rounds: %.2f%% of one core (%.0f requests/s, %.0f replies/s); simulator: %.2f%%\n",
                    static_cast<long long>(CTrafficFloor::RoundMs), many.cpuPercent, double(batched.requests) / many.wall,
                    double(batched.replies) / many.wall, many.simPercent);
        std::printf("engine / batched floor: %.2f; engine / single-call floor: %.2f\n",
                    many.cpuPercent > 0 ? engine.cpuPercent / many.cpuPercent : 0.0,
                    one.cpuPercent > 0 ? engine.cpuPercent / one.cpuPercent : 0.0);
        std::fflush(stdout);
    }
    sims.Stop();
    return connectedCount == total ? 0 : 1;
}
