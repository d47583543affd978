// Site grid: rows and keys built from the tree, re-keying after edits, the selection target, the
// connection seam, column visibility, cell updates and the selection feed.

#include "views/ViewTestSupport.h"

#include "link/LinkTrace.h"
#include "views/SiteImages.h"
#include "views/ViewHooks.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QUdpSocket>

using namespace viewtest;

// Each test builds its own tree and grid with makeGrid, without a main window; init restores the
// list-show options, link mode, hooks and stored header layout, so settings changed by one test
// never reach the next.
class TestSiteGrid : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowsGroupedWithPlaceholderLast();
    void listShowHidesColumns_data();
    void listShowHidesColumns();
    void headerPieces_data();
    void headerPieces();
    void targetKeyPerRowKind_data();
    void targetKeyPerRowKind();
    void rekeyAfterEdits_data();
    void rekeyAfterEdits();
    void relayoutKeepsSelectionAndCollapsedGroups();
    void rowsStartTheirLinks();
    void realLinkReachesController();
    void addressChangeReconnects_data();
    void addressChangeReconnects();
    void linksClosedWithGrid();
    void cellUpdatesKeepTheModel();
    void selectionFeedsLogPane_data();
    void selectionFeedsLogPane();
    void doubleClickPostsCommand();
    void fullGroupStaysAddressable();
    void columnsFitHeaderTexts_data();
    void columnsFitHeaderTexts();
    void operatorWidthsKeptAcrossGrids();
    void storedWidthsOfTheFormerOrderKept();
    void storedHeaderIgnored_data();
    void storedHeaderIgnored();
    void widestRowTextSetsTheWidth_data();
    void widestRowTextSetsTheWidth();
    void cutCellShownWholeInTooltip();

private:
    // Each grid gets a QAbstractItemModelTester parented to it, so every model change made during
    // a test is checked and the tester is deleted with the grid.
    std::unique_ptr<CViewListORVENX> makeGrid(int tab = 0);
    // Applies an edit to the tree and lets the grid follow it, as the tab view does.
    void follow(CViewListORVENX &grid, const ListEdit &edit);
    // Rows are matched by group and site name together; the result is null when none matches.
    const CGridRow *rowNamed(const CViewListORVENX &grid, const QString &group, const QString &site);

    QTemporaryDir m_dir;
    AppSettings::ListShow m_listShow;
};

void TestSiteGrid::follow(CViewListORVENX &grid, const ListEdit &edit)
{
    // The edit is applied to the shared tree first; the grid follows each reported change with
    // FollowRename before SyncRows rebuilds its rows, so a renamed row keeps its identity through
    // the rebuild.
    const ListEditResult r = ApplyListEdit(TheData(), edit);
    // An edit the tree refuses fails here with its reason in the message.
    QVERIFY2(r.ok(), qPrintable(r.reason));
    for (const ListChange &c : r.changes)
        grid.FollowRename(c);
    grid.SyncRows(0);
}

void TestSiteGrid::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetUpEnvironment(m_dir);
    InstallFakeLinks();
    // The list-show options as the environment set them are saved once, so init can restore them
    // before each test.
    m_listShow = Settings().listShow;
}

void TestSiteGrid::init()
{
    Settings().listShow = m_listShow;
    // linksClosedWithGrid changes the link mode; init sets it back to the fake default.
    LinkMode() = FakeLinkMode();
    Calls().clear();
    ViewHooks() = CViewHooks();
    TheData().ClearTree();
    TheData().listPath.clear();
    // A header layout stored by an earlier test would set the widths of the next grid, so the key
    // is removed before each test as well.
    QSettings().remove(QLatin1String(CViewListORVENX::kHeaderStateKey));
}

void TestSiteGrid::cleanup()
{
    TheData().ClearTree();
    // A layout the operator made in one test is none of the next one's business.
    QSettings().remove(QLatin1String(CViewListORVENX::kHeaderStateKey));
}

std::unique_ptr<CViewListORVENX> TestSiteGrid::makeGrid(int tab)
{
    auto grid = std::make_unique<CViewListORVENX>();
    new QAbstractItemModelTester(grid->gridModel(), QAbstractItemModelTester::FailureReportingMode::QtTest, grid.get());
    grid->resize(900, 400);
    // FillRows takes the tab position; targetKeyPerRowKind passes 1 to fill the second tab.
    grid->FillRows(tab);
    return grid;
}

const CGridRow *TestSiteGrid::rowNamed(const CViewListORVENX &grid, const QString &group, const QString &site)
{
    for (const CGridRow *r : grid.RowsInOrder())
        if (r->text(GridCol::Group) == group && r->text(GridCol::Name) == site)
            return r;
    return nullptr;
}

