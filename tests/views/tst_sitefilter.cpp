// Find and filter: which sites match, what the grids and tabs show, that a filter leaves the model
// and a command's scope alone, and the fleet summary's counts.

#include "ViewTestSupport.h"

#include "app/FleetSummary.h"
#include "link/StatusEvents.h"
#include "views/CommandTally.h"
#include "views/FilterBar.h"
#include "views/MainView.h"
#include "views/SiteFilter.h"
#include "views/ViewHooks.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QToolButton>
#include <QTabBar>
#include <QTabWidget>

using namespace viewtest;

// Each test gets a fresh CMainView over the same five-entry tree, built in init and destroyed in
// cleanup, so filter text, state buttons and selections never carry over from one test to the
// next; the helpers below read back what the grids show, not what the model holds.
class TestSiteFilter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void matching_data();
    void matching();
    void gridsShowMatchesWithTheirGroups();
    void relayoutKeepsTheFilterAndTheModelSound();
    void groupCommandStillReachesTheWholeGroup();
    void fleetSummaryFollowsTheSites();
    void stateFromStatusBarShowsFirstTabWithMatch_data();
    void stateFromStatusBarShowsFirstTabWithMatch();
    void stateButtonShowsFirstTabWithMatch_data();
    void stateButtonShowsFirstTabWithMatch();
    void emptyGridSaysWhy_data();
    void emptyGridSaysWhy();
    void escapeClearsTextAndStatusBarFilter();

private:
    // Grids are found by window title, which these tests expect to equal the tab name; the result
    // is null when no grid carries that title.
    CViewListORVENX *grid(const QString &tab) const
    {
        for (CViewListORVENX *g : m_view->grids())
            if (g->windowTitle() == tab)
                return g;
        return nullptr;
    }
    // Reads the label the tab widget shows for a grid, which carries the match count in the
    // IDS_FILTER_TABCOUNT form, e.g. "본관 (1)" while a filter hides sites and the bare tab name
    // otherwise.
    QString tabText(const QString &tab) const { return m_view->tabWindow()->tabText(m_view->tabWindow()->indexOf(grid(tab))); }
    // "group/site" of every shown data row of a grid, placeholders as "group/".
    QStringList shown(CViewListORVENX *g) const;
    CGridRow *row(CViewListORVENX *g, const QString &site) const;
    void setState(CViewListORVENX *g, const QString &site, int errorState, int systemImage = -1);
    // A connected site whose link answers late or loses requests.
    void setDegraded(CViewListORVENX *g, const QString &site);

    QTemporaryDir m_dir;
    std::unique_ptr<CMainView> m_view;
};

// Appends the filter and summary format strings to the Korean language file before LoadLanguage
// reads it, so tab counts, the tally scope and the summary resolve to known words with %s and %d
// filled in.
void TestSiteFilter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetUpEnvironment(m_dir);
    QFile f(m_dir.filePath("lang/Korean.ini"));
    QVERIFY(f.open(QIODevice::Append));
    // IDS_SUMMARY_FAULTS_ONE is the singular form, used when the fault count is 1: the summary
    // then reads "1 fault", while a count of 9 reads "9 faults".
    f.write("IDS_FILTER_TABCOUNT=%s (%d)\n"
            "IDS_FILTER_TALLY_SCOPE=%s (whole scope)\n"
            "IDS_SUMMARY=%s \xC2\xB7 %s \xC2\xB7 %s \xC2\xB7 %s \xC2\xB7 %s\n"
            "IDS_SUMMARY_SITES=%s sites\nIDS_SUMMARY_CONNECTED=%s connected\n"
            "IDS_SUMMARY_FAULTS=%s faults\nIDS_SUMMARY_UNREACHABLE=%s unreachable\n"
            "IDS_SUMMARY_DEGRADED=%s degraded\n"
            "IDS_SUMMARY_FAULTS_ONE=%s fault\n");
    f.close();
    LoadLanguage();
    InstallFakeLinks();
}

