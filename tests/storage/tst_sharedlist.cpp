// Lists on the shared server, against the reference server (server/index.php under `php -S` on
// 127.0.0.1): its protocol and the names it refuses, the list operations' server branches, a second
// console in its own process, the dialogs, a server that stops, and one that never answers.

#include "views/ViewTestSupport.h"
#include "storage/HttpTestSupport.h"

#include "app/CommandIds.h"
#include "app/ConsoleWiring.h"
#include "app/MainFrm.h"
#include "app/StatusPanes.h"
#include "settings/IniFile.h"
#include "sites/ListFile.h"
#include "storage/DlgInetFiles.h"
#include "storage/DlgInetSetting.h"
#include "storage/InetServ.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "views/ViewHooks.h"
#include "views/MainView.h"

#include <QDialog>
#include <QDirIterator>
#include <QScopeGuard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>

#include <qpa/qwindowsysteminterface.h>

using namespace viewtest;
using httptest::CPhpServer;
using httptest::CScriptedServer;
using httptest::CHostileServer;

namespace {
const QString kCode = QStringLiteral("team&code=1");

// The main window as far as downloads go: an ended download loads the list.
class CDownloadWindow : public QObject
{
    Q_OBJECT
public:
    int ends = 0;
public slots:
    void OnInetFileMessage(int code, qint64 value)
    {
        if (code == CInetFile::kMessageEnded) {
            ++ends;
            OnListDownloadEnded(value);
        }
    }
};

class CRecordingHooks : public CListDocumentHooks
{
public:
    QStringList events;
    CDownloadWindow *window = nullptr;
    QObject *DownloadNotifyWindow() override { return window; }
    void ShowListPath(const QString &path) override { events << "path " + path; }
    void ClearListPath() override { events << "path cleared"; }
    void StartShutdownTimer() override {}
    void StopShutdownTimer() override {}
    void SetSyncTimer(int on) override { events << QStringLiteral("sync %1").arg(on); }
    void ShowError(const QString &key, const QString &, const QString &) override { events << "error " + key; }
    void ShowNotice(const QString &text) override
    {
        if (!text.isEmpty())
            events << "notice " + text;
    }
    void ShowSaveState(const QString &text) override { saveState = text; }
    bool ConfirmReplaceServerFile(const QString &name) override
    {
        events << "replace? " + name;
        return replace;
    }
    bool ConfirmDiscardEdits(int count) override
    {
        events << QStringLiteral("discard %1?").arg(count);
        return discard;
    }
    QString saveState;
    bool replace = false;
    bool discard = false;
    void ClearTabs() override
    {
        if (CMainView *v = CMainView::Instance())
            v->ClearAllTabs();
    }
    void CreateTabs() override
    {
        if (CMainView *v = CMainView::Instance())
            v->CreateAllTabs();
    }
    void TreeEdited(const QList<ListChange> &changes) override
    {
        if (CMainView *v = CMainView::Instance())
            v->SyncWithTree(changes);
    }
};

// A click on `w` as the window system delivers one: queued, served when the event loop takes input.
void postClick(QWidget *w)
{
    QWindow *window = w->window()->windowHandle();
    const QPointF local = w->mapTo(w->window(), w->rect().center());
    const QPointF global = w->mapToGlobal(w->rect().center());
    using Wsi = QWindowSystemInterface;
    Wsi::handleMouseEvent<Wsi::AsynchronousDelivery>(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                     QEvent::MouseButtonPress);
    Wsi::handleMouseEvent<Wsi::AsynchronousDelivery>(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                     QEvent::MouseButtonRelease);
}

// A POST of a file part with any name, as a client that does not check its names would send it.
QByteArray rawUpload(const QString &url, const QByteArray &name)
{
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl::fromEncoded(url.toUtf8())};
    for (const auto &[k, v] : CInetFile::FormHeaders())
        request.setRawHeader(k, v);
    QNetworkReply *reply = nam.post(request, CInetFile::FileFormBody(name, "<root/>"));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(10000);
    const QByteArray answer = reply->readAll();
    delete reply;
    return answer;
}

// The shared-list protocol in memory, on a scripted server: one list, "list.xml", whose stamp
// changes with every stored upload. `upload` says how uploads are answered: "ok", "no stamp", "0",
// "500", "nothing", or "301" / "302" / "307" (redirected to `elsewhere`); `download` "ok" or "broken"
// (a body cut short).
class CFakeListServer
{
public:
    QByteArray list = "<?xml version=\"1.0\"?>\n<root>\n<model id=\"ORVENX\" name=\"Main\"><group name=\"g\">"
                      "<site name=\"a\" addr=\"127.0.0.1\"/></group></model>\n</root>\n";
    int version = 1;
    QString upload = QStringLiteral("ok");
    QString download = QStringLiteral("ok");
    QString elsewhere;
    CScriptedServer server;

    bool Listen()
    {
        server.respond = [this](const QByteArray &request) { return answer(request); };
        return server.Listen();
    }
    QByteArray Stamp() const { return "stamp-" + QByteArray::number(version); }
    int Uploads() const
    {
        int n = 0;
        for (const QByteArray &r : server.requests)
            n += r.contains("name=\"upload_file\"") ? 1 : 0;
        return n;
    }

private:
    QByteArray answer(const QByteArray &request)
    {
        const QByteArray path = CScriptedServer::PathOf(request);
        if (request.startsWith("GET ")) {
            if (download == QLatin1String("broken"))
                return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(list.size() + 1000) + "\r\nConnection: close\r\n\r\n"
                     + list.left(list.size() / 2);
            return CScriptedServer::Ok(list);
        }
        if (path.contains("check_file="))
            return CScriptedServer::Ok("1\n" + Stamp());
        if (path.contains("get_files"))
            return CScriptedServer::Ok("1\nlist.xml|2026-12-14 10:00:00|" + QByteArray::number(list.size()) + "\n");
        if (!request.contains("name=\"upload_file\""))
            return CScriptedServer::Ok("1\n"); // the code check
        if (upload == QLatin1String("no stamp"))
            return CScriptedServer::Ok("1\n");
        if (upload == QLatin1String("0"))
            return CScriptedServer::Ok("0\n");
        if (upload == QLatin1String("500"))
            return CScriptedServer::Status(500, {}, "1\nstamp-from-an-error-page");
        if (upload == QLatin1String("nothing"))
            return {};
        if (upload.size() == 3 && upload.startsWith(u'3'))
            return CScriptedServer::Redirect(upload.toInt(), elsewhere.toUtf8());
        const QByteArray body = CScriptedServer::BodyOf(request);
        const qsizetype start = body.indexOf("\r\n\r\n") + 4;
        const qsizetype end = body.lastIndexOf("\r\n--");
        list = body.mid(start, end - start);
        ++version;
        return CScriptedServer::Ok("1\n" + Stamp());
    }
};

QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}
} // namespace

