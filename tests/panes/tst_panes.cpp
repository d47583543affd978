// Error pane: adding, pruning, ignoring, current state, double click. Log pane: the shown site only.

#include "link/SockORVENX.h"
#include "records/PaneError.h"
#include "records/PaneLog.h"
#include "sites/SiteData.h"

#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

namespace {
// Tabs A and B; A has groups G0 (sites s0, s1) and G1 (site t0); B has group H0 (site u0).
void buildTree()
{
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

// The tree as text: "A[G0[s0:2,s1:3]]" with each site's image index.
QString dump(const QTreeWidget *tree)
{
    std::function<QString(QTreeWidgetItem *)> item = [&](QTreeWidgetItem *it) {
        QString s = it->text(0);
        if (it->childCount() == 0 && it->parent() && it->parent()->parent())
            s += u':' + QString::number(it->data(0, Qt::UserRole + 1).toInt());
        if (it->childCount()) {
            QStringList kids;
            for (int i = 0; i < it->childCount(); ++i)
                kids << item(it->child(i));
            s += u'[' + kids.join(u',') + u']';
        }
        return s;
    };
    QStringList top;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        top << item(tree->topLevelItem(i));
    return top.join(u' ');
}

struct Step
{
    int m, g, s, state;
};
} // namespace

Q_DECLARE_METATYPE(QList<int>)

class TestPanes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { buildTree(); }
    void errorPane_data();
    void errorPane();
    void entriesExpandedAndUnsorted();
    void entriesShareTheirImages();
    void doubleClickShowsSitesOnly();
    void logPaneShowsSelectedSiteOnly();
    void logPaneFreeText();
    void logPaneLinks_data();
    void logPaneLinks();
};

void TestPanes::errorPane_data()
{
    QTest::addColumn<QList<int>>("steps"); // m, g, s, state, ...
    QTest::addColumn<QString>("tree");
    QTest::newRow("first failing site") << QList<int>{0, 0, 1, 0} << "A[G0[s1:2]]";
    QTest::newRow("fault image") << QList<int>{0, 0, 0, 1} << "A[G0[s0:3]]";
    QTest::newRow("fault then unreachable follows state") << QList<int>{0, 0, 0, 1, 0, 0, 0, 0} << "A[G0[s0:2]]";
    QTest::newRow("last site removes group and tab") << QList<int>{0, 0, 0, 0, 0, 0, 0, -1} << "";
    QTest::newRow("group with others stays") << QList<int>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, -1} << "A[G0[s1:3]]";
    QTest::newRow("last group removes tab only")
        << QList<int>{0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, -1} << "A[G0[s0:2]] B[H0[u0:3]]";
    QTest::newRow("remove unknown site") << QList<int>{0, 0, 0, 0, 0, 1, 0, -1} << "A[G0[s0:2]]";
    QTest::newRow("bad positions ignored") << QList<int>{0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 1, 0, 0, -1, 0} << "";
    QTest::newRow("same site twice, one entry") << QList<int>{1, 0, 0, 0, 1, 0, 0, 0} << "B[H0[u0:2]]";
}

void TestPanes::errorPane()
{
    QFETCH(QList<int>, steps);
    QFETCH(QString, tree);
    CPaneError pane;
    QCOMPARE(CPaneError::instance(), &pane);
    for (qsizetype i = 0; i + 3 < steps.size(); i += 4) {
        const SiteKey key = steps[i + 2] < 0 ? 0xDA00FFFFu : MakeSiteKey(steps[i], steps[i + 1], steps[i + 2]);
        UpdateErrorPane(key, steps[i + 3]);
    }
    QCOMPARE(dump(pane.tree()), tree);
    ClearErrorPane();
    QCOMPARE(pane.tree()->topLevelItemCount(), 0);
}

void TestPanes::entriesExpandedAndUnsorted()
{
    CPaneError pane;
    UpdateErrorPane(MakeSiteKey(1, 0, 0), 1);
    UpdateErrorPane(MakeSiteKey(0, 1, 0), 0);
    UpdateErrorPane(MakeSiteKey(0, 0, 1), 0);
    QCOMPARE(dump(pane.tree()), QStringLiteral("B[H0[u0:3]] A[G1[t0:2],G0[s1:2]]"));
    QTreeWidgetItem *a = pane.tree()->topLevelItem(1);
    QVERIFY(a->isExpanded());
    QVERIFY(a->child(1)->isExpanded());
    QCOMPARE(a->data(0, Qt::UserRole).toUInt(), 0xDA00FFFFu);
    QCOMPARE(a->child(1)->data(0, Qt::UserRole).toUInt(), 0xDA0000FFu);
}

