// List document operations on local lists: open, load, save, save as, new, close; the settings key
// that remembers the open list; server paths, which cannot be reached yet and change nothing.

#include "views/ViewTestSupport.h"

#include "app/ConsoleWiring.h"
#include "app/MainFrm.h"
#include "app/StatusPanes.h"
#include "records/Log.h"
#include "settings/IniFile.h"
#include "sites/ListFile.h"
#include "storage/ListDocument.h"
#include "storage/ListPaths.h"
#include "views/MainView.h"

#include <QProcess>
#include <QTabWidget>

using namespace viewtest;

namespace {
// Test double for the document hooks: each call appends a short text to events, so a test can
// compare the exact order of calls the document makes. The file dialogs return answer and
// ConfirmOverwrite returns replace, which lets each test script the user's choices ahead of time.
class CRecordingHooks : public CListDocumentHooks
{
public:
    // Calls in the order made, for example "open dialog Site lists (*.xml)" then "sync 0"; tests
    // clear it just before the step they check, so earlier setup calls do not show up.
    QStringList events;
    // An empty answer behaves as a cancelled dialog: saveAsFromDialog expects listPath to stay
    // unchanged then.
    QString answer; // what the file dialogs return

    void ShowListPath(const QString &path) override { events << "path " + path; }
    void ClearListPath() override { events << "path cleared"; }
    void StartShutdownTimer() override { events << "timer on"; }
    void StopShutdownTimer() override { events << "timer off"; }
    void SetSyncTimer(int on) override { events << QStringLiteral("sync %1").arg(on); }
    // Only the message key goes into events; the full text is kept in lastMessage so tests can
    // check that it names the path and the reason. The third argument is ignored.
    void ShowError(const QString &key, const QString &message, const QString &) override
    {
        events << "error " + key;
        lastMessage = message;
    }
    QString AskOpenPath(const QString &filter) override
    {
        events << "open dialog " + filter;
        return answer;
    }
    QString AskSavePath(const QString &filter) override
    {
        events << "save dialog " + filter;
        return answer;
    }
    bool ConfirmOverwrite(const QString &path) override
    {
        events << "replace? " + path;
        return replace;
    }
    // The tab hooks are not recorded but forwarded to the CMainView instance, so tab counts and
    // labels read in tests show what the document asked the view to do.
    void ClearTabs() override { CMainView::Instance()->ClearAllTabs(); }
    void CreateTabs() override { CMainView::Instance()->CreateAllTabs(); }
    // Text of the most recent ShowError call; each error overwrites it.
    QString lastMessage;
    // Overwrite answer: false keeps the existing file. init resets it before each test.
    bool replace = false;
};
} // namespace

// Qt Test runs each private slot as a test; a slot with a matching _data slot runs once per row
// added there.
class TestListDocument : public QObject
{
    Q_OBJECT
private slots:
    // initTestCase runs once for the whole class, while init and cleanup run around every test
    // function and every data row.
    void initTestCase();
    void init();
    void cleanup();

    void serverPathRule_data();
    void serverPathRule();
    void extensionAppended_data();
    void extensionAppended();

    void openLocalList();
    void openRemembered();
    void unreadableListIsNotKeptOpen_data();
    void unreadableListIsNotKeptOpen();
    void extensionAddedAfterDialogAsksBeforeReplacing_data();
    void extensionAddedAfterDialogAsksBeforeReplacing();
    void savingTheOpenListIsNoNewOpening();
    void saveAsFromDialog_data();
    void saveAsFromDialog();
    void saveAfterEditWritesOpenFile();
    void unwritableListIsReported();
    void newListWritesEmptyFile();
    void closeForgetsPath();
    void serverPathsChangeNothing_data();
    void serverPathsChangeNothing();
    void consoleHooksDriveMainWindow();
    void openAndCloseAreLogged_data();
    void openAndCloseAreLogged();

private:
    QString storedOpenFile() const;
    QStringList tabLabels() const;
    QString writeList(const QString &name, const QStringList &tree);

    // Holds the list files, the settings file and the log folders for the whole run; initTestCase
    // verifies that it was created.
    QTemporaryDir m_dir;
    CRecordingHooks m_hooks;
    // Created anew in init and destroyed in cleanup, so no tabs or grids carry over from one test
    // to the next.
    std::unique_ptr<CMainView> m_view;
};