class TestSharedList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void referenceServerProtocol();
    void referenceServerRefusesEscapingNames_data();
    void referenceServerRefusesEscapingNames();

    void notConnectedChangesNothing();
    void saveOpenAndReload();
    void twoConsolesShareAList();
    void twoConsolesEditWithinOneCheck();
    void editOfASiteAnotherDeskRemovedIsRefused();
    void reloadWaitsForAnOpenDialog();
    void newOverAnExistingNameAsks();
    void saveAsOverAnExistingNameAsks();
    void mainWindowFollowsAServerList();
    void missingAndDeletedLists();
    void settingsDialogConnects();
    void settingsDialogMakesRoomForTheWarning();
    void filesDialogModes();
    void filesDialogShowsWholeLinesOnly();
    void neverAnsweringServerIsBounded();
    void waitServesTheOperator();
    void serverStoppedMidway();
    void failedUploadsAreKeptAndRetried_data();
    void failedUploadsAreKeptAndRetried();
    void brokenReloadKeepsTheList();
    void brokenFirstDownloadIsTriedAgain();

private:
    QStringList tabLabels() const
    {
        QStringList out;
        for (int i = 0; i < m_view->tabWindow()->count(); ++i)
            out << m_view->tabWindow()->tabText(i);
        return out;
    }
    void connectClient(const QString &code = kCode) { QVERIFY(TheInetServ().ConnectServer(m_php.Host(), code)); }
    // Opens a server list and waits until its download has been loaded.
    void openAndLoad(const QString &path);
    QString storedOpenFile() const;
    EditOutcome runEdit(const ListEdit &edit);
    // Runs the other console with these edits of the server list; its exit code.
    int runPeer(const QString &path, const QStringList &edits);
    QStringList serverSites(const QString &name) const;

    QTemporaryDir m_dir;
    CPhpServer m_php;
    CRecordingHooks m_hooks;
    CDownloadWindow m_window;
    std::unique_ptr<CMainView> m_view;
};

void TestSharedList::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = m_dir.filePath(QLatin1String(var));
        QVERIFY(QDir().mkpath(dir));
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(var, dir.toUtf8());
    }
    SetUpEnvironment(m_dir);
    InstallFakeLinks();
    m_hooks.window = &m_window;
    SetListDocumentHooks(&m_hooks);
    QVERIFY2(m_php.Start(m_dir.filePath(QStringLiteral("server")), {kCode, QStringLiteral("other")}),
             "php -S did not start (is php-cli installed?)");
    TheInetServ().SetTimeout(10000);
}

void TestSharedList::cleanupTestCase()
{
    m_php.Stop();
    SetListDocumentHooks(nullptr);
}

void TestSharedList::init()
{
    TheInetServ().DisconnectServer();
    TheData().ClearTree();
    TheData().listPath.clear();
    TheData().downloadPath.clear();
    TheData().fileStamp.clear();
    WriteOpenFileSetting(QString());
    m_view = std::make_unique<CMainView>();
    m_hooks.events.clear();
    m_hooks.replace = false;
    m_hooks.discard = false;
    m_hooks.saveState.clear();
    TheListEditor().Reset();
    m_window.ends = 0;
    // Every case starts from an empty server.
    QDir(m_php.StorageFolder()).removeRecursively();
    QDir().mkpath(m_php.StorageFolder());
}

void TestSharedList::cleanup()
{
    m_view.reset();
}

QString TestSharedList::storedOpenFile() const
{
    CIniFile ini;
    ini.load(AppPaths::SettingsFile());
    return ini.readString(QStringLiteral("DEFAULT"), QStringLiteral("OPENFILE"));
}

void TestSharedList::openAndLoad(const QString &path)
{
    const int ends = m_window.ends;
    QCOMPARE(OpenList(path), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_window.ends, ends + 1, 15000);
}

void TestSharedList::referenceServerProtocol()
{
    CInetServ client;
    QVERIFY(!client.ConnectServer(m_php.Host(), QStringLiteral("team"))); // a prefix of a code is no code
    QVERIFY(!client.ConnectServer(m_php.Host(), QStringLiteral("unknown")));
    QVERIFY(client.ConnectServer(m_php.Host(), kCode));

    const QString local = m_dir.filePath(QStringLiteral("up/본관.xml"));
    QDir().mkpath(m_dir.filePath(QStringLiteral("up")));
    QFile f(local);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<root>1</root>");
    f.close();
    QString first;
    QCOMPARE(client.UploadListFile(local, first), 1);
    QVERIFY(!first.isEmpty());
    QString stamp;
    QCOMPARE(client.CheckServerFile(QStringLiteral("/본관.xml"), stamp), 1);
    QCOMPARE(stamp, first);
    QStringList files;
    QCOMPARE(client.GetServerFiles(files), 1);
    QCOMPARE(files.size(), 2);
    QVERIFY2(QRegularExpression(QStringLiteral("^본관\\.xml\\|\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\|14$")).match(files[0]).hasMatch(),
             qPrintable(files[0]));
    QCOMPARE(files[1], QString());

    // Every save changes the stamp, even within the same second.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<root>2</root>");
    f.close();
    QString second;
    QCOMPARE(client.UploadListFile(local, second), 1);
    QVERIFY(second != first);

    const QString down = m_dir.filePath(QStringLiteral("down/deeper"));
    QSignalSpy ended(&client, &CInetFile::InetFileMessage);
    QVERIFY(client.DownloadListFile(this, QStringLiteral("/본관.xml"), down));
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() && ended.last().at(0).toInt() == 16, 15000);
    QFile got(down + QStringLiteral("/본관.xml"));
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), QByteArray("<root>2</root>"));

    // Another code sees nothing of it.
    CInetServ other;
    QVERIFY(other.ConnectServer(m_php.Host(), QStringLiteral("other")));
    QCOMPARE(other.CheckServerFile(QStringLiteral("/본관.xml"), stamp), 0);
    QCOMPARE(other.GetServerFiles(files), 1);
    QCOMPARE(files, QStringList{QString()});

    QCOMPARE(client.DeleteServerFile(QStringLiteral("/본관.xml")), 1);
    QCOMPARE(client.DeleteServerFile(QStringLiteral("/본관.xml")), 0);
    QCOMPARE(client.CheckServerFile(QStringLiteral("/본관.xml"), stamp), 0);
    QVERIFY(!client.DownloadListFile(this, QStringLiteral("/본관.xml"), down));
}

void TestSharedList::referenceServerRefusesEscapingNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("parent folder") << QByteArray("../x.xml");
    QTest::newRow("sub folder") << QByteArray("a/b.xml");
    QTest::newRow("backslash") << QByteArray("a\\b.xml");
    QTest::newRow("control character") << QByteArray("a\x01" "b.xml");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("list separator") << QByteArray("a|b.xml");
}

