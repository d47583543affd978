// Edits of an open local list as operations: each saved at once, refused ones changing nothing,
// undo and redo (an import and a group removal included) with the file checked after every step,
// a list that cannot be written kept and saved once it can, the views following by identity, and the
// event log rows that say what changed and who changed it.

#include "views/ViewTestSupport.h"

#include "records/Log.h"
#include "records/XlsReaders.h"
#include "sites/ListEdit.h"
#include "sites/ListFile.h"
#include "sites/SiteImport.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "views/MainView.h"


using namespace viewtest;

namespace {
// Hooks the document layer calls. Error keys and save-state texts are collected for the tests to
// check, and tab rebuilding and tree changes go to the main view singleton. OperatorBusy always
// answers false.
class CEditorHooks : public CListDocumentHooks
{
public:
    // Every text given to ShowSaveState, in order. unwritableListKeptAndSavedLater reads the last
    // one: "Not saved" after a failed write, empty after a successful retry.
    QStringList saveStates;
    void ShowError(const QString &key, const QString &, const QString &) override { errors << key; }
    void ClearTabs() override { CMainView::Instance()->ClearAllTabs(); }
    void CreateTabs() override { CMainView::Instance()->CreateAllTabs(); }
    void TreeEdited(const QList<ListChange> &changes) override { CMainView::Instance()->SyncWithTree(changes); }
    void ShowSaveState(const QString &text) override { saveStates << text; }
    bool OperatorBusy() override { return false; }
    // Keys given to ShowError; init() clears them before each test.
    QStringList errors;
};

// The file as a tree: "tab/group/site@addr" for every site, "tab/group/" for an empty group.
QStringList FileSites(const QString &path)
{
    // The list is read back into a fresh CData, so each check sees what is on disk rather than the
    // list held in memory.
    CData d;
    // A file that cannot be read gives the single entry "unreadable", which no expected list
    // holds, so the comparison fails and shows why.
    if (!ReadListFile(path, d))
        return {QStringLiteral("unreadable")};
    QStringList out;
    for (const ModelRecord &m : d.models())
        for (const GroupRecord &g : m.groups) {
            // An empty group still gives one entry ending in '/'. For example, tab Main with an
            // empty group F2 gives "Main/F2/", so adding or removing an empty group shows in the
            // result.
            if (g.sites.isEmpty())
                out << m.name + u'/' + g.name + u'/';
            for (const SiteRecord &s : g.sites)
                out << m.name + u'/' + g.name + u'/' + s.name + u'@' + s.addr;
        }
    return out;
}

// Runs one edit through the editor and returns the outcome handed to the callback. The default
// origin is Operator, which gives log rows with no origin suffix (see editsAreLogged). If the
// callback has not run by the time Submit returns, a warning is printed and the outcome stays
// default-built, so the caller's comparisons fail.
EditOutcome Run(const ListEdit &edit, EditOrigin origin = EditOrigin::Operator)
{
    EditOutcome result;
    bool done = false;
    // result and done are captured by reference, so the callback is expected to run before Submit
    // returns; done records whether it did.
    TheListEditor().Submit(edit, origin, [&](const EditOutcome &o) {
        result = o;
        done = true;
    });
    if (!done)
        qWarning("the edit did not run at once");
    return result;
}

// Undoes when undo is true, otherwise redoes. It does not record whether the callback ran, so an
// outcome that never came back stays default-built.
EditOutcome Step(bool undo)
{
    EditOutcome result;
    if (undo)
        TheListEditor().Undo([&](const EditOutcome &o) { result = o; });
    else
        TheListEditor().Redo([&](const EditOutcome &o) { result = o; });
    return result;
}
} // namespace

class TestListEditor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void undoAndRedo();
    void undoOfARenameGivesTheNameBackExactly();
    void unwritableListKeptAndSavedLater();
    void notLoadedTreeTakesNoEdit();
    void viewsFollowWithoutReopeningLinks();
    void editsAreLogged();

