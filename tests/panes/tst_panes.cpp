// Error pane: adding, pruning, grid order, identity across edits, texts, double click. Log pane: the
// shown site only, and event times with the year in full.

#include "link/SockORVENX.h"
#include "link/StatusEvents.h"
#include "records/PaneError.h"
#include "records/PaneLog.h"
#include "settings/AppFont.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/SiteData.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTreeWidgetItemIterator>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {
// Tabs A and B; A has groups G0 (sites s0, s1) and G1 (site t0); B has group H0 (site u0).
void buildTree()
{
    // Clears the shared data tree and rebuilds it, so every test function starts from the same
    // tabs, groups and sites. The first arguments of AddGroup and AddSite are positions, so these
    // calls must stay in this order for the indices that at() uses to name these sites.
    CData &d = TheData();
    d.ClearTree();
    d.AddModel(QStringLiteral("A"));
    d.AddModel(QStringLiteral("B"));
    d.AddGroup(0, QStringLiteral("G0"));
    d.AddGroup(0, QStringLiteral("G1"));
    d.AddGroup(1, QStringLiteral("H0"));
    d.AddSite(0, 0, QStringLiteral("s0"), QStringLiteral("127.0.0.1"), {}, {});
    d.AddSite(0, 0, QStringLiteral("s1"), QStringLiteral("127.0.0.2"), {}, {});
    d.AddSite(0, 1, QStringLiteral("t0"), QStringLiteral("127.0.0.3"), {}, {});
    d.AddSite(1, 0, QStringLiteral("u0"), QStringLiteral("127.0.0.4"), {}, {});
}

// The tree as text: "A[G0[s1:2]]" with each site's name and image index.
QString dump(const QTreeWidget *tree)
{
    // Held in std::function so the lambda can call itself. It prints an item's NameRole text, and
    // for a leaf two levels down (a site under a group under a tab) it appends ':' and its
    // ImageRole index. For example, site s1 with image 2 under G0 under A gives "A[G0[s1:2]]".
    std::function<QString(QTreeWidgetItem *)> item = [&](QTreeWidgetItem *it) {
        QString s = it->data(0, CPaneError::NameRole).toString();
        // Only items with a grandparent are sites. Without this check, a tab or group that
        // happened to have no children would get an image index too.
        if (it->childCount() == 0 && it->parent() && it->parent()->parent())
            s += u':' + QString::number(it->data(0, CPaneError::ImageRole).toInt());
        if (it->childCount()) {
            QStringList kids;
            for (int i = 0; i < it->childCount(); ++i)
                kids << item(it->child(i));
            // Children are joined with commas inside brackets in the tree's own order, so the
            // grid-order test can compare sibling order as plain text.
            s += u'[' + kids.join(u',') + u']';
        }
        return s;
    };
    QStringList top;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        top << item(tree->topLevelItem(i));
    // Top-level tabs are separated by a single space. An empty tree gives the empty string, which
    // the test rows use to mean that nothing is listed.
    return top.join(u' ');
}

// A site of the tree as the console feeds it: its names, key and place; the identity stands for
// the site's grid row.
ErrorPaneSite at(int m, int g, int s, int state, const QString &faults = {})
{
    ErrorPaneSite site;
    // Tab, group and site go into separate bytes, with one added so that no site gets id 0. For
    // indices below 256 each position gets its own id, e.g. at(1, 0, 0, …) gives 1 + 65536 =
    // 65537.
    site.id = 1 + (quint64(m) << 16) + (quint64(g) << 8) + quint64(s);
    site.key = MakeSiteKey(m, g, s);
    // Uses the same packing without the offset, so comparing orders sorts by tab, then group, then
    // site: (0,1,0) gives 256 and sorts after (0,0,1), which gives 1.
    site.order = (quint32(m) << 16) | (quint32(g) << 8) | quint32(s);
    SiteRecord rec;
    GroupRecord group;
    ModelRecord tab;
    // Names are filled in only when all three lookups succeed. For a position outside the tree,
    // tab, group and site stay empty while id, key and order are still set.
    if (TheData().GetSite(m, g, s, rec) && TheData().GetGroup(m, g, group) && TheData().GetModel(m, tab)) {
        site.tab = tab.name;
        site.group = group.name;
        site.site = rec.name;
    }
    site.state = state;
    site.faults = faults;
    return site;
}