void TestSiteGrid::rowsGroupedWithPlaceholderLast()
{
    // Sites listed out of order, and a group without sites.
    BuildTree({"T/G2/b@10.0.0.4", "T/G2/a@10.0.0.3", "T/G1/y@10.0.0.2", "T/G1/x@10.0.0.1", "T/G3"});
    auto grid = makeGrid();

    // Sites sort by name within their group and groups by name, whatever order the tree was given,
    // and each group ends with its placeholder row "group/", the empty G3 included.
    QCOMPARE(RowsAndTargets(*grid),
             (QStringList{"T/G1/x", "T/G1/y", "T/G1/", "T/G2/a", "T/G2/b", "T/G2/", "T/G3/"}));

    // The single tab grouping row "T" holds one group grouping row per group: G1, G2 and G3.
    const auto top = grid->gridModel()->topRows();
    QCOMPARE(top.size(), size_t(1));
    QCOMPARE(top[0]->kind(), CGridRow::Kind::TabGrouping);
    QCOMPARE(top[0]->label(), QStringLiteral("T"));
    QCOMPARE(top[0]->children().size(), size_t(3));
    for (const CGridRow *group : top[0]->children()) {
        QCOMPARE(group->kind(), CGridRow::Kind::GroupGrouping);
        // Expanded, so an empty group's placeholder shows.
        QVERIFY(grid->isExpanded(grid->gridModel()->indexOf(group)));
        const CGridRow *last = group->children().back();
        // A placeholder's key has site part -1, and it has no name, address or connection.
        QCOMPARE(DecodeSiteKey(last->key())._s, -1);
        QVERIFY(last->text(GridCol::Name).isEmpty());
        QVERIFY(last->text(GridCol::Addr).isEmpty());
        QVERIFY(!last->connection());
    }

    const CGridRow *x = rowNamed(*grid, "G1", "x");
    // x sorts first, so its key is tab 0, group 0, site 0, though it was added to G1 after y.
    QCOMPARE(x->key(), MakeSiteKey(0, 0, 0));
    // A fresh row holds error state -2, a grey connection square and no status images, and its
    // notes come from the tree as "desc of x".
    QCOMPARE(x->value(GridCol::ErrorState).toInt(), -2);
    QCOMPARE(x->image(GridCol::Connection), int(SiteImage::GreySquare));
    for (int c = GridCol::System; c <= GridCol::Error; ++c)
        QCOMPARE(x->image(c), -1);
    QVERIFY(x->text(GridCol::Infor).isEmpty());
    QCOMPARE(x->text(GridCol::Addr), QStringLiteral("10.0.0.1"));
    QCOMPARE(x->text(GridCol::Desc), QStringLiteral("desc of x"));
    QVERIFY(x->connection());
}

void TestSiteGrid::listShowHidesColumns_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("SYSTEM") << int(GridCol::System);
    QTest::newRow("PC") << int(GridCol::Pc);
    QTest::newRow("PROJ") << int(GridCol::Proj);
    QTest::newRow("MOTOR1") << int(GridCol::Motor1);
    QTest::newRow("MOTOR2") << int(GridCol::Motor2);
    QTest::newRow("ERROR") << int(GridCol::Error);
    QTest::newRow("INFOR") << int(GridCol::Infor);
}

void TestSiteGrid::listShowHidesColumns()
{
    QFETCH(int, column);
    AppSettings::ListShow &s = Settings().listShow;
    s = {1, 1, 1, 1, 1, 1, 1};
    int *fields[] = {&s.system, &s.pc, &s.proj, &s.motor1, &s.motor2, &s.error, &s.infor};
    *fields[column - GridCol::System] = 0;

    CViewListORVENX grid;
    for (int c = 0; c < GridCol::Count; ++c) {
        // Columns up to ErrorState and from Link on stay hidden whatever the options say; of the
        // rest only the switched-off column is hidden.
        const bool alwaysHidden = c <= GridCol::ErrorState || c >= GridCol::Link;
        QCOMPARE(grid.isColumnHidden(c), alwaysHidden || c == column);
    }
    // The header is shown, but its sections can neither be moved nor clicked.
    QVERIFY(!grid.header()->sectionsMovable());
    QVERIFY(!grid.header()->sectionsClickable());
    QVERIFY(!grid.isHeaderHidden());
}

void TestSiteGrid::headerPieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("first");
    QTest::newRow("three pieces") << "a|b|c" << QStringList{"a", "b", "c", ""};
    QTest::newRow("blanks trimmed") << "  a | b b |\tc  " << QStringList{"a", "b b", "c", ""};
    QTest::newRow("empty text") << "" << QStringList{"", "", "", ""};
    QTest::newRow("empty pieces kept") << "|x" << QStringList{"", "x", "", ""};
}