void TestSiteFilter::init()
{
    // Recorded link calls and every view hook are reset before the view is built, so a hook set by
    // an earlier test cannot answer a question in this one.
    Calls().clear();
    ViewHooks() = CViewHooks();
    // Entries read tab/group/site@address, and "본관/빈 그룹" makes a group with no sites, which still
    // gets a placeholder row; the two tabs 본관 and 별관 give the grids that grid() finds by title.
    BuildTree({"본관/1층 강당/무대@10.0.0.1", "본관/1층 강당/Lobby East@10.0.0.2", "본관/2층/회의실@10.0.1.7",
               "본관/빈 그룹", "별관/Annex/Hall@192.168.5.20"});
    m_view = std::make_unique<CMainView>();
    m_view->CreateAllTabs();
    m_view->resize(900, 600);
    m_view->show();
}

void TestSiteFilter::cleanup()
{
    // The view is destroyed first, while the tree its grids read from still exists; ClearTree then
    // leaves nothing for the next init.
    m_view.reset();
    TheData().ClearTree();
}

QStringList TestSiteFilter::shown(CViewListORVENX *g) const
{
    QStringList out;
    for (const CGridRow *r : g->RowsInOrder()) {
        const QModelIndex i = g->gridModel()->indexOf(r);
        bool hidden = false;
        // A row counts as hidden when it or any ancestor is hidden, because a hidden parent hides
        // its children without each child being marked; the loop walks up until the index is no
        // longer valid.
        for (QModelIndex a = i; a.isValid(); a = a.parent())
            hidden = hidden || g->isRowHidden(a.row(), a.parent());
        if (!hidden)
            out << r->text(GridCol::Group) + u'/' + r->text(GridCol::Name);
    }
    return out;
}

CGridRow *TestSiteFilter::row(CViewListORVENX *g, const QString &site) const
{
    // Rows are matched by name only and the first match wins, so the site names used with this
    // helper are unique in the tree built in init; it returns null when none matches.
    for (CGridRow *r : g->gridModel()->dataRows())
        if (r->text(GridCol::Name) == site)
            return r;
    return nullptr;
}

void TestSiteFilter::setState(CViewListORVENX *g, const QString &site, int errorState, int systemImage)
{
    CGridRow *r = row(g, site);
    QVERIFY(r);
    // The error state is set before the System cell image; the default -1 is the value fresh rows
    // hold for their status images.
    g->SetErrorState(r, errorState);
    g->SetCellImage(r, GridCol::System, systemImage);
}

void TestSiteFilter::matching_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("matches");
    using S = SiteStateFilter;
    // The site: "Lobby East" in group "1층 강당" at 10.0.0.2, notes "정문 옆\nCall Kim", faulty, system on.
    QTest::newRow("empty text") << "" << int(S::All) << true;
    QTest::newRow("blanks only") << "   " << int(S::All) << true;
    QTest::newRow("name, other case") << "lobby EAST" << int(S::All) << true;
    QTest::newRow("name part") << "bby" << int(S::All) << true;
    QTest::newRow("group, Hangul") << "강당" << int(S::All) << true;
    // The decomposed form splits each Hangul syllable into separate jamo; the site must still
    // match, so matching does not depend on the normalization form of the typed text.
    QTest::newRow("Hangul typed decomposed") << QStringLiteral("강당").normalized(QString::NormalizationForm_D)
                                             << int(S::All) << true;
    QTest::newRow("address part") << "0.0.2" << int(S::All) << true;
    QTest::newRow("free text") << "call kim" << int(S::All) << true;
    QTest::newRow("free text, Hangul") << "정문" << int(S::All) << true;
    QTest::newRow("no field") << "Annex" << int(S::All) << false;
    // Each field is matched against the whole text: "Lobby" is in the name and "강당" in the group,
    // but no single field holds "Lobby 강당", so the site does not match.
    QTest::newRow("text across fields") << "Lobby 강당" << int(S::All) << false;
    // With a state filter the text and the state must both match: "faults" with empty text matches
    // because the site is faulty, while "annex" fails on the text alone.
    QTest::newRow("faults") << "" << int(S::Faults) << true;
    QTest::newRow("faults and text") << "lobby" << int(S::Faults) << true;
    QTest::newRow("faults, text elsewhere") << "annex" << int(S::Faults) << false;
    // The site is connected with a fault, so Unreachable leaves it out; powered on and off follow
    // its systemImage of On.
    QTest::newRow("unreachable") << "" << int(S::Unreachable) << false;
    QTest::newRow("powered on") << "" << int(S::PoweredOn) << true;
    QTest::newRow("powered off") << "" << int(S::PoweredOff) << false;
}