// "id:tab/group/site@tab position.group.site=state" as fed after an edit.
ErrorPaneSite parseSite(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(R"(^(\d+):([^/]+)/([^/]+)/([^@]+)@(\d+)\.(\d+)\.(\d+)=(-?\d)$)"));
    const QRegularExpressionMatch m = re.match(text);
    Q_ASSERT(m.hasMatch());
    ErrorPaneSite site;
    site.id = m.captured(1).toULongLong();
    site.tab = m.captured(2);
    site.group = m.captured(3);
    site.site = m.captured(4);
    // The positions come from the text alone and need not agree with the names or with the tree.
    // This is how the tests feed an edit that moved keys while the names stayed the same.
    const int t = m.captured(5).toInt(), g = m.captured(6).toInt(), s = m.captured(7).toInt();
    site.key = MakeSiteKey(t, g, s);
    site.order = (quint32(t) << 16) | (quint32(g) << 8) | quint32(s);
    site.state = m.captured(8).toInt();
    return site;
}

// Uses a fixed day so the expected strings can spell out the date. T(5) is 10:05:00 on that day,
// the "since" time the entry-text rows expect.
QDateTime T(int minute)
{
    return QDateTime(QDate(2024, 5, 2), QTime(10, minute, 0));
}
} // namespace

// Registers QList<int> with the meta-type system so addColumn and QFETCH can carry it in the data
// rows.
Q_DECLARE_METATYPE(QList<int>)

class TestPanes : public QObject
{
    Q_OBJECT
private slots:
    // Builds the tree once for all test functions. The panes only read names from it, through
    // at().
    void initTestCase() { buildTree(); }
    void errorPane_data();
    void errorPane();
    void entriesExpandedInGridOrder();
    void entriesShareTheirImages();
    void doubleClickShowsSitesOnly();
    void heldRowsFollowAnEdit();
    void refeedFollowsIdentity_data();
    void refeedFollowsIdentity();
    void entryTexts_data();
    void entryTexts();
    void timesOutliveARestart_data();
    void timesOutliveARestart();
    void acknowledgedEntryMovesGreyed();
    void logPaneShowsSelectedSiteOnly();
    void logPaneFreeText();
    void logPaneLinks_data();
    void logPaneLinks();
    void logPaneTimesShowTheYear_data();
    void logPaneTimesShowTheYear();
};

void TestPanes::errorPane_data()
{
    // Each row is a flat list of quadruples fed in order. In these rows, state 0 shows image 2,
    // state 1 shows image 3, state 2 shows image 5, and -1 removes the site.
    QTest::addColumn<QList<int>>("steps"); // m, g, s, state, ...
    QTest::addColumn<QString>("tree");
    QTest::newRow("first failing site") << QList<int>{0, 0, 1, 0} << "A[G0[s1:2]]";
    QTest::newRow("fault image") << QList<int>{0, 0, 0, 1} << "A[G0[s0:3]]";
    QTest::newRow("fault then unreachable follows state") << QList<int>{0, 0, 0, 1, 0, 0, 0, 0} << "A[G0[s0:2]]";
    QTest::newRow("last site removes group and tab") << QList<int>{0, 0, 0, 0, 0, 0, 0, -1} << "";
    QTest::newRow("group with others stays") << QList<int>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, -1} << "A[G0[s1:3]]";
    // The last step removes t0, which empties G1, so G1 goes. A stays because G0 still holds s0,
    // and B is untouched.
    QTest::newRow("last group removes tab only")
        << QList<int>{0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, -1} << "A[G0[s0:2]] B[H0[u0:3]]";
    // Removing (0,1,0), which was never listed, leaves the tree as it was.
    QTest::newRow("remove unknown site") << QList<int>{0, 0, 0, 0, 0, 1, 0, -1} << "A[G0[s0:2]]";
    // States -2 and 3 add no entry, and the final -1 concerns a site that is not listed.
    QTest::newRow("other states list nothing") << QList<int>{0, 0, 0, -2, 0, 0, 1, 3, 0, 0, 2, -1} << "";
    QTest::newRow("degraded link listed") << QList<int>{0, 0, 0, 2} << "A[G0[s0:5]]";
    QTest::newRow("degraded then fault follows state") << QList<int>{0, 0, 0, 2, 0, 0, 0, 1} << "A[G0[s0:3]]";
    // Feeding the same site twice updates its one entry instead of adding a second.
    QTest::newRow("same site twice, one entry") << QList<int>{1, 0, 0, 0, 1, 0, 0, 0} << "B[H0[u0:2]]";
}

void TestPanes::errorPane()
{
    QFETCH(QList<int>, steps);
    QFETCH(QString, tree);
    CPaneError pane;
    // The pane registers itself as the instance, which the free functions UpdateErrorPane and
    // ClearErrorPane then act on.
    QCOMPARE(CPaneError::instance(), &pane);
    // Consumes whole quadruples only. A trailing group of fewer than four numbers would be
    // ignored.
    for (qsizetype i = 0; i + 3 < steps.size(); i += 4)
        UpdateErrorPane(at(steps[i], steps[i + 1], steps[i + 2], steps[i + 3]));
    QCOMPARE(dump(pane.tree()), tree);
    ClearErrorPane();
    QCOMPARE(pane.tree()->topLevelItemCount(), 0);
    QVERIFY(!pane.findSite(at(0, 0, 0, 0).id));
}