// The environment, the fake links and the recording hooks are set up only once;
// consoleHooksDriveMainWindow swaps the hooks and puts these back at its end.
void TestListDocument::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetUpEnvironment(m_dir);
    InstallFakeLinks();
    SetListDocumentHooks(&m_hooks);
}

// Resets all shared state before each test: the tree, both paths, the remembered OPENFILE value
// and the recorder.
void TestListDocument::init()
{
    TheData().ClearTree();
    TheData().listPath.clear();
    TheData().downloadPath.clear();
    // With OPENFILE empty, OpenList() without an argument opens nothing unless the test writes a
    // path first.
    WriteOpenFileSetting(QString());
    m_view = std::make_unique<CMainView>();
    m_hooks.events.clear();
    m_hooks.answer.clear();
    m_hooks.replace = false;
}

void TestListDocument::cleanup()
{
    m_view.reset();
}

// Reads OPENFILE from the settings file on disk rather than from Settings(), so checks see what
// was actually saved.
QString TestListDocument::storedOpenFile() const
{
    CIniFile ini;
    ini.load(AppPaths::SettingsFile());
    return ini.readString(QStringLiteral("DEFAULT"), QStringLiteral("OPENFILE"));
}

QStringList TestListDocument::tabLabels() const
{
    QStringList out;
    for (int i = 0; i < m_view->tabWindow()->count(); ++i)
        out << m_view->tabWindow()->tabText(i);
    return out;
}

QString TestListDocument::writeList(const QString &name, const QStringList &tree)
{
    BuildTree(tree);
    const QString path = m_dir.filePath(name);
    if (!WriteListFile(path))
        return {};
    TheData().ClearTree();
    return path;
}

// Rows show the rule: exactly one leading slash followed by a name with no further slash or
// backslash. "/sites.xml" and "/a" count, while "/", "//sites.xml", "/a\\b.xml", relative,
// drive-letter and empty paths do not.
void TestListDocument::serverPathRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("server");
    QTest::newRow("server name") << "/sites.xml" << true;
    QTest::newRow("server name without extension") << "/a" << true;
    QTest::newRow("absolute local file") << "/home/op/sites.xml" << false;
    QTest::newRow("file in the root folder's subfolder") << "/tmp/x" << false;
    QTest::newRow("backslash after the name") << "/a\\b.xml" << false;
    QTest::newRow("slash alone") << "/" << false;
    QTest::newRow("relative") << "sites.xml" << false;
    QTest::newRow("windows path") << "C:\\lists\\sites.xml" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("double slash") << "//sites.xml" << false;
}

void TestListDocument::serverPathRule()
{
    QFETCH(QString, path);
    QFETCH(bool, server);
    QCOMPARE(IsServerPath(path), server);
}

// Rows show that ".xml" is appended unless the name already ends in it, in any case. Dots in
// folder names do not count, so "/d.xml/list" becomes "/d.xml/list.xml", "/d/list.txt" becomes
// "/d/list.txt.xml" and "/d/list." becomes "/d/list..xml".
void TestListDocument::extensionAppended_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("stored");
    QTest::newRow("no extension") << "/d/list" << "/d/list.xml";
    QTest::newRow("extension present") << "/d/list.xml" << "/d/list.xml";
    QTest::newRow("extension in capitals") << "/d/list.XML" << "/d/list.XML";
    QTest::newRow("other extension") << "/d/list.txt" << "/d/list.txt.xml";
    QTest::newRow("dot in a folder only") << "/home/op.d/list" << "/home/op.d/list.xml";
    QTest::newRow("trailing dot") << "/home/op/list." << "/home/op/list..xml";
    QTest::newRow("dot in a folder name") << "/d.xml/list" << "/d.xml/list.xml";
    QTest::newRow("trailing dot") << "/d/list." << "/d/list..xml";
}

void TestListDocument::extensionAppended()
{
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    QCOMPARE(AppendListExtension(chosen, ".xml"), stored);
    // With an empty extension the chosen path comes back unchanged.
    QCOMPARE(AppendListExtension(chosen, QString()), chosen);
}