void TestSiteGrid::headerPieces()
{
    QFETCH(QString, text);
    QFETCH(QStringList, first);
    // HeaderNames splits the text on '|', trims each piece and pads to GridCol::Count names: "|x"
    // gives "", "x" and then empty names.
    const QStringList names = CViewListORVENX::HeaderNames(text);
    QCOMPARE(names.size(), int(GridCol::Count));
    // Only the first four names are compared, and the rest must be empty because these texts have
    // at most three pieces.
    QCOMPARE(names.mid(0, 4), first);
    for (int i = 4; i < GridCol::Count; ++i)
        QVERIFY(names[i].isEmpty());
}

void TestSiteGrid::targetKeyPerRowKind_data()
{
    QTest::addColumn<QString>("select"); // "", "tab", "group:NAME", "site:GROUP/SITE", "placeholder:GROUP"
    QTest::addColumn<quint32>("expected");
    // Tab position 1 (tab "B"), groups G (0) and H (1, empty).
    QTest::newRow("nothing selected") << "" << quint32(MakeSiteKey(1, -1, -1));
    QTest::newRow("tab grouping row") << "tab" << quint32(MakeSiteKey(1, -1, -1));
    QTest::newRow("group grouping row") << "group:G" << quint32(MakeSiteKey(1, 0, -1));
    // The empty group H is group 1 because groups keep their sorted order, G before H.
    QTest::newRow("empty group's grouping row") << "group:H" << quint32(MakeSiteKey(1, 1, -1));
    QTest::newRow("site row") << "site:G/s2" << quint32(MakeSiteKey(1, 0, 1));
    // A placeholder row targets its group, the same key as the group's grouping row.
    QTest::newRow("placeholder row") << "placeholder:G" << quint32(MakeSiteKey(1, 0, -1));
}

void TestSiteGrid::targetKeyPerRowKind()
{
    QFETCH(QString, select);
    QFETCH(quint32, expected);
    // Tab B is position 1 because A comes first; the entries carry no address.
    BuildTree({"A/X/q", "B/G/s1", "B/G/s2", "B/H"});
    auto grid = makeGrid(1);
    CSiteGridModel *m = grid->gridModel();
    const CGridRow *tab = m->topRows().front();
    const CGridRow *pick = nullptr;
    if (select == "tab")
        pick = tab;
    for (const CGridRow *g : tab->children()) {
        if (select == "group:" + g->label())
            pick = g;
        if (select == "placeholder:" + g->label())
            pick = g->children().back();
    }
    if (select.startsWith("site:"))
        pick = rowNamed(*grid, select.mid(5).section('/', 0, 0), select.section('/', 1));
    // With nothing selected the current index is left unset.
    if (!select.isEmpty()) {
        QVERIFY(pick);
        grid->setCurrentIndex(m->indexOf(pick));
    }
    QCOMPARE(grid->GetTargetKey(), SiteKey(expected));
}

void TestSiteGrid::rekeyAfterEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QStringList>("rows");
    // Renaming A to Z sends its sites after C, and rows and keys are rebuilt in the new order.
    QTest::newRow("group renamed to sort last")
        << "renameGroup A Z" << QStringList{"T/B/b1", "T/B/", "T/C/", "T/Z/a1", "T/Z/a2", "T/Z/"};
    QTest::newRow("site renamed to sort last")
        << "updateSite A a1 zz" << QStringList{"T/A/a2", "T/A/zz", "T/A/", "T/B/b1", "T/B/", "T/C/"};
    QTest::newRow("first of three groups removed")
        << "removeGroup A" << QStringList{"T/B/b1", "T/B/", "T/C/"};
    // Removing a1 leaves a2 as the first site of A.
    QTest::newRow("first site removed") << "removeSite A a1" << QStringList{"T/A/a2", "T/A/", "T/B/b1", "T/B/", "T/C/"};
}

void TestSiteGrid::rekeyAfterEdits()
{
    QFETCH(QString, edit);
    QFETCH(QStringList, rows);
    BuildTree({"T/A/a1", "T/A/a2", "T/B/b1", "T/C"});
    TheData().listPath.clear(); // nothing to save to
    auto grid = makeGrid();
    // The edit string reads verb, group, site and new name, separated by spaces: "updateSite A a1
    // zz" renames a1 in A to zz.
    const QStringList e = edit.split(' ');
    if (e[0] == "renameGroup")
        follow(*grid, ListEdit::renameGroup("T", e[1], e[2]));
    else if (e[0] == "updateSite") {
        ListEdit set = ListEdit::setSite("T", e[1], e[2]);
        set.name = e[3];
        follow(*grid, set);
    } else if (e[0] == "removeGroup")
        follow(*grid, ListEdit::removeGroup("T", e[1]));
    else if (e[0] == "removeSite")
        follow(*grid, ListEdit::removeSite("T", e[1], e[2]));
    QCOMPARE(RowsAndTargets(*grid), rows);
}

