/*
 * Tests Csv::Parse, Csv::Record and the site-address check against fixed inputs. Parse gets raw
 * bytes and must pick the separator from the header, decode text with or without a UTF-8 byte
 * order mark, skip empty records and report the physical line on which each row starts. Record
 * must quote every field that Parse would otherwise misread, and the round-trip and
 * ten-thousand-row cases feed Record's output straight back into Parse. The address rows fix which
 * AddressProblem each string yields, and IsValidSiteAddress must agree with that result.
 */
#include "link/SockORVENX.h"
#include "sites/Csv.h"
#include "sites/SiteAddress.h"

#include <QSet>
#include <QStringDecoder>
#include <QTest>

// Stops the build if the address check's default port and the link's default port ever differ.
static_assert(kSiteDefaultPort == DEF_ORVENX_DEFAULT_PORT, "the address check must know the link's default port");

namespace {

using Rows = QList<QStringList>;

// Rows as one readable text, so a failed comparison shows what differs.
QString Dump(const Rows &rows)
{
    // Fields are shown in brackets, so an empty field shows as "[]" and blanks at the ends stay
    // visible.
    QStringList out;
    for (const QStringList &r : rows) {
        QStringList fields;
        for (QString f : r) {
            // CR and LF are escaped, so that a field holding line breaks still prints on one line
            // of the failure message.
            f.replace(u'\r', QStringLiteral("\\r"));
            f.replace(u'\n', QStringLiteral("\\n"));
            fields << u'[' + f + u']';
        }
        out << fields.join(u' ');
    }
    return out.join(u'\n');
}

QByteArray Bom()
{
    // The byte order mark that Parse looks for at the start of the bytes.
    return QByteArray(Csv::kUtf8Bom);
}

QByteArray Utf8(const char *text)
{
    // Passes the literal's bytes through unchanged; the Korean rows depend on them being the UTF-8
    // form of the text.
    return QByteArray(text);
}

} // namespace

class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseCodePage949();
    void parseErrors_data();
    void parseErrors();
    void record_data();
    void record();
    void roundTrip_data();
    void roundTrip();
    void tenThousandRows();

    void address_data();
    void address();
    void everyProblemHasText();
};