void TestPanes::entriesShareTheirImages()
{
    // A link that flaps adds and removes its entry all the time: every entry must show the
    // pane's one image of its kind, not a new pixmap that the pixmap cache keeps for good.
    CPaneError pane;
    for (int round = 0; round < 3; ++round) {
        UpdateErrorPane(MakeSiteKey(0, 0, 1), round % 2);
        QTreeWidgetItem *tab = pane.tree()->topLevelItem(0);
        QTreeWidgetItem *site = tab->child(0)->child(0);
        QCOMPARE(tab->icon(0).cacheKey(), ErrorPaneImage(0).cacheKey());
        QCOMPARE(tab->child(0)->icon(0).cacheKey(), ErrorPaneImage(1).cacheKey());
        QCOMPARE(site->icon(0).cacheKey(), ErrorPaneImage(2 + round % 2).cacheKey());
        UpdateErrorPane(MakeSiteKey(0, 0, 1), -1);
    }
    QCOMPARE(pane.tree()->topLevelItemCount(), 0);
}

void TestPanes::doubleClickShowsSitesOnly()
{
    CPaneError pane;
    pane.resize(300, 300);
    pane.show();
    UpdateErrorPane(MakeSiteKey(0, 1, 0), 1);
    QSignalSpy shown(&pane, &CPaneError::showSiteRequested);
    QTreeWidget *tree = pane.tree();
    QTreeWidgetItem *tab = tree->topLevelItem(0);
    QTreeWidgetItem *site = tab->child(0)->child(0);
    for (QTreeWidgetItem *item : {tab, tab->child(0), site})
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).value<SiteKey>(), MakeSiteKey(0, 1, 0));
    QVERIFY(tab->isExpanded()); // the double click did not fold it
}

void TestPanes::logPaneShowsSelectedSiteOnly()
{
    CPaneLog pane;
    CSockORVENX shown(nullptr), other(nullptr);
    for (int i = 0; i < 20; ++i)
        shown.AddHistory(QStringLiteral("26/12/13 10:00:%1").arg(i, 2, 10, QChar(u'0')), QStringLiteral("e%1").arg(i));
    shown.AddHistory(QStringLiteral("26/12/13 10:01:00"), QStringLiteral("newest"));
    ShowSiteInLogPane(QStringLiteral("A :: G0 - s0"), QString(), &shown);
    QCOMPARE(pane.caption(), QStringLiteral("A :: G0 - s0"));
    QCOMPARE(pane.list()->topLevelItemCount(), 20);
    QCOMPARE(pane.list()->topLevelItem(0)->text(1), QStringLiteral("newest"));
    QCOMPARE(pane.list()->topLevelItem(0)->text(0), QStringLiteral("26/12/13 10:01:00"));

    other.AddHistory(QStringLiteral("t"), QStringLiteral("other event"));
    RefreshLogPaneHistory(other);
    QCOMPARE(pane.list()->topLevelItem(0)->text(1), QStringLiteral("newest"));
    shown.AddHistory(QStringLiteral("t"), QStringLiteral("even newer"));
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
    CPaneLog pane;
    ShowSiteInLogPane(QStringLiteral("c"), QStringLiteral("line one\\r\\nsee www.example.com/x, ok\\nlast"), nullptr);
    const QTextDocument *doc = pane.textView()->document();
    QCOMPARE(doc->toPlainText().count(u'\n') + doc->toPlainText().count(QChar(0x2029)) >= 2, true);
    QVERIFY(doc->toPlainText().contains(QStringLiteral("last")));
    QVERIFY(doc->toHtml().contains(QStringLiteral("href=\"http://www.example.com/x\"")));
    QTextCursor c(const_cast<QTextDocument *>(doc));
    c.movePosition(QTextCursor::End);
    QCOMPARE(c.charFormat().fontWeight(), int(QFont::Bold));
    QCOMPARE(c.charFormat().fontPointSize(), 8.0);
}

void TestPanes::logPaneLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.com/a?b=c" << true;
    QTest::newRow("http") << "http://example.com" << true;
    QTest::newRow("mail") << "mailto:op@example.com" << true;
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

QTEST_MAIN(TestPanes)
#include "tst_panes.moc"