void TestPanes::entriesExpandedInGridOrder()
{
    // Whatever order the sites fail in, the pane lists them as the grids do.
    CPaneError pane;
    // Fed out of grid order on purpose (B before A, G1 before G0, s1 before s0). The dump must
    // still come out sorted by the order field.
    UpdateErrorPane(at(1, 0, 0, 1));
    UpdateErrorPane(at(0, 1, 0, 0));
    UpdateErrorPane(at(0, 0, 1, 0));
    UpdateErrorPane(at(0, 0, 0, 1));
    QCOMPARE(dump(pane.tree()), QStringLiteral("A[G0[s0:3,s1:2],G1[t0:2]] B[H0[u0:3]]"));
    QTreeWidgetItem *a = pane.tree()->topLevelItem(0);
    QVERIFY(a->isExpanded());
    QVERIFY(a->child(1)->isExpanded());
    QCOMPARE(a->data(0, CPaneError::ValueRole).toUInt(), 0xDA00FFFFu);
    QCOMPARE(a->child(1)->data(0, CPaneError::ValueRole).toUInt(), 0xDA0001FFu);
}

void TestPanes::entriesShareTheirImages()
{
    // A link that flaps adds and removes its entry all the time: every entry must show the
    // pane's one image of its kind, not a new pixmap that the pixmap cache keeps for good.
    CPaneError pane;
    // Rounds 0, 1 and 2 feed states 0, 1 and 0, and each round ends by removing the site. Tab and
    // group are therefore created anew every round, and each time they must reuse the pane's one
    // image.
    for (int round = 0; round < 3; ++round) {
        UpdateErrorPane(at(0, 0, 1, round % 2));
        QTreeWidgetItem *tab = pane.tree()->topLevelItem(0);
        QTreeWidgetItem *site = tab->child(0)->child(0);
        // Equal cache keys mean the icon shares the pixmap of ErrorPaneImage(n). Here n is 0 for
        // tabs, 1 for groups and 2 plus the state for sites.
        QCOMPARE(tab->icon(0).cacheKey(), ErrorPaneImage(0).cacheKey());
        QCOMPARE(tab->child(0)->icon(0).cacheKey(), ErrorPaneImage(1).cacheKey());
        QCOMPARE(site->icon(0).cacheKey(), ErrorPaneImage(2 + round % 2).cacheKey());
        UpdateErrorPane(at(0, 0, 1, -1));
    }
    QCOMPARE(pane.tree()->topLevelItemCount(), 0);
}

void TestPanes::doubleClickShowsSitesOnly()
{
    CPaneError pane;
    pane.resize(300, 300);
    // The pane must be shown and sized, or visualItemRect gives no point the double click can hit.
    pane.show();
    UpdateErrorPane(at(0, 1, 0, 1));
    QSignalSpy shown(&pane, &CPaneError::showSiteRequested);
    QTreeWidget *tree = pane.tree();
    QTreeWidgetItem *tab = tree->topLevelItem(0);
    QTreeWidgetItem *site = tab->child(0)->child(0);
    // Double-clicks the tab, its group and the site in turn. Only the site row may emit
    // showSiteRequested, and the tab must stay expanded.
    for (QTreeWidgetItem *item : {tab, tab->child(0), site})
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).value<SiteKey>(), MakeSiteKey(0, 1, 0));
    QVERIFY(tab->isExpanded()); // the double click did not fold it
}