void TestSharedList::referenceServerRefusesEscapingNames()
{
    QFETCH(QByteArray, name);
    const QString index = CInetServ::IndexUrl(m_php.Host(), kCode);
    const QString encoded = QString::fromLatin1(name.toPercentEncoding());
    const QStringList before = filesUnder(m_php.StorageFolder());
    CInetFile raw;
    QCOMPARE(raw.PostRequest(index + QStringLiteral("&check_file=") + encoded), QStringLiteral("0\n"));
    QCOMPARE(raw.PostRequest(index + QStringLiteral("&delete_file=") + encoded), QStringLiteral("0\n"));
    QCOMPARE(rawUpload(index, name), QByteArray("0\n"));
    QCOMPARE(raw.StartDownload(QStringLiteral("http://%1/%2/%3")
                                   .arg(m_php.Host(), QString::fromLatin1(QUrl::toPercentEncoding(kCode)), encoded),
                               nullptr, m_dir.filePath(QStringLiteral("raw"))),
             0);
    QCOMPARE(filesUnder(m_php.StorageFolder()), before);
}

void TestSharedList::notConnectedChangesNothing()
{
    BuildTree({QStringLiteral("Local/g/s@127.0.0.1")});
    const QString local = m_dir.filePath(QStringLiteral("local.xml"));
    QVERIFY(WriteListFile(local));
    QCOMPARE(OpenList(local), 1);
    m_hooks.events.clear();
    QCOMPARE(OpenList(QStringLiteral("/shared.xml")), 0);
    QCOMPARE(SaveList(QStringLiteral("/shared.xml")), 0);
    QCOMPARE(NewList(QStringLiteral("/shared.xml")), 0);
    QCOMPARE(DeleteServerList(QStringLiteral("/shared.xml")), 0);
    QCOMPARE(TheData().listPath, local);
    QCOMPARE(tabLabels(), QStringList{QStringLiteral("Local")});
    QCOMPARE(m_hooks.events, QStringList());
}

void TestSharedList::saveOpenAndReload()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1"), QStringLiteral("Main/g/b@127.0.0.2")});
    QCOMPARE(SaveList(QStringLiteral("/shared.xml")), 1);
    QCOMPARE(TheData().listPath, QStringLiteral("/shared.xml"));
    QCOMPARE(TheData().downloadPath, AppPaths::TempFolder() + QStringLiteral("shared.xml"));
    QCOMPARE(storedOpenFile(), QStringLiteral("/shared.xml"));
    const QString savedStamp = TheData().fileStamp;
    QVERIFY(!savedStamp.isEmpty());
    QVERIFY(m_hooks.events.contains(QStringLiteral("sync 1")));

    // Open it again from the server: the views are empty until the download has ended, and an edit
    // made meanwhile is not saved over the server's list.
    QCOMPARE(OpenList(QStringLiteral("/shared.xml")), 1);
    QCOMPARE(tabLabels(), QStringList());
    TheData().AddModel(QStringLiteral("Early"));
    QCOMPARE(SaveList(), 0);
    QCOMPARE(storedOpenFile(), QStringLiteral("/shared.xml"));
    QTRY_COMPARE_WITH_TIMEOUT(m_window.ends, 1, 15000);
    QCOMPARE(tabLabels(), QStringList{QStringLiteral("Main")});
    QCOMPARE(TheData().GetSiteCount(0, 0), 2);
    QCOMPARE(TheData().fileStamp, savedStamp);
    QVERIFY(m_hooks.events.endsWith(QStringLiteral("sync 1")));

    // A second end message for the same copy loads it again instead of adding it twice.
    m_window.OnInetFileMessage(16, 0);
    QCOMPARE(TheData().GetModelCount(), 1);
    QCOMPARE(TheData().GetSiteCount(0, 0), 2);

    // An edit is uploaded: the stamp moves, and the own save does not trigger a reload.
    TheData().AddModel(QStringLiteral("Annex"));
    QCOMPARE(SaveList(), 1);
    QVERIFY(TheData().fileStamp != savedStamp);
    SyncCheck();
    QVERIFY(!TheInetServ().IsDownloading());
    QCOMPARE(TheData().GetModelCount(), 2);

    // Closing deletes the copy.
    const QString copy = TheData().downloadPath;
    QVERIFY(QFile::exists(copy));
    OnFileClose();
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(storedOpenFile(), QString());
}

void TestSharedList::twoConsolesShareAList()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/team.xml")), 1);
    openAndLoad(QStringLiteral("/team.xml"));
    QCOMPARE(tabLabels(), QStringList{QStringLiteral("Main")});

    // The other console, in its own process and folders, adds a tab and saves.
    QCOMPARE(runPeer("/team.xml", {"addTab:Annex"}), 0);

    // Nothing changes here until the next check; the check (timer 1001, called directly) loads the
    // newer copy in place: no download to wait for, no moment with empty views.
    QCOMPARE(tabLabels(), QStringList{QStringLiteral("Main")});
    SyncCheck();
    QCOMPARE(tabLabels(), (QStringList{QStringLiteral("Annex"), QStringLiteral("Main")})); // in name order
    QCOMPARE(TheData().listPath, QStringLiteral("/team.xml"));
    QCOMPARE(m_window.ends, 1);

    // With nothing new on the server, the next check leaves the list alone.
    const QString stamp = TheData().fileStamp;
    SyncCheck();
    QCOMPARE(TheData().fileStamp, stamp);
}

void TestSharedList::twoConsolesEditWithinOneCheck()
{
    // Both desks edit before either one's check: the second save goes onto the first one's copy.
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/both.xml")), 1);
    openAndLoad(QStringLiteral("/both.xml"));
    QCOMPARE(runPeer("/both.xml", {"addTab:Annex", "addSite:Main/g/p@192.0.2.20"}), 0);

    SiteRecord mine;
    mine.name = QStringLiteral("m");
    mine.addr = QStringLiteral("192.0.2.21");
    const EditOutcome o = runEdit(ListEdit::addSite("Main", "g", mine));
    QCOMPARE(o.code, EditOutcome::Code::Saved);
    const QStringList both{"Annex", "Main/g/a@127.0.0.1", "Main/g/m@192.0.2.21", "Main/g/p@192.0.2.20"};
    QCOMPARE(serverSites("both.xml"), both);
    // This console shows the merged list too, and its stamp is the one of what it uploaded.
    QCOMPARE(tabLabels(), (QStringList{QStringLiteral("Annex"), QStringLiteral("Main")})); // in name order
    QString stamp;
    QCOMPARE(TheInetServ().CheckServerFile(QStringLiteral("/both.xml"), stamp), 1);
    QCOMPARE(TheData().fileStamp, stamp);

    // And the other desk, editing after that without a check of its own, keeps it all.
    QCOMPARE(runPeer("/both.xml", {"setAddr:Main/g/a@192.0.2.22"}), 0);
    QCOMPARE(serverSites("both.xml"), (QStringList{"Annex", "Main/g/a@192.0.2.22", "Main/g/m@192.0.2.21", "Main/g/p@192.0.2.20"}));
}

