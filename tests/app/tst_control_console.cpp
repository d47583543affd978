// The whole console in this process (main window offscreen, its control socket), driven as an
// operator and a script would: a menu command on a group or a tab with no site in it, and orvenctl
// imports of a 64 MiB file, a larger one, a FIFO and a device, all at once, while the window's
// longest stall is measured.

#include "app/ControlServer.h"
#include "app/ControlSocket.h"
#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "app/StatusPanes.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "storage/ListDocument.h"
#include "views/CommandTally.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString g_work; // the test's folder: XDG folders, the list, the files offered

// The import limit the console is given in its settings file, above the default, so that the key
// is seen to reach the console.
constexpr qint64 kLimitMiB = 65;
constexpr qint64 kMiB = 1024 * 1024;

// The longest time the event loop went without serving a 5 ms timer, from its start.
class CStallMeter : public QObject
{
public:
    CStallMeter()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { longest = qMax(longest, m_clock.restart()); });
        m_timer.start(5);
    }
    qint64 longest = 0;

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// A CSV of exactly `size` bytes: rows whose notes are far too long (each an error row), so that the
// whole file is read and planned, quickly, and the list stays as it was.
bool WriteBulkCsv(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out = "tab,group,site,address,notes\n";
    out.reserve(size);
    const QByteArray notes(16 * 1024, 'n');
    for (int i = 0; out.size() < size; ++i) {
        const QByteArray row = "Bulk,G,Room " + QByteArray::number(i) + ",127.0.0.1:9,";
        const qint64 room = size - out.size() - row.size() - 1;
        if (room <= 0)
            break;
        out += row + notes.left(qMin<qint64>(room, notes.size())) + '\n';
    }
    out += QByteArray(size - out.size(), '\n'); // blank lines to the exact size
    return f.write(out) == size;
}

QAction *FindAction(QMenu *menu, int id)
{
    for (QAction *a : menu->actions()) {
        if (a->menu())
            if (QAction *inner = FindAction(a->menu(), id))
                return inner;
        if (a->data().toInt() == id)
            return a;
    }
    return nullptr;
}

// The grouping row of `group` in a grid.
CGridRow *GroupingRow(CViewListORVENX *grid, const QString &group)
{
    std::vector<CGridRow *> rows = grid->gridModel()->topRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        CGridRow *row = rows[i];
        if (row->kind() == CGridRow::Kind::GroupGrouping && row->label() == group)
            return row;
        rows.insert(rows.end(), row->children().begin(), row->children().end());
    }
    return nullptr;
}
} // namespace

class TestControlConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void menuCommandOnEmptyScope_data();
    void menuCommandOnEmptyScope();
    void importOffersWhileMeasuringStalls();
    void importLimitSetting_data();
    void importLimitSetting();

private:
    CControlServer *m_control = nullptr;
    QProcessEnvironment m_env;
};

void TestControlConsole::initTestCase()
{
    auto *app = qobject_cast<CMainApp *>(qApp);
    QVERIFY(app && app->mainFrame());
    QTest::qWait(200); // the start-up's last steps
    QCOMPARE(OpenList(g_work + QStringLiteral("/sites.xml")), 1);
    QTest::qWait(200);
    // orvenctl looks for the console by the console's name: the control socket listens where it looks.
    m_control = app->mainFrame()->findChild<CControlServer *>(QStringLiteral("controlServer"));
    QVERIFY(m_control);
    QCOMPARE(m_control->limits().maxImportBytes, kLimitMiB * kMiB);
    const QString dataFolder = QDir::cleanPath(g_work + QStringLiteral("/xdg/OrvenManager")) + u'/';
    QVERIFY(m_control->Listen(ControlSocketPath(QStringLiteral("OrvenManager"), dataFolder)));
    m_env = QProcessEnvironment::systemEnvironment();
}

void TestControlConsole::menuCommandOnEmptyScope_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("group"); // empty: the whole tab
    QTest::addColumn<QString>("where");
    QTest::newRow("empty group") << "Hall" << "G3" << "'Hall > G3'";
    QTest::newRow("empty tab") << "Empty" << "" << "'Empty'";
}

