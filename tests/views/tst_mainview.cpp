// Tab view: tabs built from the tree, new, renamed and removed tabs, grids kept addressed to their
// records, ShowSite across tabs, the view's right-click menu and the log pane on tab change.

#include "views/ViewTestSupport.h"

#include "app/ConsoleWiring.h"
#include "link/LinkTrace.h"
#include "records/Log.h"
#include "sites/ListFile.h"
#include "storage/ListDocument.h"
#include "views/CommandTally.h"
#include "views/MainView.h"
#include "views/PropDialogs.h"
#include "views/ViewHooks.h"

#include <QMenu>
#include <QPointer>
#include <QLineEdit>
#include <QTabWidget>

using namespace viewtest;

// Each test gets a new CMainView from init(), with the tree and list path cleared first. The tab
// property dialog never opens unless a test installs its own hook: init() answers it from
// m_dialogName and m_dialogType.
class TestMainView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openedTabsInTreeOrderAndNewTabInPlace();
    void tabsKeepTheirPlacesThroughAReopen();
    void newTabRefusedOrCancelled_data();
    void newTabRefusedOrCancelled();
    void renameTabKeepsRowsAddressed();
    void deleteOnlyTabSavesEmptyRoot();
    void showSiteAcrossTabs_data();
    void showSiteAcrossTabs();
    void contextMenuOnlyWithOpenList();
    void tabChangeRefreshesLogPane();
    void systemOffReachesEveryGrid();
    void namesShownAsTheyStand();
    void sameNamedTabsKeepTheirOwnRecords_data();
    void sameNamedTabsKeepTheirOwnRecords();
    void screenshot();

private:
    QStringList tabLabels() const;
    void openTree(const QStringList &lines);

    QTemporaryDir m_dir;
    std::unique_ptr<CMainView> m_view;
    QString m_listFile;
    // Answers of the tab property dialog: empty means cancelled.
    QString m_dialogName;
    // newTabRefusedOrCancelled sets this to 217 to check that a tab of another type is not added;
    // every other test keeps this default.
    int m_dialogType = DEF_MODEL_ORVENX;
};

// Runs once for the whole class, so the language file, the fake connection factory and the
// document hooks stay in place across all tests; the list file lives in the temporary folder.
void TestMainView::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetUpEnvironment(m_dir);
    InstallFakeLinks();
    InstallConsoleDocumentHooks();
    m_listFile = m_dir.filePath("list.xml");
}

// Clearing Calls() here means each test's comparisons see only its own connection calls.
void TestMainView::init()
{
    Calls().clear();
    // Resetting the hooks drops whatever an earlier test installed, such as the real dialog in
    // tabsKeepTheirPlacesThroughAReopen or the log-pane recorders in tabChangeRefreshesLogPane.
    ViewHooks() = CViewHooks();
    // Every tree change saves the list at once; the "saved at once" checks and the unchanged
    // modification time in newTabRefusedOrCancelled depend on this hook.
    ViewHooks().treeChanged = [] { SaveList(); };
    // The first two arguments are ignored: the same answer serves both a new tab and a renamed
    // one.
    ViewHooks().modelProperties = [this](bool, int, int &type, QString &name) {
        if (m_dialogName.isEmpty())
            return false;
        type = m_dialogType;
        name = m_dialogName;
        return true;
    };
    m_dialogName.clear();
    m_dialogType = DEF_MODEL_ORVENX;
    TheData().ClearTree();
    TheData().listPath.clear();
    // Removing the file means no test starts with a list left behind by another test.
    QFile::remove(m_listFile);
    m_view = std::make_unique<CMainView>();
    m_view->resize(900, 400);
}

// The view goes first, while the tree it was built from still exists; the tree and path are
// cleared afterwards so the next init() starts empty.
void TestMainView::cleanup()
{
    m_view.reset();
    TheData().ClearTree();
    TheData().listPath.clear();
}

// Returns the raw tab texts in display order; an "&" is not stripped here, which is why
// namesShownAsTheyStand passes them through Displayed().
QStringList TestMainView::tabLabels() const
{
    QStringList out;
    for (int i = 0; i < m_view->tabWindow()->count(); ++i)
        out << m_view->tabWindow()->tabText(i);
    return out;
}

// OpenList is expected to return 1 when the list opens; the tabs are then built from the file just
// written.
void TestMainView::openTree(const QStringList &lines)
{
    BuildTree(lines);
    QVERIFY(WriteListFile(m_listFile));
    QCOMPARE(OpenList(m_listFile), 1);
}

