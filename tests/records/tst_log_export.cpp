// Export of the event log to CSV: quoting, the apostrophe before formula-like texts (checked with a
// real spreadsheet reader), and whole day folders written by the log writer.

#include "records/Log.h"
#include "records/LogExport.h"
#include "records/LogWorkbook.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using LogWorkbook::Row;

namespace {

// Splits RFC 4180 text into records (CR LF ends a record outside quotes).
QList<QStringList> ParseCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            fields << field;
            records << fields;
            fields.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return records;
}

QStringList ToList(const Row &row)
{
    return QStringList(row.begin(), row.end());
}

struct SheetCell
{
    QString valueType; // Gnumeric's type code: "60" text, "40" number, none for a formula
    QString text;
};

// The cells of an uncompressed Gnumeric workbook of one sheet, by "row,column".
QHash<QString, SheetCell> ReadGnumericCells(const QByteArray &xml)
{
    QHash<QString, SheetCell> cells;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"Cell") {
            const QXmlStreamAttributes a = reader.attributes();
            const QString key =
                QStringLiteral("%1,%2").arg(a.value(QLatin1StringView("Row")), a.value(QLatin1StringView("Col")));
            const QString type = a.value(QLatin1StringView("ValueType")).toString();
            cells.insert(key, {type, reader.readElementText()});
        }
    }
    return cells;
}

} // namespace

class TestLogExport : public QObject
{
    Q_OBJECT

private:
    // Writes the rows through the writer into the day workbook of `day`, the clock set to that day.
    void writeDay(const QDate &day, const QList<QStringList> &rows, const QString &folder = {})
    {
        CLog log;
        log.SetClock([day] { return QDateTime(day, QTime(9, 30)); });
        QVERIFY(log.OpenLogFile(CLog::DayWorkbookPath(folder.isEmpty() ? m_dir.path() : folder, day)));
        for (const QStringList &r : rows)
            log.WriteLog(r[0], r[1], r[2], r[3], r[4], r[5]);
        QVERIFY(log.Flush());
        log.StopLogWriter();
    }
    QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    const QDate kDay1{2024, 1, 31};
    const QDate kDay2{2024, 2, 1};
    const QDate kDay3{2024, 2, 2};

private slots:
    void csvRecord_data();
    void csvRecord();
    void initTestCase();
    void exportsTheRangeInOrder();
    void categoriesFilterRows();
    void rowsStillInTheJournalAreExported();
    void cancelledOrUnwritableExportLeavesNoFile();
    void spreadsheetReadsFormulaLikeNamesAsText();
};

void TestLogExport::csvRecord_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("abc");
    QTest::newRow("empty") << QString() << QByteArray("");
    QTest::newRow("comma") << QStringLiteral("a,b") << QByteArray("\"a,b\"");
    QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QByteArray("\"a\nb\"");
    QTest::newRow("carriage return") << QStringLiteral("a\r\nb") << QByteArray("\"a\r\nb\"");
    QTest::newRow("korean") << QStringLiteral("강당 1층") << QStringLiteral("강당 1층").toUtf8();
    QTest::newRow("single quote") << QStringLiteral("it's") << QByteArray("it's");

    // A first character that makes a spreadsheet compute the cell: an apostrophe goes in front, and
    // the field is then quoted by the usual rules, apostrophe inside the quotes.
    QTest::newRow("= first") << QStringLiteral("=1+2") << QByteArray("'=1+2");
    QTest::newRow("= with quotes and commas") << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")")
                                              << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
    QTest::newRow("+ first") << QStringLiteral("+1+2") << QByteArray("'+1+2");
    QTest::newRow("- first") << QStringLiteral("-B1") << QByteArray("'-B1");
    QTest::newRow("- alone") << QStringLiteral("-") << QByteArray("'-");
    QTest::newRow("negative number") << QStringLiteral("-5") << QByteArray("'-5");
    QTest::newRow("@ first") << QStringLiteral("@SUM(A1)") << QByteArray("'@SUM(A1)");
    QTest::newRow("tab first") << QStringLiteral("\t=1") << QByteArray("'\t=1");
    QTest::newRow("carriage return first") << QStringLiteral("\r=1") << QByteArray("\"'\r=1\"");
    QTest::newRow("= first with a line break") << QStringLiteral("=a\nb") << QByteArray("\"'=a\nb\"");

    // Harmless first characters stay as they are.
    QTest::newRow("digit first") << QStringLiteral("1+2") << QByteArray("1+2");
    QTest::newRow("letter first") << QStringLiteral("a=1") << QByteArray("a=1");
    QTest::newRow("blank before =") << QStringLiteral(" =1") << QByteArray(" =1");
    QTest::newRow("line feed first") << QStringLiteral("\n=1") << QByteArray("\"\n=1\"");
    QTest::newRow("apostrophe first") << QStringLiteral("'abc") << QByteArray("'abc");
    QTest::newRow("apostrophes alone") << QStringLiteral("''") << QByteArray("''");
    // The text's own apostrophe before a dangerous character gets one more in front, so that a
    // reader dropping the written apostrophe still sees the text's own.
    QTest::newRow("apostrophe before =") << QStringLiteral("'=1") << QByteArray("''=1");
    QTest::newRow("apostrophes before -") << QStringLiteral("''-1") << QByteArray("'''-1");
}

