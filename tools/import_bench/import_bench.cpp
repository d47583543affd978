// import_bench: imports a generated CSV of N sites into an empty open list through the real main
// window (offscreen), the way File > Import Sites does, and prints figures, one per line,
// "name value unit":
//
//   import_preview   reading the file, classifying every row and showing the preview
//   import_apply     applying the valid rows as one edit: the tree, the grids with a row and a started
//                    link per site, the event log row and the one save of the list file
//   import_linked    from the end of the apply until every site's link is connected
//
//   import_bench [--sites N] [--timeout T] [--keep]
//
// The addresses point at simulated controllers (orven_sim beside this program, as its own process).
// Lines starting with "#" are notes. Exit status 1 when a wait ran out or the import fell short.

#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "settings/AppPaths.h"
#include "sites/ListFile.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "tools/common/BenchSupport.h"
#include "views/DlgImportSites.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewListORVENX.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

using bench::Figure;

using bench::Note;

// Tabs of 500 sites, groups of 25, Korean names, site i at 127.0.0.1:(basePort + i).
QByteArray Csv(int sites, int basePort)
{
    QByteArray out("\xEF\xBB\xBF" "tab,group,site,address,notes\r\n");
    for (int i = 0; i < sites; ++i)
        out += QStringLiteral("건물 %1,%2층 %3구역,강의실 %4,127.0.0.1:%5,\"벤치마크, 사이트 %4\"\r\n")
                   .arg(i / 500 + 1)
                   .arg(i % 500 / 100 + 1)
                   .arg(i % 100 / 25 + 1)
                   .arg(i + 1, 5, 10, QLatin1Char('0'))
                   .arg(basePort + i)
                   .toUtf8();
    return out;
}

// Site rows of every grid, and how many of them are connected.
std::pair<int, int> SiteRows()
{
    int rows = 0, connected = 0;
    if (CMainView *view = CMainView::Instance())
        for (CViewListORVENX *grid : view->grids())
            for (const CGridRow *row : grid->gridModel()->dataRows())
                if (row->connection()) {
                    ++rows;
                    connected += row->connection()->IsConnected() ? 1 : 0;
                }
    return {rows, connected};
}

} // namespace

int main(int argc, char **argv)
{
    int sites = 10000;
    int timeout = 60;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--sites" && i + 1 < argc)
            sites = std::atoi(argv[++i]);
        else if (a == "--timeout" && i + 1 < argc)
            timeout = std::atoi(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else
            sites = 0;
    }
    if (sites < 1 || sites > 20000 || timeout < 1) {
        std::fprintf(stderr, "usage: import_bench [--sites N] [--timeout T] [--keep]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/import_bench.XXXXXX"));
    if (!work.isValid())
        return 1;
    work.setAutoRemove(!keep);
    const QString listPath = work.path() + QStringLiteral("/sites.xml");
    const QString csvPath = work.path() + QStringLiteral("/sites.csv");
    qputenv("XDG_DATA_HOME", QFile::encodeName(work.path() + QStringLiteral("/xdg")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.path() + QStringLiteral("/config")));
    const int timeoutMs = timeout * 1000;
    int exitCode = 0;
    {
        CMainApp app(argc, argv);
        QDir().mkpath(AppPaths::DataFolder());
        QDir().mkpath(work.path() + QStringLiteral("/log"));
        {
            QFile ini(AppPaths::SettingsFile());
            if (!ini.open(QIODevice::WriteOnly))
                return 1;
            ini.write(QStringLiteral("[DEFAULT]\r\nOPENFILE=\r\nERROR_POPUP=0\r\nEVENT_POPUP=0\r\n[LOG]\r\nUSED=1\r\nPATH=%1\r\n")
                          .arg(work.path() + QStringLiteral("/log"))
                          .toUtf8());
        }
        bench::CSimProcess sim;
        int basePort = 0;
        bool simReady = false;
        for (int attempt = 0; attempt < 5 && !simReady; ++attempt) {
            basePort = 20000 + int(QRandomGenerator::global()->bounded(quint32(40000 - sites)));
            simReady = sim.Start(sites, basePort, timeoutMs);
            if (!simReady)
                sim.Stop();
        }
        if (!simReady) {
            std::fprintf(stderr, "orven_sim did not start\n");
            return 1;
        }
        QFile csv(csvPath);
        CData empty;
        if (!csv.open(QIODevice::WriteOnly) || csv.write(Csv(sites, basePort)) <= 0 || !WriteListFile(listPath, empty)) {
            std::fprintf(stderr, "cannot write the files\n");
            sim.Stop();
            return 1;
        }
        csv.close();
        if (!app.InitInstance()) {
            std::fprintf(stderr, "the console did not start\n");
            sim.Stop();
            return 1;
        }
        bench::RunFor(200);
        if (OpenList(listPath) != 1) {
            std::fprintf(stderr, "the empty list did not open\n");
            sim.Stop();
            return 1;
        }
        Note(QStringLiteral("sites %1, simulated controllers on ports %2-%3, cores %4")
                 .arg(sites)
                 .arg(basePort)
                 .arg(basePort + sites - 1)
                 .arg(sysconf(_SC_NPROCESSORS_ONLN)));

        // The preview: from the chosen file to the shown and painted dialog; the operator then
        // presses Import, and the apply runs until the edit is saved.
        CMainFrm *frame = app.mainFrame();
        QElapsedTimer clock;
        double previewS = 0;
        int planned = 0;
        frame->SetImportPreviewHook([&](CDlgImportSites &dlg) {
            dlg.show();
            QCoreApplication::processEvents();
            dlg.rowView()->viewport()->repaint();
            previewS = double(clock.nsecsElapsed()) / 1e9;
            planned = dlg.plan().added;
            dlg.hide();
            clock.restart();
            return true;
        });
        clock.start();
        const bool imported = frame->ImportSitesFrom(csvPath);
        const double applyS = double(clock.nsecsElapsed()) / 1e9;
        Figure("import_preview", previewS, "s");
        Figure("import_apply", applyS, "s");
        const int rows = SiteRows().first;
        if (!imported || planned != sites || rows != sites || TheListEditor().PendingCount() != 0) {
            Note(QStringLiteral("imported %1, %2 rows planned, %3 site rows, %4 edits not saved")
                     .arg(imported)
                     .arg(planned)
                     .arg(rows)
                     .arg(TheListEditor().PendingCount()));
            exitCode = 1;
        }
        clock.restart();
        if (bench::WaitFor([&] { return SiteRows().second == sites; }, timeoutMs)) {
            Figure("import_linked", double(clock.nsecsElapsed()) / 1e9, "s");
        } else {
            std::printf("import_linked timeout (%d of %d connected)\n", SiteRows().second, sites);
            exitCode = 1;
        }
        CData saved;
        if (!ReadListFile(listPath, saved)) {
            Note(QStringLiteral("the saved list cannot be read"));
            exitCode = 1;
        }
        sim.Stop();
    }
    return exitCode;
}