private:
    // Builds the tree in memory, writes it to list.xml in the temporary folder and opens that
    // file. It returns the path, or an empty string when writing fails or OpenList does not return
    // 1; each test checks for the empty string.
    QString openList(const QStringList &tree);

    QTemporaryDir m_dir;
    CEditorHooks m_hooks;
    // A fresh main view for each test, made in init() and destroyed in cleanup() after the file is
    // closed.
    std::unique_ptr<CMainView> m_view;
    QString m_path;
};

// Environment, fake links and document hooks are set once for all tests. The hooks object is a
// member, so it outlives every test that uses it.
void TestListEditor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetUpEnvironment(m_dir);
    InstallFakeLinks();
    SetListDocumentHooks(&m_hooks);
    qputenv("USER", "operator1"); // not named: the rows name the account the console runs as
}

void TestListEditor::init()
{
    m_view = std::make_unique<CMainView>();
    m_hooks.errors.clear();
    m_hooks.saveStates.clear();
    // Calls() is cleared so each test sees only the link calls made during its own run.
    Calls().clear();
}

void TestListEditor::cleanup()
{
    // The editor is reset first, then the file is closed and the view destroyed, so no pending
    // save or undo history carries into the next test.
    TheListEditor().Reset();
    OnFileClose();
    m_view.reset();
}

QString TestListEditor::openList(const QStringList &tree)
{
    BuildTree(tree);
    m_path = m_dir.filePath(QStringLiteral("list.xml"));
    if (!WriteListFile(m_path) || OpenList(m_path) != 1)
        return {};
    return m_path;
}

// Each row names an edit built in outcomes(), the exit code it must give, and the file afterwards.
// Refused edits give 4 for an unknown tab or site and 7 for a refused address or a name in use,
// and each of them leaves the file as it was opened.
void TestListEditor::outcomes_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("file");

    // openList is given "Main/F2" with no site, which the file holds as the empty group
    // "Main/F2/".
    const QStringList unchanged{"Main/F1/r1@10.0.0.1", "Main/F2/"};
    QTest::newRow("site added") << "addSite" << 0 << QStringList{"Main/F1/r1@10.0.0.1", "Main/F1/r2@192.0.2.11", "Main/F2/"};
    QTest::newRow("address changed") << "setAddr" << 0 << QStringList{"Main/F1/r1@192.0.2.12:9000", "Main/F2/"};
    // setSame sets r1's address to the value it already has. It succeeds with exit code 0 and
    // leaves the file as it was.
    QTest::newRow("no change") << "setSame" << 0 << unchanged;
    QTest::newRow("unknown tab") << "noTab" << 4 << unchanged;
    QTest::newRow("unknown site") << "noSite" << 4 << unchanged;
    QTest::newRow("bad address") << "badAddr" << 7 << unchanged;
    QTest::newRow("name taken") << "taken" << 7 << unchanged;
}

void TestListEditor::outcomes()
{
    QFETCH(QString, what);
    QFETCH(int, exitCode);
    QFETCH(QStringList, file);
    QVERIFY(!openList({"Main/F1/r1@10.0.0.1", "Main/F2"}).isEmpty());
    ListEdit e;
    SiteRecord s;
    s.name = "r2";
    s.addr = "192.0.2.11";
    if (what == "addSite")
        e = ListEdit::addSite("Main", "F1", s);
    else if (what == "setAddr" || what == "setSame") {
        e = ListEdit::setSite("Main", "F1", "r1");
        e.addr = what == "setAddr" ? "192.0.2.12:9000" : "10.0.0.1";
    } else if (what == "noTab")
        e = ListEdit::addGroup("Annex", "G");
    else if (what == "noSite")
        e = ListEdit::removeSite("Main", "F1", "r9");
    else if (what == "badAddr") {
        // An address the edit refuses; the row expects exit code 7 and an unchanged file.
        s.addr = "127.0.0.1:427527.0.0.1:99999";
        e = ListEdit::addSite("Main", "F1", s);
    } else if (what == "taken")
        e = ListEdit::addGroup("Main", "F2");
    // Script origin is used; the outcome must not depend on it.
    const EditOutcome o = Run(e, EditOrigin::Script);
    QCOMPARE(o.exitCode(), exitCode);
    // A message comes with every non-zero exit code, and none comes with a success.
    QCOMPARE(o.message.isEmpty(), exitCode == 0);
    QCOMPARE(FileSites(m_path), file);
    // Saved or refused, no outcome here leaves anything waiting to be written.
    QCOMPARE(TheListEditor().PendingCount(), 0);
    // Only an edit that was applied and changed something goes on the undo stack. Refusals and the
    // no-change setSame leave CanUndo false.
    QCOMPARE(TheListEditor().CanUndo(), exitCode == 0 && what != "setSame");
}

