// The import preview as the operator reads it: the counts, the rows with their results, the errors
// alone on request, the removal of sites the file lacks only when ticked (and refused while rows have
// errors, until they are left out), and Import only when there is something to import; and File >
// Import Sites running the previewed rows as one edit.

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
    void removalWaitsForCleanRows_data();
    void removalWaitsForCleanRows();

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

    // Ticked, the site the file lacks is counted, but not removed while a row has an error; once the
    // rows with errors are left out it goes into the edit.
    dlg.removeMissingBox()->setChecked(true);
    QVERIFY(dlg.countsLabel()->text().contains(QStringLiteral("not in the file: 1, not removed: 1 rows have errors")));
    QVERIFY(!dlg.importButton()->isEnabled());
    dlg.leaveOutErrorsButton()->click();
    QVERIFY(!dlg.leaveOutErrorsButton()->isEnabled());
    QCOMPARE(rows->rowCount(), 2);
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

void TestImportPreview::removalWaitsForCleanRows_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("leaveOut"); // the operator presses "Leave Out Rows with Errors"
    QTest::addColumn<QString>("says");  // a piece of the counts
    QTest::addColumn<QStringList>("after");
    const QByteArray rows = "Main,F1,r1,10.0.0.1\nMain,F1,r2,10.0.0.2\nMain,F1,r3,10.0.0.3\n";
    const QByteArray typo = "tab,group,site,address\nMain,F1,r1,10.0.0.1\nMain,F1,r2,10.0.0.256\n";
    const QStringList all{"Main/F1/r1", "Main/F1/r2", "Main/F1/r3"};
    QTest::newRow("address typo") << typo << false
                                  << "Sites of the list that are not in the file: 1, not removed: 1 rows have errors" << all;
    QTest::newRow("address typo, its row left out") << typo << true
                                                    << "Rows with errors left out: 1. Sites of the list that are not in the "
                                                       "file: 2, to be removed."
                                                    << QStringList{"Main/F1/r1"};
    QTest::newRow("ip instead of address") << "tab,group,site,ip\n" + rows << false
                                           << "3 rows: 0 to add, 0 to change, 0 unchanged, 3 with errors" << all;
    QTest::newRow("room instead of site, rows left out") << "tab,group,room,address\n" + rows << true
                                                         << "3, not removed: the file has no column site." << all;
}

// The operator ticks "Remove sites not in the file" with the keyboard and presses Import: a wrong row
// names its site all the same, and while any row is wrong nothing is removed nor imported; a wrong
// header never empties the list.
void TestImportPreview::removalWaitsForCleanRows()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, leaveOut);
    QFETCH(QString, says);
    QFETCH(QStringList, after);
    BuildTree({"Main/F1/r1@10.0.0.1", "Main/F1/r2@10.0.0.2", "Main/F1/r3@10.0.0.3"});
    const QString list = m_dir.filePath(QStringLiteral("list.xml"));
    QVERIFY(WriteListFile(list));
    CMainFrm frame;
    QCOMPARE(OpenList(list), 1);
    const QString csv = m_dir.filePath(QStringLiteral("sites.csv"));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(file);
    f.close();

    QString shown;
    frame.SetImportPreviewHook([&](CDlgImportSites &dlg) {
        dlg.show();
        dlg.removeMissingBox()->setFocus();
        QTest::keyClick(dlg.removeMissingBox(), Qt::Key_Space);
        if (leaveOut)
            QTest::mouseClick(dlg.leaveOutErrorsButton(), Qt::LeftButton);
        shown = dlg.countsLabel()->text();
        QTest::mouseClick(dlg.importButton(), Qt::LeftButton);
        return dlg.result() == QDialog::Accepted;
    });
    frame.ImportSitesFrom(csv);
    QVERIFY2(shown.contains(says), qPrintable(shown));
    CData saved;
    QVERIFY(ReadListFile(list, saved));
    QStringList names;
    for (const ModelRecord &m : saved.models())
        for (const GroupRecord &g : m.groups)
            for (const SiteRecord &s : g.sites)
                names << m.name + u'/' + g.name + u'/' + s.name;
    QCOMPARE(names, after);
    TheListEditor().Reset();
    OnFileClose();
}

QTEST_MAIN(TestImportPreview)
#include "tst_importpreview.moc"