void TestSiteGrid::relayoutKeepsSelectionAndCollapsedGroups()
{
    BuildTree({"T/A/a1", "T/B/b1", "T/B/b2"});
    auto grid = makeGrid();
    CSiteGridModel *m = grid->gridModel();
    // b2 is selected and group A collapsed before the edit, to check that both survive the
    // rebuild.
    grid->setCurrentIndex(m->indexOf(rowNamed(*grid, "B", "b2")));
    grid->collapse(m->indexOf(m->topRows().front()->children().front())); // group A
    QStringList seen;
    // The hooks record log-pane traffic; an edit that keeps the selected row must neither clear
    // nor refill the pane.
    ViewHooks().clearLogPane = [&] { seen << "clear"; };
    ViewHooks().showSiteInLogPane = [&](const QString &caption, const QString &, CSockORVENX *) { seen << caption; };

    // b2 becomes "a0" and moves to the front of its group: the same row stays selected.
    ListEdit rename = ListEdit::setSite("T", "B", "b2");
    rename.name = "a0";
    follow(*grid, rename);
    QCOMPARE(grid->SelectedRow(), rowNamed(*grid, "B", "a0"));
    // After the rename, "a0" is site 0 of group B, so the target key changes while the selected
    // row stays the same.
    QCOMPARE(grid->GetTargetKey(), MakeSiteKey(0, 1, 0));
    // Group A stays collapsed and group B expanded through the relayout.
    QVERIFY(!grid->isExpanded(m->indexOf(m->topRows().front()->children().front())));
    QVERIFY(grid->isExpanded(m->indexOf(m->topRows().front()->children().back())));
    QVERIFY(seen.isEmpty());

    // Removing the selected site leaves nothing selected and empties the log pane.
    follow(*grid, ListEdit::removeSite("T", "B", "a0"));
    QVERIFY(!grid->SelectedRow());
    // Removing the selected site clears the selection and clears the log pane exactly once.
    QCOMPARE(seen, QStringList{"clear"});
    QCOMPARE(RowsAndTargets(*grid), (QStringList{"T/A/a1", "T/A/", "T/B/b1", "T/B/"}));
}

void TestSiteGrid::rowsStartTheirLinks()
{
    BuildTree({"T/G/s@10.1.1.1", "T/G/t@10.1.1.2", "T/H"});
    auto grid = makeGrid();
    // Site rows open their links in row order; placeholder rows have none.
    QCOMPARE(Calls(), (QStringList{"10.1.1.1:open", "10.1.1.2:open"}));

    // With an empty factory the rows have no connection.
    SetSiteConnectionFactory({});
    auto bare = makeGrid();
    QVERIFY(!rowNamed(*bare, "G", "s")->connection());
    // The fake factory is installed again so later tests get fake links.
    InstallFakeLinks();
}

void TestSiteGrid::realLinkReachesController()
{
    // The default factory gives every row a real connection window, which asks a controller on
    // loopback for a link at once and moves when the address changes.
    QUdpSocket first, second;
    // Port 0 lets the system choose a free loopback port, so each socket gets a port of its own.
    QVERIFY(first.bind(QHostAddress::LocalHost, 0));
    QVERIFY(second.bind(QHostAddress::LocalHost, 0));
    const QString a1 = QStringLiteral("127.0.0.1:%1").arg(first.localPort());
    const QString a2 = QStringLiteral("127.0.0.1:%1").arg(second.localPort());
    BuildTree({"T/G/s@" + a1});
    // The default factory serves only this grid; fake links return right after makeGrid, and the
    // row keeps the real window it was given.
    SetSiteConnectionFactory(ORVENXConnectionFactory());
    auto grid = makeGrid();
    InstallFakeLinks();
    CGridRow *row = grid->FindRow(MakeSiteKey(0, 0, 0));
    QVERIFY(row->connection());
    QVERIFY(row->connection()->HasProtocol());
    QVERIFY(row->connection()->Protocol());
    QCOMPARE(row->connection()->Address(), a1);
    // A datagram on the first socket shows the connection contacted the controller at once; the
    // wait allows up to three seconds.
    QTRY_VERIFY_WITH_TIMEOUT(first.hasPendingDatagrams(), 3000);

    ListEdit move = ListEdit::setSite("T", "G", "s");
    move.addr = a2;
    // Changing only the address moves the same connection to the second socket's port.
    follow(*grid, move);
    QCOMPARE(row->connection()->Address(), a2);
    QTRY_VERIFY_WITH_TIMEOUT(second.hasPendingDatagrams(), 3000);
    grid.reset(); // tears the window and its workers down
}

void TestSiteGrid::addressChangeReconnects_data()
{
    QTest::addColumn<QString>("newAddr");
    QTest::addColumn<QStringList>("calls");
    // With the same address and only the notes changed, no link call is made.
    QTest::newRow("free text only") << "10.0.0.1" << QStringList{};
    QTest::newRow("address") << "10.0.0.9" << QStringList{"10.0.0.1:change to 10.0.0.9"};
}