void TestListEditor::undoAndRedo()
{
    QVERIFY(!openList({"Main/F1/r1@10.0.0.1", "Main/F2/s1@10.0.0.2"}).isEmpty());
    const QStringList start = FileSites(m_path);
    SiteRecord r2;
    r2.name = "r2";
    r2.addr = "192.0.2.11";
    ListEdit moved = ListEdit::setSite("Main", "F1", "r1");
    moved.addr = "192.0.2.99";
    SiteTable table;
    QVERIFY(ReadSiteTable("tab,group,site,address\nAnnex,Lab,x1,10.1.0.1\nAnnex,Lab,x2,10.1.0.2\n", table, nullptr));
    // With MissingSites::Keep the plan adds the table's two Annex sites as one edit. Its label is
    // set so that it becomes the undo text checked below.
    ListEdit import = PlanImport(TheData(), table, MissingSites::Keep).edit;
    import.label = "Import sites.csv";

    struct StepCase
    {
        ListEdit edit;
        QString label;
        QStringList file;
    };
    // Each step's label is the undo text the editor must show once that step is saved. The last
    // step is the import planned above.
    const QList<StepCase> steps = {
        {ListEdit::addSite("Main", "F1", r2), "New Site 'r2'",
         {"Main/F1/r1@10.0.0.1", "Main/F1/r2@192.0.2.11", "Main/F2/s1@10.0.0.2"}},
        {ListEdit::renameGroup("Main", "F2", "Floor 2"), "Rename Group 'F2'",
         {"Main/F1/r1@10.0.0.1", "Main/F1/r2@192.0.2.11", "Main/Floor 2/s1@10.0.0.2"}},
        {moved, "Change Site 'r1'", {"Main/F1/r1@192.0.2.99", "Main/F1/r2@192.0.2.11", "Main/Floor 2/s1@10.0.0.2"}},
        {ListEdit::removeGroup("Main", "Floor 2"), "Remove Group 'Floor 2'", {"Main/F1/r1@192.0.2.99", "Main/F1/r2@192.0.2.11"}},
        {import, "Import sites.csv",
         {"Annex/Lab/x1@10.1.0.1", "Annex/Lab/x2@10.1.0.2", "Main/F1/r1@192.0.2.99", "Main/F1/r2@192.0.2.11"}},
    };
    // files[0] is the start and files[i] is the file after step i, so undoing step i must give
    // back files[i-1].
    QList<QStringList> files{start};
    for (const StepCase &step : steps) {
        QCOMPARE(Run(step.edit).code, EditOutcome::Code::Saved);
        QCOMPARE(FileSites(m_path), step.file);
        QCOMPARE(TheListEditor().UndoText(), step.label);
        files << step.file;
    }
    QVERIFY(!TheListEditor().CanRedo());

    // Back to the start, one step at a time, each undo saved.
    for (qsizetype i = steps.size(); i > 0; --i) {
        // Before each undo, the undo text names the step about to be undone; after it, the same
        // label becomes the redo text.
        QCOMPARE(TheListEditor().UndoText(), steps[i - 1].label);
        QCOMPARE(Step(true).code, EditOutcome::Code::Saved);
        QCOMPARE(FileSites(m_path), files[i - 1]);
        QCOMPARE(TheListEditor().RedoText(), steps[i - 1].label);
    }
    QVERIFY(!TheListEditor().CanUndo());
    // The removed group came back with its site and that site's address.
    QCOMPARE(FileSites(m_path), start);

    // And forward again.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // Redo i brings back files[i + 1], ending at the file after the import.
        QCOMPARE(Step(false).code, EditOutcome::Code::Saved);
        QCOMPARE(FileSites(m_path), files[i + 1]);
    }
    // A new edit after an undo ends the redo history.
    QCOMPARE(Step(true).code, EditOutcome::Code::Saved);
    // This edit comes after undoing the import. It clears the redo history and becomes the new
    // undo text.
    QCOMPARE(Run(ListEdit::addTab("Zed")).code, EditOutcome::Code::Saved);
    QVERIFY(!TheListEditor().CanRedo());
    QCOMPARE(TheListEditor().UndoText(), QStringLiteral("New Tab 'Zed'"));
}