// The tree is given as Z then A, but the tabs come out A, Z, so tabs follow the names and not the
// input order.
void TestMainView::openedTabsInTreeOrderAndNewTabInPlace()
{
    openTree({"Z/g/z1@10.0.0.26", "A/g/a1@10.0.0.1"});
    QCOMPARE(tabLabels(), (QStringList{"A", "Z"}));

    m_dialogName = "M";
    m_view->NewModel();
    QCOMPARE(tabLabels(), (QStringList{"A", "M", "Z"}));
    QCOMPARE(m_view->tabWindow()->currentIndex(), 1);

    // The record order is A, M, Z: Z's grid now addresses position 2.
    const QList<CViewListORVENX *> grids = m_view->grids();
    QCOMPARE(grids.size(), 3);
    QCOMPARE(grids[0]->modelIndex(), 0);
    QCOMPARE(grids[1]->modelIndex(), 2);
    QCOMPARE(grids[2]->modelIndex(), 1);
    QCOMPARE(RowsAndTargets(*grids[0]), (QStringList{"A/g/a1", "A/g/"}));
    QCOMPARE(RowsAndTargets(*grids[1]), (QStringList{"Z/g/z1", "Z/g/"}));
    QVERIFY(grids[2]->RowsInOrder().empty());

    // The new tab was saved at once.
    TheData().ClearTree();
    QVERIFY(ReadListFile(m_listFile));
    QCOMPARE(TheData().GetModelCount(), 3);
    QCOMPARE(TheData().models()[1].name, QStringLiteral("M"));
}

void TestMainView::tabsKeepTheirPlacesThroughAReopen()
{
    openTree({"Main/g/m1@10.0.0.1"});
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // The operator types each name into the tab dialog and presses Enter.
    ViewHooks().modelProperties = [this](bool create, int own, int &type, QString &name) {
        QTimer::singleShot(0, this, [this] {
            auto *dlg = qobject_cast<CDlgPropModel *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            QTest::keyClicks(dlg->lineEdit(1005), m_dialogName);
            QTest::keyClick(dlg->lineEdit(1005), Qt::Key_Return);
            if (dlg->isVisible()) // refused: the test fails below rather than waiting
                dlg->reject();
        });
        return RunModelProperties(m_view.get(), create, own, type, name);
    };
    for (const QString &name : {QStringLiteral("Tab 10"), QStringLiteral("Tab 2")}) {
        m_dialogName = name;
        std::unique_ptr<QMenu> menu(m_view->CreateContextMenu(m_view.get()));
        QVERIFY(menu);
        menu->actions().first()->trigger();
    }
    // "Tab 2" comes before "Tab 10": compared as plain text, "Tab 10" would sort first because '1'
    // < '2', so the expected order shows the numbers are compared by value.
    const QStringList order{"Main", "Tab 2", "Tab 10"};
    QCOMPARE(tabLabels(), order);
    QCOMPARE(m_view->tabWindow()->tabText(m_view->tabWindow()->currentIndex()), QStringLiteral("Tab 2"));

    // Saved at once; opened again, the tabs stand where they stood and the same one is shown.
    QCOMPARE(OpenList(m_listFile), 1);
    QCOMPARE(tabLabels(), order);
    QCOMPARE(m_view->tabWindow()->tabText(m_view->tabWindow()->currentIndex()), QStringLiteral("Tab 2"));
    QCOMPARE(RowsAndTargets(*m_view->gridsInTabOrder().first()), (QStringList{"Main/g/m1", "Main/g/"}));
}

// There are three ways a new tab must not appear: the dialog is cancelled (empty name), the name
// "A" already exists, or the type is not DEF_MODEL_ORVENX.
void TestMainView::newTabRefusedOrCancelled_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("cancelled") << "" << int(DEF_MODEL_ORVENX);
    QTest::newRow("name taken") << "A" << int(DEF_MODEL_ORVENX);
    QTest::newRow("other type") << "Q" << 217;
}

void TestMainView::newTabRefusedOrCancelled()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    openTree({"A/g/a1"});
    // An unchanged modification time shows the refused attempt wrote nothing to the list file.
    const QDateTime saved = QFileInfo(m_listFile).lastModified();
    m_dialogName = name;
    m_dialogType = type;
    // 401 is the command the context menu's "New tab" action carries; see
    // contextMenuOnlyWithOpenList.
    m_view->OnCommand(401);
    QCOMPARE(tabLabels(), QStringList{"A"});
    QCOMPARE(TheData().GetModelCount(), 1);
    QCOMPARE(QFileInfo(m_listFile).lastModified(), saved);
}

