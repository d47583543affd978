// Names with numbers in them stand as people count them ("2층" before "10층", "Room 9" before
// "Room 10") wherever names are listed: the tab strip, the grid, the error pane, the import preview
// and the list file; in the order of the console's language (Korean lists Hangul before Latin).

#include "ViewTestSupport.h"

#include "app/ConsoleWiring.h"
#include "link/StatusEvents.h"
#include "records/PaneError.h"
#include "settings/NameOrder.h"
#include "sites/ListEdit.h"
#include "sites/ListFile.h"
#include "sites/SiteImport.h"
#include "views/DlgImportSites.h"
#include "views/MainView.h"
#include "views/ViewHooks.h"

#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QXmlStreamReader>

using namespace viewtest;

namespace {
// The names of the table, in the order they are added; none of them in its place.
const QStringList kNames = {"Room 10", "10층", "room 10", "강의실 10", "2층", "Room 9", "강의실 9", "1층"};

// The names a tree level lists, leaving out those not from the table.
QStringList FromTable(const QStringList &shown)
{
    QStringList out;
    for (const QString &n : shown)
        if (kNames.contains(n))
            out << n;
    return out;
}
} // namespace

class TestNameOrder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void everyListCountsAsPeopleDo_data();
    void everyListCountsAsPeopleDo();
    void languageSwitchLeavesLookupsAlone();

private:
    // What a start in `language` does before the list is read.
    static void startIn(const QString &language);

    QTemporaryDir m_dir;
};

void TestNameOrder::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetUpEnvironment(m_dir);
    QFile korean(m_dir.filePath("lang/Korean.ini"));
    QVERIFY(korean.open(QIODevice::Append));
    korean.write("IDS_LANGUAGE_LOCALE=ko\n");
    korean.close();
    QFile english(m_dir.filePath("lang/English.ini"));
    QVERIFY(english.open(QIODevice::WriteOnly));
    english.write(QByteArray(kLanguageText) + "IDS_LANGUAGE_LOCALE=en\n");
    english.close();
    InstallFakeLinks();
}

void TestNameOrder::cleanup()
{
    TheData().ClearTree();
    startIn(QStringLiteral("Korean"));
}

void TestNameOrder::startIn(const QString &language)
{
    Settings().def.language = language;
    LoadLanguage();
    UseNameOrderOfLanguage();
}

void TestNameOrder::everyListCountsAsPeopleDo_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Korean") << "Korean"
                            << QStringList{"1층", "2층", "10층", "강의실 9", "강의실 10", "Room 9", "room 10", "Room 10"};
    QTest::newRow("English") << "English"
                             << QStringList{"1층", "2층", "10층", "Room 9", "room 10", "Room 10", "강의실 9", "강의실 10"};
}