void TestCsv::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<Rows>("rows");
    // The physical line, counting from 1, on which each parsed row starts. Each of CR, LF and CRLF
    // ends one line, inside quotes too.
    QTest::addColumn<QList<int>>("lines");

    const QStringList nameAddr{"Name", "Address"};

    QTest::newRow("comma") << Utf8("Name,Address,Notes\r\nA,10.0.0.1,x\r\nB,10.0.0.2,\r\n") << QChar(u',')
                           << QStringList{"Name", "Address", "Notes"}
                           << Rows{{"A", "10.0.0.1", "x"}, {"B", "10.0.0.2", ""}} << QList<int>{2, 3};
    QTest::newRow("semicolon, commas in data") << Utf8("Name;Address;Notes\nA;10.0.0.1;x, y, z\n") << QChar(u';')
                                               << QStringList{"Name", "Address", "Notes"}
                                               << Rows{{"A", "10.0.0.1", "x, y, z"}} << QList<int>{2};
    // The header has one comma and one semicolon outside quotes, so the tie goes to the comma, and
    // "b;c" stays one field.
    QTest::newRow("tie picks comma") << Utf8("a,b;c\n1,2;3\n") << QChar(u',') << QStringList{"a", "b;c"}
                                     << Rows{{"1", "2;3"}} << QList<int>{2};
    // A header with neither separator defaults to the comma, so the row "A;B" is read as a single
    // field.
    QTest::newRow("no separator on the header") << Utf8("Name\nA;B\n") << QChar(u',') << QStringList{"Name"}
                                                << Rows{{"A;B"}} << QList<int>{2};
    // Only the semicolon lies outside the quotes, so it wins over the three quoted commas.
    QTest::newRow("quoted separators do not count") << Utf8("\"a,b,c\";d\n1;2\n") << QChar(u';')
                                                    << QStringList{"a,b,c", "d"} << Rows{{"1", "2"}}
                                                    << QList<int>{2};
    QTest::newRow("bom, Korean") << Bom() + Utf8("이름,주소\r\n똠방각하,10.0.0.1\r\n") << QChar(u',')
                                 << QStringList{"이름", "주소"} << Rows{{"똠방각하", "10.0.0.1"}}
                                 << QList<int>{2};
    QTest::newRow("no bom, Korean") << Utf8("이름;주소\n가나;10.0.0.1\n") << QChar(u';')
                                    << QStringList{"이름", "주소"} << Rows{{"가나", "10.0.0.1"}} << QList<int>{2};
    // Blanks and tabs are trimmed from header fields only; row fields keep theirs.
    QTest::newRow("header trimmed, rows as they stand")
        << Utf8(" Name ,\tAddress \n  A , b \n") << QChar(u',') << nameAddr << Rows{{"  A ", " b "}}
        << QList<int>{2};
    QTest::newRow("quoted separators and quotes")
        << Utf8("Name,Notes\n\"A,B\",\"x;y\"\n\"say \"\"hi\"\"\",\"\"\"\"\n") << QChar(u',')
        << QStringList{"Name", "Notes"} << Rows{{"A,B", "x;y"}, {"say \"hi\"", "\""}} << QList<int>{2, 3};
    QTest::newRow("quoted line breaks kept, row starts where it opens")
        << Utf8("Name,Notes\r\n\"A\",\"l1\r\nl2\nl3\rl4\"\r\nB,x\r\n") << QChar(u',')
        << QStringList{"Name", "Notes"} << Rows{{"A", "l1\r\nl2\nl3\rl4"}, {"B", "x"}} << QList<int>{2, 6};
    QTest::newRow("LF") << Utf8("N\na\nb\n") << QChar(u',') << QStringList{"N"} << Rows{{"a"}, {"b"}}
                        << QList<int>{2, 3};
    QTest::newRow("CR") << Utf8("N\ra\rb\r") << QChar(u',') << QStringList{"N"} << Rows{{"a"}, {"b"}}
                        << QList<int>{2, 3};
    QTest::newRow("mixed endings") << Utf8("N\ra\nb\r\nc") << QChar(u',') << QStringList{"N"}
                                   << Rows{{"a"}, {"b"}, {"c"}} << QList<int>{2, 3, 4};
    QTest::newRow("empty and separator-only records skipped")
        << Utf8("\r\n,,\r\n;\r\n \t\r\nName,Address\r\n\r\n,\r\n , \r\n\"\",\"\"\r\nA,1\r\n,,\r\n\r\n")
        << QChar(u',') << nameAddr << Rows{{"A", "1"}} << QList<int>{10};
    QTest::newRow("missing final newline") << Utf8("Name,Address\nA,1") << QChar(u',') << nameAddr
                                           << Rows{{"A", "1"}} << QList<int>{2};
    // A header with no rows is valid and gives empty rows and lines.
    QTest::newRow("header only") << Utf8("Name,Address\r\n") << QChar(u',') << nameAddr << Rows{} << QList<int>{};
    // Rows are not padded or cut to the header's width: each keeps its own field count.
    QTest::newRow("fewer and more fields than the header")
        << Utf8("a,b,c\n1\n1,2,3,4\n1,,\n") << QChar(u',') << QStringList{"a", "b", "c"}
        << Rows{{"1"}, {"1", "2", "3", "4"}, {"1", "", ""}} << QList<int>{2, 3, 4};
    QTest::newRow("blanks after a closing quote dropped")
        << Utf8("N,M\n\"a\"  ,\"b\"\t\n") << QChar(u',') << QStringList{"N", "M"} << Rows{{"a", "b"}}
        << QList<int>{2};
    // A quote is special only at the start of a field, so here the doubled quotes stay doubled and
    // the leading blank is kept.
    QTest::newRow("quote inside an unquoted field is text")
        << Utf8("N,M\n5\" screen, x\"\"y\n") << QChar(u',') << QStringList{"N", "M"}
        << Rows{{"5\" screen", " x\"\"y"}} << QList<int>{2};
}

void TestCsv::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QChar, separator);
    QFETCH(QStringList, header);
    QFETCH(Rows, rows);
    QFETCH(QList<int>, lines);

    Csv::Table table;
    QString error;
    // The error text is printed when Parse fails, so a failing row shows the parser's own reason.
    QVERIFY2(Csv::Parse(bytes, table, &error), qPrintable(error));
    QCOMPARE(table.separator, separator);
    QCOMPARE(table.header, header);
    // Compared through Dump, so a mismatch prints both tables in readable form.
    QCOMPARE(Dump(table.rows), Dump(rows));
    QCOMPARE(table.lines, lines);
}