void TestSharedList::editOfASiteAnotherDeskRemovedIsRefused()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1"), QStringLiteral("Main/g/b@127.0.0.2")});
    QCOMPARE(SaveList(QStringLiteral("/gone-site.xml")), 1);
    openAndLoad(QStringLiteral("/gone-site.xml"));
    QCOMPARE(runPeer("/gone-site.xml", {"removeSite:Main/g/a"}), 0);

    ListEdit edit = ListEdit::setSite("Main", "g", "a");
    edit.addr = QStringLiteral("192.0.2.30");
    const EditOutcome o = runEdit(edit);
    QCOMPARE(o.code, EditOutcome::Code::Refused);
    QCOMPARE(o.message, QStringLiteral("There is no site 'Main > g > a'."));
    // Nothing of it reached the server; this console shows the list as the other desk left it.
    QCOMPARE(serverSites("gone-site.xml"), QStringList{"Main/g/b@127.0.0.2"});
    QCOMPARE(TheData().GetSiteCount(0, 0), 1);
    QCOMPARE(TheListEditor().PendingCount(), 0);
    QVERIFY(!TheListEditor().CanUndo());
}

void TestSharedList::reloadWaitsForAnOpenDialog()
{
    // The property dialog of "b" is open when the check comes due and another desk has moved "b" to
    // another position: the reload waits, and OK edits "b", not whatever took its old place.
    m_view->resize(800, 300);
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1"), QStringLiteral("Main/g/b@127.0.0.2")});
    QCOMPARE(SaveList(QStringLiteral("/dialog.xml")), 1);
    openAndLoad(QStringLiteral("/dialog.xml"));
    QCOMPARE(runPeer("/dialog.xml", {"addSite:Main/g/0first@192.0.2.40"}), 0);
    const QString loadedStamp = TheData().fileStamp;

    bool checkedUnderDialog = false;
    ViewHooks().siteProperties = [&](ModelRecord &, GroupRecord &, SiteRecord &site) {
        QDialog dialog;
        QTimer::singleShot(0, &dialog, [&] {
            SyncCheck(); // timer 1001 comes due now
            checkedUnderDialog = TheData().fileStamp == loadedStamp && TheData().GetSiteCount(0, 0) == 2;
            dialog.accept();
        });
        if (dialog.exec() != QDialog::Accepted)
            return false;
        site.addr = QStringLiteral("192.0.2.41");
        return true;
    };
    // As the console wires it: the views' edits run on the list.
    ViewHooks().runEdit = [this](const ListEdit &edit, EditOrigin) { return runEdit(edit).code == EditOutcome::Code::Saved; };
    const auto restore = qScopeGuard([] {
        ViewHooks().siteProperties = {};
        ViewHooks().runEdit = {};
    });
    CViewListORVENX *grid = m_view->grids().value(0);
    QVERIFY(grid);
    QVERIFY(grid->SelectRowByKey(MakeSiteKey(0, 0, 1)));
    grid->OnCommand(427);
    QVERIFY(checkedUnderDialog);
    QCOMPARE(serverSites("dialog.xml"), (QStringList{"Main/g/0first@192.0.2.40", "Main/g/a@127.0.0.1", "Main/g/b@192.0.2.41"}));
    QCOMPARE(RowsAndTargets(*grid), (QStringList{"Main/g/0first", "Main/g/a", "Main/g/b", "Main/g/"}));
    // The reload that waited finds nothing newer than what was just saved.
    QTest::qWait(1200);
    QCOMPARE(TheData().GetSiteCount(0, 0), 3);
}

// Save As onto a name the server already holds asks first, as New does, and keeps that list when
// the operator says no; saving onto the open list's own name asks nothing.
void TestSharedList::saveAsOverAnExistingNameAsks()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/taken.xml")), 1);
    BuildTree({QStringLiteral("Main/g/b@127.0.0.2")});
    QCOMPARE(SaveList(QStringLiteral("/other.xml")), 1);
    m_hooks.events.clear();
    m_hooks.replace = false;
    QCOMPARE(SaveList(QStringLiteral("/taken.xml")), 0);
    QCOMPARE(m_hooks.events, QStringList{QStringLiteral("replace? taken.xml")});
    QCOMPARE(serverSites("taken.xml"), QStringList{"Main/g/a@127.0.0.1"});
    QCOMPARE(TheData().listPath, QStringLiteral("/other.xml"));
    m_hooks.replace = true;
    QCOMPARE(SaveList(QStringLiteral("/taken.xml")), 1);
    QCOMPARE(serverSites("taken.xml"), QStringList{"Main/g/b@127.0.0.2"});
    QCOMPARE(TheData().listPath, QStringLiteral("/taken.xml"));
    m_hooks.events.clear();
    QCOMPARE(SaveList(QStringLiteral("/taken.xml")), 1);
    QVERIFY(!m_hooks.events.join(u' ').contains(QStringLiteral("replace?")));
}

void TestSharedList::newOverAnExistingNameAsks()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/taken.xml")), 1);
    m_hooks.events.clear();
    m_hooks.replace = false;
    QCOMPARE(NewList(QStringLiteral("/taken.xml")), 0);
    QCOMPARE(m_hooks.events, QStringList{QStringLiteral("replace? taken.xml")});
    QCOMPARE(serverSites("taken.xml"), QStringList{"Main/g/a@127.0.0.1"});
    QCOMPARE(TheData().listPath, QStringLiteral("/taken.xml"));
    m_hooks.replace = true;
    QCOMPARE(NewList(QStringLiteral("/taken.xml")), 1);
    QCOMPARE(serverSites("taken.xml"), QStringList());
    // A free name asks nothing.
    m_hooks.events.clear();
    QCOMPARE(NewList(QStringLiteral("/free.xml")), 1);
    QVERIFY(!m_hooks.events.join(u' ').contains(QStringLiteral("replace?")));
}

