// Times WriteLog on a day workbook that already holds many rows.
// Usage: log_bench --dir FOLDER --rows R [--calls N] [--gap-us G]
// The timed calls are spaced G microseconds apart (default 1000: a storm of 1,000 events a second),
// so that they run while the builder thread rebuilds the workbook beside them.

#include "records/Log.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// A storm of events from a few hundred sites, as the status evaluation would raise them.
void writeEvent(CLog &log, int n)
{
    static const QString sorts[] = {QStringLiteral("연결정보"), QStringLiteral("에러정보"), QStringLiteral("시스템정보")};
    static const QString descs[] = {QStringLiteral("연결"), QStringLiteral("연결 끊김"), QStringLiteral("키패드 에러"),
                                    QStringLiteral("시스템 ON"), QStringLiteral("시스템 OFF")};
    // Events cycle over 300 sites: building site / 20 + 1, room site + 101, address 10.0.(site /
    // 200).(site % 200 + 10); n = 457 gives site 157, building 8, room 258 and 10.0.0.167.
    const int site = n % 300;
    log.WriteLog(QStringLiteral("ORVENX"), QStringLiteral("%1동").arg(site / 20 + 1),
                 QStringLiteral("강의실 %1").arg(site + 101), QStringLiteral("10.0.%1.%2").arg(site / 200).arg(site % 200 + 10),
                 sorts[n % 3], descs[n % 5]);
}

int usage()
{
    std::fprintf(stderr, "usage: log_bench --dir FOLDER --rows R [--calls N] [--gap-us G]\n");
    // Exit status 2 for any malformed or unknown argument.
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString dir;
    // Defaults used when an option is left out.
    int rows = 20000;
    int calls = 1000;
    int gapUs = 1000;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == QLatin1String("--calls") && i + 1 < args.size())
            calls = args[++i].toInt();
        else if (args[i] == QLatin1String("--gap-us") && i + 1 < args.size())
            gapUs = args[++i].toInt();
        else
            return usage();
    }
    // rows may be 0 (timed calls on a workbook with no filled rows), but calls must be positive
    // because the median and p99 index into times.
    if (dir.isEmpty() || rows < 0 || calls <= 0 || gapUs < 0)
        return usage();
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
        return 1;
    }

    using Ms = std::chrono::duration<double, std::milli>;
    CLog log;
    const QString path = CLog::DayWorkbookPath(dir, QDate::currentDate());
    if (!log.OpenLogFile(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    // The workbook name is taken after opening so the final size is read from that file.
    const QString workbook = log.CurrentWorkbook();
    const auto fillStart = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i)
        writeEvent(log, i);
    // The fill total covers both the WriteLog loop and this Flush; the "last rebuild" figure is
    // the Flush alone.
    const auto flushStart = std::chrono::steady_clock::now();
    log.Flush();
    const auto fillEnd = std::chrono::steady_clock::now();
    std::printf("filled %d rows in %.0f ms (last rebuild %.1f ms)\n", rows, Ms(fillEnd - fillStart).count(),
                Ms(fillEnd - flushStart).count());

    std::vector<double> times;
    times.reserve(std::size_t(calls));
    // slot moves a fixed gap from the start instead of from the end of each call, so a slow call
    // does not shift later ones: sleep_until returns at once when behind, e.g. with 1000 us the
    // calls are due at 1 ms, 2 ms, 3 ms.
    auto slot = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        slot += std::chrono::microseconds(gapUs);
        std::this_thread::sleep_until(slot);
        // Only the WriteLog call is timed, not the sleep.
        const auto t0 = std::chrono::steady_clock::now();
        // rows + i continues the numbering of the fill, so the site and event cycles carry on.
        writeEvent(log, rows + i);
        times.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
    }
    const auto flushStart2 = std::chrono::steady_clock::now();
    // This Flush is timed on its own and reported as the rebuild.
    log.Flush();
    const double rebuild = Ms(std::chrono::steady_clock::now() - flushStart2).count();
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    // The p99 index is size * 99 / 100 rounded down and capped at the last element: 1000 calls
    // give index 990, 50 calls give 49, the maximum.
    const double p99 = times[std::min(times.size() - 1, (times.size() * 99) / 100)];
    std::printf("WriteLog x%d, %d us apart, on %s\n", calls, gapUs, qPrintable(QDir::toNativeSeparators(workbook)));
    std::printf("median %.3f ms\n", median);
    std::printf("p99 %.3f ms\n", p99);
    std::printf("max %.3f ms\n", times.back());
    std::printf("rebuild of the workbook %.1f ms\n", rebuild);
    std::printf("file size %lld bytes\n", static_cast<long long>(QFileInfo(workbook).size()));
    // The writer is stopped only after all figures are printed.
    log.StopLogWriter();
    return 0;
}