void TestMainView::renameTabKeepsRowsAddressed()
{
    openTree({"A/g/a1", "A/g/a2", "C/h/c1"});
    m_view->tabWindow()->setCurrentIndex(0);
    CViewListORVENX *gridA = m_view->grids()[0];
    // The grid object survives the rename: it becomes current, takes the title "D" and follows its
    // record to index 1, while C's grid drops to 0.
    m_dialogName = "D"; // sorts after C: A's record moves from 0 to 1
    m_view->EditModel(0, gridA);

    // The tab moves to where its new name belongs, as it will stand when the list is opened again,
    // and stays shown.
    QCOMPARE(tabLabels(), (QStringList{"C", "D"}));
    QCOMPARE(m_view->tabWindow()->currentWidget(), gridA);
    QCOMPARE(gridA->windowTitle(), QStringLiteral("D"));
    QCOMPARE(gridA->modelIndex(), 1);
    QCOMPARE(m_view->grids()[1]->modelIndex(), 0);
    QCOMPARE(RowsAndTargets(*gridA), (QStringList{"D/g/a1", "D/g/a2", "D/g/"}));
    QCOMPARE(RowsAndTargets(*m_view->grids()[1]), (QStringList{"C/h/c1", "C/h/"}));
}

// Deleting the last tab destroys its site connection and nothing else is recorded, such as a
// disconnect. The saved file keeps an empty root element.
void TestMainView::deleteOnlyTabSavesEmptyRoot()
{
    openTree({"A/g/a1@10.0.0.1"});
    Calls().clear();
    m_view->DeleteModel(m_view->grids()[0], 0);
    QCOMPARE(m_view->tabWindow()->count(), 0);
    QVERIFY(m_view->grids().isEmpty());
    QCOMPARE(TheData().GetModelCount(), 0);
    QCOMPARE(Calls(), QStringList{"10.0.0.1:destroyed"});
    QFile f(m_listFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("<root"));
    QVERIFY(!text.contains("<model"));
}

// The rows cover a site in the second tab, a group placeholder (site -1, selected with an empty
// name), an unknown group, and a key with a fourth argument of 17. "-" means the second grid must
// have no selection and tab 0 stays current.
void TestMainView::showSiteAcrossTabs_data()
{
    QTest::addColumn<quint32>("key");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("selected");
    QTest::newRow("site in second tab") << quint32(MakeSiteKey(1, 0, 1)) << 1 << "b2";
    QTest::newRow("group placeholder") << quint32(MakeSiteKey(1, 0, -1)) << 1 << "";
    QTest::newRow("unknown key") << quint32(MakeSiteKey(1, 3, 0)) << 0 << "-";
    QTest::newRow("other control id") << quint32(MakeSiteKey(1, 0, 1, 17)) << 0 << "-";
}

void TestMainView::showSiteAcrossTabs()
{
    QFETCH(quint32, key);
    QFETCH(int, tab);
    QFETCH(QString, selected);
    openTree({"A/g/a1", "B/g/b1", "B/g/b2"});
    m_view->tabWindow()->setCurrentIndex(0);
    m_view->ShowSite(key);
    QCOMPARE(m_view->tabWindow()->currentIndex(), tab);
    const CGridRow *row = m_view->grids()[1]->SelectedRow();
    if (selected == "-") {
        QVERIFY(!row);
    } else {
        QVERIFY(row);
        QCOMPARE(row->key(), SiteKey(key));
        QCOMPARE(row->text(GridCol::Name), selected);
    }
}

// Without an open list there is no menu at all: a null pointer, not an empty menu. With a list
// there is exactly one action, whose data is the command 401.
void TestMainView::contextMenuOnlyWithOpenList()
{
    std::unique_ptr<QMenu> none(m_view->CreateContextMenu(m_view.get()));
    QVERIFY(!none);
    openTree({"A/g/a1"});
    std::unique_ptr<QMenu> menu(m_view->CreateContextMenu(m_view.get()));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("New tab"));
    QCOMPARE(menu->actions()[0]->data().toInt(), 401);
    m_dialogName = "N";
    menu->actions()[0]->trigger();
    QCOMPARE(tabLabels(), (QStringList{"A", "N"}));
}

// B is current when b1 is selected. The expected sequence shows that each time B is shown again,
// the pane is cleared and then refilled from the row still selected there, captioned "tab :: group
// - site".
void TestMainView::tabChangeRefreshesLogPane()
{
    openTree({"A/g/a1", "B/g/b1"});
    QStringList seen;
    ViewHooks().clearLogPane = [&] { seen << "clear"; };
    ViewHooks().showSiteInLogPane = [&](const QString &caption, const QString &, CSockORVENX *) { seen << caption; };
    m_view->tabWindow()->setCurrentIndex(1);
    m_view->ShowSite(MakeSiteKey(1, 0, 0)); // selects b1 in B, which is shown
    m_view->tabWindow()->setCurrentIndex(0);
    m_view->tabWindow()->setCurrentIndex(1);
    QCOMPARE(seen, (QStringList{"clear", "B :: g - b1", "clear", "B :: g - b1"}));
}