void TestSiteFilter::matching()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    QFETCH(bool, matches);
    // SiteFilterFields carries the values the matcher reads, so matching is tested here without
    // any grid.
    SiteFilterFields site;
    site.name = "Lobby East";
    site.group = "1층 강당";
    site.addr = "10.0.0.2";
    // The notes hold a backslash followed by n between the two parts; "call kim" and "정문" must
    // still find the text on either side of it.
    site.desc = "정문 옆\\nCall Kim";
    site.errorState = kErrorStateFault;
    site.systemImage = StatusImageIndex::On;
    SiteFilter f{text, SiteStateFilter(state)};
    // The filter's own needle() is passed in beside the filter, so the prepared search text comes
    // from the same filter.
    QCOMPARE(SiteMatches(f, f.needle(), site), matches);

    // States by themselves, on other sites.
    SiteFilterFields off = site;
    off.errorState = kErrorStateConnected;
    off.systemImage = StatusImageIndex::Off;
    QVERIFY(SiteStateMatches(SiteStateFilter::PoweredOff, off));
    QVERIFY(!SiteStateMatches(SiteStateFilter::Faults, off));
    SiteFilterFields lost = site;
    lost.errorState = kErrorStateDisconnected; // its last power image is stale
    QVERIFY(SiteStateMatches(SiteStateFilter::Unreachable, lost));
    // Once disconnected the site no longer counts as powered on, although its systemImage still
    // says On.
    QVERIFY(!SiteStateMatches(SiteStateFilter::PoweredOn, lost));
    // A degraded link shows under its own button; once lost it is unreachable only.
    SiteFilterFields slow = off;
    QVERIFY(!SiteStateMatches(SiteStateFilter::Degraded, slow));
    slow.degraded = true;
    QVERIFY(SiteStateMatches(SiteStateFilter::Degraded, slow));
    lost.degraded = true;
    // The Degraded filter ignores the degraded flag on a disconnected site; the fleet summary
    // follows the same rule when it counts degraded links.
    QVERIFY(!SiteStateMatches(SiteStateFilter::Degraded, lost));
}