void TestSiteGrid::addressChangeReconnects()
{
    QFETCH(QString, newAddr);
    QFETCH(QStringList, calls);
    BuildTree({"T/G/s@10.0.0.1", "T/G/t@10.0.0.2"});
    auto grid = makeGrid();
    CGridRow *row = const_cast<CGridRow *>(rowNamed(*grid, "G", "s"));
    ISiteConnection *link = row->connection();
    // The row is marked connected, with a green square and error state -1, before the edit, so any
    // reset by the edit shows.
    grid->SetCellImage(row, GridCol::Connection, SiteImage::GreenSquare);
    grid->SetErrorState(row, -1);
    Calls().clear();

    ListEdit set = ListEdit::setSite("T", "G", "s");
    set.addr = newAddr;
    set.desc = "new text";
    follow(*grid, set);

    QCOMPARE(Calls(), calls);
    QCOMPARE(row->connection(), link); // the same window, never recreated
    QCOMPARE(row->text(GridCol::Desc), QStringLiteral("new text"));
    QCOMPARE(row->text(GridCol::Addr), newAddr);
    // When the address moves, the row goes back to grey with error state 0; when only the notes
    // change it keeps green and -1.
    const bool moved = newAddr != "10.0.0.1";
    QCOMPARE(row->image(GridCol::Connection), moved ? int(SiteImage::GreySquare) : int(SiteImage::GreenSquare));
    QCOMPARE(row->value(GridCol::ErrorState).toInt(), moved ? 0 : -1);
}

void TestSiteGrid::linksClosedWithGrid()
{
    BuildTree({"T/G/s@10.0.0.1", "T/G/t@10.0.0.2"});
    // With hasProtocol set, closing the grid disconnects each link and then destroys it, row by
    // row in order.
    LinkMode().hasProtocol = true;
    auto grid = makeGrid();
    Calls().clear();
    grid.reset();
    QCOMPARE(Calls(), (QStringList{"10.0.0.1:disconnect", "10.0.0.1:destroyed", "10.0.0.2:disconnect",
                                   "10.0.0.2:destroyed"}));
}

void TestSiteGrid::cellUpdatesKeepTheModel()
{
    BuildTree({"T/G/s@10.0.0.1"});
    auto grid = makeGrid();
    const SiteKey key = MakeSiteKey(0, 0, 0);
    // Cell updates must change single cells through dataChanged, never reset the model, so the
    // selection made before them is kept.
    QSignalSpy reset(grid->gridModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(grid->gridModel(), &QAbstractItemModel::dataChanged);
    grid->setCurrentIndex(grid->gridModel()->indexOf(rowNamed(*grid, "G", "s")));

    // Three updates are accepted: an image on Pc and texts on System and ErrorState.
    QVERIFY(grid->SetCellImage(key, GridCol::Pc, SiteImage::GreenCircle));
    QVERIFY(grid->SetCellText(key, GridCol::System, QStringLiteral("ON")));
    QVERIFY(grid->SetCellText(key, GridCol::ErrorState, QStringLiteral("1")));
    // Name and Addr refuse cell updates, and a key with site 9 has no row and is refused too; none
    // of these sends dataChanged.
    QVERIFY(!grid->SetCellText(key, GridCol::Name, QStringLiteral("renamed")));
    QVERIFY(!grid->SetCellImage(key, GridCol::Addr, 1));
    QVERIFY(!grid->SetCellImage(MakeSiteKey(0, 0, 9), GridCol::Pc, 1));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 3);
    QVERIFY(!grid->selectionModel()->selectedRows().isEmpty()); // the selection survives

    const QModelIndex pc = grid->gridModel()->indexOf(grid->FindRow(key), GridCol::Pc);
    // The image index is held under ImageRole and drawn as a 16 by 16 pixmap for the decoration
    // role.
    QCOMPARE(pc.data(CSiteGridModel::ImageRole).toInt(), int(SiteImage::GreenCircle));
    QCOMPARE(pc.data(Qt::DecorationRole).value<QPixmap>().size(), QSize(16, 16));
    QCOMPARE(grid->FindRow(key)->text(GridCol::System), QStringLiteral("ON"));
    QCOMPARE(grid->FindRow(key)->text(GridCol::Name), QStringLiteral("s"));
}

void TestSiteGrid::selectionFeedsLogPane_data()
{
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("expected");
    // A site row feeds the log pane the caption "tab :: group - site" and its notes; placeholder
    // and group rows clear the pane.
    QTest::newRow("site row") << "site" << "show:T :: G - s|desc of s";
    QTest::newRow("placeholder row") << "placeholder" << "clear";
    QTest::newRow("group grouping row") << "group" << "clear";
}