void TestCsv::parseCodePage949()
{
    // Microsoft's code page 949, the extended syllables (똠, 햏) included: they tell it from IBM's 949
    // and from EUC-KR, which cannot hold them.
    if (!QStringDecoder("windows-949").isValid())
        QSKIP("no code page 949 decoder in this Qt build");
    // Bytes that are not valid UTF-8 and carry no byte order mark; Parse must read them through
    // the code page 949 fallback.
    const QByteArray bytes = QByteArray::fromHex("c0ccb8a7 2c c1d6bcd2 2c b8deb8f0 0d0a"
                                                 "8c63b9e6b0a2c7cf 2c 31302e302e302e31 2c c164 0d0a");
    Csv::Table table;
    QString error;
    QVERIFY2(Csv::Parse(bytes, table, &error), qPrintable(error));
    QCOMPARE(table.header, (QStringList{"이름", "주소", "메모"}));
    QCOMPARE(Dump(table.rows), Dump(Rows{{"똠방각하", "10.0.0.1", "햏"}}));

    // With a byte order mark the writer meant UTF-8: bad bytes stay bad instead of turning into text.
    QVERIFY(Csv::Parse(Bom() + bytes, table, &error));
    QVERIFY(table.rows.at(0).at(0).contains(QChar::ReplacementCharacter));

    // Ending in what looks like the start of a UTF-8 sequence: not valid UTF-8 either, nothing dropped.
    QVERIFY(Csv::Parse(QByteArray("Name\r\n") + QByteArray::fromHex("eab0"), table, &error));
    // The two trailing bytes are read as one character by the fallback, not dropped as a cut-off
    // UTF-8 sequence.
    QCOMPARE(table.rows, (Rows{{QStringLiteral("\u5a9b")}}));
}

void TestCsv::parseErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // The line reported is the one where the quote opens (2), not the end of the file.
    QTest::newRow("unclosed quote names the line it opens on")
        << Utf8("Name,Notes\nA,\"open\nmore\n") << QStringLiteral("line 2: a quoted field is never closed");
    QTest::newRow("unclosed quote in the header") << Utf8("\n\"Name,Notes\n")
                                                  << QStringLiteral("line 2: a quoted field is never closed");
    QTest::newRow("text after a closing quote") << Utf8("N\nA\n\"ab\"c\n")
                                                << QStringLiteral("line 3: text after a closing quote");
    QTest::newRow("text after a closing quote, multi-line field")
        << Utf8("N\r\n\"a\r\nb\"c\r\n") << QStringLiteral("line 3: text after a closing quote");
    // With the comma as separator, the ';' after the closing quote counts as text, and is an
    // error.
    QTest::newRow("other separator after a closing quote") << Utf8("a,b\n\"x\";y,z\n")
                                                           << QStringLiteral("line 2: text after a closing quote");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("the file has no header line");
    QTest::newRow("bom only") << Bom() << QStringLiteral("the file has no header line");
    QTest::newRow("only empty records") << Utf8("\r\n,,\r\n;;\n \n") << QStringLiteral("the file has no header line");
}

void TestCsv::parseErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    Csv::Table table;
    // Preset so that the check after the failed parse shows Parse leaves the table untouched when
    // it fails.
    table.header = QStringList{"kept"};
    QString error;
    QVERIFY(!Csv::Parse(bytes, table, &error));
    QCOMPARE(error, message);
    QCOMPARE(table.header, QStringList{"kept"});
}