void TestSiteFilter::gridsShowMatchesWithTheirGroups()
{
    CViewListORVENX *main = grid("본관"), *annex = grid("별관");
    // The unfiltered rows are kept to check later that Escape brings back exactly the same list.
    const QStringList all = shown(main);
    QCOMPARE(tabText("본관"), QStringLiteral("본관"));

    m_view->filterBar()->setText("LOBBY");
    // A matching site shows together with its group's placeholder row, and each tab label gains
    // its count of matching sites: one for 본관, zero for 별관.
    QCOMPARE(shown(main), (QStringList{"1층 강당/Lobby East", "1층 강당/"}));
    QCOMPARE(shown(annex), QStringList{});
    QCOMPARE(tabText("본관"), QStringLiteral("본관 (1)"));
    QCOMPARE(tabText("별관"), QStringLiteral("별관 (0)"));

    // A group's name finds its sites, and a group without sites by its name alone.
    m_view->filterBar()->setText("그룹");
    // "그룹" occurs only in the name of the empty group, so its placeholder row shows alone and no
    // site appears.
    QCOMPARE(shown(main), QStringList{"빈 그룹/"});
    m_view->filterBar()->setText("1층");
    // Both sites of 1층 강당 match through their group name; Lobby East comes before 무대 in the grid's
    // row order.
    QCOMPARE(shown(main), (QStringList{"1층 강당/Lobby East", "1층 강당/무대", "1층 강당/"}));

    // A selected row the filter hides is deselected; Escape brings everything back.
    QVERIFY(main->SelectRowByKey(row(main, "회의실")->key()));
    m_view->filterBar()->setText("무대");
    QVERIFY(!main->SelectedRow());
    // Escape in the text field empties it; filterHidesSites then reports false and the tab label
    // drops its count.
    QTest::keyClick(m_view->filterBar()->textField(), Qt::Key_Escape);
    QCOMPARE(m_view->filterBar()->textField()->text(), QString());
    QCOMPARE(shown(main), all);
    QCOMPARE(tabText("본관"), QStringLiteral("본관"));
    QVERIFY(!main->filterHidesSites());
}