// Rows held under the pointer still name their own sites after an edit moved every key: a double
// click shows the site its row stands for, or nothing when that site left the list, and an
// acknowledgement greys its own site's row. Closed, the pane shows the list as it is.
void TestPanes::heldRowsFollowAnEdit()
{
    CPaneError pane;
    // Ids 1, 2 and 3 stand for grid rows. showSite adds each site directly, without going through
    // UpdateErrorPane.
    for (const char *s : {"1:A/G0/s0@0.0.0=1", "2:A/G1/t0@0.1.0=0", "3:B/H0/u0@1.0.0=1"})
        pane.showSite(parseSite(QLatin1String(s)));
    pane.resize(300, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QTreeWidget *tree = pane.tree();
    auto rowOf = [&](quint64 id) { return tree->visualItemRect(pane.findSite(id)).center(); };
    // Records the rows' points before the edit. Moving the pointer onto the list is what holds the
    // rows, so these same points must still mean s0, t0 and u0 after the refeed.
    const QList<QPoint> rows{rowOf(1), rowOf(2), rowOf(3)};
    QTest::mouseMove(tree->viewport(), rows[0]);

    // A tab added before A moves every key, and t0 left the list.
    pane.refeed({parseSite(QStringLiteral("1:A/G0/s0@1.0.0=1")), parseSite(QStringLiteral("3:B/H0/u0@2.0.0=1"))});
    // Acknowledges u0 by its new key (2,0,0), not by the (1,0,0) it had before the edit.
    pane.setAcknowledged(MakeSiteKey(2, 0, 0), QStringLiteral("Acknowledged by the night shift"));
    QSignalSpy shown(&pane, &CPaneError::showSiteRequested);
    for (const QPoint &p : rows)
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, p);
    // Expects two signals, not three, because the held row of t0 no longer has a listed site
    // behind it.
    QCOMPARE(shown.count(), 2);
    QCOMPARE(shown.at(0).at(0).value<SiteKey>(), MakeSiteKey(1, 0, 0));
    QCOMPARE(shown.at(1).at(0).value<SiteKey>(), MakeSiteKey(2, 0, 0));
    // isSiteAcknowledged takes an id. Id 3 is u0, acknowledged through its new key. Id 1 is s0,
    // whose new key (1,0,0) was u0's old one, and it must stay unacknowledged.
    QVERIFY(pane.isSiteAcknowledged(3) && !pane.isSiteAcknowledged(1));
    QVERIFY(pane.findSite(3)->toolTip(0).contains(QStringLiteral("night shift")));

    // Hiding releases the held rows, so t0 and its emptied group G1 disappear from the dump.
    pane.hide();
    QCOMPARE(dump(tree), QStringLiteral("A[G0[s0:3]] B[H0[u0:3]]"));
    QVERIFY(pane.findSite(3)->toolTip(0).contains(QStringLiteral("night shift")));
    QVERIFY(!pane.findSite(2));
}

void TestPanes::refeedFollowsIdentity_data()
{
    // Before the edit: site 1 A/G0/s0 faulty, site 2 A/G1/t0 unreachable, site 3 B/H0/u0 faulty,
    // listed at 10:00. The edit's feed comes at 10:30.
    QTest::addColumn<QStringList>("feed");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("renamed");
    // Lists the ids whose SinceRole must become the refeed time T(30). Every other site keeps
    // T(0).
    QTest::addColumn<QList<int>>("newSince"); // ids whose state began anew

    const QStringList same{"1:A/G0/s0@0.0.0=1", "2:A/G1/t0@0.1.0=0", "3:B/H0/u0@1.0.0=1"};
    QTest::newRow("nothing changed") << same << "A[G0[s0:3],G1[t0:2]] B[H0[u0:3]]" << QStringList() << QList<int>{};
    QTest::newRow("new tab before: keys move")
        << QStringList{"1:A/G0/s0@1.0.0=1", "2:A/G1/t0@1.1.0=0", "3:B/H0/u0@2.0.0=1"}
        << "A[G0[s0:3],G1[t0:2]] B[H0[u0:3]]" << QStringList() << QList<int>{};
    // refeed returns one rename for each site whose names changed; here only the two sites under
    // the renamed tab.
    QTest::newRow("tab renamed") << QStringList{"1:Z/G0/s0@0.0.0=1", "2:Z/G1/t0@0.1.0=0", "3:B/H0/u0@1.0.0=1"}
                                 << "Z[G0[s0:3],G1[t0:2]] B[H0[u0:3]]"
                                 << QStringList{"A/G0/s0>Z/G0/s0", "A/G1/t0>Z/G1/t0"} << QList<int>{};
    // Id 2 changes both its group name and its key yet keeps its time. F1 is dumped first because
    // its order is now lower than G0's.
    QTest::newRow("group renamed and moved first")
        << QStringList{"2:A/F1/t0@0.0.0=0", "1:A/G0/s0@0.1.0=1", "3:B/H0/u0@1.0.0=1"}
        << "A[F1[t0:2],G0[s0:3]] B[H0[u0:3]]" << QStringList{"A/G1/t0>A/F1/t0"} << QList<int>{};
    QTest::newRow("site renamed") << QStringList{"1:A/G0/x0@0.0.1=1", "2:A/G1/t0@0.1.0=0", "3:B/H0/u0@1.0.0=1"}
                                  << "A[G0[x0:3],G1[t0:2]] B[H0[u0:3]]" << QStringList{"A/G0/s0>A/G0/x0"}
                                  << QList<int>{};
    // Site 2 is missing from the feed, so its entry goes, and so does the group G1 it leaves
    // empty.
    QTest::newRow("site removed prunes its group")
        << QStringList{"1:A/G0/s0@0.0.0=1", "3:B/H0/u0@1.0.0=1"} << "A[G0[s0:3]] B[H0[u0:3]]" << QStringList()
        << QList<int>{};
    // Only site 1's state differs, and that alone restarts its time at T(30).
    QTest::newRow("state changed begins anew")
        << QStringList{"1:A/G0/s0@0.0.0=0", "2:A/G1/t0@0.1.0=0", "3:B/H0/u0@1.0.0=1"}
        << "A[G0[s0:2],G1[t0:2]] B[H0[u0:3]]" << QStringList() << QList<int>{1};
    // Id 4 takes key 0.0.0, which s0 held. Identity goes by id, not key, so id 4 is a new entry
    // with a new time, while s0 moves to 0.0.1 and keeps T(0).
    QTest::newRow("another site at a listed key")
        << QStringList{"4:A/G0/new@0.0.0=1", "1:A/G0/s0@0.0.1=1", "2:A/G1/t0@0.1.0=0", "3:B/H0/u0@1.0.0=1"}
        << "A[G0[new:3,s0:3],G1[t0:2]] B[H0[u0:3]]" << QStringList() << QList<int>{4};
}