void TestSharedList::mainWindowFollowsAServerList()
{
    m_view.reset();
    InstallConsoleDocumentHooks(); // the real hooks: the main window gets the download's messages
    const auto restoreHooks = qScopeGuard([this] { SetListDocumentHooks(&m_hooks); });
    CMainFrm frame;
    CListDocumentState state;
    frame.SetDocumentState(&state);
    for (int id : {Cmd::InetNew, Cmd::InetOpen, Cmd::InetSaveAs, Cmd::InetDelete})
        QVERIFY(!frame.IsCommandEnabled(id));

    Settings().cloud.host = m_php.Host();
    Settings().cloud.code = kCode;
    CInetServ seed;
    QVERIFY(seed.ConnectServer(m_php.Host(), kCode));
    BuildTree({QStringLiteral("Remote/g/a@127.0.0.1")});
    const QString seedFile = m_dir.filePath(QStringLiteral("seed/frame.xml"));
    QDir().mkpath(m_dir.filePath(QStringLiteral("seed")));
    QVERIFY(WriteListFile(seedFile));
    QString stamp;
    QCOMPARE(seed.UploadListFile(seedFile, stamp), 1);
    TheData().ClearTree();
    WriteOpenFileSetting(QStringLiteral("/frame.xml"));

    // End of start-up: connect, then open the remembered list; it loads when its download ends.
    frame.OnStartupDone();
    QVERIFY(TheInetServ().IsConnected());
    QTRY_COMPARE_WITH_TIMEOUT(frame.mainView()->tabWindow()->count(), 1, 15000);
    QCOMPARE(frame.mainView()->tabWindow()->tabText(0), QStringLiteral("Remote"));
    QVERIFY(frame.isSyncTimerActive());
    for (int id : {Cmd::InetNew, Cmd::InetOpen, Cmd::InetSaveAs, Cmd::InetDelete})
        QVERIFY(frame.IsCommandEnabled(id));
    const QString shown = frame.mainStatusBar()->listPane()->text() + frame.mainStatusBar()->listPane()->toolTip();
    QVERIFY2(shown.contains(QStringLiteral("frame.xml")) && !shown.contains(QStringLiteral("team")), qPrintable(shown));

    frame.OnCommand(Cmd::FileClose);
    QVERIFY(!frame.isSyncTimerActive());
}

void TestSharedList::missingAndDeletedLists()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/gone.xml")), 1);
    openAndLoad(QStringLiteral("/gone.xml"));
    m_hooks.events.clear();

    // A list that is not on the server: a message, and the open list stays as it was.
    QCOMPARE(OpenList(QStringLiteral("/missing.xml")), 0);
    QCOMPARE(m_hooks.events, QStringList{QStringLiteral("error IDS_MSG_INET_DOWNFAILED")});
    QCOMPARE(tabLabels(), QStringList{QStringLiteral("Main")});
    QCOMPARE(TheData().listPath, QStringLiteral("/gone.xml"));

    // Deleted elsewhere: the check cannot read a stamp and leaves everything alone.
    CInetServ other;
    QVERIFY(other.ConnectServer(m_php.Host(), kCode));
    QCOMPARE(other.DeleteServerFile(QStringLiteral("/gone.xml")), 1);
    m_hooks.events.clear();
    SyncCheck();
    QVERIFY(!TheInetServ().IsDownloading());
    QCOMPARE(m_hooks.events, QStringList());
    QCOMPARE(tabLabels(), QStringList{QStringLiteral("Main")});

    // Deleting the open list from here empties the views but remembers its path for the next start.
    QCOMPARE(SaveList(), 1); // uploads it again
    QCOMPARE(DeleteServerList(QStringLiteral("/gone.xml")), 1);
    QCOMPARE(tabLabels(), QStringList());
    QCOMPARE(TheData().listPath, QStringLiteral("/gone.xml"));
    QCOMPARE(storedOpenFile(), QStringLiteral("/gone.xml"));
    QCOMPARE(DeleteServerList(QStringLiteral("/gone.xml")), 0);
}

void TestSharedList::settingsDialogConnects()
{
    Settings().cloud.host = QStringLiteral("old.invalid");
    Settings().cloud.code = QStringLiteral("old");
    SaveSettings();
    CDlgInetSetting dlg;
    QStringList errors;
    dlg.showError = [&](const QString &key) { errors << key; };
    QCOMPARE(dlg.hostEdit()->text(), QStringLiteral("old.invalid"));
    QCOMPARE(dlg.codeEdit()->echoMode(), QLineEdit::PasswordEchoOnEdit); // dots unless being edited
    QVERIFY(dlg.connectButton()->isEnabled());
    QVERIFY(!dlg.disconnectButton()->isEnabled());

    dlg.hostEdit()->setText(m_php.Host());
    dlg.codeEdit()->setText(QStringLiteral("wrong"));
    QVERIFY(!dlg.plainHttpLabel()->isHidden()); // plain HTTP is pointed out
    dlg.OnConnect();
    QCOMPARE(errors, QStringList{QStringLiteral("IDS_MSG_INET_AUTHFAILED")});
    QVERIFY(!TheInetServ().IsConnected());
    QCOMPARE(TheInetServ().Host(), m_php.Host()); // the attempt is kept in the client...
    CIniFile ini;
    ini.load(AppPaths::SettingsFile());
    QCOMPARE(ini.readString(QStringLiteral("CLOUD"), QStringLiteral("HOST")), QStringLiteral("old.invalid")); // ...not in the file
    QCOMPARE(dlg.codeEdit()->text(), QStringLiteral("wrong"));

    dlg.codeEdit()->setText(kCode);
    dlg.OnConnect();
    QCOMPARE(errors.size(), 1);
    QVERIFY(TheInetServ().IsConnected());
    QVERIFY(!dlg.hostEdit()->isEnabled() && !dlg.codeEdit()->isEnabled() && !dlg.connectButton()->isEnabled());
    QVERIFY(dlg.disconnectButton()->isEnabled());
    ini.load(AppPaths::SettingsFile());
    QCOMPARE(ini.readString(QStringLiteral("CLOUD"), QStringLiteral("HOST")), m_php.Host());
    QCOMPARE(ini.readString(QStringLiteral("CLOUD"), QStringLiteral("CODE")), kCode);
    QCOMPARE(QFile::permissions(AppPaths::SettingsFile()) & 0x0077, QFileDevice::Permissions());

    dlg.OnDisconnect();
    QVERIFY(!TheInetServ().IsConnected());
    QVERIFY(dlg.connectButton()->isEnabled());
    dlg.hostEdit()->setText(QStringLiteral("https://lists.example.test"));
    QVERIFY(dlg.plainHttpLabel()->isHidden());
}

// The plain-HTTP warning appears while the dialog is open: the dialog grows to hold it, and the fields
// and buttons keep their heights (a window manager or not).
void TestSharedList::settingsDialogMakesRoomForTheWarning()
{
    // The program's own texts, whose lines wrap as the operator sees them.
    AppPaths::SetLanguageFolder(QString());
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    auto restore = qScopeGuard([this] {
        AppPaths::SetLanguageFolder(m_dir.filePath(QStringLiteral("lang")));
        Settings().def.language = QStringLiteral("Korean");
        LoadLanguage();
    });
    QVERIFY(!GetLangString(QStringLiteral("IDS_INET_PLAINHTTP")).isEmpty());
    Settings().cloud.host.clear();
    CDlgInetSetting dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QList<QWidget *> fields{dlg.hostEdit(), dlg.codeEdit(), dlg.connectButton(), dlg.disconnectButton()};
    auto whole = [&] {
        for (QWidget *w : fields)
            if (w->height() < w->minimumSizeHint().height())
                return false;
        const QLabel *warning = dlg.plainHttpLabel();
        return warning->isHidden() || warning->height() >= warning->heightForWidth(warning->width());
    };
    QVERIFY(dlg.plainHttpLabel()->isHidden());
    QVERIFY(whole());
    const int before = dlg.height();

    for (const QString host : {"http://lists.example.test", "127.0.0.1:8080", "https://lists.example.test"}) {
        dlg.hostEdit()->setText(host);
        QCOMPARE(dlg.plainHttpLabel()->isHidden(), host.startsWith(QLatin1String("https")));
        QCoreApplication::processEvents();
        QVERIFY2(whole(), qPrintable(QStringLiteral("%1: host field %2 px high in a dialog of %3 px")
                                         .arg(host).arg(dlg.hostEdit()->height()).arg(dlg.height())));
    }
    QVERIFY(dlg.height() > before);
}