// Edits lay the grid out again (a model reset): the filter must hold, and the model stays sound.
void TestSiteFilter::relayoutKeepsTheFilterAndTheModelSound()
{
    CViewListORVENX *main = grid("본관");
    // The tester lives for the whole test and checks every signal the model sends, including the
    // reset caused by EditSite.
    QAbstractItemModelTester tester(main->gridModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    setState(main, "무대", kErrorStateFault);
    // Only 무대 has a fault, so the Faults filter leaves it and its group's placeholder.
    m_view->filterBar()->setState(SiteStateFilter::Faults);
    QCOMPARE(shown(main), (QStringList{"1층 강당/무대", "1층 강당/"}));

    // The hook answers the site properties step: it rewrites the name and address and returns
    // true, accepting the edit.
    ViewHooks().siteProperties = [](ModelRecord &, GroupRecord &, SiteRecord &site) {
        site.name = "Balcony";
        site.addr = "10.0.0.9";
        return true;
    };
    main->EditSite(main->modelIndex(), 0, -1);
    // After the relayout the renamed row exists, yet only 무대 is shown, so the Faults filter
    // survived the model reset.
    QVERIFY(row(main, "Balcony"));
    QCOMPARE(shown(main), (QStringList{"1층 강당/무대", "1층 강당/"}));

    // A status change is picked up shortly after, not at once per change.
    setState(main, "Balcony", kErrorStateFault);
    // QTRY waits because the filter takes status changes up after a short delay; once Balcony is
    // faulty three rows show, two sites and the placeholder.
    QTRY_COMPARE(shown(main).size(), 3);
    setState(main, "무대", kErrorStateConnected);
    // Clearing 무대's fault drops it from the view, leaving Balcony and the placeholder, and the tab
    // count follows to one.
    QTRY_COMPARE(shown(main), (QStringList{"1층 강당/Balcony", "1층 강당/"}));
    QCOMPARE(tabText("본관"), QStringLiteral("본관 (1)"));
}

void TestSiteFilter::groupCommandStillReachesTheWholeGroup()
{
    CViewListORVENX *main = grid("본관");
    m_view->filterBar()->setText("lobby");
    // Select the group row above the one site shown.
    CGridRow *group = row(main, "Lobby East")->parent();
    main->setCurrentIndex(main->gridModel()->indexOf(group));
    main->selectionModel()->select(main->gridModel()->indexOf(group),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Calls are cleared after filtering and selecting, so only the sends of the command itself are
    // checked.
    Calls().clear();
    // The question before it counts the site the filter hides.
    QStringList asked;
    // The hook records each question and answers yes, so the command goes ahead.
    ViewHooks().askYesNo = [&](const QString &message, const QString &) {
        asked << message;
        return true;
    };
    // 412 is passed straight through as the command number; the returned tally must not be null.
    CCommandTally *tally = main->SendPowerCommand(412);
    QVERIFY(tally);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].endsWith("\nOne of them is hidden by the filter."), qPrintable(asked[0]));
    // Both sites of 1층 강당 are addressed and each address gets a send, 무대 included though the
    // filter hides it, which is why the question mentions one hidden site.
    QCOMPARE(tally->addressed(), 2);
    QVERIFY(Calls().contains("10.0.0.1:send 0"));
    QVERIFY(Calls().contains("10.0.0.2:send 0"));
    // "(whole scope)" comes from the IDS_FILTER_TALLY_SCOPE string appended in initTestCase and
    // appears while a filter hides part of the target.
    QVERIFY2(tally->text().contains("(whole scope)"), qPrintable(tally->text()));

    // Without a filter the tally reads as before.
    m_view->filterBar()->clear();
    // The group is selected again after the filter is cleared, so the second command has the same
    // target as the first.
    main->selectionModel()->select(main->gridModel()->indexOf(group),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    CCommandTally *plain = main->SendPowerCommand(412);
    QVERIFY(plain);
    QVERIFY(!plain->text().contains("(whole scope)"));
    QVERIFY(!asked[1].contains("hidden"));
    // The hook captures the local list by reference, so it is removed before the list goes out of
    // scope.
    ViewHooks().askYesNo = {};
}

void TestSiteFilter::setDegraded(CViewListORVENX *g, const QString &site)
{
    // A degraded site is marked connected first, since the Degraded filter and the fleet summary
    // leave out degraded links that are disconnected.
    setState(g, site, kErrorStateConnected);
    g->SetRowDegraded(row(g, site), true);
}

void TestSiteFilter::fleetSummaryFollowsTheSites()
{
    CViewListORVENX *main = grid("본관"), *annex = grid("별관");
    CFleetSummary summary;
    // refresh reads the current sites; the counts stay as they were until it is called again.
    summary.refresh();
    // Four sites, none evaluated yet.
    QCOMPARE(summary.counts(), (FleetCounts{4, 0, 0, 0}));
    setState(main, "무대", kErrorStateFault);
    setState(main, "Lobby East", kErrorStateConnected);
    setState(main, "회의실", kErrorStateDisconnected);
    setDegraded(annex, "Hall");
    // A degraded link that is lost counts as unreachable only, as the Degraded filter leaves it out.
    setState(main, "회의실", kErrorStateDisconnected);
    main->SetRowDegraded(row(main, "회의실"), true);
    summary.refresh();
    // Worked through: 무대 (faulty), Lobby East and Hall are connected, giving 3; 무대 is the one
    // fault; 회의실 is the one unreachable site; Hall is the one degraded link, while 회의실 is flagged
    // degraded but lost.
    QCOMPARE(summary.counts(), (FleetCounts{4, 3, 1, 1, 1}));
    // The tooltip joins the parts in the IDS_SUMMARY format and uses the singular fault form
    // because the fault count is one.
    QCOMPARE(summary.toolTip(), QStringLiteral("4 sites \u00B7 3 connected \u00B7 1 fault \u00B7 1 unreachable \u00B7 1 degraded"));
    // Text formats raw counts with group separators, so 1204 becomes "1,204"; the second argument
    // is false here.
    QCOMPARE(CFleetSummary::Text({1204, 1190, 9, 5, 2}, false),
             QStringLiteral("1,204 sites \u00B7 1,190 connected \u00B7 9 faults \u00B7 5 unreachable \u00B7 2 degraded"));

    // Clicking "faults" asks for that filter.
    QSignalSpy asked(&summary, &CFleetSummary::stateFilterRequested);
    // linkActivated carries the link name, and "faults" and "degraded" map to the matching
    // SiteStateFilter value sent with stateFilterRequested.
    emit summary.linkActivated("faults");
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0][0].value<SiteStateFilter>(), SiteStateFilter::Faults);
    emit summary.linkActivated("degraded");
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[1][0].value<SiteStateFilter>(), SiteStateFilter::Degraded);
}