void TestPanes::refeedFollowsIdentity()
{
    QFETCH(QStringList, feed);
    QFETCH(QString, tree);
    QFETCH(QStringList, renamed);
    QFETCH(QList<int>, newSince);
    CPaneError pane;
    // Replaces now with a fixed clock. The sites are shown at 10:00 and the refeed runs at 10:30.
    pane.now = [] { return T(0); };
    for (const char *s : {"1:A/G0/s0@0.0.0=1", "2:A/G1/t0@0.1.0=0", "3:B/H0/u0@1.0.0=1"})
        pane.showSite(parseSite(QLatin1String(s)));
    pane.now = [] { return T(30); };

    QList<ErrorPaneSite> sites;
    for (const QString &s : feed)
        sites.append(parseSite(s));
    QStringList told;
    for (const ErrorPaneRename &r : pane.refeed(sites))
        told << QStringLiteral("%1/%2/%3>%4/%5/%6").arg(r.oldTab, r.oldGroup, r.oldSite, r.tab, r.group, r.site);
    QCOMPARE(dump(pane.tree()), tree);
    QCOMPARE(told, renamed);
    for (const ErrorPaneSite &s : sites) {
        QTreeWidgetItem *entry = pane.findSite(s.id);
        QVERIFY(entry);
        // Looking up by the new key must give the same item that lookup by id gave.
        QCOMPARE(pane.findEntry(s.key), entry); // the entry answers to the site's new key
        QCOMPARE(entry->data(0, CPaneError::SinceRole).toDateTime(), newSince.contains(int(s.id)) ? T(30) : T(0));
        QVERIFY(entry->text(0).contains(HistoryTimeText(newSince.contains(int(s.id)) ? T(30) : T(0))));
    }
    // Nothing left over: one entry per site, and only the tabs and groups that hold them.
    QSet<QString> parents;
    // The set holds each tab name and each tab/group path once, so its size counts the tab and
    // group items that may remain.
    for (const ErrorPaneSite &s : sites)
        parents << s.tab << s.tab + u'/' + s.group;
    int entries = 0;
    for (QTreeWidgetItemIterator it(pane.tree()); *it; ++it)
        ++entries;
    // The iterator visits every item, tabs and groups included. For example, "nothing changed" has
    // 3 sites plus 5 parents (A, A/G0, A/G1, B, B/H0), which makes 8 items.
    QCOMPARE(entries, int(sites.size() + parents.size()));
}

void TestPanes::entryTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QDateTime>("lastContact");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::newRow("fault kinds") << 1 << "Keypad fault, Amplifier fault" << QDateTime()
                                 << "s1 - Keypad fault, Amplifier fault since 2024/05/02 10:05:00"
                                 << "A > G0 > s1\nKeypad fault, Amplifier fault\nSince 2024/05/02 10:05:00";
    // An empty fault list makes both texts say just "fault".
    QTest::newRow("fault of no known kind") << 1 << "" << QDateTime() << "s1 - fault since 2024/05/02 10:05:00"
                                            << "A > G0 > s1\nfault\nSince 2024/05/02 10:05:00";
    QTest::newRow("unreachable after contact")
        << 0 << "" << T(3) << "s1 - unreachable since 2024/05/02 10:05:00, last contact 2024/05/02 10:03:00"
        << "A > G0 > s1\nUnreachable since 2024/05/02 10:05:00\nLast contact 2024/05/02 10:03:00";
    // An invalid last-contact time is written with the language's "never" text, which is checked
    // below.
    QTest::newRow("never answered") << 0 << "" << QDateTime()
                                    << "s1 - unreachable since 2024/05/02 10:05:00, last contact never"
                                    << "A > G0 > s1\nUnreachable since 2024/05/02 10:05:00\nLast contact never";
}