void TestMainView::systemOffReachesEveryGrid()
{
    // USER is set to a name the expected texts never use. Every expectation goes through
    // ConsoleAccountName() instead, so the test holds whatever account runs it.
    qputenv("USER", "tester"); // not named: the rows name the account the console runs as
    openTree({"A/g/a1@10.0.0.1", "A/g/a2@10.0.0.3", "B/g/b1@10.0.0.2"});
    QStringList log;
    ViewHooks().auditLog = [&](const QString &tab, const QString &, const QString &, const QString &,
                                 const QString &desc) { log << tab + u'|' + desc; };
    // Each order leaves a trace line, under the "/debug" switch only.
    QStringList trace;
    SetLinkTraceSink([&](const QString &line) { trace << line; });
    // The command is run twice, without and then with the link trace. Only the second pass may add
    // trace lines, so three lines in all means one per site from the debug pass alone.
    for (bool debug : {false, true}) {
        SetLinkTrace(debug);
        Calls().clear();
        QPointer<CCommandTally> tally = m_view->SystemOffAll();
        QVERIFY(tally);
        // The fake records the command as its integer. The order is A's two sites and then B's,
        // tab by tab in tree order, not by address.
        QCOMPARE(Calls().filter(":send"), (QStringList{"10.0.0.1:send 1", "10.0.0.3:send 1", "10.0.0.2:send 1"}));
        QCOMPARE(Calls().filter(":history").first(), QStringLiteral("10.0.0.1:history System off sent by %1 (schedule)").arg(ConsoleAccountName()));
        // Finishing each tally ends it before the next pass starts its own.
        tally->Finish();
    }
    SetLinkTrace(false);
    SetLinkTraceSink({});
    QCOMPARE(trace, (QStringList{QString::fromUtf8("전원제어 _id=218, _m=0, _g=0, _s=0\n"),
                                 QString::fromUtf8("전원제어 _id=218, _m=0, _g=0, _s=1\n"),
                                 QString::fromUtf8("전원제어 _id=218, _m=1, _g=0, _s=0\n")}));
    // One row when the order goes, one with its outcome: the schedule and the desktop user named.
    const QString who = ConsoleAccountName();
    QCOMPARE(log.mid(0, 2), (QStringList{QStringLiteral("|System off sent to 3 sites of every tab (schedule, by %1)").arg(who),
                                         QStringLiteral("|System off: 0 of 3 confirmed, 0 not applied, 3 not answering (schedule, by %1)").arg(who)}));
}

namespace {
// What a tab bar shows for a label: "&&" is one "&", a single "&" marks a shortcut and is not drawn.
QString Displayed(QString label)
{
    label.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    label.remove(u'&');
    return label.replace(u'\x01', u'&');
}
} // namespace

void TestMainView::namesShownAsTheyStand()
{
    openTree({"R&D/g/a1", "Sales/g/b1"});
    m_view->tabWindow()->setCurrentIndex(1);
    QCOMPARE(Displayed(m_view->tabWindow()->tabText(0)), QStringLiteral("R&D"));

    // A renamed tab and a new one keep their "&" too; ShowSite still finds the tab.
    m_dialogName = "P&L";
    m_view->EditModel(1, m_view->grids()[1]);
    m_dialogName = "Q&A";
    m_view->NewModel();
    QStringList shown;
    for (int i = 0; i < m_view->tabWindow()->count(); ++i)
        shown << Displayed(m_view->tabWindow()->tabText(i));
    QCOMPARE(shown, (QStringList{"P&L", "Q&A", "R&D"}));
    m_view->tabWindow()->setCurrentIndex(0);
    // After the rename and the new tab, the records are P&L, Q&A and R&D, so R&D's record is 2.
    // Its grid, created first, is still grids()[0].
    m_view->ShowSite(MakeSiteKey(2, 0, 0)); // "R&D" now sorts after "P&L" and "Q&A"
    QCOMPARE(m_view->tabWindow()->currentIndex(), 2);
    QCOMPARE(m_view->grids()[0]->SelectedRow()->text(GridCol::Name), QStringLiteral("a1"));
}

void TestMainView::sameNamedTabsKeepTheirOwnRecords_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("tab added before them") << "add";
    QTest::newRow("tab before them removed") << "remove";
    QTest::newRow("group added in the second") << "group";
}