// The tree is written with Z before A, yet the tabs come out as "A", "Z". The events show the open
// order: dialog, "sync 0", path pane, then shutdown timer on.
void TestListDocument::openLocalList()
{
    const QString path = writeList("open.xml", {"Z/g/z1@10.0.0.2", "A/g/a1@10.0.0.1"});
    m_hooks.answer = path;
    OnFileOpen();

    QVERIFY(IsListOpen());
    QVERIFY(!IsServerListOpen());
    QCOMPARE(TheData().listPath, path);
    QVERIFY(TheData().downloadPath.isEmpty());
    QCOMPARE(tabLabels(), (QStringList{"A", "Z"}));
    // The second grid belongs to model Z after sorting, so its first row is z1; this shows that
    // the grids follow the tab order.
    QCOMPARE(m_view->grids()[1]->RowsInOrder().front()->text(GridCol::Name), QStringLiteral("z1"));
    QCOMPARE(storedOpenFile(), path);
    QCOMPARE(Settings().def.openFile, path);
    QCOMPARE(m_hooks.events, (QStringList{"open dialog Site lists (*.xml)", "sync 0", "path " + path, "timer on"}));
}

// OpenList() without an argument opens the path remembered in OPENFILE, returning 1 on success and
// 0 when nothing opens.
void TestListDocument::openRemembered()
{
    const QString path = writeList("remembered.xml", {"A/g/a1"});
    WriteOpenFileSetting(path);
    QCOMPARE(OpenList(), 1);
    QCOMPARE(TheData().listPath, path);
    QCOMPARE(tabLabels(), QStringList{"A"});

    // Nothing remembered: the views are emptied and nothing opens.
    WriteOpenFileSetting(QString());
    QCOMPARE(OpenList(), 0);
    QCOMPARE(m_view->tabWindow()->count(), 0);
    QCOMPARE(TheData().GetModelCount(), 0);
}

// content holds the bytes written to bad.xml; an empty array means no file is created, and "dir"
// means a folder is made at that path. reason is text the error message must contain.
void TestListDocument::unreadableListIsNotKeptOpen_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not XML") << QByteArray("this is not a list") << "not a list";
    QTest::newRow("unclosed element") << QByteArray("<?xml version=\"1.0\"?><root><model id=\"ORVENX\" name=\"A\">")
                                      << "not a list";
    QTest::newRow("other document") << QByteArray("<?xml version=\"1.0\"?><html><body/></html>") << "not a list";
    QTest::newRow("missing file") << QByteArray() << "missing";
    QTest::newRow("a folder") << QByteArray("dir") << "unreadable";
}

void TestListDocument::unreadableListIsNotKeptOpen()
{
    // The reader refuses the file; the console says so and keeps no list open, so that no edit
    // can save an empty tree over it.
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath("bad.xml");
    // Every row uses bad.xml, so whatever the previous row left there, file or folder, is removed
    // first.
    QFile::remove(path);
    QDir(path).removeRecursively();
    if (content == "dir") {
        QVERIFY(QDir().mkpath(path));
    } else if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // A list was open before.
    QCOMPARE(OpenList(writeList("good.xml", {"A/g/a1"})), 1);
    m_hooks.events.clear();
    // The failed open comes right after a successful one, so it also checks that the previous list
    // is dropped and OPENFILE is cleared.
    QCOMPARE(OpenList(path), 0);
    QVERIFY(!IsListOpen());
    QCOMPARE(storedOpenFile(), QString());
    QCOMPARE(TheData().GetModelCount(), 0);
    QCOMPARE(m_view->tabWindow()->count(), 0);
    QVERIFY(m_hooks.events.contains("error IDS_MSG_FILE_LOADFAILED"));
    QVERIFY(m_hooks.events.endsWith("path cleared") || m_hooks.events.contains("path cleared"));
    QVERIFY2(m_hooks.lastMessage.contains(path), qPrintable(m_hooks.lastMessage));
    QVERIFY2(m_hooks.lastMessage.contains(reason), qPrintable(m_hooks.lastMessage));

    // An edit afterwards has nothing to save into; the refused file stays as it was.
    TheData().AddModel("new");
    // SaveList() with no path returns 0 when no list is open.
    QCOMPARE(SaveList(), 0);
    // A folder has no content to compare. For the missing-file row the check is that the file
    // still does not exist.
    if (content != "dir") {
        QFile f(path);
        QCOMPARE(f.exists(), !content.isEmpty());
        if (f.open(QIODevice::ReadOnly))
            QCOMPARE(f.readAll(), content);
    }
}