// A list written earlier may hold names with blanks at their ends: undoing a rename gives such a name
// back exactly as it was held, not trimmed, and redo renames it again.
void TestListEditor::undoOfARenameGivesTheNameBackExactly()
{
    // Openly padded names: tab "Main " with group "Floor 2 ", and tab " Annex" with group " Lab".
    QVERIFY(!openList({"Main /Floor 2 /r1@10.0.0.1", " Annex/ Lab/x1@10.0.0.2"}).isEmpty());
    // Sorting makes the check independent of the order in which the file lists tabs and groups.
    const auto sites = [this] {
        QStringList s = FileSites(m_path);
        s.sort();
        return s;
    };
    const QStringList start = sites();
    QCOMPARE(start, (QStringList{" Annex/ Lab/x1@10.0.0.2", "Main /Floor 2 /r1@10.0.0.1"}));
    const struct
    {
        ListEdit edit;
        QStringList renamed;
    } cases[] = {
        {ListEdit::renameTab("Main ", "Hall"), {" Annex/ Lab/x1@10.0.0.2", "Hall/Floor 2 /r1@10.0.0.1"}},
        {ListEdit::renameGroup("Main ", "Floor 2 ", "Upper"), {" Annex/ Lab/x1@10.0.0.2", "Main /Upper/r1@10.0.0.1"}},
        {ListEdit::renameGroup(" Annex", " Lab", "Lab"), {" Annex/Lab/x1@10.0.0.2", "Main /Floor 2 /r1@10.0.0.1"}},
    };
    // Each case runs edit, undo, redo, undo, and checks the file after every step. The text from
    // DescribeListEdit names the case in failure messages.
    for (const auto &c : cases) {
        const QString what = DescribeListEdit(c.edit);
        QCOMPARE(Run(c.edit).code, EditOutcome::Code::Saved);
        QCOMPARE(sites(), c.renamed);
        QVERIFY2(Step(true).code == EditOutcome::Code::Saved, qPrintable(what));
        QCOMPARE(sites(), start);
        QVERIFY2(Step(false).code == EditOutcome::Code::Saved, qPrintable(what));
        QCOMPARE(sites(), c.renamed);
        QVERIFY2(Step(true).code == EditOutcome::Code::Saved, qPrintable(what));
        QCOMPARE(sites(), start);
    }
}