void TestMainView::sameNamedTabsKeepTheirOwnRecords()
{
    // Two tabs of one name can come from a file; each grid stays on its own record.
    QFETCH(QString, edit);
    // The file is written by hand because two tabs of one name are expected to come only from a
    // file, not from the dialog.
    QFile f(m_listFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?>\n<root>"
            "<model id=\"ORVENX\" name=\"B\"><group name=\"g\"><site name=\"b\" addr=\"10.0.0.9\"/></group></model>"
            "<model id=\"ORVENX\" name=\"Same\"><group name=\"g\"><site name=\"one\" addr=\"10.0.0.1\"/></group></model>"
            "<model id=\"ORVENX\" name=\"Same\"><group name=\"g\"><site name=\"two\" addr=\"10.0.0.2\"/></group></model>"
            "</root>\n");
    f.close();
    QCOMPARE(OpenList(m_listFile), 1);
    QCOMPARE(TheData().GetModelCount(), 3);
    CViewListORVENX *first = m_view->grids()[1];
    CViewListORVENX *second = m_view->grids()[2];
    // The name comes from the grid and is checked against record 2, which pins the third grid to
    // the third record before any edit.
    const QString secondSite = second->RowsInOrder().front()->text(GridCol::Name);
    QCOMPARE(TheData().models()[2].groups[0].sites[0].name, secondSite);
    // A tab added before them moves both records up by one, and removing B moves them down by one.
    // A new group "a" lands before "g" in the second "Same", so that site's group becomes 1 while
    // the tab indices stay.
    int shift = 0;
    if (edit == "add") {
        m_dialogName = "A";
        m_view->NewModel();
        shift = 1;
    } else if (edit == "remove") {
        m_view->DeleteModel(m_view->grids()[0], 0);
        shift = -1;
    } else {
        TheData().AddGroup(2, "a");
        // Adding a group straight to the tree bypasses the view, so the grids are brought up to
        // date explicitly.
        m_view->SyncWithTree();
    }
    QCOMPARE(first->modelIndex(), 1 + shift);
    QCOMPARE(second->modelIndex(), 2 + shift);
    QCOMPARE(first->RowsInOrder().front()->key(), MakeSiteKey(1 + shift, 0, 0));
    QVERIFY(second->FindRow(MakeSiteKey(2 + shift, edit == "group" ? 1 : 0, 0)));
    QCOMPARE(second->FindRow(MakeSiteKey(2 + shift, edit == "group" ? 1 : 0, 0))->text(GridCol::Name), secondSite);

    // The error pane's double-click reaches the second tab, not the first of that label.
    m_view->tabWindow()->setCurrentIndex(0);
    m_view->ShowSite(MakeSiteKey(2 + shift, edit == "group" ? 1 : 0, 0));
    QCOMPARE(m_view->tabWindow()->currentWidget(), second);
    QCOMPARE(second->SelectedRow()->text(GridCol::Name), secondSite);
}

// The rows get sample images and texts and one row is selected. The grab is saved only when
// ORVEN_VIEWS_SHOT names a path; otherwise the test only checks that it rendered.
void TestMainView::screenshot()
{
    openTree({"Hall A/East wing/Room 101@10.0.0.11", "Hall A/East wing/Room 102@10.0.0.12",
              "Hall A/West wing/Lab 1@10.0.0.21", "Hall A/Storage", "Hall B/Main/Stage@10.0.1.1"});
    m_view->resize(1000, 320);
    CViewListORVENX *grid = m_view->grids()[0];
    const CGridRow *room = grid->FindRow(MakeSiteKey(0, 0, 0));
    grid->SetCellImage(MakeSiteKey(0, 0, 0), GridCol::Connection, 2);
    grid->SetCellImage(MakeSiteKey(0, 0, 0), GridCol::System, 5);
    grid->SetCellText(MakeSiteKey(0, 0, 0), GridCol::System, "ON");
    grid->SetCellImage(MakeSiteKey(0, 0, 0), GridCol::Motor1, 11);
    grid->SetCellImage(MakeSiteKey(0, 0, 1), GridCol::Error, 4);
    grid->SetCellText(MakeSiteKey(0, 0, 1), GridCol::Error, "Projector");
    grid->SelectRowByKey(room->key());
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const QImage shot = m_view->grab().toImage();
    QVERIFY(!shot.isNull());
    const QByteArray target = qgetenv("ORVEN_VIEWS_SHOT");
    if (!target.isEmpty())
        QVERIFY(shot.save(QString::fromLocal8Bit(target)));
}

QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