void TestListDocument::extensionAddedAfterDialogAsksBeforeReplacing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("replace");
    QTest::newRow("new, keep") << "new" << false;
    QTest::newRow("new, replace") << "new" << true;
    QTest::newRow("save as, keep") << "save as" << false;
    QTest::newRow("save as, replace") << "save as" << true;
}

void TestListDocument::extensionAddedAfterDialogAsksBeforeReplacing()
{
    // "sites" typed in the dialog while sites.xml exists: the file of the final name is asked for.
    QFETCH(QString, command);
    QFETCH(bool, replace);
    // The bytes of the existing sites.xml are kept so a "keep" answer can be shown to leave the
    // file unchanged byte for byte.
    const QString existing = writeList("sites.xml", {"Old/g/o1"});
    QFile f(existing);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    const QString open = writeList("open.xml", {"A/g/a1"});
    QCOMPARE(OpenList(open), 1);
    m_hooks.events.clear();
    // The dialog answer has no extension; after ".xml" is appended it names the existing
    // sites.xml, so the prompt must name that file.
    m_hooks.answer = m_dir.filePath("sites");
    m_hooks.replace = replace;
    command == "new" ? OnFileNew() : OnFileSaveAs();

    QVERIFY(m_hooks.events.contains("replace? " + existing));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    // Keep: the file stays as it was and the open list does not move. Replace: the document moves
    // to sites.xml, but only save as writes model A into it, while new writes an empty list.
    if (!replace) {
        QCOMPARE(after, before);
        QCOMPARE(TheData().listPath, open);
    } else {
        QVERIFY(after != before);
        QCOMPARE(TheData().listPath, existing);
        QCOMPARE(after.contains("name=\"A\""), command == "save as");
    }

    // A name that is new, or one the dialog returned with its extension (the dialog asked), is not asked again.
    m_hooks.events.clear();
    // The name is made from the data tag: "new, keep" gives "fresh-newkeep", so no row meets a
    // file left by an earlier row.
    m_hooks.answer = m_dir.filePath("fresh-" + QString::fromLatin1(QTest::currentDataTag()).remove(' ').remove(','));
    command == "new" ? OnFileNew() : OnFileSaveAs();
    QVERIFY(!m_hooks.events.join(";").contains("replace?"));
    // The dialog returned the existing path with its extension already on, so the dialog itself
    // did the asking and no second prompt follows.
    m_hooks.answer = existing;
    command == "new" ? OnFileNew() : OnFileSaveAs();
    QVERIFY(!m_hooks.events.join(";").contains("replace?"));
}

// Saving to the open list, with or without naming its path, must not act like a new open: no hook
// is called and OPENFILE keeps the value written just before.
void TestListDocument::savingTheOpenListIsNoNewOpening()
{
    const QString path = writeList("again.xml", {"A/g/a1"});
    QCOMPARE(OpenList(path), 1);
    WriteOpenFileSetting(QStringLiteral("/elsewhere.xml")); // a rewrite of OPENFILE would show
    m_hooks.events.clear();
    // Adds a site to model 0, group 0, so the saves have a change to write.
    TheData().AddSite(0, 0, "a2", "", "", "");
    QCOMPARE(SaveList(), 1);
    QCOMPARE(SaveList(path), 1);
    QVERIFY2(m_hooks.events.isEmpty(), qPrintable(m_hooks.events.join(";")));
    QCOMPARE(storedOpenFile(), QStringLiteral("/elsewhere.xml"));
}

void TestListDocument::saveAsFromDialog_data()
{
    QTest::addColumn<QString>("chosen");
    // written is the file name expected on disk after the dialog returns chosen.
    QTest::addColumn<QString>("written");
    QTest::newRow("without extension") << "copy" << "copy.xml";
    QTest::newRow("with extension") << "copy2.xml" << "copy2.xml";
    QTest::newRow("extension in capitals") << "copy3.XmL" << "copy3.XmL";
}

void TestListDocument::saveAsFromDialog()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QCOMPARE(OpenList(writeList("orig.xml", {"A/g/a1@10.0.0.1"})), 1);
    m_hooks.events.clear();
    m_hooks.answer = m_dir.filePath(chosen);
    OnFileSaveAs();

    const QString expected = m_dir.filePath(written);
    QVERIFY(QFile::exists(expected));
    QCOMPARE(TheData().listPath, expected);
    QCOMPARE(storedOpenFile(), expected);
    // Unlike open, save as sends no "sync 0": only the dialog, the path pane and the timer.
    QCOMPARE(m_hooks.events, (QStringList{"save dialog Site lists (*.xml)", "path " + expected, "timer on"}));
    // The file is read back into an emptied tree to prove that its contents, down to the site
    // address, were written.
    TheData().ClearTree();
    QVERIFY(ReadListFile(expected));
    QCOMPARE(TheData().models()[0].groups[0].sites[0].addr, QStringLiteral("10.0.0.1"));

    // A cancelled dialog changes nothing.
    m_hooks.answer.clear();
    OnFileSaveAs();
    QCOMPARE(TheData().listPath, expected);
}