void TestSiteGrid::selectionFeedsLogPane()
{
    QFETCH(QString, pick);
    QFETCH(QString, expected);
    BuildTree({"T/G/s@10.0.0.1"});
    auto grid = makeGrid();
    QStringList seen;
    ViewHooks().clearLogPane = [&] { seen << "clear"; };
    ViewHooks().showSiteInLogPane = [&](const QString &caption, const QString &desc, CSockORVENX *) {
        seen << "show:" + caption + "|" + desc;
    };
    const CGridRow *group = grid->gridModel()->topRows().front()->children().front();
    // The group's first child is site s and its last is the placeholder.
    const CGridRow *row = pick == "site" ? group->children().front() : pick == "placeholder" ? group->children().back() : group;
    grid->setCurrentIndex(grid->gridModel()->indexOf(row));
    // Exactly one hook call is expected for the one change of current row.
    QCOMPARE(seen, QStringList{expected});
}

void TestSiteGrid::doubleClickPostsCommand()
{
    BuildTree({"T/G/s@10.0.0.1"});
    auto grid = makeGrid();
    grid->show();
    // The grid must be exposed for visualRect to give a point the mouse can reach.
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    QSignalSpy spy(grid.get(), &CViewListORVENX::commandPosted);
    const QModelIndex i = grid->gridModel()->indexOf(rowNamed(*grid, "G", "s"), GridCol::Name);
    const QPoint at = grid->visualRect(i).center();
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    // The signal may arrive after the click returns, so spy.wait allows up to two seconds; 411 is
    // the number the test expects it to carry.
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.at(0).at(0).toInt(), 411);
}

void TestSiteGrid::fullGroupStaysAddressable()
{
    // A group holds at most 255 sites, the last one at position 254.
    TheData().ClearTree();
    TheData().AddModel("T");
    TheData().AddGroup(0, "G");
    // One site more than a group holds is added; count then reports how many the tree kept, at
    // most 255.
    for (int i = 0; i < 256; ++i)
        TheData().AddSite(0, 0, QString::asprintf("s%03d", i), "127.0.0.1", "", "");
    const int count = TheData().GetSiteCount(0, 0);
    QVERIFY(count <= 255);
    auto grid = makeGrid();
    const auto rows = grid->RowsInOrder();
    // One row for each kept site, plus the placeholder.
    QCOMPARE(int(rows.size()), count + 1);
    QSet<SiteKey> keys;
    for (const CGridRow *r : rows)
        keys.insert(r->key());
    // Every key is distinct and valid, so the placeholder's key does not clash with the last
    // site's, which sits at position count - 1.
    QCOMPARE(keys.size(), count + 1);
    QVERIFY(!keys.contains(kInvalidSiteKey));
    QCOMPARE(DecodeSiteKey(rows[count - 1]->key())._s, count - 1);
}

void TestSiteGrid::columnsFitHeaderTexts_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("width");
    // The texts of the shipped language files.
    const QString english = QStringLiteral("Key|Tab|Group|Fault State|Connection|Site|Address|System Power|Computer Power|"
                                           "Projector Power|Screen|Elevation|Faults|System Information|Link|Notes");
    const QString korean = QStringLiteral("키|탭|그룹|오류 상태|접속|사이트 이름|접속 주소|시스템 전원|컴퓨터 전원|프로젝터 전원|"
                                          "스크린|엘리베이션|오류 정보|시스템 정보|링크|사용자 입력 정보");
    // Both languages are tried at a width with room to spare and at a narrow one.
    QTest::newRow("English, window width") << english << 820;
    QTest::newRow("Korean, window width") << korean << 820;
    QTest::newRow("English, narrow") << english << 420;
    QTest::newRow("Korean, narrow") << korean << 420;
}

void TestSiteGrid::columnsFitHeaderTexts()
{
    QFETCH(QString, header);
    QFETCH(int, width);
    // A Fit.ini language holding only this header text is written and selected, so the header
    // shows exactly the texts under test.
    QFile f(AppPaths::LanguageFolder() + QStringLiteral("/Fit.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(("[STRING]\nIDS_VIEWLIST_ORVENX_HEADER=" + header + "\n").toUtf8());
    f.close();
    Settings().def.language = QStringLiteral("Fit");
    LoadLanguage();
    Settings().listShow = {1, 1, 1, 1, 1, 1, 1}; // every optional column
    BuildTree({"Hall/Stage/Main Stage Left@10.0.0.1", "Hall/Stage/B@10.0.0.2"});
    auto grid = makeGrid();
    grid->resize(width, 300);
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));

    const QStringList names = CViewListORVENX::HeaderNames(header);
    const QFontMetrics fm = grid->header()->fontMetrics();
    // PM_HeaderMargin is counted twice, for the padding on both sides of a header label.
    const int margins = 2 * grid->header()->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, grid->header());
    int total = 0;
    for (int c = 0; c < GridCol::Count; ++c) {
        // A zero in kColumnWidths marks a column the grid keeps hidden.
        if (CViewListORVENX::kColumnWidths[c] == 0) {
            QVERIFY2(grid->isColumnHidden(c), qPrintable(names[c]));
            continue;
        }
        if (grid->isColumnHidden(c))
            continue;
        // Each shown column must be at least as wide as its header text plus the margins.
        QVERIFY2(grid->columnWidth(c) >= fm.horizontalAdvance(names[c]) + margins,
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(names[c]).arg(grid->columnWidth(c)).arg(fm.horizontalAdvance(names[c]) + margins)));
        total += grid->columnWidth(c);
    }
    // With room to spare the columns fill the grid; without, it scrolls.
    if (total <= grid->viewport()->width() + 1)
        QCOMPARE(total, grid->viewport()->width());
    else
        QTRY_VERIFY(grid->horizontalScrollBar()->isVisible());
    // The address column must fit the widest dotted IPv4 address.
    QVERIFY(grid->columnWidth(GridCol::Addr) >= grid->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")));

    // The language is set back to Korean for the tests that follow.
    Settings().def.language = QStringLiteral("Korean");
    LoadLanguage();
}