void TestPanes::entryTexts()
{
    QFETCH(int, state);
    QFETCH(QString, faults);
    QFETCH(QDateTime, lastContact);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    // The English language file: its texts are the built-in ones.
    const QString languageBefore = Settings().def.language;
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    const auto restore = qScopeGuard([&] {
        Settings().def.language = languageBefore;
        LoadLanguage();
    });
    QCOMPARE(GetLangString(QStringLiteral("IDS_ERRORPANE_NO_CONTACT")), QStringLiteral("never"));
    CPaneError pane;
    pane.now = [] { return T(5); };
    // at(0, 0, 1) is A > G0 > s1, the names the expected texts use.
    ErrorPaneSite site = at(0, 0, 1, state, faults);
    site.lastContact = lastContact;
    pane.showSite(site);
    QTreeWidgetItem *entry = pane.findSite(site.id);
    QCOMPARE(entry->text(0), text);
    QCOMPARE(entry->toolTip(0), tip);

    // Fed again later in the same state, the entry still says since when; a new state starts anew.
    pane.now = [] { return T(9); };
    // Feeding the same state again at 10:09 must keep "since 10:05".
    pane.showSite(site);
    QCOMPARE(pane.findSite(site.id)->text(0), text);
    // 1 - state turns 0 into 1 and 1 into 0, a new state, so the time restarts at 10:09.
    site.state = 1 - state;
    pane.showSite(site);
    QVERIFY(pane.findSite(site.id)->text(0).contains(QStringLiteral("since 2024/05/02 10:09:00")));

    // A time of today is short on the entry's line ("since 21:04"); the tooltip keeps it in full.
    const QDateTime today(QDate::currentDate(), QTime(0, 4, 30));
    pane.now = [today] { return today; };
    // Switching back to the row's own state is again a change of state, so "since" becomes today's
    // 00:04.
    site.state = state;
    // Sets last contact to today only in rows that had one, so the "never" row still ends in
    // never.
    site.lastContact = lastContact.isValid() ? today : QDateTime();
    pane.showSite(site);
    entry = pane.findSite(site.id);
    QVERIFY2(entry->text(0).contains(QStringLiteral(" since 00:04")), qPrintable(entry->text(0)));
    QVERIFY(entry->toolTip(0).contains(HistoryTimeText(today)));
    if (lastContact.isValid())
        QVERIFY(entry->text(0).endsWith(QStringLiteral(", last contact 00:04")));
}

// A restart: a new pane (its rows have new identities) takes the times the last one left. A site listed
// again in the state it was in keeps the time that state began; one first seen without trouble, in
// another state, or under other names starts anew.
void TestPanes::timesOutliveARestart_data()
{
    QTest::addColumn<int>("stateBefore");
    QTest::addColumn<bool>("seenWell"); // evaluated without trouble after the restart, before the fault
    // When true, forgetRemembered runs before the fault is shown, as if the site had been
    // evaluated without trouble after the restart.
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("kept");
    QTest::newRow("fault, still a fault") << 1 << false << 1 << true;
    QTest::newRow("unreachable, still unreachable") << 0 << false << 0 << true;
    QTest::newRow("fault, now unreachable") << 1 << false << 0 << false;
    QTest::newRow("unreachable, now a fault") << 0 << false << 1 << false;
    QTest::newRow("cleared, then the fault again") << 1 << true << 1 << false;
}

void TestPanes::timesOutliveARestart()
{
    QFETCH(int, stateBefore);
    QFETCH(bool, seenWell);
    QFETCH(int, stateAfter);
    QFETCH(bool, kept);
    QList<ErrorPaneSince> left;
    {
        CPaneError pane;
        pane.now = [] { return T(3); };
        // The first pane lists two sites at 10:03. The second one, u0, is never shown in the new
        // pane, so its time must stay remembered.
        pane.showSite(at(0, 0, 1, stateBefore, QStringLiteral("Keypad fault")));
        pane.showSite(at(1, 0, 0, 1, QStringLiteral("Memory fault")));
        // Takes the times before the pane is destroyed at the end of this block.
        left = pane.sinces();
    }
    QCOMPARE(left.size(), 2);

    CPaneError pane;
    pane.now = [] { return T(40); };
    pane.rememberSinces(left);
    ErrorPaneSite site = at(0, 0, 1, stateAfter, QStringLiteral("Keypad fault"));
    // Gives the site a new id, as after a restart, so the remembered time cannot be matched
    // through the id.
    site.id += 100;
    if (seenWell)
        pane.forgetRemembered(site.tab, site.group, site.site);
    pane.showSite(site);
    QTreeWidgetItem *entry = pane.findSite(site.id);
    QVERIFY(entry);
    QCOMPARE(entry->data(0, CPaneError::SinceRole).toDateTime(), kept ? T(3) : T(40));
    QVERIFY(entry->text(0).contains(HistoryTimeText(kept ? T(3) : T(40))));
    // Remembered times are used once; what is not listed yet is still kept for the next run.
    pane.removeSite(site.id);
    pane.showSite(site);
    QCOMPARE(pane.findSite(site.id)->data(0, CPaneError::SinceRole).toDateTime(), T(40));
    // Two times remain: s1 at T(40), and u0 still at the remembered T(3) because it was never
    // shown in this pane.
    const QList<ErrorPaneSince> now = pane.sinces();
    QCOMPARE(now.size(), 2);
    for (const ErrorPaneSince &s : now)
        QCOMPARE(s.since, s.site == site.site ? T(40) : T(3));
}