void TestListDocument::saveAfterEditWritesOpenFile()
{
    const QString path = writeList("edit.xml", {"A/g/a1"});
    QCOMPARE(OpenList(path), 1);
    TheData().AddSite(0, 0, "a2", "10.0.0.2", "", "");
    QCOMPARE(SaveList(), 1);
    TheData().ClearTree();
    // Reading the file back shows the added site was saved into the open file: group 0 of model 0
    // now has two sites.
    QVERIFY(ReadListFile(path));
    QCOMPARE(TheData().GetSiteCount(0, 0), 2);
}

// Saving to a folder that does not exist returns 0 and raises exactly one error. listPath stays as
// it was, so a failed save as does not move the document.
void TestListDocument::unwritableListIsReported()
{
    QCOMPARE(OpenList(writeList("keep.xml", {"A/g/a1"})), 1);
    const QString before = TheData().listPath;
    m_hooks.events.clear();
    const QString target = m_dir.filePath("missing-folder/list.xml");
    QCOMPARE(SaveList(target), 0);
    QCOMPARE(m_hooks.events, QStringList{"error IDS_MSG_FILE_SAVEFAILED"});
    QVERIFY(m_hooks.lastMessage.contains(target));
    QCOMPARE(TheData().listPath, before);

    // The open list itself cannot be written any more.
    TheData().listPath = target;
    m_hooks.events.clear();
    QCOMPARE(SaveList(), 0);
    QCOMPARE(m_hooks.events, QStringList{"error IDS_MSG_FILE_SAVEFAILED"});
}

// New writes a file with a root element and no model, empties the views and remembers the new
// path. NewList with an empty path returns 0.
void TestListDocument::newListWritesEmptyFile()
{
    QCOMPARE(OpenList(writeList("old.xml", {"A/g/a1"})), 1);
    m_hooks.answer = m_dir.filePath("fresh");
    OnFileNew();
    const QString path = m_dir.filePath("fresh.xml");
    QCOMPARE(TheData().listPath, path);
    QCOMPARE(storedOpenFile(), path);
    QCOMPARE(TheData().GetModelCount(), 0);
    QCOMPARE(m_view->tabWindow()->count(), 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("<root"));
    QVERIFY(!text.contains("<model"));
    QCOMPARE(NewList(QString()), 0);
}

void TestListDocument::closeForgetsPath()
{
    QCOMPARE(OpenList(writeList("close.xml", {"A/g/a1@10.0.0.1"})), 1);
    m_hooks.events.clear();
    // Calls() is cleared first, so the disconnect checked below can only come from the close.
    Calls().clear();
    OnFileClose();
    QVERIFY(!IsListOpen());
    QCOMPARE(storedOpenFile(), QString());
    QCOMPARE(m_view->tabWindow()->count(), 0);
    QCOMPARE(TheData().GetModelCount(), 0);
    // Close runs the same hooks as open, in reverse: sync off, path cleared, then timer off.
    QCOMPARE(m_hooks.events, (QStringList{"sync 0", "path cleared", "timer off"}));
    QVERIFY(Calls().contains("10.0.0.1:disconnect")); // the links of the closed list are gone
    QCOMPARE(SaveList(), 0); // nothing open, nothing saved
}

// The "save as" row uses the operation name "save", which runs SaveList with the server path.
void TestListDocument::serverPathsChangeNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("open") << "open";
    QTest::newRow("save as") << "save";
    QTest::newRow("new") << "new";
    QTest::newRow("remembered") << "remembered";
}