void TestSharedList::filesDialogModes()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/b-list.xml")), 1);
    QCOMPARE(SaveList(QStringLiteral("/a-list.xml")), 1); // now the open list

    CDlgInetFiles open(157);
    QCOMPARE(open.okButton()->text(), GetLangString(QStringLiteral("IDC_INETFILES_BUTTON_OK")).split(u'|').value(2, QStringLiteral("Open")));
    QTableWidget *list = open.fileList();
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("a-list.xml"));
    QCOMPARE(list->item(1, 0)->text(), QStringLiteral("b-list.xml"));
    QVERIFY(!list->horizontalHeader()->sectionsClickable());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1, 1)).center());
    QCOMPARE(open.nameEdit()->text(), QStringLiteral("b-list.xml"));
    open.OnOk();
    QCOMPARE(open.result(), int(QDialog::Accepted));
    QCOMPARE(TheData().listPath, QStringLiteral("/b-list.xml"));
    QTRY_COMPARE_WITH_TIMEOUT(m_window.ends, 1, 15000);

    // New with the extension in other letter case: no second extension.
    CDlgInetFiles create(156);
    create.nameEdit()->setText(QString());
    create.OnOk(); // empty name: nothing
    QCOMPARE(create.result(), int(QDialog::Rejected));
    create.nameEdit()->setText(QStringLiteral("New.XML"));
    create.OnOk();
    QCOMPARE(create.result(), int(QDialog::Accepted));
    QCOMPARE(TheData().listPath, QStringLiteral("/New.XML"));

    // A name that would leave the folder is refused with a message.
    CDlgInetFiles saveAs(158);
    QStringList errors;
    saveAs.showError = [&](const QString &key) { errors << key; };
    saveAs.nameEdit()->setText(QStringLiteral("../x"));
    saveAs.OnOk();
    QCOMPARE(errors, QStringList{QStringLiteral("IDS_MSG_INET_BADNAME")});
    QCOMPARE(saveAs.result(), int(QDialog::Rejected));
    saveAs.nameEdit()->setText(QStringLiteral("copy"));
    saveAs.OnOk();
    QCOMPARE(TheData().listPath, QStringLiteral("/copy.xml"));

    // Delete: another file goes without a question; the open list asks, and No keeps it.
    CDlgInetFiles del(159);
    QStringList asked;
    bool answer = false;
    del.askYesNo = [&](const QString &key) { asked << key; return answer; };
    QCOMPARE(del.fileList()->rowCount(), 4);
    del.nameEdit()->setText(QStringLiteral("b-list.xml"));
    del.OnOk();
    QCOMPARE(asked, QStringList());
    QCOMPARE(del.fileList()->rowCount(), 3);
    QCOMPARE(del.nameEdit()->text(), QString());
    del.nameEdit()->setText(QStringLiteral("copy.xml"));
    del.OnOk();
    QCOMPARE(asked, QStringList{QStringLiteral("IDS_MSG_INET_DELETE0")});
    QCOMPARE(del.fileList()->rowCount(), 3);
    answer = true;
    del.OnOk();
    QCOMPARE(del.fileList()->rowCount(), 2);
    QCOMPARE(tabLabels(), QStringList());
    QCOMPARE(del.result(), int(QDialog::Rejected)); // stays open
}

void TestSharedList::filesDialogShowsWholeLinesOnly()
{
    CScriptedServer server;
    server.response = CScriptedServer::Ok("1\n");
    QVERIFY(server.Listen());
    QVERIFY(TheInetServ().ConnectServer(server.Host(), QStringLiteral("c")));
    server.response = CScriptedServer::Ok("1\nb.xml|2026-01-02|1234567\ntwo.xml|d\nfour.xml|d|1|x\n a.xml | d | 0 \n\n");
    CDlgInetFiles dlg(157);
    QTableWidget *list = dlg.fileList();
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("a.xml"));
    QCOMPARE(list->item(0, 2)->text(), QStringLiteral("0"));
    QCOMPARE(list->item(1, 0)->text(), QStringLiteral("b.xml"));
    QCOMPARE(list->item(1, 1)->text(), QStringLiteral("2026-01-02"));
    QCOMPARE(list->item(1, 2)->text(), QStringLiteral("1,234,567"));
    // This language file has no texts for the list and the buttons: the fixed English ones show.
    QCOMPARE(list->horizontalHeaderItem(0)->text(), QString());
    QCOMPARE(list->horizontalHeaderItem(1)->text(), QStringLiteral("Date"));
    QCOMPARE(list->horizontalHeaderItem(2)->text(), QStringLiteral("Size"));
    QCOMPARE(dlg.okButton()->text(), QStringLiteral("Open"));

    // A list that cannot be read leaves the rows as they are.
    server.response = CScriptedServer::Ok("<html>busy</html>");
    dlg.FillServerFileList();
    QCOMPARE(list->rowCount(), 2);
}

void TestSharedList::neverAnsweringServerIsBounded()
{
    CScriptedServer server;
    server.response = CScriptedServer::Ok("1\n");
    QVERIFY(server.Listen());
    QVERIFY(TheInetServ().ConnectServer(server.Host(), QStringLiteral("c")));
    server.silent = true;
    TheInetServ().SetTimeout(300);
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/x.xml")), 0);
    QCOMPARE(m_hooks.events, QStringList{QStringLiteral("error IDS_MSG_INET_SAVEFAILED")});
    m_hooks.events.clear();
    QCOMPARE(OpenList(QStringLiteral("/x.xml")), 0);
    QVERIFY(m_hooks.events.contains(QStringLiteral("error IDS_MSG_INET_DOWNFAILED")));
    QVERIFY(!TheInetServ().IsBusy());
    TheInetServ().SetTimeout(10000);
}

