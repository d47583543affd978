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
#include "views/MainView.h"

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

using namespace viewtest;
using httptest::CPhpServer;
using httptest::CScriptedServer;

namespace {
const QString kCode = QStringLiteral("team&code=1");

// The main window as far as downloads go: an ended download loads the list.
class CDownloadWindow : public QObject
{
    Q_OBJECT
public:
    int ends = 0;
public slots:
    void OnInetFileMessage(int code, qint64)
    {
        if (code == CInetFile::kMessageEnded) {
            ++ends;
            LoadList();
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
};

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
    void mainWindowFollowsAServerList();
    void missingAndDeletedLists();
    void settingsDialogConnects();
    void filesDialogModes();
    void filesDialogShowsWholeLinesOnly();
    void neverAnsweringServerIsBounded();
    void serverStoppedMidway();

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
    QTemporaryDir peerDir;
    QVERIFY(peerDir.isValid());
    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = peerDir.filePath(QLatin1String(var));
        QVERIFY(QDir().mkpath(dir));
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QLatin1String(var), dir);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    peer.setProcessEnvironment(env);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(ORVEN_PEER_PATH), {m_php.Host(), kCode, QStringLiteral("/team.xml"), QStringLiteral("Annex")});
    QVERIFY(peer.waitForFinished(60000));
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(peer.exitCode(), 0);

    // Nothing changes here until the next check; the check (timer 1001, called directly) reloads.
    QCOMPARE(tabLabels(), QStringList{QStringLiteral("Main")});
    SyncCheck();
    QTRY_COMPARE_WITH_TIMEOUT(m_window.ends, 2, 15000);
    QCOMPARE(tabLabels(), (QStringList{QStringLiteral("Annex"), QStringLiteral("Main")}));
    QCOMPARE(TheData().listPath, QStringLiteral("/team.xml"));

    // With nothing new on the server, the next check leaves the list alone.
    SyncCheck();
    QVERIFY(!TheInetServ().IsDownloading());
    QCoreApplication::processEvents();
    QCOMPARE(m_window.ends, 2);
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

void TestSharedList::serverStoppedMidway()
{
    connectClient();
    BuildTree({QStringLiteral("Main/g/a@127.0.0.1")});
    QCOMPARE(SaveList(QStringLiteral("/mid.xml")), 1);
    openAndLoad(QStringLiteral("/mid.xml"));
    const QString stamp = TheData().fileStamp;
    m_php.Stop();
    m_hooks.events.clear();

    // Saving the open list still writes the copy; the failed upload is silent and the stamp stays.
    TheData().AddModel(QStringLiteral("Offline"));
    QCOMPARE(SaveList(), 1);
    QCOMPARE(TheData().fileStamp, stamp);
    QCOMPARE(m_hooks.events, QStringList());
    {
        QFile f(TheData().downloadPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("Offline"));
    }
    // The check finds nothing to read and does nothing; the client stays connected.
    SyncCheck();
    QCOMPARE(m_hooks.events, QStringList());
    QVERIFY(TheInetServ().IsConnected());
    QString s;
    QCOMPARE(TheInetServ().CheckServerFile(QStringLiteral("/mid.xml"), s), -2);
    // Saving under a new name and opening report it.
    QCOMPARE(SaveList(QStringLiteral("/elsewhere.xml")), 0);
    QCOMPARE(m_hooks.events, QStringList{QStringLiteral("error IDS_MSG_INET_SAVEFAILED")});
    QCOMPARE(TheData().listPath, QStringLiteral("/mid.xml"));

    // When the server is back, the next save uploads the changes kept in the copy.
    QVERIFY(m_php.Restart());
    QCOMPARE(SaveList(), 1);
    QVERIFY(TheData().fileStamp != stamp);
}

QTEST_MAIN(TestSharedList)
#include "tst_sharedlist.moc"