void TestCsv::record_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QStringList{"a", "b c"} << QChar(u',') << Utf8("a,b c\r\n");
    QTest::newRow("plain, semicolon") << QStringList{"a", "b"} << QChar(u';') << Utf8("a;b\r\n");
    QTest::newRow("empty fields") << QStringList{"", "x", ""} << QChar(u',') << Utf8(",x,\r\n");
    // An empty field list still gives a record terminator, CRLF, which every record ends with.
    QTest::newRow("no fields") << QStringList{} << QChar(u',') << Utf8("\r\n");
    QTest::newRow("separator") << QStringList{"a,b"} << QChar(u',') << Utf8("\"a,b\"\r\n");
    // Fields are quoted for either separator, not just the one in use, so the file reads back the
    // same whichever separator detection picks.
    QTest::newRow("semicolon in a comma file") << QStringList{"a;b"} << QChar(u',') << Utf8("\"a;b\"\r\n");
    QTest::newRow("comma in a semicolon file") << QStringList{"a,b", "c"} << QChar(u';')
                                               << Utf8("\"a,b\";c\r\n");
    QTest::newRow("quotes doubled") << QStringList{"say \"hi\"", "\""} << QChar(u',')
                                    << Utf8("\"say \"\"hi\"\"\",\"\"\"\"\r\n");
    QTest::newRow("LF") << QStringList{"a\nb"} << QChar(u',') << Utf8("\"a\nb\"\r\n");
    QTest::newRow("CR") << QStringList{"a\rb"} << QChar(u',') << Utf8("\"a\rb\"\r\n");
    // Blanks and tabs at the ends of a field force quotes, because Parse trims header fields and
    // drops blanks after a closing quote.
    QTest::newRow("leading blank") << QStringList{" a"} << QChar(u',') << Utf8("\" a\"\r\n");
    QTest::newRow("trailing tab") << QStringList{"a\t"} << QChar(u',') << Utf8("\"a\t\"\r\n");
    QTest::newRow("Korean") << QStringList{"똠방각하", "10.0.0.1"} << QChar(u';')
                            << Utf8("똠방각하;10.0.0.1\r\n");
}

void TestCsv::record()
{
    QFETCH(QStringList, fields);
    QFETCH(QChar, separator);
    QFETCH(QByteArray, expected);
    QCOMPARE(Csv::Record(fields, separator), expected);
}

void TestCsv::roundTrip_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("bom");

    QTest::newRow("comma") << QChar(u',') << false;
    QTest::newRow("comma, bom") << QChar(u',') << true;
    QTest::newRow("semicolon") << QChar(u';') << false;
    QTest::newRow("semicolon, bom") << QChar(u';') << true;
}

void TestCsv::roundTrip()
{
    QFETCH(QChar, separator);
    QFETCH(bool, bom);

    // Header fields holding the other separator must not sway the detection.
    const QStringList header{"Name", "Address, port; or not", "Notes"};
    // The rows cover every case that forces quoting: quotes, both separators, each line ending,
    // blanks at the ends, plus Korean text and empty fields.
    const Rows rows{
        {"say \"hi\"", "\"", "\"\""},
        {"a,b", "a;b", ",;"},
        {"l1\r\nl2", "l1\nl2", "l1\rl2\r\n"},
        {" lead", "trail ", "\t"},
        {"똠방각하", "", "메모"},
        {"", "", "x"},
    };
    QByteArray bytes = bom ? Bom() : QByteArray();
    bytes += Csv::Record(header, separator);
    for (const QStringList &r : rows)
        bytes += Csv::Record(r, separator);

    Csv::Table table;
    QString error;
    QVERIFY2(Csv::Parse(bytes, table, &error), qPrintable(error));
    QCOMPARE(table.separator, separator);
    QCOMPARE(table.header, header);
    QCOMPARE(Dump(table.rows), Dump(rows));
    QCOMPARE(table.lines, (QList<int>{2, 3, 4, 9, 10, 11}));
}

void TestCsv::tenThousandRows()
{
    // Records here use Record's default separator; the notes field holds a comma and quotes, so
    // every row needs quoting.
    QByteArray bytes = Bom() + Csv::Record({"Name", "Address", "Notes"});
    for (int i = 0; i < 10000; ++i)
        bytes += Csv::Record({QStringLiteral("사이트 %1").arg(i), QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256),
                              QStringLiteral("floor %1, \"east\"").arg(i % 7)});

    Csv::Table table;
    QString error;
    QVERIFY2(Csv::Parse(bytes, table, &error), qPrintable(error));
    QCOMPARE(table.rows.size(), 10000);
    QCOMPARE(table.lines.size(), 10000);
    QCOMPARE(table.lines.last(), 10001);
    QCOMPARE(table.rows.last(), (QStringList{"사이트 9999", "10.0.39.15", "floor 3, \"east\""}));
}