void TestSharedList::waitServesTheOperator()
{
    // A fetch drips for minutes. Meanwhile the operator's clicks are served at once, the list cannot
    // be closed or saved under the wait, and the status bar's Cancel ends the fetch.
    m_view.reset();
    CMainFrm frame;
    InstallTransferBusyHook(frame.mainStatusBar());
    const auto restore = qScopeGuard([] { CInetFile::SetBusyHook({}); });
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto *cancel = frame.findChild<QPushButton *>(QStringLiteral("cancelTransfer"));
    QVERIFY(cancel);
    QVERIFY(!cancel->isVisible());
    QPushButton probe(QStringLiteral("probe"));
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));

    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/wait.xml")), 1);
    openAndLoad(QStringLiteral("/wait.xml"));
    m_hooks.events.clear();

    CHostileServer slow; // 1 KiB every 20 ms
    QVERIFY(slow.Start(QStringLiteral("close"), 1024LL * 1024 * 1024, 20));
    QElapsedTimer clock;
    qint64 clickPosted = -1, clickServed = -1, cancelPosted = -1, cancelServed = -1;
    bool listKept = false;
    int saved = -1;
    connect(&probe, &QPushButton::clicked, &probe, [&] {
        clickServed = clock.elapsed();
        OnFileClose();
        saved = SaveList();
        listKept = IsTreeLoaded() && TheData().listPath == QLatin1String("/wait.xml");
    });
    connect(cancel, &QPushButton::clicked, cancel, [&] { cancelServed = clock.elapsed(); });
    QTimer::singleShot(500, &probe, [&] {
        clickPosted = clock.elapsed();
        postClick(&probe);
    });
    QTimer::singleShot(1000, cancel, [&] {
        if (!cancel->isVisible())
            return;
        cancelPosted = clock.elapsed();
        postClick(cancel);
    });
    clock.start();
    const bool fetched = TheInetServ().FetchFile(QStringLiteral("http://%1/c/wait.xml").arg(slow.Host()),
                                                 m_dir.filePath(QStringLiteral("slow/wait.xml")));
    const qint64 ended = clock.elapsed();
    QCoreApplication::processEvents(); // whatever input the wait held back

    QVERIFY2(!fetched, qPrintable(TheInetServ().LastError()));
    QVERIFY2(clickPosted >= 0 && clickServed >= 0 && clickServed - clickPosted < 100,
             qPrintable(QStringLiteral("posted %1 ms, served %2 ms").arg(clickPosted).arg(clickServed)));
    QVERIFY(listKept);
    QCOMPARE(saved, 0);
    QVERIFY2(m_hooks.events.size() == 2 && m_hooks.events.first().startsWith(QStringLiteral("notice A transfer")),
             qPrintable(m_hooks.events.join(u'|')));
    QVERIFY2(cancelPosted >= 0 && cancelServed - cancelPosted < 100,
             qPrintable(QStringLiteral("posted %1 ms, served %2 ms").arg(cancelPosted).arg(cancelServed)));
    QCOMPARE(TheInetServ().LastError(), QStringLiteral("cancelled by the operator"));
    QVERIFY2(ended < 2000, qPrintable(QString::number(ended)));
    QVERIFY(!cancel->isVisible());
    QVERIFY(!TheInetServ().IsBusy());
    // Afterwards the list is the operator's again.
    QCOMPARE(SaveList(), 1);
}

void TestSharedList::serverStoppedMidway()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/mid.xml")), 1);
    openAndLoad(QStringLiteral("/mid.xml"));
    const QString stamp = TheData().fileStamp;
    m_php.Stop();
    m_hooks.events.clear();

    // An edit while the server is gone: shown and kept, and said to be not saved, no message box.
    const EditOutcome o = runEdit(ListEdit::addTab("Offline"));
    QCOMPARE(o.code, EditOutcome::Code::NotSaved);
    QCOMPARE(o.exitCode(), 8);
    QVERIFY(!o.message.isEmpty());
    QVERIFY2(m_hooks.saveState.startsWith(QStringLiteral("Not saved")), qPrintable(m_hooks.saveState));
    QCOMPARE(TheListEditor().PendingCount(), 1);
    QCOMPARE(TheData().fileStamp, stamp);
    QCOMPARE(tabLabels(), (QStringList{QStringLiteral("Main"), QStringLiteral("Offline")}));
    QCOMPARE(m_hooks.events, QStringList());
    // Leaving the list asks before the edit goes.
    QCOMPARE(OpenList(QStringLiteral("/mid.xml")), 0);
    QCOMPARE(m_hooks.events, QStringList{QStringLiteral("discard 1?")});
    m_hooks.events.clear();

    // The check replays (and fails again) without a message box; the client stays connected.
    SyncCheck();
    QCOMPARE(TheListEditor().PendingCount(), 1);
    QVERIFY(TheInetServ().IsConnected());
    // Saving under a new name reports it.
    QCOMPARE(SaveList(QStringLiteral("/elsewhere.xml")), 0);
    QCOMPARE(m_hooks.events, QStringList{QStringLiteral("error IDS_MSG_INET_SAVEFAILED")});
    QCOMPARE(TheData().listPath, QStringLiteral("/mid.xml"));

    // When the server is back, the kept edit is saved: on the server's copy, with a new stamp.
    QVERIFY(m_php.Restart());
    TheListEditor().Retry();
    QCOMPARE(TheListEditor().PendingCount(), 0);
    QCOMPARE(m_hooks.saveState, QString());
    QVERIFY(TheData().fileStamp != stamp);
    QCOMPARE(serverSites("mid.xml"), (QStringList{"Main/g/a@127.0.0.1", "Offline"}));
}

void TestSharedList::failedUploadsAreKeptAndRetried_data()
{
    QTest::addColumn<QString>("upload");
    QTest::addColumn<QString>("reason"); // a piece of the reason the status bar gives
    QTest::newRow("1 without a stamp") << "no stamp" << "stamp";
    QTest::newRow("0") << "0" << "refused";
    QTest::newRow("500 saying 1") << "500" << "500";
    QTest::newRow("no answer") << "nothing" << "";
    QTest::newRow("301 to another port") << "301" << "redirected";
    QTest::newRow("302 to another port") << "302" << "redirected";
    QTest::newRow("307 to another port") << "307" << "redirected";
}

