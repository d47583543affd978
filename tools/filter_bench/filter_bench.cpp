// filter_bench: the filter bar typed into, one keystroke at a time, over a list of N sites (tabs of
// 500 sites, groups of 25, Korean and Latin names, addresses and notes), with the tab view shown
// offscreen. Each keystroke is timed from the text change until the events it caused (the rows
// laid out again, the visible grid painted) are handled. Prints figures, one per line,
// "name value unit".
//
//   filter_bench [--sites N] [--rounds R]      (defaults: 10000 sites, 3 rounds)

#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/SiteData.h"
#include "views/FilterBar.h"
#include "views/MainView.h"
#include "views/SiteConnection.h"
#include "views/ViewListORVENX.h"
#include "tools/common/BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::Figure;

void BuildList(int sites)
{
    static const char *const kPlaces[] = {"강당", "회의실", "Lobby", "로비", "Hall", "교실", "체육관", "Studio"};
    CData &d = TheData();
    d.ClearTree();
    int made = 0;
    for (int t = 0; made < sites; ++t) {
        const int tab = d.AddModel(QStringLiteral("건물 %1").arg(t + 1, 2, 10, QLatin1Char('0')));
        for (int g = 0; g < 20 && made < sites; ++g) {
            const int group = d.AddGroup(tab, QStringLiteral("%1층 Floor %2").arg(g + 1).arg(g + 1));
            for (int s = 0; s < 25 && made < sites; ++s, ++made) {
                const QString name = QStringLiteral("%1 %2").arg(QString::fromUtf8(kPlaces[made % 8])).arg(made);
                const QString addr = QStringLiteral("10.%1.%2.%3").arg(made / 65536).arg((made / 256) % 256).arg(made % 256);
                d.AddSite(tab, group, name, addr, QString(), QStringLiteral("담당 김%1\\nCall ext. %2").arg(made % 37).arg(made % 900));
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    int sites = 10000, rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--sites"))
            sites = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = qMax(1, args[i + 1].toInt());
    }
    AppPaths::SetLanguageFolder(QStringLiteral(LANGUAGE_FOLDER));
    LoadSettings();
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    SetSiteConnectionFactory({}); // rows without links: only the filter is measured

    BuildList(sites);
    CMainView view;
    QElapsedTimer build;
    build.start();
    view.CreateAllTabs();
    view.resize(1200, 800);
    view.show();
    QApplication::processEvents();
    Figure("sites", sites, "sites");
    Figure("grids_built", build.elapsed(), "ms");

    // Queries typed one character at a time, then deleted the same way.
    const QStringList queries = {QStringLiteral("lobby 12"), QStringLiteral("회의실 9"), QStringLiteral("10.0.3"),
                                 QStringLiteral("ext. 42")};
    QLineEdit *field = view.filterBar()->textField();
    std::vector<double> times;
    auto key = [&](const QString &text) {
        QElapsedTimer t;
        t.start();
        field->setText(text);
        QApplication::processEvents();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    };
    for (int r = 0; r < rounds; ++r)
        for (const QString &q : queries) {
            for (int i = 1; i <= q.size(); ++i)
                key(q.left(i));
            for (int i = q.size() - 1; i >= 0; --i)
                key(q.left(i));
        }
    std::sort(times.begin(), times.end());
    Figure("keystrokes", double(times.size()), "keystrokes");
    Figure("keystroke_median", times[times.size() / 2], "ms");
    Figure("keystroke_p95", times[std::min(times.size() - 1, times.size() * 95 / 100)], "ms");
    Figure("keystroke_max", times.back(), "ms");

    QElapsedTimer t;
    t.start();
    view.filterBar()->setState(SiteStateFilter::Faults);
    QApplication::processEvents();
    Figure("state_button", double(t.nsecsElapsed()) / 1e6, "ms");
    t.start();
    view.filterBar()->clear();
    QApplication::processEvents();
    Figure("clear", double(t.nsecsElapsed()) / 1e6, "ms");
    return 0;
}