void TestCsv::address_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<AddressProblem>("problem");

    const auto ok = AddressProblem::None;
    const auto host = AddressProblem::BadHost;
    const auto port = AddressProblem::BadPort;

    QTest::newRow("ipv4") << "192.0.2.11" << ok;
    QTest::newRow("ipv4 bounds") << "0.0.0.0" << ok;
    QTest::newRow("ipv4 all 255") << "255.255.255.255" << ok;
    QTest::newRow("localhost") << "localhost" << ok;
    QTest::newRow("name and port") << "host-1.example.org:8080" << ok;
    QTest::newRow("final dot") << "example.org." << ok;
    QTest::newRow("highest port") << "10.0.0.5:65535" << ok;
    QTest::newRow("lowest port") << "10.0.0.5:1" << ok;
    // A dotted string with a letter in it is a host name, not a malformed IPv4 address.
    QTest::newRow("digits in a name") << "1.2.3.a" << ok;
    QTest::newRow("hex-like label in a name") << "0xdead.example" << ok;
    // 59 letters plus ".org" make 63 characters, the most accepted; the 64-character row below is
    // refused as TooLong.
    QTest::newRow("63 characters") << QString(59, u'a') + ".org" << ok;

    QTest::newRow("empty") << "" << AddressProblem::Empty;
    QTest::newRow("64 characters") << QString(60, u'a') + ".org" << AddressProblem::TooLong;
    QTest::newRow("leading blank") << " 10.0.0.1" << AddressProblem::Blank;
    QTest::newRow("tab") << "10.0.0.1\t" << AddressProblem::Blank;
    // Blanks anywhere in the text give Blank, before any host or port rule is applied.
    QTest::newRow("words") << "not an address" << AddressProblem::Blank;

    QTest::newRow("port 0") << "10.0.0.5:0" << port;
    QTest::newRow("port 65536") << "10.0.0.5:65536" << port;
    QTest::newRow("port leading zero") << "10.0.0.5:080" << port;
    QTest::newRow("port sign") << "10.0.0.5:+80" << port;
    QTest::newRow("port empty") << "10.0.0.5:" << port;
    // 4294967377 is 2^32 + 81, so the check must refuse it as a port even though its low 32 bits
    // would be 81.
    QTest::newRow("port huge") << "10.0.0.5:4294967377" << port;
    // The text after the first ':' is not a number in range, so the problem is reported as the
    // port.
    QTest::newRow("two ports") << "127.0.0.1:427527.0.0.1:99999" << port;

    QTest::newRow("octet 256") << "256.1.1.1" << host;
    QTest::newRow("three parts") << "1.2.3" << host;
    QTest::newRow("five parts") << "1.2.3.4.5" << host;
    // An all-numeric host must be four dotted decimal octets; a single number is refused.
    QTest::newRow("one number") << "3232235777" << host;
    QTest::newRow("leading zero, octal to the link") << "010.0.0.1" << host;
    QTest::newRow("hex parts") << "0x7f.0.0.1" << host;
    QTest::newRow("ipv4 with final dot") << "1.2.3.4." << host;
    QTest::newRow("sign") << "-1.2.3.4" << host;
    QTest::newRow("plus") << "+1.2.3.4" << host;
    QTest::newRow("empty part") << "1..2.3" << host;
    QTest::newRow("label starts with -") << "-bad.example" << host;
    QTest::newRow("label ends with -") << "bad-.example" << host;
    QTest::newRow("double dot") << "a..b" << host;
    QTest::newRow("leading dot") << ".example" << host;
    QTest::newRow("only a dot") << "." << host;
    QTest::newRow("underscore") << "host_1.example" << host;
    QTest::newRow("non-ASCII letters") << "사이트.example" << host;
    QTest::newRow("no host") << ":80" << host;
    QTest::newRow("ipv6") << "::1" << host;
}

void TestCsv::address()
{
    QFETCH(QString, address);
    QFETCH(AddressProblem, problem);
    // The texts are compared first, so a failure names both problems in words, not just as
    // numbers.
    QCOMPARE(AddressProblemText(CheckSiteAddress(address)), AddressProblemText(problem));
    QCOMPARE(int(CheckSiteAddress(address)), int(problem));
    // IsValidSiteAddress must agree with the enum: true only for None.
    QCOMPARE(IsValidSiteAddress(address), problem == AddressProblem::None);
}

void TestCsv::everyProblemHasText()
{
    // IsValidSiteAddress reads an empty text as "accepted", so a problem without one would slip through.
    QSet<QString> texts;
    for (auto p : {AddressProblem::Empty, AddressProblem::TooLong, AddressProblem::Blank, AddressProblem::BadPort,
                   AddressProblem::BadHost}) {
        QVERIFY(!AddressProblemText(p).isEmpty());
        texts.insert(AddressProblemText(p));
    }
    // Five distinct texts, so no two problems share a message.
    QCOMPARE(texts.size(), 5);
}

QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
