// The workbook bytes, read back by independent readers and by our own reader.

#include "XlsReaders.h"
#include "records/LogWorkbook.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>

using LogWorkbook::Row;
using Rows = std::vector<Row>;
Q_DECLARE_METATYPE(Rows)

namespace {

Row row(const QString &time, const QString &site, const QString &desc)
{
    return {time, QStringLiteral("ORVEN"), QStringLiteral("ORVENX"), QStringLiteral("1층"), site,
            QStringLiteral("10.1.2.3"), QStringLiteral("연결정보"), desc};
}

// Text that the writer must store as it stands.
Rows awkwardTexts()
{
    return {
        row(QStringLiteral("2024/01/31 08:05:09"), QStringLiteral("강의실 '101'"), QStringLiteral("연결")),
        row(QStringLiteral("2024/01/31 08:05:10"), QStringLiteral("it's \"quoted\"; DROP TABLE"), QStringLiteral("a\\b")),
        row(QStringLiteral("2024/01/31 08:05:11"), QStringLiteral("tab\there"), QStringLiteral("line\r\nbreak")),
        {QString(), QStringLiteral("ORVEN"), QString(), QString(), QString(), QString(), QStringLiteral("프로그램"),
         QStringLiteral("프로그램 시작")},
        row(QStringLiteral("2024/01/31 08:05:12"), QStringLiteral("Ünïcödé ©"), QStringLiteral("𝄞 surrogate pair")),
    };
}

// Strings that cross the 8224-byte record limit of the shared string table, wide and narrow,
// and enough distinct strings that many of them start right at a record boundary.
Rows continuedStrings()
{
    Rows rows;
    rows.push_back(row(QString(5000, QChar(0xAC00)), QString(9000, u'x'), QStringLiteral("긴 텍스트")));
    for (int i = 0; i < 3000; ++i)
        rows.push_back(row(QStringLiteral("2024/01/31 %1").arg(i, 8, 10, QLatin1Char('0')),
                           (i % 2 ? QStringLiteral("사이트 %1").arg(i) : QStringLiteral("site %1").arg(i)) + QString(i % 37, u'.'),
                           QStringLiteral("desc %1").arg(i)));
    return rows;
}

// A workbook larger than 109 FAT sectors can address, so that DIFAT sectors are needed.
Rows manySectors()
{
    Rows rows;
    for (int i = 0; i < 5000; ++i) {
        Row r;
        for (int c = 0; c < LogWorkbook::kColumns; ++c)
            r[std::size_t(c)] = QStringLiteral("%1/%2 ").arg(i).arg(c) + QString(180, QChar(u'a' + c));
        rows.push_back(r);
    }
    return rows;
}

Rows truncatedCell()
{
    return {row(QStringLiteral("t"), QString(40000, u'y'), QStringLiteral("over the cell limit"))};
}

Row expectedCell(Row r)
{
    for (QString &s : r)
        s.truncate(LogWorkbook::kMaxCellChars);
    return r;
}

QByteArray build(const Rows &rows)
{
    LogWorkbook::Table table;
    for (const Row &r : rows)
        table.addRow(r);
    return LogWorkbook::Build(table);
}

} // namespace

class TestLogWorkbook : public QObject
{
    Q_OBJECT

    void addCases(bool withReader);

private slots:
    void readers_data() { addCases(true); }
    void readers();
    void ownReader_data() { addCases(false); }
    void ownReader();
    void compoundFile();
    void ownReaderRefusesOtherFiles();
    void ownReaderSurvivesDamagedFiles();
};

void TestLogWorkbook::addCases(bool withReader)
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<Rows>("rows");
    const QList<std::pair<const char *, Rows>> cases = {
        {"header only", Rows()},
        {"korean, quotes, breaks", awkwardTexts()},
        {"continued shared strings", continuedStrings()},
        {"more than 109 FAT sectors", manySectors()},
        {"cell longer than allowed", truncatedCell()},
    };
    for (const QString &reader : withReader ? XlsReaders::readers() : QStringList{QString()})
        for (const auto &[name, rows] : cases)
            QTest::addRow("%s %s", qPrintable(reader), name) << reader << rows;
}