void TestListEditor::unwritableListKeptAndSavedLater()
{
    QVERIFY(!openList({"Main/F1/r1@10.0.0.1"}).isEmpty());
    // A folder where the file was: no file can replace it, whoever runs the test.
    QVERIFY(QFile::remove(m_path));
    QVERIFY(QDir().mkdir(m_path));
    SiteRecord s;
    s.name = "r2";
    s.addr = "10.0.0.2";
    const EditOutcome o = Run(ListEdit::addSite("Main", "F1", s));
    // The edit is reported NotSaved with exit code 8, and the message names the path that could
    // not be written.
    QCOMPARE(o.code, EditOutcome::Code::NotSaved);
    QCOMPARE(o.exitCode(), 8);
    QVERIFY2(o.message.contains(m_path), qPrintable(o.message));
    // One edit is waiting, and the save state shown to the operator says "Not saved".
    QCOMPARE(TheListEditor().PendingCount(), 1);
    QVERIFY(m_hooks.saveStates.last().contains(QStringLiteral("Not saved")));
    // The change is in the list as shown and kept; the next try saves it.
    QCOMPARE(TheData().GetSiteCount(0, 0), 2);
    QVERIFY(QDir().rmdir(m_path));
    // With the folder gone, Retry writes the waiting edit. The save state goes back to an empty
    // text and the file holds both sites.
    TheListEditor().Retry();
    QCOMPARE(TheListEditor().PendingCount(), 0);
    QCOMPARE(m_hooks.saveStates.last(), QString());
    QCOMPARE(FileSites(m_path), (QStringList{"Main/F1/r1@10.0.0.1", "Main/F1/r2@10.0.0.2"}));
}

void TestListEditor::notLoadedTreeTakesNoEdit()
{
    // A list whose file cannot be read is not open, and with no list open nothing is edited.
    const QString broken = m_dir.filePath("broken.xml");
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not xml");
    f.close();
    // OpenList returns 0 for a file it cannot read, and no tab is loaded.
    QCOMPARE(OpenList(broken), 0);
    const EditOutcome o = Run(ListEdit::addTab("T"));
    // The edit is refused with a fixed message, and no tab appears in memory.
    QCOMPARE(o.code, EditOutcome::Code::Refused);
    QCOMPARE(o.message, QStringLiteral("No site list is open."));
    QCOMPARE(TheData().GetModelCount(), 0);
}

void TestListEditor::viewsFollowWithoutReopeningLinks()
{
    QVERIFY(!openList({"Main/F1/r1@10.0.0.1", "Main/F1/r2@10.0.0.2", "Other/G/o1@10.0.0.3"}).isEmpty());
    // The first grid belongs to tab Main.
    CViewListORVENX *main = m_view->grids()[0];
    // The link of Main/F1/r1 is kept so that later checks can show it is still the same object.
    const ISiteConnection *link = main->FindRow(MakeSiteKey(0, 0, 0))->connection();
    // Cleared so that only link calls made by the edits below show.
    Calls().clear();
    // Renaming the tab to sort after "Other", the group and the site: the rows and links stay.
    QCOMPARE(Run(ListEdit::renameTab("Main", "Zone")).code, EditOutcome::Code::Saved);
    QCOMPARE(Run(ListEdit::renameGroup("Zone", "F1", "Floor")).code, EditOutcome::Code::Saved);
    ListEdit rename = ListEdit::setSite("Zone", "Floor", "r1");
    rename.name = "z1";
    QCOMPARE(Run(rename).code, EditOutcome::Code::Saved);
    // No link was created or destroyed by the three renames.
    QCOMPARE(Calls(), QStringList());
    QCOMPARE(main->windowTitle(), QStringLiteral("Zone"));
    QCOMPARE(RowsAndTargets(*main), (QStringList{"Zone/Floor/r2", "Zone/Floor/z1", "Zone/Floor/"}));
    // After the renames, Zone sorts after Other, so it is tab 1, and z1 sorts after r2 in its
    // group, so it is site 1. MakeSiteKey(1, 0, 1) therefore finds the renamed row, and it still
    // holds the first link.
    QCOMPARE(main->FindRow(MakeSiteKey(1, 0, 1))->connection(), link);
    // Every grid is checked, including Other's, which the renames did not touch.
    for (CViewListORVENX *g : m_view->grids())
        for (const QString &r : RowsAndTargets(*g))
            QVERIFY2(!r.contains("->"), qPrintable(r));
    // A removed tab takes its grid and links along.
    QCOMPARE(Run(ListEdit::removeTab("Other")).code, EditOutcome::Code::Saved);
    QCOMPARE(Calls(), QStringList{"10.0.0.3:destroyed"});
    QCOMPARE(m_view->tabWindow()->count(), 1);
}