void TestNameOrder::everyListCountsAsPeopleDo()
{
    QFETCH(QString, language);
    QFETCH(QStringList, expected);
    startIn(language);

    // Tabs named from the table, and a tab "Hall" whose groups, and whose group "g"'s sites, are.
    QStringList lines;
    for (int i = 0; i < kNames.size(); ++i) {
        const QString n = kNames[i];
        lines << QStringLiteral("%1/g/s@10.0.1.%2").arg(n).arg(i + 1);
        lines << QStringLiteral("Hall/%1/s@10.0.2.%2").arg(n).arg(i + 1);
        lines << QStringLiteral("Hall/g/%1@10.0.3.%2").arg(n).arg(i + 1);
    }
    BuildTree(lines);
    const QString listFile = m_dir.filePath("list.xml");
    QVERIFY(WriteListFile(listFile));
    TheData().ClearTree();
    QVERIFY(ReadListFile(listFile));

    CMainView view;
    CPaneError pane;
    view.resize(900, 500);
    view.CreateAllTabs();
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // The tab strip.
    QStringList tabs;
    for (int i = 0; i < view.tabWindow()->count(); ++i)
        tabs << view.tabWindow()->tabText(i);
    QCOMPARE(FromTable(tabs), expected);

    // The grid of "Hall" as it is drawn from the top: group rows, and the sites of "g" under theirs.
    CViewListORVENX *hall = nullptr;
    for (CViewListORVENX *g : view.gridsInTabOrder())
        if (g->windowTitle() == QStringLiteral("Hall"))
            hall = g;
    QVERIFY(hall);
    view.tabWindow()->setCurrentWidget(hall);
    QStringList groupRows, sitesOfG;
    for (QModelIndex i = hall->model()->index(0, 0); i.isValid(); i = hall->indexBelow(i)) {
        const CGridRow *row = CSiteGridModel::rowOf(i);
        if (row->kind() == CGridRow::Kind::GroupGrouping)
            groupRows << row->label();
        else if (row->kind() == CGridRow::Kind::Data && row->text(GridCol::Group) == QStringLiteral("g"))
            sitesOfG << row->text(GridCol::Name);
    }
    QCOMPARE(FromTable(groupRows), expected);
    QCOMPARE(FromTable(sitesOfG), expected);

    // The error pane, every site unreachable, fed as the status evaluation feeds it.
    for (CViewListORVENX *g : view.gridsInTabOrder())
        for (CGridRow *r : g->RowsInOrder())
            if (!r->text(GridCol::Name).isEmpty()) {
                g->SetErrorState(r, kErrorStateDisconnected);
                pane.showSite(ErrorPaneSiteOf(r, view.tabWindow()->indexOf(g)));
            }
    QStringList paneTabs, paneGroups, paneSites;
    for (int i = 0; i < pane.tree()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *tab = pane.tree()->topLevelItem(i);
        paneTabs << tab->data(0, CPaneError::NameRole).toString();
        if (paneTabs.last() != QStringLiteral("Hall"))
            continue;
        for (int j = 0; j < tab->childCount(); ++j) {
            const QTreeWidgetItem *group = tab->child(j);
            paneGroups << group->data(0, CPaneError::NameRole).toString();
            if (paneGroups.last() == QStringLiteral("g"))
                for (int k = 0; k < group->childCount(); ++k)
                    paneSites << group->child(k)->data(0, CPaneError::NameRole).toString();
        }
    }
    QCOMPARE(FromTable(paneTabs), expected);
    QCOMPARE(FromTable(paneGroups), expected);
    QCOMPARE(FromTable(paneSites), expected);

    // The file lists the sites of "g" in the same order (a list written before reads the same).
    QVERIFY(WriteListFile(listFile));
    QFile file(listFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList written;
    QString group;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QStringLiteral("group"))
            group = xml.attributes().value("name").toString();
        else if (xml.name() == QStringLiteral("site") && group == QStringLiteral("g"))
            written << xml.attributes().value("name").toString();
    }
    QCOMPARE(FromTable(written), expected);

    // The import preview, sorted by a click on its site column.
    QByteArray csv = "tab,group,site,address\n";
    for (int i = 0; i < kNames.size(); ++i)
        csv += QStringLiteral("Annex,g,%1,10.0.4.%2\n").arg(kNames[i]).arg(i + 1).toUtf8();
    SiteTable table;
    QVERIFY(ReadSiteTable(csv, table, nullptr));
    CDlgImportSites preview(QStringLiteral("rooms.csv"), table);
    preview.resize(900, 500);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QHeaderView *header = preview.rowView()->horizontalHeader();
    const int siteColumn = 4;
    QCOMPARE(header->model()->headerData(siteColumn, Qt::Horizontal).toString(), QStringLiteral("Site"));
    const QPoint at(header->sectionViewportPosition(siteColumn) + header->sectionSize(siteColumn) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(header->sortIndicatorSection(), siteColumn);
    if (header->sortIndicatorOrder() != Qt::AscendingOrder)
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QStringList previewed;
    const QAbstractItemModel *rows = preview.rowView()->model();
    for (int r = 0; r < rows->rowCount(); ++r)
        previewed << rows->index(r, siteColumn).data().toString();
    QCOMPARE(previewed, expected);
}

void TestNameOrder::languageSwitchLeavesLookupsAlone()
{
    // The list was read in Korean order; the language menu changes the language before the console
    // starts again, and whatever runs until then (a pending save, an edit from orvenctl) still finds
    // every site by name.
    startIn(QStringLiteral("Korean"));
    QStringList lines;
    for (const QString &n : kNames + QStringList{"01층", "001층"})
        lines << QStringLiteral("Hall/g/") + n;
    BuildTree(lines);
    Settings().def.language = QStringLiteral("English");
    LoadLanguage(QStringLiteral("English"));
    for (const QString &n : kNames + QStringList{"01층", "001층"})
        QVERIFY2(ApplyListEdit(TheData(), ListEdit::removeSite("Hall", "g", n)).ok(), qPrintable(n));
    QCOMPARE(TheData().GetSiteCount(0, 0), 0);
}

QTEST_MAIN(TestNameOrder)
#include "tst_nameorder.moc"