void TestLogWorkbook::readers()
{
    QFETCH(QString, reader);
    QFETCH(Rows, rows);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("20240131.xls"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(build(rows));
    f.close();

    QString error;
    const QJsonObject book = XlsReaders::read(reader, path, &error);
    QVERIFY2(!book.isEmpty(), qPrintable(error));
    XlsReaders::checkLayout(reader, book);
    if (QTest::currentTestFailed())
        return;
    const QList<QStringList> got = XlsReaders::dataRows(book);
    QCOMPARE(got.size(), qsizetype(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QStringList want = XlsReaders::toList(expectedCell(rows[i]));
        // Gnumeric's XML export turns CR LF into LF, as XML end-of-line handling does.
        if (reader == QLatin1String("gnumeric"))
            want.replaceInStrings(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QCOMPARE(got[qsizetype(i)], want);
    }
}

void TestLogWorkbook::ownReader()
{
    QFETCH(Rows, rows);
    const auto read = LogWorkbook::ReadRows(build(rows));
    QVERIFY(read.has_value());
    QCOMPARE(read->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        QCOMPARE((*read)[i], expectedCell(rows[i]));
}

// Structure of the container: a short stream padded out of the mini stream, the FAT chains.
void TestLogWorkbook::compoundFile()
{
    const QByteArray file = LogWorkbook::BuildCompoundFile(QByteArray(100, 'x'));
    auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(file.constData() + at); };
    QCOMPARE(file.size() % 512, 0);
    QCOMPARE(file.left(8), QByteArray::fromHex("D0CF11E0A1B11AE1"));
    QCOMPARE(u32(0x38), 4096u); // mini stream cut-off
    QCOMPARE(u32(0x3C), 0xFFFFFFFEu);
    const quint32 dirSector = u32(0x30);
    const qsizetype dirAt = 512 * (qsizetype(dirSector) + 1);
    const qsizetype entry = dirAt + 128;
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(file.constData() + entry), 8), QStringLiteral("Workbook"));
    QCOMPARE(u32(entry + 120), 4096u); // padded to the cut-off, so it lives in ordinary sectors
    // The workbook chain runs through sectors 0..7 and ends.
    const qsizetype fatAt = 512 * (qsizetype(u32(0x4C)) + 1);
    for (int s = 0; s < 7; ++s)
        QCOMPARE(u32(fatAt + 4 * s), quint32(s + 1));
    QCOMPARE(u32(fatAt + 4 * 7), 0xFFFFFFFEu);
    QCOMPARE(u32(fatAt + 4 * qsizetype(dirSector)), 0xFFFFFFFEu);
    QCOMPARE(u32(fatAt + 4 * qsizetype(u32(0x4C))), 0xFFFFFFFDu);
}

void TestLogWorkbook::ownReaderRefusesOtherFiles()
{
    QVERIFY(!LogWorkbook::ReadRows(QByteArray()).has_value());
    QVERIFY(!LogWorkbook::ReadRows(QByteArray(4096, 'x')).has_value());
    QByteArray truncated = build(awkwardTexts());
    truncated.truncate(truncated.size() / 2);
    QVERIFY(!LogWorkbook::ReadRows(truncated).has_value());
}

// The reader takes whatever file lies at the day path: damaged bytes must give rows or a refusal,
// never a crash or an endless loop.
void TestLogWorkbook::ownReaderSurvivesDamagedFiles()
{
    const QByteArray good = build(awkwardTexts());
    QRandomGenerator rng(20240131);
    for (int round = 0; round < 400; ++round) {
        QByteArray bad = good;
        for (int n = 0; n < 1 + round % 8; ++n)
            bad[rng.bounded(bad.size())] = char(rng.bounded(256));
        (void)LogWorkbook::ReadRows(bad);
    }
}

QTEST_GUILESS_MAIN(TestLogWorkbook)
#include "tst_log_workbook.moc"