void TestListEditor::editsAreLogged()
{
    const QString folder = m_dir.filePath(QStringLiteral("log"));
    QVERIFY(QDir().mkpath(folder));
    // Logging is switched on into a folder of the temporary directory, with application rows
    // included.
    Settings().log.used = 1;
    Settings().log.path = folder;
    Settings().log.appInfo = 1;
    QVERIFY(StartLogWriter());
    // The log writer gets up to five seconds to create its workbook before the list is opened.
    QTRY_VERIFY_WITH_TIMEOUT(!CurrentLogWorkbook().isEmpty(), 5000);
    QVERIFY(!openList({"Main/F1/r1@10.0.0.1"}).isEmpty());

    SiteRecord s;
    s.name = "r2";
    s.addr = "10.0.0.2";
    // Each origin is marked in its row: Script as "(orvenctl)", Import as "(import)", an undo as
    // "(undo)", and the Operator origin with no suffix.
    QCOMPARE(Run(ListEdit::addSite("Main", "F1", s), EditOrigin::Script).code, EditOutcome::Code::Saved);
    ListEdit moved = ListEdit::setSite("Main", "F1", "r1");
    moved.addr = "10.0.0.9";
    QCOMPARE(Run(moved).code, EditOutcome::Code::Saved);
    SiteTable table;
    QVERIFY(ReadSiteTable("tab,group,site,address\nAnnex,Lab,x1,10.1.0.1\nAnnex,Lab,x2,10.1.0.2\n", table, nullptr));
    ListEdit import = PlanImport(TheData(), table, MissingSites::Keep).edit;
    import.label = "Import sites.csv";
    QCOMPARE(Run(import, EditOrigin::Import).code, EditOutcome::Code::Saved);
    // Removing F1 logs its two sites. The undo that follows logs the group added back with the
    // same two sites.
    QCOMPARE(Run(ListEdit::removeGroup("Main", "F1")).code, EditOutcome::Code::Saved);
    QCOMPARE(Step(true).code, EditOutcome::Code::Saved);

    // The log is flushed before the workbook is read. The writer is then stopped and logging
    // switched off, so later tests write no rows.
    QVERIFY(FlushLog());
    const QString workbook = CurrentLogWorkbook();
    StopLogWriter();
    Settings().log.used = 0;

    QString error;
    const QJsonObject book = XlsReaders::read(QStringLiteral("xlrd"), workbook, &error);
    QVERIFY2(!book.isEmpty(), qPrintable(error));
    QStringList rows;
    // Only rows whose last cell holds ", by " are kept, so other rows are left out. The first two
    // columns are dropped, and the rest are joined with tabs.
    for (const QStringList &row : XlsReaders::dataRows(book))
        if (row.last().contains(QStringLiteral(", by ")))
            rows << row.mid(2).join(u'\t');
    // TAB, GROUP, SITE, ADDR, SORT, DESC
    const QString who = ConsoleAccountName();
    // The import row has empty tab, group, site and address cells, and its text counts the
    // changes: 2 added, 0 changed, 0 removed.
    QCOMPARE(rows, (QStringList{
                       QStringLiteral("Main\tF1\tr2\t10.0.0.2\tProgram\tSite added, by %1 (orvenctl)").arg(who),
                       QStringLiteral("Main\tF1\tr1\t10.0.0.9\tProgram\tAddress changed from 10.0.0.1 to 10.0.0.9, by %1").arg(who),
                       QStringLiteral("\t\t\t\tProgram\tImport sites.csv: 2 sites added, 0 changed, 0 removed, by %1 (import)").arg(who),
                       QStringLiteral("Main\tF1\t\t\tProgram\tGroup removed with 2 sites, by %1").arg(who),
                       QStringLiteral("Main\tF1\t\t\tProgram\tGroup added with 2 sites, by %1 (undo)").arg(who),
                   }));
}

QTEST_MAIN(TestListEditor)
#include "tst_listeditor.moc"