// A power command from a grid's menu on a group or tab with no site: refused in the status bar, one
// audit row, no tally, nothing sent.
void TestControlConsole::menuCommandOnEmptyScope()
{
    QFETCH(QString, tab);
    QFETCH(QString, group);
    QFETCH(QString, where);
    CMainView *view = CMainView::Instance();
    QVERIFY(view);
    CViewListORVENX *grid = nullptr;
    for (CViewListORVENX *g : view->gridsInTabOrder())
        if (g->windowTitle() == tab)
            grid = g;
    QVERIFY(grid);
    // A tab without a site has no row to choose: the menu acts on the tab.
    grid->clearSelection();
    if (!group.isEmpty()) {
        CGridRow *row = GroupingRow(grid, group);
        QVERIFY(row);
        grid->selectionModel()->select(grid->gridModel()->indexOf(row), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    QStringList rows;
    const auto written = ViewHooks().auditLog;
    ViewHooks().auditLog = [&](const QString &t, const QString &g, const QString &s, const QString &a, const QString &desc) {
        rows << QStringList{t, g, s, a, desc}.join(u'|');
        if (written)
            written(t, g, s, a, desc);
    };
    const auto restore = qScopeGuard([written] { ViewHooks().auditLog = written; });
    const qsizetype tallies = view->findChildren<CCommandTally *>().size();

    std::unique_ptr<QMenu> menu(grid->CreateContextMenu(grid));
    QAction *systemOn = FindAction(menu.get(), 412);
    QVERIFY(systemOn);
    QVERIFY(systemOn->isEnabled());
    systemOn->trigger();
    QTest::qWait(50); // the menu posts its command to the grid

    CMainFrm *frame = CMainFrm::instance();
    QCOMPARE(frame->mainStatusBar()->notePane()->text(), QStringLiteral("No site in %1: System Power On was not sent").arg(where));
    const QString names = group.isEmpty() ? tab + u'|' : tab + u'|' + group;
    QCOMPARE(rows, QStringList{QStringLiteral("%1|||System Power On not sent: no site in %2 (menu, by %3)")
                                   .arg(names, where, ConsoleAccountName())});
    QCOMPARE(view->findChildren<CCommandTally *>().size(), tallies);
}

// Offered at once: a 64 MiB file (read and planned), one past the limit, a FIFO and a device, through
// orvenctl and, for the FIFO and the device, straight to the socket (orvenctl refuses those itself).
// Everything but the 64 MiB file is refused at once, and the window's event loop never stalls for
// long. A console that waits on the FIFO is released by a writer after 3 s, so that such a fault
// shows as a stall rather than a test that never ends; one that reads the device without end dies at
// the address-space limit main() sets.
void TestControlConsole::importOffersWhileMeasuringStalls()
{
    const QString bulk = g_work + QStringLiteral("/bulk.csv");
    const QString over = g_work + QStringLiteral("/over.csv");
    const QString fifo = g_work + QStringLiteral("/offer.fifo");
    QVERIFY(WriteBulkCsv(bulk, 64 * kMiB));
    {
        QFile f(over);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(kLimitMiB * kMiB + 1)); // sparse: refused before a byte is read
    }
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread releaser([&done, path = QFile::encodeName(fifo)] {
        for (int i = 0; i < 300 && !done; ++i)
            ::usleep(10 * 1000);
        const int fd = done ? -1 : ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    const auto join = qScopeGuard([&] {
        done = true;
        releaser.join();
    });

    struct Offer
    {
        QString name;
        QStringList args; // orvenctl's; empty: straight to the socket
        QString path;     // the socket's request
        int code;         // the exit code, or the end line's
        QString says;     // in what orvenctl or the end line says
    };
    const QString tooLarge = QStringLiteral("larger than the import limit of %1 MiB ([CONTROL] MAX_IMPORT_MB)").arg(kLimitMiB);
    const Offer offers[] = {
        // Read whole and judged: every row refused for its notes, so the list stays as it is.
        {"64 MiB file", {"import", bulk, "--dry-run"}, {}, ControlExit::Refused, "0 to add, 0 to change, 0 unchanged"},
        {"past the limit", {"import", over}, {}, ControlExit::Usage, tooLarge},
        {"FIFO", {"import", fifo}, {}, ControlExit::Usage, "not a regular file"},
        {"device", {"import", "/dev/zero"}, {}, ControlExit::Usage, "not a regular file"},
        {"FIFO, straight", {}, fifo, ControlExit::Usage, "not a regular file"},
        {"device, straight", {}, "/dev/zero", ControlExit::Usage, "not a regular file"},
    };
    struct Client
    {
        std::unique_ptr<QProcess> process;
        std::unique_ptr<QLocalSocket> socket;
        QByteArray answer;
        qint64 tookMs = -1;
    };
    constexpr int kOffers = int(std::size(offers));
    Client clients[kOffers];

    CStallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kOffers; ++i) {
        const Offer &o = offers[i];
        Client &c = clients[i];
        if (!o.args.isEmpty()) {
            c.process = std::make_unique<QProcess>();
            c.process->setProcessEnvironment(m_env);
            c.process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/orvenctl"), o.args);
            continue;
        }
        c.socket = std::make_unique<QLocalSocket>();
        c.socket->connectToServer(m_control->Path());
        c.socket->write(QJsonDocument(QJsonObject{{"op", "import"}, {"path", o.path}}).toJson(QJsonDocument::Compact) + '\n');
    }
    auto finished = [](Client &c) {
        if (c.process)
            return c.process->state() == QProcess::NotRunning;
        c.answer += c.socket->readAll();
        return c.answer.endsWith('\n') || c.socket->state() == QLocalSocket::UnconnectedState;
    };
    for (bool all = false; !all && clock.elapsed() < 120000;) {
        QTest::qWait(5);
        all = true;
        for (Client &c : clients) {
            if (c.tookMs < 0 && finished(c))
                c.tookMs = clock.elapsed();
            all = all && c.tookMs >= 0;
        }
    }
    const qint64 longest = stalls.longest;
    qInfo("longest stall of the window's event loop: %lld ms over %lld ms", longest, clock.elapsed());
    QVERIFY2(longest < 500, qPrintable(QStringLiteral("the event loop stalled for %1 ms").arg(longest)));

    for (int i = 0; i < kOffers; ++i) {
        const Offer &o = offers[i];
        Client &c = clients[i];
        QVERIFY2(c.tookMs >= 0, qPrintable(o.name + QStringLiteral(": no answer")));
        int code = -1;
        QString said;
        if (c.process) {
            code = c.process->exitStatus() == QProcess::NormalExit ? c.process->exitCode() : -1;
            said = QString::fromUtf8(c.process->readAllStandardOutput() + c.process->readAllStandardError());
        } else {
            const QJsonObject end = QJsonDocument::fromJson(c.answer).object();
            code = end.value("code").toInt(-1);
            said = end.value("message").toString();
        }
        QVERIFY2(code == o.code && said.contains(o.says),
                 qPrintable(QStringLiteral("%1: exit %2: %3").arg(o.name).arg(code).arg(said.right(300))));
        if (o.code == ControlExit::Usage)
            QVERIFY2(c.tookMs < 5000, qPrintable(QStringLiteral("%1: refused after %2 ms").arg(o.name).arg(c.tookMs)));
    }
}

void TestControlConsole::importLimitSetting_data()
{
    QTest::addColumn<QByteArray>("value"); // of [CONTROL] MAX_IMPORT_MB; empty: no key
    QTest::addColumn<int>("mib");
    QTest::newRow("no key") << QByteArray() << 64;
    QTest::newRow("set") << QByteArray("200") << 200;
    QTest::newRow("zero") << QByteArray("0") << 1;
    QTest::newRow("past 4 GiB") << QByteArray("5000") << 4096;
}

// The key the console's import limit comes from (the console above is started with it at 65).
void TestControlConsole::importLimitSetting()
{
    QFETCH(QByteArray, value);
    QFETCH(int, mib);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[DEFAULT]\r\nLANGUAGE=English\r\n");
    if (!value.isEmpty())
        f.write("[CONTROL]\r\nMAX_IMPORT_MB=" + value + "\r\n");
    f.close();
    AppSettings s;
    LoadSettingsFrom(s, path, false);
    QCOMPARE(s.control.maxImportMiB, mib);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A console that reads a device without end fails here instead of taking the machine's memory.
    const rlimit limit{8ull << 30, 8ull << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/tst_control_console.XXXXXX"));
    if (!work.isValid())
        return 1;
    g_work = work.path();
    const QString runtime = g_work + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_DATA_HOME", QFile::encodeName(g_work + QStringLiteral("/xdg")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(g_work + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    int code = 1;
    {
        CMainApp app(argc, argv);
        QDir().mkpath(AppPaths::DataFolder());
        {
            QFile ini(AppPaths::SettingsFile());
            if (!ini.open(QIODevice::WriteOnly))
                return 1;
            ini.write("[DEFAULT]\r\nOPENFILE=\r\nERROR_POPUP=0\r\nEVENT_POPUP=0\r\nLANGUAGE=English\r\n[LOG]\r\nUSED=0\r\n"
                      "[CONTROL]\r\nMAX_IMPORT_MB="
                      + QByteArray::number(kLimitMiB) + "\r\n");
            QFile list(g_work + QStringLiteral("/sites.xml"));
            if (!list.open(QIODevice::WriteOnly))
                return 1;
            list.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                       "<model id=\"ORVENX\" name=\"Hall\"><group name=\"G1\"><site name=\"a\" addr=\"127.0.0.1:9\"/></group>"
                       "<group name=\"G3\"/></model>\n<model id=\"ORVENX\" name=\"Empty\"/>\n</root>\n");
        }
        if (!app.InitInstance())
            return 1;
        TestControlConsole test;
        code = QTest::qExec(&test, argc, argv);
    }
    return code;
}

#include "tst_control_console.moc"