void TestPanes::acknowledgedEntryMovesGreyed()
{
    // A renamed site's entry moves, grey and with its note, instead of leaving a copy behind.
    CPaneError pane;
    ErrorPaneSite site = at(0, 0, 1, 1, QStringLiteral("Keypad fault"));
    pane.showSite(site);
    pane.setAcknowledged(site.key, QStringLiteral("Acknowledged by the night shift"));
    // Simulates s1 moving to group position 1 under the new name G9. Group name, order and key
    // change while the id stays.
    site.group = QStringLiteral("G9");
    // Order 256 is tab 0, group 1, site 0, matching the new key.
    site.order = (1u << 8) | 0u;
    site.key = MakeSiteKey(0, 1, 0);
    pane.showSite(site);
    // Only G9 remains. The old G0 entry must not be left behind as a copy.
    QCOMPARE(dump(pane.tree()), QStringLiteral("A[G9[s1:3]]"));
    QVERIFY(pane.isAcknowledged(site.key));
    QTreeWidgetItem *entry = pane.findSite(site.id);
    QVERIFY(entry->toolTip(0).startsWith(QStringLiteral("A > G9 > s1\n")));
    // The note is placed after a blank line at the end of the tooltip.
    QVERIFY(entry->toolTip(0).endsWith(QStringLiteral("\n\nAcknowledged by the night shift")));
    // An empty note clears the acknowledgement and removes the note from the tooltip.
    pane.setAcknowledged(site.key, QString());
    QVERIFY(!entry->toolTip(0).contains(QStringLiteral("night shift")));
    QVERIFY(!pane.isAcknowledged(site.key));
}

void TestPanes::logPaneShowsSelectedSiteOnly()
{
    CPaneLog pane;
    CSockORVENX shown(nullptr), other(nullptr);
    // Adds 21 entries in all, with seconds padded to two digits (e.g. "26/12/13 10:00:05"). The
    // list shows only 20 of them, newest first.
    for (int i = 0; i < 20; ++i)
        shown.AddHistory(QStringLiteral("26/12/13 10:00:%1").arg(i, 2, 10, QChar(u'0')), QStringLiteral("e%1").arg(i));
    shown.AddHistory(QStringLiteral("26/12/13 10:01:00"), QStringLiteral("newest"));
    ShowSiteInLogPane(QStringLiteral("A :: G0 - s0"), QString(), &shown);
    QCOMPARE(pane.caption(), QStringLiteral("A :: G0 - s0"));
    QCOMPARE(pane.list()->topLevelItemCount(), 20);
    QCOMPARE(pane.list()->topLevelItem(0)->text(1), QStringLiteral("newest"));
    QCOMPARE(pane.list()->topLevelItem(0)->text(0), QStringLiteral("26/12/13 10:01:00"));

    other.AddHistory(QStringLiteral("t"), QStringLiteral("other event"));
    // A refresh for a site that is not shown leaves the list alone.
    RefreshLogPaneHistory(other);
    QCOMPARE(pane.list()->topLevelItem(0)->text(1), QStringLiteral("newest"));
    shown.AddHistory(QStringLiteral("t"), QStringLiteral("even newer"));
    // A refresh for the shown site rebuilds the list, still 20 rows with the newest on top.
    RefreshLogPaneHistory(shown);
    QCOMPARE(pane.list()->topLevelItem(0)->text(1), QStringLiteral("even newer"));
    QCOMPARE(pane.list()->topLevelItemCount(), 20);

    ClearLogPane();
    QVERIFY(pane.caption().isEmpty());
    QCOMPARE(pane.list()->topLevelItemCount(), 0);
    QVERIFY(pane.textView()->toPlainText().isEmpty());
    QCOMPARE(pane.shownSite(), nullptr);
}

