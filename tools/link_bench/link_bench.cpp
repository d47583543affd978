// link_bench: opens one controller link per site as the console does and prints how long they
// take to connect, the CPU the links use per wall second while idle, resident memory and threads.
//
//   link_bench --sim N [--seconds S]       starts orven_sim with N controllers (separate process)
//   link_bench [--seconds S] ADDRESS...    one link per address (host or host:port)

#include "link/ORVENX.h"
#include "tools/common/ProcStats.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <memory>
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
    bool TraceNames(QString &, QString &, QString &) const override { return false; }
    void UpdateRow(CSockORVENX &link) override
    {
        ++updates;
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
    std::fprintf(stderr, "usage: link_bench --sim N [--seconds S]\n       link_bench [--seconds S] ADDRESS...\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int simCount = 0;
    int seconds = 10;
    QStringList addresses;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--sim" && i + 1 < args.size())
            simCount = args[++i].toInt();
        else if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (args[i].startsWith("--"))
            return Usage();
        else
            addresses << args[i];
    }
    if (seconds < 1 || (simCount <= 0) == addresses.isEmpty())
        return Usage();

    QProcess simulator;
    if (simCount > 0) {
        simulator.setProgram(QCoreApplication::applicationDirPath() + "/orven_sim");
        simulator.setArguments({"--count", QString::number(simCount)});
        simulator.start();
        if (!simulator.waitForStarted(5000)) {
            std::fprintf(stderr, "link_bench: cannot start %s\n", qPrintable(simulator.program()));
            return 1;
        }
        QDeadlineTimer deadline(30000);
        bool ready = false;
        while (!ready && !deadline.hasExpired()) {
            if (!simulator.canReadLine() && !simulator.waitForReadyRead(int(deadline.remainingTime())))
                break;
            while (simulator.canReadLine()) {
                const QList<QByteArray> words = simulator.readLine().trimmed().split(' ');
                if (words.value(0) == "ctrl" && words.size() == 3)
                    addresses << QString::fromLatin1(words[2]);
                else if (words.value(0) == "ready")
                    ready = true;
            }
        }
        if (!ready || addresses.size() != simCount) {
            std::fprintf(stderr, "link_bench: simulator did not get ready\n");
            return 1;
        }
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
    const long long switches0 = ContextSwitches();
    const double cpu0 = CpuSeconds();
    const double simCpu0 = simCount > 0 ? ProcStats::ProcessCpu(simulator.processId()) : 0;
    QElapsedTimer idle;
    idle.start();
    RunFor(seconds * 1000);
    const double wall = double(idle.nsecsElapsed()) / 1e9;
    const double cpu = CpuSeconds() - cpu0;
    const long long switches = ContextSwitches() - switches0;
    const double simCpu = simCount > 0 ? ProcStats::ProcessCpu(simulator.processId()) - simCpu0 : 0;
    const long rss = ProcStats::StatusField(self, "VmRSS");
    const long threads = ProcStats::StatusField(self, "Threads");
    long updates = 0;
    for (auto &r : rows)
        updates += r->updates;
    std::printf("idle: %.2f%% of one core (%.3f CPU s in %.2f s wall)", 100.0 * cpu / wall, cpu, wall);
    if (simCount > 0)
        std::printf("; simulator: %.2f%%", 100.0 * simCpu / wall);
    std::printf("\ncontext switches: %.0f per second\nresident memory: %.1f MB (%.1f MB before the links)\nthreads: %ld (%ld before the links)\n",
                double(switches) / wall, double(rss) / 1024.0, double(rssBefore) / 1024.0, threads, threadsBefore);
    std::printf("still connected: %d of %d; row refreshes: %ld\n", connected(), total, updates);
    std::fflush(stdout);

    links.clear();
    if (simCount > 0) {
        simulator.write("quit\n");
        simulator.closeWriteChannel();
        if (!simulator.waitForFinished(5000))
            simulator.kill();
    }
    return connectedCount == total ? 0 : 1;
}