void TestLogExport::csvRecord()
{
    QFETCH(QString, field);
    QFETCH(QByteArray, expected);
    // The same text in all eight columns: each is written alike and none is split or merged.
    Row row;
    row.fill(field);
    QByteArray line = expected;
    for (int c = 1; c < LogWorkbook::kColumns; ++c)
        line += ',' + expected;
    QCOMPARE(LogExport::CsvRecord(row), line + "\r\n");
}

// Day 1: awkward texts. Day 2: a full sheet and its roll-over part. Day 3: outside the range.
// Beside them: a foreign file under a day name, the writer's reading copy and unrelated files.
void TestLogExport::initTestCase()
{
    QVERIFY(m_dir.isValid());
    writeDay(kDay1, {{"", "", "", "", "프로그램", "시작"},
                     {"홀 \"A\"", "1, 2층", "강당", "10.0.0.1", "Fault", "line one\nline two\r\nthree"}});
    QList<QStringList> full;
    for (int i = 0; i <= LogWorkbook::kMaxDataRows; ++i)
        full << QStringList{"T", "G", "S", "10.0.0.2", i % 2 ? "Fault" : "Connection", QString::number(i)};
    writeDay(kDay2, full);
    QVERIFY(QFile::exists(m_dir.filePath("20240201_2.xls")));
    writeDay(kDay3, {{"", "", "", "", "Program", "later"}});
    QVERIFY(QFile::copy(CLog::DayWorkbookPath(m_dir.path(), kDay1), m_dir.filePath("20240131_copy.xls")));
    QFile foreign(m_dir.filePath("20240201_3.xls"));
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write("not a workbook at all");
    foreign.close();
    QFile notes(m_dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("x");
}

void TestLogExport::exportsTheRangeInOrder()
{
    LogExport::Options o;
    o.folder = m_dir.path();
    o.from = kDay1;
    o.to = kDay2;
    o.outPath = m_dir.filePath("out.csv");
    QList<int> progress;
    o.progress = [&](int done, int total) {
        progress << done << total;
        return true;
    };
    const LogExport::Result r = LogExport::Export(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.files, 3);
    QCOMPARE(r.rows, 2 + LogWorkbook::kMaxDataRows + 1);
    QCOMPARE(r.skipped, QStringList{m_dir.filePath("20240201_3.xls")});
    QCOMPARE(progress, (QList<int>{1, 4, 2, 4, 3, 4, 4, 4}));

    const QByteArray bytes = readFile(o.outPath);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> records = ParseCsv(QString::fromUtf8(bytes.mid(3)));
    QCOMPARE(records.size(), 1 + r.rows);
    QCOMPARE(records[0], ToList(LogWorkbook::HeaderRow()));
    QCOMPARE(records[1], (QStringList{"2024/01/31 09:30:00", "ORVEN", "", "", "", "", "프로그램", "시작"}));
    QCOMPARE(records[2], (QStringList{"2024/01/31 09:30:00", "ORVEN", "홀 \"A\"", "1, 2층", "강당", "10.0.0.1", "Fault",
                                      "line one\nline two\r\nthree"}));
    QCOMPARE(records[3].last(), QStringLiteral("0"));
    // The roll-over part follows the full sheet.
    QCOMPARE(records.last().last(), QString::number(LogWorkbook::kMaxDataRows));
    QCOMPARE(records[records.size() - 2].last(), QString::number(LogWorkbook::kMaxDataRows - 1));
}

void TestLogExport::categoriesFilterRows()
{
    LogExport::Options o;
    o.folder = m_dir.path();
    o.from = kDay1;
    o.to = kDay3;
    o.categories = QSet<QString>{"Fault", "Program"};
    o.outPath = m_dir.filePath("faults.csv");
    const LogExport::Result r = LogExport::Export(o);
    QVERIFY(r.ok);
    // Day 1's fault, every odd row of day 2, day 3's program row.
    QCOMPARE(r.rows, 1 + (LogWorkbook::kMaxDataRows + 1) / 2 + 1);
    const QList<QStringList> records = ParseCsv(QString::fromUtf8(readFile(o.outPath).mid(3)));
    for (qsizetype i = 1; i < records.size(); ++i)
        QVERIFY(o.categories->contains(records[i][6]));

    // An empty range and a range with no files give the header alone.
    o.from = QDate(2023, 1, 1);
    o.to = QDate(2023, 1, 2);
    QCOMPARE(LogExport::Export(o).rows, 0);
    QCOMPARE(readFile(o.outPath), QByteArray("\xEF\xBB\xBF") + LogExport::CsvRecord(LogWorkbook::HeaderRow()));
}

// The workbook follows the writer's journal a moment later; an export in between has every row.
void TestLogExport::rowsStillInTheJournalAreExported()
{
    QTemporaryDir dir;
    const QDate day(2024, 3, 1);
    const QString path = CLog::DayWorkbookPath(dir.path(), day);
    {
        CLog log;
        log.SetClock([day] { return QDateTime(day, QTime(8, 0)); });
        QVERIFY(log.OpenLogFile(path));
        log.WriteLog("", "", "", "", "Program", "one");
        QVERIFY(log.Flush());
        log.StopLogWriter();
    }
    const QByteArray oneRow = readFile(path);
    {
        CLog log;
        log.SetClock([day] { return QDateTime(day, QTime(8, 1)); });
        QVERIFY(log.OpenLogFile(path));
        log.WriteLog("", "", "", "", "Program", "two");
        QVERIFY(log.Flush());
        log.StopLogWriter();
    }
    // Put the workbook back one row behind its journal, as between a write and the rebuild.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(oneRow);
    f.close();
    const auto rows = LogExport::ReadDayRows(path);
    QVERIFY(rows);
    QCOMPARE(int(rows->size()), 2);
    QCOMPARE((*rows)[1][7], QStringLiteral("two"));
}

void TestLogExport::cancelledOrUnwritableExportLeavesNoFile()
{
    LogExport::Options o;
    o.folder = m_dir.path();
    o.from = kDay1;
    o.to = kDay3;
    o.outPath = m_dir.filePath("cancelled.csv");
    o.progress = [](int done, int) { return done < 2; };
    const LogExport::Result r = LogExport::Export(o);
    QVERIFY(r.cancelled);
    QVERIFY(!r.ok);
    QVERIFY(!QFile::exists(o.outPath));

    o.progress = {};
    o.outPath = m_dir.filePath("no such folder/out.csv");
    const LogExport::Result bad = LogExport::Export(o);
    QVERIFY(!bad.ok);
    QVERIFY(!bad.error.isEmpty());
}

// Texts a spreadsheet would compute, in every name column of exported rows: Gnumeric's CSV reader
// must take each as text, and show it without the apostrophe the export put in front.
void TestLogExport::spreadsheetReadsFormulaLikeNamesAsText()
{
    const QString ssconvert = QStandardPaths::findExecutable(QStringLiteral("ssconvert"));
    if (ssconvert.isEmpty())
        QSKIP("ssconvert (Gnumeric) is not installed");

    // Unguarded, Gnumeric reads "=..." as a formula and "+5", "-5" as numbers.
    const QStringList texts = {"=1+2", "=HYPERLINK(\"http://x\",\"y\")", "+5", "-5", "-B1", "@SUM(1)", "\t=1+2",
                               "\r=1+2", "'=1+2"};
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDate day(2024, 4, 1);
    QList<QStringList> rows;
    for (const QString &t : texts)
        rows << QStringList{t, t, t, t, "Fault", t};
    writeDay(day, rows, dir.path());

    LogExport::Options o;
    o.folder = dir.path();
    o.from = o.to = day;
    o.outPath = dir.filePath("events.csv");
    const LogExport::Result r = LogExport::Export(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.rows, int(texts.size()));

    QProcess convert;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QVERIFY(QDir(dir.path()).mkpath("home"));
    env.insert(QStringLiteral("HOME"), dir.filePath("home")); // Gnumeric keeps its settings there
    convert.setProcessEnvironment(env);
    convert.setProcessChannelMode(QProcess::MergedChannels);
    convert.start(ssconvert, {"--import-type=Gnumeric_stf:stf_csvtab", "--export-type=Gnumeric_XmlIO:sax:0", o.outPath,
                              dir.filePath("events.xml")});
    QVERIFY2(convert.waitForFinished(60000), "ssconvert did not finish within a minute");
    const QByteArray messages = convert.readAll();
    QVERIFY2(convert.exitStatus() == QProcess::NormalExit && convert.exitCode() == 0, messages.constData());

    const QHash<QString, SheetCell> cells = ReadGnumericCells(readFile(dir.filePath("events.xml")));
    // XML reads every line break as a line feed.
    auto lineFeeds = [](QString t) { return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n'); };
    for (int i = 0; i < texts.size(); ++i) {
        for (int col : {2, 3, 4, 5, 7}) {
            const QString key = QStringLiteral("%1,%2").arg(i + 1).arg(col);
            const QByteArray where = QStringLiteral("cell %1 holding %2").arg(key, texts[i]).toUtf8();
            QVERIFY2(cells.contains(key), where.constData());
            QVERIFY2(cells[key].valueType == u"60", (where + " has type " + cells[key].valueType.toUtf8()).constData());
            QCOMPARE(cells[key].text, lineFeeds(texts[i]));
        }
    }
}

QTEST_GUILESS_MAIN(TestLogExport)
#include "tst_log_export.moc"
