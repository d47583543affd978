// The export dialog: category choice, the finished message naming skipped files, a bad range.

#include "records/DlgExportEvents.h"
#include "records/LogWorkbook.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Each slot builds its own CDlgExportEvents over the day files that initTestCase writes into
// m_dir, and exports land in that folder too.
class TestExportDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void exportsChosenCategories();
    void badRangeWritesNothing();
    void lastFolderRemembered();

private:
    QTemporaryDir m_dir;
};

void TestExportDialog::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true); // the remembered folder stays out of the user's settings
    // Clears the remembered folder so that nothing left from an earlier run decides which path a
    // new dialog offers.
    QSettings().remove(QLatin1String(CDlgExportEvents::kLastFolderKey));
    // English is loaded so that the finished message can be matched against English text such as
    // "2 events from 1 day files".
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    LogWorkbook::Table table;
    table.addRow({"2024/05/10 09:00:00", "ORVEN", "Hall", "G", "a", "10.0.0.1", "Fault", "Keypad fault"});
    // Written under the Korean language: still a fault.
    table.addRow({"2024/05/10 09:01:00", "ORVEN", "Hall", "G", "a", "10.0.0.1", "오류", "키패드 오류"});
    // This row is not a fault, so an export of the fault category alone must leave it out.
    table.addRow({"2024/05/10 09:02:00", "ORVEN", "", "", "", "", "Program", "The program started."});
    QFile f(m_dir.filePath("20240510.xls"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(LogWorkbook::Build(table));
    f.close();
    // The name follows the day-file pattern but the content is not a workbook, so the export has
    // to skip it and name it in its message.
    QFile foreign(m_dir.filePath("20240510_2.xls"));
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write("PK\x03\x04 not ours");
}

void TestExportDialog::exportsChosenCategories()
{
    CDlgExportEvents dlg(m_dir.path(), QDate(2024, 5, 10));
    QStringList messages;
    dlg.notify = [&](bool failed, const QString &message, const QString &) {
        messages << (failed ? "warning: " : "info: ") + message;
    };
    const QString out = m_dir.filePath("faults.csv");
    dlg.setOutputPath(out);
    for (QCheckBox *c : dlg.categoryBoxes())
        c->setChecked(c->objectName() == QLatin1String("IDS_LOG_SORT_ERRORINFO"));
    dlg.startExport();
    // QTRY_COMPARE keeps processing events until the single finished message arrives. It is a
    // warning because one file was skipped.
    QTRY_COMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith("warning: 2 events from 1 day files"), qPrintable(messages[0]));
    QVERIFY(messages[0].contains("20240510_2.xls"));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(f.readAll());
    QVERIFY(csv.contains("Keypad fault"));
    QVERIFY(csv.contains("키패드 오류"));
    QVERIFY(!csv.contains("program started"));
}

void TestExportDialog::badRangeWritesNothing()
{
    CDlgExportEvents dlg(m_dir.path(), QDate(2024, 5, 10));
    QStringList messages;
    dlg.notify = [&](bool, const QString &message, const QString &) { messages << message; };
    const QString out = m_dir.filePath("none.csv");
    dlg.setOutputPath(out);
    // The start day comes after the end day, so no export may run.
    dlg.setRange(QDate(2024, 5, 11), QDate(2024, 5, 10));
    dlg.startExport();
    // The bad-range prompt must be the only notification, and no output file may be created.
    QCOMPARE(messages, QStringList{GetLangPrompt("IDS_EXPORT_BADRANGE")});
    QVERIFY(!QFile::exists(out));
}

void TestExportDialog::lastFolderRemembered()
{
    // Builds a fresh dialog and returns the folder of the path shown in its line edit named
    // "path".
    auto offered = [this] {
        CDlgExportEvents dlg(m_dir.path(), QDate(2024, 5, 10));
        return QFileInfo(dlg.findChild<QLineEdit *>(QStringLiteral("path"))->text()).absolutePath();
    };
    // Before any export: the documents folder (the home folder on a desktop without one).
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString first = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    QSettings().remove(QLatin1String(CDlgExportEvents::kLastFolderKey));
    QCOMPARE(offered(), first);

    const QString folder = m_dir.filePath("exports");
    QVERIFY(QDir().mkpath(folder));
    {
        CDlgExportEvents dlg(m_dir.path(), QDate(2024, 5, 10));
        QStringList messages;
        dlg.notify = [&](bool, const QString &message, const QString &) { messages << message; };
        // A finished export into this folder is what makes it the remembered folder.
        dlg.setOutputPath(folder + "/may.csv");
        dlg.startExport();
        // The block ends here, so this dialog is destroyed before offered() builds the next one.
        QTRY_COMPARE(messages.size(), 1);
    }
    QCOMPARE(offered(), folder);
    // A file name of its own: the day of the dialog.
    {
        CDlgExportEvents dlg(m_dir.path(), QDate(2024, 5, 11));
        // The folder comes from the remembered setting, while the file name comes from the
        // dialog's own date.
        QCOMPARE(dlg.findChild<QLineEdit *>(QStringLiteral("path"))->text(), folder + "/events-20240511.csv");
    }

    // A folder that went is not offered.
    QVERIFY(QDir(folder).removeRecursively());
    // Once the remembered folder is gone, the dialog falls back to the same default it offered at
    // first.
    QCOMPARE(offered(), first);
}

QTEST_MAIN(TestExportDialog)
#include "tst_export_dialog.moc"