void TestSiteGrid::operatorWidthsKeptAcrossGrids()
{
    Settings().listShow = {1, 1, 1, 1, 1, 1, 1};
    BuildTree({"Hall/Stage/A@10.0.0.1"});
    auto grid = makeGrid();
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    // A fresh grid starts with computed widths; resizeSection on the header counts as the
    // operator's change.
    QVERIFY(!grid->operatorWidths());
    grid->header()->resizeSection(GridCol::Name, 333); // as a drag on the header does
    QVERIFY(grid->operatorWidths());
    grid->resize(1200, 400);
    // The layout reaches QSettings after a delay, so QTRY waits for the key; the manual width
    // survives the window resize.
    QTRY_VERIFY(QSettings().contains(QLatin1String(CViewListORVENX::kHeaderStateKey)));
    QCOMPARE(grid->columnWidth(GridCol::Name), 333);

    // The next grid, also after a restart, takes the operator's widths; the options still decide
    // which columns show.
    Settings().listShow.pc = 0;
    auto next = makeGrid();
    QVERIFY(next->operatorWidths());
    QCOMPARE(next->columnWidth(GridCol::Name), 333);
    QVERIFY(next->isColumnHidden(GridCol::Pc));
    for (int c = 0; c < GridCol::Count; ++c)
        if (CViewListORVENX::kColumnWidths[c] == 0)
            QVERIFY(next->isColumnHidden(c));
}

// A layout stored while the columns stood in the order they were created keeps its widths, and
// the columns take today's order: the site, then what an operator acts on.
void TestSiteGrid::storedWidthsOfTheFormerOrderKept()
{
    Settings().listShow = {1, 1, 1, 1, 1, 1, 1, 1};
    QByteArray stored;
    {
        CViewListORVENX former;
        QHeaderView *h = former.header();
        // Moving each section to its logical position puts the columns in creation order, as a
        // former layout stored them.
        for (int c = 0; c < GridCol::Count; ++c)
            h->moveSection(h->visualIndex(c), c);
        h->resizeSection(GridCol::Name, 333);
        h->resizeSection(GridCol::Error, 222);
        QDataStream s(&stored, QIODevice::WriteOnly);
        // The stored form is a version number followed by the header state, read back from
        // kHeaderStateKey.
        s << qint32(CViewListORVENX::kHeaderStateVersion) << h->saveState();
    }
    QSettings().setValue(QLatin1String(CViewListORVENX::kHeaderStateKey), stored);
    BuildTree({"Hall/Stage/A@10.0.0.1"});
    auto grid = makeGrid();
    QVERIFY(grid->operatorWidths());
    QCOMPARE(grid->columnWidth(GridCol::Name), 333);
    QCOMPARE(grid->columnWidth(GridCol::Error), 222);
    QList<int> order;
    // Visible columns are collected in visual order: the stored creation order gives way to
    // today's order, while the Name and Error widths are kept.
    for (int v = 0; v < GridCol::Count; ++v)
        if (const int c = grid->header()->logicalIndex(v); !grid->isColumnHidden(c))
            order << c;
    QCOMPARE(order, (QList<int>{GridCol::Connection, GridCol::Name, GridCol::Error, GridCol::Health, GridCol::Infor,
                                GridCol::Addr, GridCol::System, GridCol::Pc, GridCol::Proj, GridCol::Motor1,
                                GridCol::Motor2}));
}