// Each server-path operation must return 0 and leave everything as it was: the local list stays
// open with its tabs, no hook is called and no shared.xml appears in the temp folder.
void TestListDocument::serverPathsChangeNothing()
{
    QFETCH(QString, operation);
    const QString path = writeList("local.xml", {"A/g/a1"});
    QCOMPARE(OpenList(path), 1);
    m_hooks.events.clear();
    // Starts at -1, so a branch that never assigns result fails the comparison.
    int result = -1;
    if (operation == "open")
        result = OpenList("/shared.xml");
    else if (operation == "save")
        result = SaveList("/shared.xml");
    else if (operation == "new")
        result = NewList("/shared.xml");
    else {
        // This row sets the in-memory setting directly instead of writing the settings file.
        Settings().def.openFile = "/shared.xml";
        result = OpenList();
    }
    QCOMPARE(result, 0);
    QCOMPARE(TheData().listPath, path);
    QVERIFY(TheData().downloadPath.isEmpty());
    QCOMPARE(tabLabels(), QStringList{"A"});
    QVERIFY(m_hooks.events.isEmpty());
    QVERIFY(!QFile::exists(AppPaths::TempFolder() + "shared.xml"));
}

void TestListDocument::consoleHooksDriveMainWindow()
{
    // The hooks the console installs reach the main window: path pane and timer 10001.
    InstallConsoleDocumentHooks();
    // The frame is created after the console hooks are installed; the recording hooks are restored
    // at the end so later tests still record.
    CMainFrm frame;
    const QString path = writeList("framed.xml", {"A/g/a1"});
    QCOMPARE(OpenList(path), 1);
    QVERIFY(frame.isShutdownTimerActive());
    QVERIFY(frame.mainStatusBar()->listPane()->toolTip().contains(path));
    // A freshly made CListDocumentState reports the list as open, so the open state is shared
    // rather than held per object.
    QVERIFY(CListDocumentState().IsListOpen());
    OnFileClose();
    QVERIFY(!frame.isShutdownTimerActive());
    QVERIFY(frame.mainStatusBar()->listPane()->toolTip().isEmpty());
    QVERIFY(!CListDocumentState().IsListOpen());
    SetListDocumentHooks(&m_hooks);
}

void TestListDocument::openAndCloseAreLogged_data()
{
    QTest::addColumn<int>("appInfo");
    QTest::addColumn<int>("rows");
    // With APP_INFO on, two rows name the path (opened and closed); with it off, none do.
    QTest::newRow("APP_INFO on") << 1 << 2;
    QTest::newRow("APP_INFO off") << 0 << 0;
}

void TestListDocument::openAndCloseAreLogged()
{
    QFETCH(int, appInfo);
    QFETCH(int, rows);
    // Each row gets its own log folder, so the second row cannot read rows from the first row's
    // workbook.
    const QString folder = m_dir.filePath(QStringLiteral("log%1").arg(appInfo));
    QVERIFY(QDir().mkpath(folder));
    Settings().log.used = 1;
    Settings().log.path = folder;
    Settings().log.appInfo = appInfo;
    QVERIFY(StartLogWriter());
    QTRY_VERIFY_WITH_TIMEOUT(!CurrentLogWorkbook().isEmpty(), 5000); // the watcher opens the day's book
    const QString path = writeList(QStringLiteral("logged%1.xml").arg(appInfo), {"A/g/a1"});
    QCOMPARE(OpenList(path), 1);
    OnFileClose();
    // The log is flushed before the workbook name is taken and the writer stopped, so the rows are
    // on disk before the outside reader opens the file.
    QVERIFY(FlushLog());
    const QString workbook = CurrentLogWorkbook();
    StopLogWriter();
    // appInfo is reset so later tests do not log program events.
    Settings().log.appInfo = 0;

    // The workbook is read by an independent reader: every cell of every row, tab-separated.
    QProcess reader;
    // Debian's interpreter has python3-xlrd even when another python3 comes first in PATH.
    reader.start(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                  : QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, xlrd\n"
                                 "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                                 "for r in range(1, s.nrows): print('\\t'.join(str(c.value) for c in s.row(r)))\n"),
                  workbook});
    // The reader skips the header row and prints each row tab-joined; a nonzero exit fails with
    // its stderr text.
    QVERIFY(reader.waitForFinished(30000));
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    const QStringList lines = QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QStringList found;
    for (const QString &line : lines)
        if (line.contains(path))
            found << line.section(u'\t', 6, 7);
    QCOMPARE(found.size(), rows);
    if (rows)
        QCOMPARE(found, (QStringList{"Program\tOpened " + path, "Program\tClosed " + path}));
}

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestListDocument)
#include "tst_listdocument.moc"