void TestSiteFilter::stateFromStatusBarShowsFirstTabWithMatch_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("startTab");
    QTest::addColumn<QString>("shownTab");
    using S = SiteStateFilter;
    // 회의실 (본관) has a fault, Hall (별관) cannot be reached.
    QTest::newRow("unreachable: the second tab") << int(S::Unreachable) << "본관" << "별관";
    QTest::newRow("faults: back to the first") << int(S::Faults) << "별관" << "본관";
    QTest::newRow("no match anywhere: stays") << int(S::PoweredOn) << "별관" << "별관";
}

void TestSiteFilter::stateFromStatusBarShowsFirstTabWithMatch()
{
    QFETCH(int, state);
    QFETCH(QString, startTab);
    QFETCH(QString, shownTab);
    // Both states are set before the start tab is chosen, so the tab switch depends only on the
    // filter.
    setState(grid("본관"), "회의실", kErrorStateFault);
    setState(grid("별관"), "Hall", kErrorStateDisconnected);
    m_view->tabWindow()->setCurrentWidget(grid(startTab));
    // ShowStateFilter sets the state and switches to the first tab, in tab order, whose grid has a
    // matching site; with no match anywhere the current tab stays.
    m_view->ShowStateFilter(SiteStateFilter(state));
    QCOMPARE(m_view->filter().state, SiteStateFilter(state));
    QCOMPARE(m_view->tabWindow()->currentWidget(), grid(shownTab));
}

void TestSiteFilter::stateButtonShowsFirstTabWithMatch_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("startTab");
    QTest::addColumn<QString>("shownTab");
    using S = SiteStateFilter;
    // 무대 (본관) has a fault; Hall (별관) is degraded.
    QTest::newRow("degraded: the second tab") << int(S::Degraded) << "본관" << "별관";
    QTest::newRow("faults: back to the first") << int(S::Faults) << "별관" << "본관";
    QTest::newRow("no match anywhere: stays") << int(S::PoweredOff) << "별관" << "별관";
    QTest::newRow("all: stays") << int(S::All) << "별관" << "별관";
}

// The operator clicks a state button of the filter bar.
void TestSiteFilter::stateButtonShowsFirstTabWithMatch()
{
    QFETCH(int, state);
    QFETCH(QString, startTab);
    QFETCH(QString, shownTab);
    setState(grid("본관"), "무대", kErrorStateFault);
    setDegraded(grid("별관"), "Hall");
    // Clicking All is a change only when another state is set, so Faults is set first for that
    // row.
    if (state == int(SiteStateFilter::All))
        m_view->filterBar()->setState(SiteStateFilter::Faults); // so that All is a change
    m_view->tabWindow()->setCurrentWidget(grid(startTab));
    // Indexed by the state value, so these names must stay in SiteStateFilter order from All to
    // Degraded; each button is found by its object name.
    static const char *const buttons[] = {"IDS_FILTER_ALL", "IDS_FILTER_FAULTS", "IDS_FILTER_UNREACHABLE",
                                          "IDS_FILTER_ON", "IDS_FILTER_OFF", "IDS_FILTER_DEGRADED"};
    auto *button = m_view->filterBar()->findChild<QToolButton *>(QLatin1String(buttons[state]));
    QVERIFY(button && button->isVisible());
    // A real mouse click takes the same path an operator's click does.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(m_view->filter().state, SiteStateFilter(state));
    QCOMPARE(m_view->tabWindow()->currentWidget(), grid(shownTab));
}