void TestSiteGrid::storedHeaderIgnored_data()
{
    QTest::addColumn<QByteArray>("stored");
    QByteArray otherVersion;
    {
        CViewListORVENX grid;
        QDataStream s(&otherVersion, QIODevice::WriteOnly);
        // A version one higher than the grid's own must be refused.
        s << qint32(CViewListORVENX::kHeaderStateVersion + 1) << grid.header()->saveState();
    }
    QByteArray broken;
    {
        QDataStream s(&broken, QIODevice::WriteOnly);
        // The version is right, but the state bytes are not a header state.
        s << qint32(CViewListORVENX::kHeaderStateVersion) << QByteArray("not a header");
    }
    QTest::newRow("another version") << otherVersion;
    QTest::newRow("broken state") << broken;
    // These bytes form neither a version nor a state.
    QTest::newRow("garbage") << QByteArray("\x07\x01zz");
}

void TestSiteGrid::storedHeaderIgnored()
{
    QFETCH(QByteArray, stored);
    QSettings().setValue(QLatin1String(CViewListORVENX::kHeaderStateKey), stored);
    BuildTree({"Hall/Stage/A@10.0.0.1"});
    auto grid = makeGrid();
    // A refused layout leaves operatorWidths false, and each shown column is at least NeededWidth
    // wide.
    QVERIFY(!grid->operatorWidths());
    for (int c = 0; c < GridCol::Count; ++c) {
        if (CViewListORVENX::kColumnWidths[c] == 0)
            QVERIFY(grid->isColumnHidden(c));
        else if (!grid->isColumnHidden(c))
            QVERIFY(grid->columnWidth(c) >= grid->NeededWidth(c));
    }
}

void TestSiteGrid::widestRowTextSetsTheWidth_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("widest");
    QTest::addColumn<int>("column");
    // Names this long pass the width cap, so past, past with "y" added and a name of 120 'w' all
    // need the same width.
    const QString past = QStringLiteral("Room ") + QString(80, u'x');
    // The widest text sorts between the others, so that it is neither the first row nor the last.
    QTest::newRow("a group named on many rows, a longer one among them")
        << QStringList{"Hall/Group B/a@10.0.0.1", "Hall/Group B/b@10.0.0.2", "Hall/Group C, longer than the others/c@10.0.0.3",
                       "Hall/Group D/d@10.0.0.4", "Hall/Group D/e@10.0.0.5"}
        << QStringList{"Hall/Group C, longer than the others/c@10.0.0.3"} << int(GridCol::Group);
    QTest::newRow("the longest name between short ones")
        << QStringList{"Hall/G/Room b@10.0.0.1", "Hall/G/Room c with the longest name@10.0.0.2", "Hall/G/Room d@10.0.0.3"}
        << QStringList{"Hall/G/Room c with the longest name@10.0.0.2"} << int(GridCol::Name);
    QTest::newRow("names past the cap are cut alike")
        << QStringList{"Hall/G/" + past + "@10.0.0.1", "Hall/G/" + past + "y@10.0.0.2", "Hall/G/short@10.0.0.3"}
        << QStringList{"Hall/G/" + QString(120, u'w') + "@10.0.0.1"} << int(GridCol::Name);
}

// The width a column needs follows its widest text, wherever it stands among repeated, short and
// overlong ones (up to the cap): compared with a grid holding only that text.
void TestSiteGrid::widestRowTextSetsTheWidth()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, widest);
    QFETCH(int, column);
    BuildTree(widest);
    // The width needed with only the widest text is measured first; the full set of rows must need
    // exactly the same.
    const int alone = makeGrid()->NeededWidth(column);
    BuildTree(rows);
    QCOMPARE(makeGrid()->NeededWidth(column), alone);
    BuildTree({"Hall/G/Room b@10.0.0.1"});
    // A tree with only a short name must need less, so the equality above is not met by a fixed
    // minimum.
    QVERIFY(makeGrid()->NeededWidth(column) < alone);
}

void TestSiteGrid::cutCellShownWholeInTooltip()
{
    const QString name = QStringLiteral("Main Stage Left Projection Booth");
    BuildTree({"Hall/Stage/" + name + "@10.0.0.1"});
    auto grid = makeGrid();
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    const QModelIndex cell = grid->gridModel()->indexOf(const_cast<CGridRow *>(rowNamed(*grid, "Stage", name)))
                                 .siblingAtColumn(GridCol::Name);
    QVERIFY(cell.isValid());
    // At 40 pixels the name is cut and CutCellText returns the whole text for the tooltip; at its
    // text width plus 40 it fits and the result is empty.
    grid->header()->resizeSection(GridCol::Name, 40);
    QCOMPARE(grid->CutCellText(cell), name);
    grid->header()->resizeSection(GridCol::Name, grid->fontMetrics().horizontalAdvance(name) + 40);
    QCOMPARE(grid->CutCellText(cell), QString());
    // The address column fits its text from the start.
    QCOMPARE(grid->CutCellText(cell.siblingAtColumn(GridCol::Addr)), QString());
}

QTEST_MAIN(TestSiteGrid)
#include "tst_sitegrid.moc"
