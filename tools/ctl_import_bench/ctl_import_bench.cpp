// ctl_import_bench: "orvenctl import" of a generated CSV of N rows (one million unless told) into the
// real console (main window offscreen, in this process), the way a script runs it, and prints figures,
// one per line, "name value unit":
//
//   import_total       from starting orvenctl until it has exited
//   gui_longest_stall  the longest time the GUI thread went without serving a 10 ms timer meanwhile
//   peak_memory        the console's highest resident memory meanwhile, and before, for comparison
//   rows_printed       lines orvenctl printed (every row, the counts and the outcome)
//   exit_code          orvenctl's exit code (7 when some rows are refused, as here)
//
//   ctl_import_bench [--rows N] [--valid V] [--dry-run] [--seeded] [--keep]
//
// --seeded: the list holds the tab and the groups the file adds to already (one site each), so that
// the apply adds sites to grids that are there rather than making a new tab.
// The file adds V sites (1,000 unless told) to an empty list, in groups of 250 (with --seeded, to a
// list that holds their tab and groups); the other rows are
// refused in turn as a site already in the file, an address that is not one, and a name longer than
// 63 characters. orvenctl runs beside this program as its own process, its output to a file. Lines
// starting with "#" are notes: when the memory was highest and when the longest stall ended. Exit status 1 when something did not run as generated.

#include "app/ControlServer.h"
#include "app/ControlSocket.h"
#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "settings/AppPaths.h"
#include "sites/ListFile.h"
#include "sites/SiteData.h"
#include "storage/ListDocument.h"
#include "tools/common/BenchSupport.h"
#include "tools/common/ProcStats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using bench::Figure;

using bench::Note;

