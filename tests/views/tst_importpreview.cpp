// The import preview as the operator reads it: the counts, the rows with their results, the errors
// alone on request, the removal of sites the file lacks only when ticked, and Import only when there
// is something to import; and File > Import Sites running the previewed rows as one edit.

#include "views/ViewTestSupport.h"

#include "app/MainFrm.h"
#include "sites/ListFile.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "views/DlgImportSites.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

using namespace viewtest;

class TestImportPreview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void previewShowsAndFilters();
    void importFromTheWindow();

private:
    QTemporaryDir m_dir;
};

void TestImportPreview::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetUpEnvironment(m_dir);
    InstallFakeLinks();
}

void TestImportPreview::previewShowsAndFilters()
{
    BuildTree({"Main/F1/r1@10.0.0.1", "Main/F1/r2@10.0.0.2"});
    SiteTable table;
    QVERIFY(ReadSiteTable("tab,group,site,address\nMain,F1,r1,10.0.0.1\nMain,F1,r3,10.0.0.3\nMain,F1,r4,nope nope\n", table, nullptr));
    CDlgImportSites dlg(QStringLiteral("rooms.csv"), table);
    QCOMPARE(dlg.countsLabel()->text(),
             QStringLiteral("3 rows: 1 to add, 0 to change, 1 unchanged, 1 with errors (not imported). "
                            "Sites of the list that are not in the file: 1, left as they are."));
    QAbstractItemModel *rows = dlg.rowView()->model();
    QCOMPARE(rows->rowCount(), 3);
    QCOMPARE(rows->index(1, 1).data().toString(), QStringLiteral("add"));
    QCOMPARE(rows->index(2, 1).data().toString(), QStringLiteral("error"));
    QVERIFY(rows->index(2, 7).data().toString().contains(QStringLiteral("nope nope"))); // the reason, last
    QVERIFY(dlg.importButton()->isEnabled());

    dlg.errorsOnlyBox()->setChecked(true);
    QCOMPARE(rows->rowCount(), 1);
    QCOMPARE(rows->index(0, 0).data().toInt(), 4);
    dlg.errorsOnlyBox()->setChecked(false);

    // Ticked, the site the file lacks is counted for removal and goes into the edit.
    dlg.removeMissingBox()->setChecked(true);
    QVERIFY(dlg.countsLabel()->text().endsWith(QStringLiteral("Sites of the list that are not in the file: 1, to be removed.")));
    QCOMPARE(dlg.plan().edit.parts.last().kind, ListEdit::Kind::RemoveSite);
    QCOMPARE(dlg.plan().edit.parts.last().site, QStringLiteral("r2"));

    // Nothing to do: Import cannot be pressed.
    SiteTable same;
    QVERIFY(ReadSiteTable("tab,group,site,address\nMain,F1,r1,10.0.0.1\n", same, nullptr));
    CDlgImportSites nothing(QStringLiteral("same.csv"), same);
    QVERIFY(!nothing.importButton()->isEnabled());
}

void TestImportPreview::importFromTheWindow()
{
    BuildTree({"Main/F1/r1@10.0.0.1"});
    const QString list = m_dir.filePath(QStringLiteral("list.xml"));
    QVERIFY(WriteListFile(list));
    CMainFrm frame;
    QCOMPARE(OpenList(list), 1);
    const QString csv = m_dir.filePath(QStringLiteral("rooms.csv"));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF" "Tab;Group;Site;Address\r\nMain;F1;r2;10.0.0.2\r\nMain;F2;r3;10.0.0.3\r\nMain;F2;;10.0.0.4\r\n");
    f.close();

    // Cancelled: nothing changes.
    frame.SetImportPreviewHook([](CDlgImportSites &) { return false; });
    QVERIFY(!frame.ImportSitesFrom(csv));
    QCOMPARE(TheData().GetSiteCount(0, 0), 1);

    QString shown;
    frame.SetImportPreviewHook([&](CDlgImportSites &dlg) {
        shown = dlg.windowTitle() + u'|' + dlg.countsLabel()->text();
        return true;
    });
    QVERIFY(frame.ImportSitesFrom(csv));
    QVERIFY2(shown.contains(QStringLiteral("rooms.csv")) && shown.contains(QStringLiteral("2 to add")), qPrintable(shown));
    CData saved;
    QVERIFY(ReadListFile(list, saved));
    QCOMPARE(saved.GetGroupCount(0), 2);
    QCOMPARE(saved.GetSiteCount(0, 0), 2);
    QCOMPARE(saved.GetSiteCount(0, 1), 1);
    // One edit: one undo takes the whole import back.
    QCOMPARE(TheListEditor().UndoText(), QStringLiteral("Import rooms.csv"));
    TheListEditor().Undo();
    CData after;
    QVERIFY(ReadListFile(list, after));
    QCOMPARE(after.GetGroupCount(0), 1);
    QCOMPARE(after.GetSiteCount(0, 0), 1);
    TheListEditor().Reset();
    OnFileClose();
}

QTEST_MAIN(TestImportPreview)
#include "tst_importpreview.moc"