void TestSiteFilter::emptyGridSaysWhy_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("mainSays");
    QTest::addColumn<QString>("annexSays");
    using S = SiteStateFilter;
    // "text in one tab" finds Hall in 별관 only, so just 본관 says why; with Faults, 무대 shows in 본관
    // and only 별관 is empty.
    QTest::newRow("no filter") << "" << int(S::All) << "" << "";
    QTest::newRow("text nowhere") << "xyz" << int(S::All) << "No site matches 'xyz'" << "No site matches 'xyz'";
    QTest::newRow("text in one tab") << "hall" << int(S::All) << "No site matches 'hall'" << "";
    QTest::newRow("unreachable") << "" << int(S::Unreachable) << "No site is unreachable" << "";
    QTest::newRow("faults") << "" << int(S::Faults) << "" << "No site has a fault";
    QTest::newRow("powered off") << "" << int(S::PoweredOff) << "No site is powered off" << "No site is powered off";
    QTest::newRow("degraded") << "" << int(S::Degraded) << "No site has a degraded link" << "No site has a degraded link";
}

void TestSiteFilter::emptyGridSaysWhy()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    QFETCH(QString, mainSays);
    QFETCH(QString, annexSays);
    CViewListORVENX *main = grid("본관"), *annex = grid("별관");
    setState(main, "무대", kErrorStateFault);
    setState(annex, "Hall", kErrorStateDisconnected);
    m_view->tabWindow()->setCurrentWidget(main);
    // The window must be exposed before grabbing, or the plain picture would hold no drawn rows to
    // compare against.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const QImage plain = main->viewport()->grab().toImage();
    QVERIFY(!plain.isNull());
    m_view->filterBar()->setText(text);
    // Text and state are set one after the other and act together on the empty text.
    m_view->filterBar()->setState(SiteStateFilter(state));
    QCOMPARE(main->emptyText(), mainSays);
    QCOMPARE(annex->emptyText(), annexSays);
    if (!mainSays.isEmpty()) {
        // Said in the viewport, where the rows would be.
        QVERIFY(main->viewport()->grab().toImage() != plain);
        // A site that comes to match takes the text away.
        m_view->filterBar()->clear();
        QCOMPARE(main->emptyText(), QString());
    }
}

void TestSiteFilter::escapeClearsTextAndStatusBarFilter()
{
    QLineEdit *field = m_view->filterBar()->textField();
    // The clear button is the last QToolButton among the line edit's children, which is the one
    // the loop keeps.
    QToolButton *clearButton = nullptr;
    for (QToolButton *b : field->findChildren<QToolButton *>())
        clearButton = b;
    QVERIFY(clearButton);
    // The button fades in and out, so it counts as shown only while visible with an opacity above
    // zero; QTRY waits for the fade.
    auto clearButtonShown = [&] { return clearButton->isVisible() && clearButton->property("opacity").toReal() > 0; };

    QTest::keyClicks(field, "lobby");
    QTRY_VERIFY(clearButtonShown());
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(field->text(), QString());
    QVERIFY(!m_view->filter().isActive());
    QTRY_VERIFY(!clearButtonShown());

    // Set from the status bar: Escape clears it, wherever the focus is in the window.
    setState(grid("별관"), "Hall", kErrorStateDisconnected);
    // Hall is made unreachable first, so the Unreachable filter has a match and the filter stays
    // active.
    m_view->ShowStateFilter(SiteStateFilter::Unreachable);
    QVERIFY(m_view->filter().isActive());
    // Escape pressed on the tab bar, away from the filter field, still clears the status-bar
    // filter, and the empty text of 본관 goes with it.
    QTest::keyClick(m_view->tabWindow()->tabBar(), Qt::Key_Escape);
    QVERIFY(!m_view->filter().isActive());
    QCOMPARE(grid("본관")->emptyText(), QString());
}

QTEST_MAIN(TestSiteFilter)
#include "tst_sitefilter.moc"