void TestSharedList::failedUploadsAreKeptAndRetried()
{
    QFETCH(QString, upload);
    QFETCH(QString, reason);
    CFakeListServer fake;
    QVERIFY(fake.Listen());
    CScriptedServer other; // where the redirects point: it must never hear of the list
    other.response = CScriptedServer::Ok("1\nstamp-elsewhere");
    QVERIFY(other.Listen());
    fake.elsewhere = QStringLiteral("http://%1/index.php?code=c").arg(other.Host());
    QVERIFY(TheInetServ().ConnectServer(fake.server.Host(), QStringLiteral("c")));
    openAndLoad(QStringLiteral("/list.xml"));
    QCOMPARE(TheData().fileStamp, QStringLiteral("stamp-1"));

    fake.upload = upload;
    const EditOutcome o = runEdit(ListEdit::addTab("Kept"));
    QCOMPARE(o.code, EditOutcome::Code::NotSaved);
    QVERIFY2(o.message.contains(reason, Qt::CaseInsensitive), qPrintable(o.message));
    if (upload.startsWith(u'3'))
        QVERIFY2(o.message.contains(other.Host()), qPrintable(o.message)); // where the server points
    QVERIFY2(m_hooks.saveState.contains(QStringLiteral("Not saved")), qPrintable(m_hooks.saveState));
    QCOMPARE(other.requests.size(), 0);
    QCOMPARE(fake.version, 1);
    QCOMPARE(TheListEditor().PendingCount(), 1);
    QCOMPARE(TheData().fileStamp, QStringLiteral("stamp-1"));
    QVERIFY(tabLabels().contains(QStringLiteral("Kept")));

    // Tried again while it still fails: still kept. Then the server takes it: saved, once.
    TheListEditor().Retry();
    QCOMPARE(TheListEditor().PendingCount(), 1);
    fake.upload = QStringLiteral("ok");
    const int before = fake.Uploads();
    TheListEditor().Retry();
    QCOMPARE(TheListEditor().PendingCount(), 0);
    QCOMPARE(m_hooks.saveState, QString());
    QCOMPARE(fake.Uploads(), before + 1);
    QCOMPARE(TheData().fileStamp, QStringLiteral("stamp-2"));
    QVERIFY(fake.list.contains("name=\"Kept\""));
    QCOMPARE(other.requests.size(), 0);
}

void TestSharedList::brokenReloadKeepsTheList()
{
    CFakeListServer fake;
    QVERIFY(fake.Listen());
    QVERIFY(TheInetServ().ConnectServer(fake.server.Host(), QStringLiteral("c")));
    openAndLoad(QStringLiteral("/list.xml"));
    const QByteArray shown = ListFileBytes(TheData());
    // Another desk saved; the download of its copy breaks off halfway, twice.
    fake.version = 2;
    fake.download = QStringLiteral("broken");
    m_hooks.events.clear();
    SyncCheck();
    SyncCheck();
    QCOMPARE(ListFileBytes(TheData()), shown);
    QCOMPARE(TheData().fileStamp, QStringLiteral("stamp-1"));
    QCOMPARE(TheData().listPath, QStringLiteral("/list.xml"));
    QCOMPARE(storedOpenFile(), QStringLiteral("/list.xml"));
    QVERIFY(IsTreeLoaded());
    // Reported in the status bar, never in a message box.
    QVERIFY2(!m_hooks.events.isEmpty() && m_hooks.events.first().startsWith(QStringLiteral("notice ")), qPrintable(m_hooks.events.join(u'|')));
    for (const QString &e : std::as_const(m_hooks.events))
        QVERIFY2(!e.startsWith(QStringLiteral("error")), qPrintable(e));
    // An edit meanwhile is kept, not pushed over the newer copy; once the copy comes, both meet.
    const EditOutcome o = runEdit(ListEdit::addTab("Mine"));
    QCOMPARE(o.code, EditOutcome::Code::NotSaved);
    QCOMPARE(fake.Uploads(), 0);
    fake.download = QStringLiteral("ok");
    fake.list.replace("name=\"a\"", "name=\"renamed elsewhere\"");
    TheListEditor().Retry();
    QCOMPARE(TheListEditor().PendingCount(), 0);
    QVERIFY(fake.list.contains("name=\"Mine\""));
    QVERIFY(fake.list.contains("name=\"renamed elsewhere\""));
}

void TestSharedList::brokenFirstDownloadIsTriedAgain()
{
    // The list's download breaks off: the list stays named (path, OPENFILE), nothing of it can be
    // edited or saved over the server's copy, the status bar says so once, and the check fetches it.
    CFakeListServer fake;
    QVERIFY(fake.Listen());
    QVERIFY(TheInetServ().ConnectServer(fake.server.Host(), QStringLiteral("c")));
    fake.download = QStringLiteral("broken");
    m_hooks.events.clear();
    QCOMPARE(OpenList(QStringLiteral("/list.xml")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_window.ends, 1, 15000);
    QVERIFY(!IsTreeLoaded());
    QCOMPARE(TheData().listPath, QStringLiteral("/list.xml"));
    QCOMPARE(storedOpenFile(), QStringLiteral("/list.xml"));
    QCOMPARE(runEdit(ListEdit::addTab("Early")).code, EditOutcome::Code::Refused);
    QCOMPARE(SaveList(), 0);
    QCOMPARE(SaveList(QStringLiteral("/other.xml")), 0);
    QCOMPARE(fake.Uploads(), 0);
    SyncCheck(); // fails again: no second report
    QTRY_COMPARE_WITH_TIMEOUT(m_window.ends, 2, 15000);
    QStringList notices = m_hooks.events.filter(QStringLiteral("notice "));
    QCOMPARE(notices.size(), 1);
    QVERIFY(m_hooks.events.filter(QStringLiteral("error ")).isEmpty());

    fake.download = QStringLiteral("ok");
    SyncCheck();
    QTRY_COMPARE_WITH_TIMEOUT(m_window.ends, 3, 15000);
    QVERIFY(IsTreeLoaded());
    QCOMPARE(tabLabels(), QStringList{QStringLiteral("Main")});
    QCOMPARE(runEdit(ListEdit::addTab("Later")).code, EditOutcome::Code::Saved);
    QVERIFY(fake.list.contains("name=\"Later\""));
}

EditOutcome TestSharedList::runEdit(const ListEdit &edit)
{
    EditOutcome result;
    TheListEditor().Submit(edit, EditOrigin::Operator, [&result](const EditOutcome &o) { result = o; });
    return result;
}

int TestSharedList::runPeer(const QString &path, const QStringList &edits)
{
    // The other console, in its own process and folders.
    QTemporaryDir peerDir;
    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = peerDir.filePath(QLatin1String(var));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QLatin1String(var), dir);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    peer.setProcessEnvironment(env);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(ORVEN_PEER_PATH), QStringList{m_php.Host(), kCode, path} + edits);
    if (!peer.waitForFinished(60000) || peer.exitStatus() != QProcess::NormalExit)
        return -1;
    return peer.exitCode();
}

QStringList TestSharedList::serverSites(const QString &name) const
{
    // The stored file, read as a list: "tab/group/site@addr", or the tab alone when it is empty.
    QDirIterator it(m_php.StorageFolder(), {name}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return {QStringLiteral("missing")};
    CData d;
    if (!ReadListFile(it.next(), d))
        return {QStringLiteral("unreadable")};
    QStringList out;
    for (const ModelRecord &m : d.models()) {
        if (m.groups.isEmpty())
            out << m.name;
        for (const GroupRecord &g : m.groups)
            for (const SiteRecord &site : g.sites)
                out << m.name + u'/' + g.name + u'/' + site.name + u'@' + site.addr;
    }
    return out;
}

QTEST_MAIN(TestSharedList)
#include "tst_sharedlist.moc"