void TestPanes::logPaneFreeText()
{
    // A larger application font than the usual 9 points: the notes follow it.
    const std::optional<QFont> before = ApplicationFont();
    // The saved font is an optional and may be empty. The guard hands it back as it was on any
    // return.
    const auto restore = qScopeGuard([&] { SetApplicationFont(before); });
    QFont large(QStringLiteral("Sans"));
    large.setPointSize(13);
    SetApplicationFont(large);
    CPaneLog pane;
    // The "\\r\\n" and "\\n" are literal backslash sequences in the string. The checks below
    // expect them turned into line breaks, and the bare www address turned into an http link.
    ShowSiteInLogPane(QStringLiteral("c"), QStringLiteral("line one\\r\\nsee www.example.com/x, ok\\nlast"), nullptr);
    const QTextDocument *doc = pane.textView()->document();
    // A line break may appear either as '\n' or as the paragraph separator U+2029, so both are
    // counted.
    QCOMPARE(doc->toPlainText().count(u'\n') + doc->toPlainText().count(QChar(0x2029)) >= 2, true);
    QVERIFY(doc->toPlainText().contains(QStringLiteral("last")));
    QVERIFY(doc->toHtml().contains(QStringLiteral("href=\"http://www.example.com/x\"")));
    QTextCursor c(const_cast<QTextDocument *>(doc));
    c.movePosition(QTextCursor::End);
    // The last text is bold and has no point size of its own, so its size comes from the
    // document's default font, 13 points here.
    QCOMPARE(c.charFormat().fontWeight(), int(QFont::Bold));
    QVERIFY(!c.charFormat().hasProperty(QTextFormat::FontPointSize));
    QCOMPARE(doc->defaultFont().pointSize(), 13);
}

void TestPanes::logPaneLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.com/a?b=c" << true;
    QTest::newRow("http") << "http://example.com" << true;
    QTest::newRow("mail") << "mailto:op@example.com" << true;
    // Only http, https and mailto open. A local file, a script and a text without a scheme are all
    // refused.
    QTest::newRow("local file") << "file:///usr/bin/xterm" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("no scheme") << "example.com" << false;
}

void TestPanes::logPaneLinks()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);
    QCOMPARE(CPaneLog::IsOpenableLink(QUrl(url)), opens);
}

void TestPanes::logPaneTimesShowTheYear_data()
{
    QTest::addColumn<QString>("format"); // the language's IDS_FORMAT_HISTORYTIME; empty: no such key
    QTest::addColumn<QString>("shown");
    QTest::newRow("no format in the language") << "" << "2026/12/14 04:28:50";
    QTest::newRow("day first") << "dd.MM.yyyy HH:mm:ss" << "14.12.2026 04:28:50";
    QTest::newRow("two-digit year refused") << "yy/MM/dd HH:mm:ss" << "2026/12/14 04:28:50";
}

void TestPanes::logPaneTimesShowTheYear()
{
    QFETCH(QString, format);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("Test.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes a language file with a [STRING] section, holding the format key only when the row
    // gives one.
    file.write("[STRING]\n");
    if (!format.isEmpty())
        file.write("IDS_FORMAT_HISTORYTIME=" + format.toUtf8() + "\n");
    file.close();
    // Saves the language folder and language so they can be put back at the end of the function.
    const QString folderBefore = AppPaths::LanguageFolder();
    const QString languageBefore = Settings().def.language;
    AppPaths::SetLanguageFolder(dir.path());
    Settings().def.language = QStringLiteral("Test");
    LoadLanguage();

    // Formats 2026-12-14 04:28:50 with the loaded language. A missing format or a two-digit-year
    // format gives the default yyyy/MM/dd form.
    const QString text = HistoryTimeText(QDateTime(QDate(2026, 12, 14), QTime(4, 28, 50)));
    QCOMPARE(text, shown);
    CPaneLog pane;
    pane.resize(600, 200);
    CSockORVENX site(nullptr);
    site.AddHistory(text, QStringLiteral("event"));
    // AddEventHistory adds an entry newer than the one above, so it becomes the top row and is
    // checked for the default form below.
    if (format.isEmpty()) {
        // The status evaluation's own entries; it keeps one text per second, so only rows in the
        // default form go through it.
        AddEventHistory(site, QStringLiteral("live event"));
    }
    ShowSiteInLogPane(QStringLiteral("A :: G0 - s0"), QString(), &site);
    QTreeWidget *list = pane.list();
    // The bottom row is the oldest entry, the one added with text, and it must show exactly the
    // expected string.
    QCOMPARE(list->topLevelItem(list->topLevelItemCount() - 1)->text(0), shown);
    if (format.isEmpty())
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                     .match(list->topLevelItem(0)->text(0))
                     .hasMatch(),
                 qPrintable(list->topLevelItem(0)->text(0)));
    // The time column holds the whole text.
    QVERIFY(list->columnWidth(0) > list->fontMetrics().horizontalAdvance(shown));

    AppPaths::SetLanguageFolder(folderBefore);
    Settings().def.language = languageBefore;
    LoadLanguage();
}

QTEST_MAIN(TestPanes)
#include "tst_panes.moc"