QByteArray Csv(int rows, int valid)
{
    QByteArray out("tab,group,site,address\n");
    out.reserve(qsizetype(rows) * 48);
    for (int i = 0; i < rows; ++i) {
        if (i < valid) {
            out += "Bench,Group " + QByteArray::number(i / 250 + 1) + ",Room " + QByteArray::number(i + 1)
                 + ",127.0.0.1:" + QByteArray::number(20000 + i % 250) + '\n';
            continue;
        }
        const int j = valid > 0 ? i % valid : 0;
        switch (valid > 0 ? i % 3 : 1 + i % 2) {
        case 0: // the same site as an earlier row
            out += "Bench,Group " + QByteArray::number(j / 250 + 1) + ",Room " + QByteArray::number(j + 1) + ",127.0.0.1:9\n";
            break;
        case 1: // not an address
            out += "Bench,Other,Room " + QByteArray::number(i) + ",no address here\n";
            break;
        default: // a name past 63 characters
            out += "Bench,Other,Room " + QByteArray(60, 'x') + QByteArray::number(i) + ",127.0.0.1:9\n";
            break;
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    int rows = 1000000;
    int valid = 1000;
    bool dryRun = false, keep = false, bad = false, seeded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (a == "--valid" && i + 1 < argc)
            valid = std::atoi(argv[++i]);
        else if (a == "--dry-run")
            dryRun = true;
        else if (a == "--keep")
            keep = true;
        else if (a == "--seeded")
            seeded = true;
        else
            bad = true;
    }
    if (bad || rows < 1 || valid < 0 || valid > rows || valid > 250 * 255) {
        std::fprintf(stderr, "usage: ctl_import_bench [--rows N] [--valid V] [--dry-run] [--seeded] [--keep]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/ctl_import_bench.XXXXXX"));
    if (!work.isValid())
        return 1;
    work.setAutoRemove(!keep);
    const QString listPath = work.path() + QStringLiteral("/sites.xml");
    const QString csvPath = work.path() + QStringLiteral("/sites.csv");
    const QString outPath = work.path() + QStringLiteral("/orvenctl.out");
    const QString runtime = work.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.path() + QStringLiteral("/xdg")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.path() + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    int exitCode = 0;
    {
        CMainApp app(argc, argv);
        QDir().mkpath(AppPaths::DataFolder());
        {
            QFile ini(AppPaths::SettingsFile());
            if (!ini.open(QIODevice::WriteOnly))
                return 1;
            ini.write("[DEFAULT]\r\nOPENFILE=\r\nERROR_POPUP=0\r\nEVENT_POPUP=0\r\nLANGUAGE=English\r\n[LOG]\r\nUSED=0\r\n");
        }
        {
            QFile csv(csvPath);
            CData list;
            if (seeded) {
                // The tab and the groups the sites go to are there already, each with a site.
                const int tab = list.AddModel(QStringLiteral("Bench"));
                for (int g = 0; g < (valid + 249) / 250; ++g)
                    list.AddSite(tab, list.AddGroup(tab, QStringLiteral("Group %1").arg(g + 1)), QStringLiteral("Seed"),
                                 QStringLiteral("127.0.0.1:9"), QString(), QString());
            }
            if (!csv.open(QIODevice::WriteOnly) || csv.write(Csv(rows, valid)) <= 0 || !WriteListFile(listPath, list)) {
                std::fprintf(stderr, "cannot write the files\n");
                return 1;
            }
            Note(QStringLiteral("rows %1 (%2 to add), file %3 MB, cores %4")
                     .arg(rows)
                     .arg(valid)
                     .arg(double(csv.size()) / 1e6, 0, 'f', 1)
                     .arg(sysconf(_SC_NPROCESSORS_ONLN)));
        }
        if (!app.InitInstance()) {
            std::fprintf(stderr, "the console did not start\n");
            return 1;
        }
        bench::RunFor(200);
        if (OpenList(listPath) != 1) {
            std::fprintf(stderr, "the empty list did not open\n");
            return 1;
        }
        // orvenctl looks for the console by its own name: the control socket listens where it looks.
        auto *control = app.mainFrame()->findChild<CControlServer *>(QStringLiteral("controlServer"));
        const QString dataFolder = QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/OrvenManager")) + u'/';
        if (!control || !control->Listen(ControlSocketPath(QStringLiteral("OrvenManager"), dataFolder))) {
            std::fprintf(stderr, "the control socket did not listen\n");
            return 1;
        }
        bench::RunFor(200);

        // The highest resident memory from now on (the kernel's mark is reset), and the GUI thread's
        // longest gap between two turns of a 10 ms timer.
        const long before = ProcStats::StatusField(QStringLiteral("self"), "VmRSS");
        if (QFile refs(QStringLiteral("/proc/self/clear_refs")); refs.open(QIODevice::WriteOnly))
            refs.write("5");
        QElapsedTimer gap;
        qint64 longest = 0, longestEnded = 0;
        QElapsedTimer clock;
        QTimer meter;
        meter.setTimerType(Qt::PreciseTimer);
        long highest = 0;
        qint64 highestAt = 0;
        int tick = 0;
        QObject::connect(&meter, &QTimer::timeout, [&] {
            if (++tick % 10 == 0) {
                const long rss = ProcStats::StatusField(QStringLiteral("self"), "VmRSS");
                if (rss > highest) {
                    highest = rss;
                    highestAt = clock.elapsed();
                }
            }
            const qint64 g = gap.restart();
            if (g > longest) {
                longest = g;
                longestEnded = clock.elapsed();
            }
        });

        QProcess orvenctl;
        orvenctl.setStandardOutputFile(outPath);
        QStringList args{QStringLiteral("import"), csvPath};
        if (dryRun)
            args << QStringLiteral("--dry-run");
        clock.start();
        gap.start();
        meter.start(10);
        orvenctl.start(QCoreApplication::applicationDirPath() + QStringLiteral("/orvenctl"), args);
        const bool ended = bench::WaitFor([&] { return orvenctl.state() == QProcess::NotRunning; }, 600000);
        const double total = double(clock.nsecsElapsed()) / 1e9;
        meter.stop();
        if (!ended) {
            orvenctl.kill();
            orvenctl.waitForFinished(5000);
            std::printf("import_total timeout\n");
            return 1;
        }
        const long peak = ProcStats::StatusField(QStringLiteral("self"), "VmHWM");
        qint64 printed = 0;
        QFile out(outPath);
        if (out.open(QIODevice::ReadOnly))
            while (!out.atEnd())
                printed += out.readLine().endsWith('\n') ? 1 : 0;
        const QByteArray err = orvenctl.readAllStandardError().trimmed();
        Figure("import_total", total, "s");
        Figure("gui_longest_stall", double(longest), "ms");
        Figure("peak_memory", double(peak) / 1024.0, "MiB");
        Figure("memory_before", double(before) / 1024.0, "MiB");
        Figure("rows_printed", double(printed), "lines");
        Figure("exit_code", orvenctl.exitStatus() == QProcess::NormalExit ? orvenctl.exitCode() : -1, "");
        Note(QStringLiteral("the resident memory was highest, of what was sampled every 0.1 s, %1 s after the start")
                 .arg(double(highestAt) / 1000.0, 0, 'f', 1));
        Note(QStringLiteral("the longest stall ended %1 s after the start").arg(double(longestEnded) / 1000.0, 0, 'f', 3));
        if (!err.isEmpty())
            Note(QStringLiteral("orvenctl said: %1").arg(QString::fromUtf8(err)));
        const int expected = rows - valid > 0 ? ControlExit::Refused : ControlExit::Done;
        if (printed != qint64(rows) + 1 + (dryRun || valid == 0 ? 0 : 1) || orvenctl.exitCode() != expected)
            exitCode = 1;
    }
    return exitCode;
}
