// Importing and exporting the site list as a table: how each row of a file is classified against
// the list (add, change, unchanged, every error), the forms a spreadsheet writes (semicolons, byte
// order mark, quoted fields, Korean), JSON lines, the batch an import applies, and that an export
// imports back without a change, formula-like names included.

#include "TreeDump.h"

#include "settings/AppPaths.h"
#include "sites/Csv.h"
#include "sites/ListFile.h"
#include "sites/SiteImport.h"

#include <QtTest>

namespace {

// Builds the list each import test starts from: Main hall with Floor 1 holding Room 101 and Room
// 102, and a second tab with one group and one site. Plan reads raw bytes into a SiteTable and
// passes it to PlanImport, which classifies each row against that list. Rows flattens the result
// into the status texts the data tables expect. Tests then check the plan's counts and its single
// edit batch, which ApplyListEdit applies and whose inverse undoes the whole import, and they
// check that SitesCsv or SitesJsonLines output reads back unchanged. Each test builds its own
// CData, so no list state passes from one test to the next.
void Fixture(CData &d)
{
    // Tests address entries by index, such as GetSite(0, 0, 1) for Room 102 and GetSiteCount(0,
    // 0), so the list must start empty and the order of these additions matters.
    d.ClearTree();
    const int main = d.AddModel("Main hall");
    const int f1 = d.AddGroup(main, "Floor 1");
    // The notes go in already in stored form, with the two-character sequences backslash-r and
    // backslash-n. An imported CR LF inside quotes must match that form to count as unchanged, and
    // the JSON export turns it into the escape \n.
    d.AddSite(main, f1, "Room 101", "10.0.0.1", "", "first\\r\\nsecond");
    d.AddSite(main, f1, "Room 102", "10.0.0.2", "", "");
    const int annex = d.AddModel("별관");
    d.AddSite(annex, d.AddGroup(annex, "1층"), "강의실", "10.0.1.1", "", "");
}

// An unreadable table only produces a warning, and PlanImport still runs on whatever the table
// holds. Tests that care about read failures call ReadSiteTable themselves. The default Keep
// leaves sites the file does not name in the list.
ImportPlan Plan(const CData &d, const QByteArray &bytes, MissingSites missing = MissingSites::Keep)
{
    SiteTable table;
    QString error;
    if (!ReadSiteTable(bytes, table, &error))
        qWarning() << "unreadable:" << error;
    return PlanImport(d, table, missing);
}

// "status reason" for each row, in file order.
QStringList Rows(const ImportPlan &plan)
{
    QStringList out;
    for (const ImportRow &r : plan.rows)
        out << ImportStatusText(r.status) + (r.reason.isEmpty() ? QString() : u' ' + r.reason);
    return out;
}

} // namespace

// Each slot that has a _data partner runs once for every row of that table, each time on a fresh
// CData.
class TestSiteImport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void classification_data();
    void classification();
    void spreadsheetForms_data();
    void spreadsheetForms();
    void invisibleCharactersInNames_data();
    void invisibleCharactersInNames();
    void missingRequiredColumn();
    void levelLimits();
    void importApplies();
    void removeMissing_data();
    void removeMissing();
    void exportImportsBackUnchanged();
    void jsonLinesRoundTrip();
    void formulaLikeTextsRoundTrip_data();
    void formulaLikeTextsRoundTrip();
    void leadingApostropheOnImport_data();
    void leadingApostropheOnImport();
    void tenThousandRows();

private:
    // The folder is a member so that it exists for the whole run, not only during initTestCase.
    // Because it starts empty, it holds no language file that could replace the texts the tests
    // compare.
    QTemporaryDir m_lang;
};

void TestSiteImport::initTestCase()
{
    QVERIFY(m_lang.isValid());
    AppPaths::SetLanguageFolder(m_lang.path()); // the built-in English texts
}

void TestSiteImport::classification_data()
{
    QTest::addColumn<QByteArray>("row"); // under the header tab,group,site,address,notes,floor
    QTest::addColumn<QString>("result");

    QTest::newRow("new site") << QByteArray("Main hall,Floor 1,Room 103,10.0.0.3,,") << "add";
    QTest::newRow("new site in a new tab") << QByteArray("Annex,Ground,Hall,hall.example.org:4000,,") << "add";
    QTest::newRow("same fields") << QByteArray("Main hall,Floor 1,Room 102,10.0.0.2,,") << "unchanged";
    // Blanks at both ends of every name and of the address are trimmed before matching, so this
    // row finds Room 102 with equal fields.
    QTest::newRow("blanks around the names") << QByteArray(" Main hall , Floor 1 ,Room 102 , 10.0.0.2 ,,") << "unchanged";
    QTest::newRow("other address") << QByteArray("Main hall,Floor 1,Room 102,10.0.0.9,,") << "change address 10.0.0.2 to 10.0.0.9";
    QTest::newRow("other notes") << QByteArray("Main hall,Floor 1,Room 102,10.0.0.2,hello,") << "change notes";
    // A real CR LF kept by the quotes is compared with the backslash form stored by Fixture, so
    // Room 101 counts as unchanged.
    QTest::newRow("notes with a line break as stored")
        << QByteArray("Main hall,Floor 1,Room 101,10.0.0.1,\"first\r\nsecond\",") << "unchanged";
    QTest::newRow("empty site name") << QByteArray("Main hall,Floor 1,,10.0.0.3,,") << "error empty name";
    // A group name made only of blanks is empty once trimmed, and it gives the same error as an
    // empty site name.
    QTest::newRow("blank group name") << QByteArray("Main hall,  ,x,10.0.0.3,,") << "error empty name";
    // 64 characters is one past the limit of 63. The same limit applies to tab, group and site
    // names.
    QTest::newRow("name over 63") << QByteArray("Main hall,Floor 1,") + QByteArray(64, 'n') + ",10.0.0.3,,"
                                  << "error a name is longer than 63 characters";
    QTest::newRow("bad address") << QByteArray("Main hall,Floor 1,Room 104,not an address,,")
                                 << "error The address 'not an address' is not valid: the address must not hold blanks. "
                                    "Enter an IPv4 address or a host name, optionally with :port (1 to 65535).";
    QTest::newRow("bad port") << QByteArray("Main hall,Floor 1,Room 104,10.0.0.4:99999,,")
                              << "error The address '10.0.0.4:99999' is not valid: the port must be a number from 1 to 65535. "
                                 "Enter an IPv4 address or a host name, optionally with :port (1 to 65535).";
    // The header's sixth name, floor, is not a known column. Earlier rows leave it empty and pass;
    // a value under it makes the row an error.
    QTest::newRow("value in an unknown column") << QByteArray("Main hall,Floor 1,Room 104,10.0.0.4,,3rd")
                                                << "error unknown column: floor";
    // Seven fields stand under six header names. The seventh has no name, so the error gives its
    // 1-based column number.
    QTest::newRow("value past the last column") << QByteArray("Main hall,Floor 1,Room 104,10.0.0.4,,,x")
                                                << "error unknown column: a value in column 7, which has no name";
    // 1024 characters is one past the 1023 allowed for notes.
    QTest::newRow("notes over 1023") << QByteArray("Main hall,Floor 1,Room 104,10.0.0.4,") + QByteArray(1024, 'd') + ","
                                     << "error the notes are longer than 1023 characters";
}

void TestSiteImport::classification()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, result);
    CData d;
    Fixture(d);
    // The file is the header plus exactly one row, so Rows must yield a single string.
    const ImportPlan plan = Plan(d, "tab,group,site,address,notes,floor\n" + row + "\n");
    QCOMPARE(Rows(plan), QStringList{result});
    // Only rows that change something reach the batch.
    QCOMPARE(plan.edit.isNone(), !(result.startsWith("add") || result.startsWith("change")));
}

void TestSiteImport::invisibleCharactersInNames_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("result");
    const QByteArray csv = "tab,group,site,address\n";
    // %1 is filled with the four upper-case hex digits of the refused code point, for example
    // 202E.
    const QString refused = QStringLiteral("error a name holds an invisible or control character (U+%1)");
    // The literal is split after the escape because hex digits such as the 'e' of "exe" would
    // otherwise continue the \x escape.
    QTest::newRow("right-to-left override in a site") << csv + "Main hall,Floor 1,Room \xe2\x80\xae" "exe.txt,10.0.0.3\n"
                                                      << refused.arg("202E");
    QTest::newRow("isolate in a new tab") << csv + "\xe2\x81\xa6" "Annex,G,Hall,10.0.0.3\n" << refused.arg("2066");
    QTest::newRow("zero-width space in a new group") << csv + "Main hall,Floor\xe2\x80\x8b" "2,Hall,10.0.0.3\n"
                                                     << refused.arg("200B");
    QTest::newRow("byte order mark inside a name") << csv + "Main hall,Floor 1,Ro\xef\xbb\xbfom,10.0.0.3\n" << refused.arg("FEFF");
    // Quoting lets the CSV reader keep the tab inside the field, so it is the name check that
    // refuses it, not the parser.
    QTest::newRow("tab inside a quoted name") << csv + "Main hall,Floor 1,\"Room\t7\",10.0.0.3\n" << refused.arg("0009");
    QTest::newRow("line break inside a quoted name") << csv + "Main hall,Floor 1,\"Room\n7\",10.0.0.3\n"
                                                     << refused.arg("000A");
    QTest::newRow("JSON line with an override") << QByteArray("{\"tab\":\"Main hall\",\"group\":\"Floor 1\",\"site\":\"a\\u202eb\","
                                                              "\"address\":\"10.0.0.3\"}\n")
                                                << refused.arg("202E");
    QTest::newRow("JSON line of a group alone") << QByteArray("{\"tab\":\"Main hall\",\"group\":\"G\\u200dH\"}\n")
                                                << refused.arg("200D");
    // The result is add, so tabs at the ends of a name are trimmed rather than refused; only
    // characters inside a name count.
    QTest::newRow("Korean and blanks at the ends") << csv + "\xeb\xb3\x84\xea\xb4\x80,\t2\xec\xb8\xb5\t,Room 7,10.0.0.3\n"
                                                   << "add";
    // A list written before the rule may hold such a name: its row still matches its site.
    QTest::newRow("a name the list already holds") << csv + "Main hall,Floor 1,Old \xe2\x80\xae" "name,10.0.0.9\n"
                                                   << "change address 10.0.0.8 to 10.0.0.9";
}

// Names with invisible or control characters are refused row by row, with the character named;
// names the list already holds are taken as they are.
void TestSiteImport::invisibleCharactersInNames()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, result);
    CData d;
    Fixture(d);
    // This goes into tab 0 and group 0, which are Main hall and Floor 1. Its name holds U+202E, so
    // the last row of the data table must find it by that exact name and report only the address
    // change.
    d.AddSite(0, 0, QString::fromUtf8("Old \xe2\x80\xae" "name"), "10.0.0.8", "", "");
    const ImportPlan plan = Plan(d, file);
    QCOMPARE(Rows(plan), QStringList{result});
    // An error row leaves the batch empty; every other result must apply cleanly.
    if (result.startsWith(u'e')) {
        QVERIFY(plan.edit.isNone());
        return;
    }
    QVERIFY(ApplyListEdit(d, plan.edit).ok());
}

void TestSiteImport::spreadsheetForms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("rows");

    // Header names are matched in any order and regardless of case ("Address"). CR LF endings and
    // the semicolon separator are accepted alongside the byte order mark.
    QTest::newRow("semicolons, byte order mark, columns in another order")
        << QByteArray("\xEF\xBB\xBF" "Address;Site;Group;Tab\r\n10.0.0.7;Room 107;Floor 1;Main hall\r\n"
                      "10.0.0.2;Room 102;Floor 1;Main hall\r\n")
        << QStringList{"add", "unchanged"};
    // Korean header names are taken as the four column names. The first row names the existing
    // site, and the second adds one beside it.
    QTest::newRow("Korean names and headers")
        << QByteArray("탭,그룹,사이트,주소\n별관,1층,강의실,10.0.1.1\n별관,1층,실습실,10.0.1.2\n")
        << QStringList{"unchanged", "add"};
    // Inside quotes, commas and a line feed stay in the field, and a doubled quote stands for one
    // quote character.
    QTest::newRow("quoted fields with separators and line breaks")
        << QByteArray("tab,group,site,address,notes\n\"Main hall\",\"Floor 1\",\"Room, the big one\",10.0.0.8,\"a, b\n\"\"c\"\"\"\n")
        << QStringList{"add"};
    QTest::newRow("the same site twice")
        << QByteArray("tab,group,site,address\nMain hall,Floor 1,Room 109,10.0.0.9\nMain hall,Floor 1,Room 109,10.0.0.10\n")
        << QStringList{"add", "error the same site as line 2"};
    // The first two rows give two spellings the type column accepts. Any other value is an error
    // that names the single known type.
    QTest::newRow("type column")
        << QByteArray("tab,group,site,address,type\nMain hall,Floor 1,A,10.0.0.11,ORVENX\nMain hall,Floor 1,B,10.0.0.12,orven controller\n"
                      "Main hall,Floor 1,C,10.0.0.13,Other\n")
        << QStringList{"add", "add", "error unknown type 'Other' (the only type is ORVENX)"};
}

void TestSiteImport::spreadsheetForms()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, rows);
    CData d;
    Fixture(d);
    const ImportPlan plan = Plan(d, file);
    QCOMPARE(Rows(plan), rows);
}

void TestSiteImport::missingRequiredColumn()
{
    CData d;
    Fixture(d);
    // Without an address column every row fails with the same reason. Each failure is counted, and
    // nothing reaches the batch.
    const ImportPlan plan = Plan(d, "tab,group,site\nMain hall,Floor 1,Room 110\nMain hall,Floor 1,Room 111\n");
    QCOMPARE(Rows(plan), (QStringList{"error the file has no column address", "error the file has no column address"}));
    QCOMPARE(plan.errors, 2);
    QVERIFY(plan.edit.isNone());
    // A file that is not CSV at all is reported as unreadable, with the line.
    SiteTable table;
    QString error;
    QVERIFY(!ReadSiteTable("tab,group\n\"never closed,x\n", table, &error));
    QVERIFY2(error.contains("line 2"), qPrintable(error));
    QVERIFY(!ReadSiteTable("{\"tab\":\"A\"}\nnot json\n", table, &error));
    QVERIFY2(error.contains("line 2"), qPrintable(error));
}

void TestSiteImport::levelLimits()
{
    // A group holds 255 sites: the rows past it are errors, the others are added.
    CData d;
    // The tab and the group each get index 0, which GetSiteCount(0, 0) reads after the edit.
    d.AddGroup(d.AddModel("T"), "G");
    QByteArray file("tab,group,site,address\n");
    // kMaxRecordsPerLevel + 2 rows (257 for a limit of 255) all go to the same group. The first
    // 255 are added and the last two are errors. The repeated address is allowed.
    for (int i = 0; i < kMaxRecordsPerLevel + 2; ++i)
        file += "T,G,s" + QByteArray::number(i) + ",10.0.0.1\n";
    const ImportPlan plan = Plan(d, file);
    QCOMPARE(plan.added, kMaxRecordsPerLevel);
    QCOMPARE(plan.errors, 2);
    QCOMPARE(plan.rows.last().reason, QStringLiteral("more than 255 entries in one level"));
    QVERIFY(ApplyListEdit(d, plan.edit).ok());
    QCOMPARE(d.GetSiteCount(0, 0), kMaxRecordsPerLevel);
}

void TestSiteImport::importApplies()
{
    CData d;
    Fixture(d);
    // This snapshot of the whole list file is what applying the inverse must restore byte for
    // byte.
    const QByteArray before = ListFileBytes(d);
    // The four rows are a change to Room 102, a site in a new group of Main hall, a site in a new
    // tab, and an invalid address. The error row is left out while the other three still go into
    // the batch.
    const ImportPlan plan = Plan(d, "tab,group,site,address,notes\n"
                                    "Main hall,Floor 1,Room 102,10.0.0.22,changed\n"
                                    "Main hall,Floor 2,Room 201,10.0.2.1,\"two\nlines\"\n"
                                    "New wing,Ground,Lobby,lobby.example.org,\n"
                                    "Main hall,Floor 1,Room 105,bad address,\n");
    QCOMPARE(plan.added, 2);
    QCOMPARE(plan.changed, 1);
    QCOMPARE(plan.errors, 1);
    const ListEditResult r = ApplyListEdit(d, plan.edit);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(DumpNames(d), QStringLiteral("Main hall{Floor 1[Room 101,Room 102],Floor 2[Room 201]},New wing{Ground[Lobby]},별관{1층[강의실]}"));
    SiteRecord s;
    // These indices are tab 0, group 1 (the new Floor 2) and site 0. The next lookup is group 0,
    // site 1, which is Room 102.
    QVERIFY(d.GetSite(0, 1, 0, s));
    QCOMPARE(s.desc, QStringLiteral("two\\r\\nlines")); // stored as the property dialog stores it
    QVERIFY(d.GetSite(0, 0, 1, s));
    QCOMPARE(s.addr, QStringLiteral("10.0.0.22"));
    QCOMPARE(s.desc, QStringLiteral("changed"));
    // The whole import undoes as one.
    QVERIFY(ApplyListEdit(d, r.inverse).ok());
    QCOMPARE(ListFileBytes(d), before);
}

void TestSiteImport::removeMissing_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<MissingSites>("mode");
    QTest::addColumn<int>("missing");
    QTest::addColumn<ImportPlan::Refusal>("refused");
    QTest::addColumn<QString>("after"); // the list once the plan's edit is applied
    // This is the Fixture list untouched, which is the expected result whenever nothing is
    // removed.
    const QString all = QStringLiteral("Main hall{Floor 1[Room 101,Room 102]},별관{1층[강의실]}");
    const QByteArray room101 = "Main hall,Floor 1,Room 101,10.0.0.1\n";
    const QByteArray typo = room101 + "Main hall,Floor 1,Room 102,10.0.0.256\n";
    const QByteArray rows = room101 + "Main hall,Floor 1,Room 102,10.0.0.2\n";
    using R = ImportPlan::Refusal;
    // Keep counts the two sites absent from the file, Room 102 and the second tab's site, but
    // removes neither.
    QTest::newRow("kept") << "tab,group,site,address\n" + room101 << MissingSites::Keep << 2 << R::None << all;
    QTest::newRow("removed") << "tab,group,site,address\n" + room101 << MissingSites::Remove << 2 << R::None
                             << "Main hall{Floor 1[Room 101]},별관{1층}";
    // The row with the typo names its site: only the third is missing, and while a row is wrong (it
    // could mean that one) nothing is removed, nor imported (the new site stays out).
    QTest::newRow("address typo") << "tab,group,site,address\n" + typo + "별관,1층,강의,10.0.1.1\n" << MissingSites::Remove << 1
                                  << R::RowErrors << all;
    QTest::newRow("address typo, even with errors") << "tab,group,site,address\n" + typo << MissingSites::RemoveEvenWithErrors
                                                    << 1 << R::None << "Main hall{Floor 1[Room 101,Room 102]},별관{1층}";
    // ip is not the address column, so every row is an error. Still, the rows name all three
    // sites, so none is missing and there is nothing to refuse.
    QTest::newRow("ip instead of address, all named") << "tab,group,site,ip\n" + rows + "별관,1층,강의실,10.0.1.1\n"
                                                      << MissingSites::RemoveEvenWithErrors << 0 << R::None << all;
    // With no address column, the removal of the one site left out is refused even in
    // RemoveEvenWithErrors mode.
    QTest::newRow("ip instead of address, one left out") << "tab,group,site,ip\n" + rows << MissingSites::RemoveEvenWithErrors << 1
                                                         << R::NoColumns << all;
    // Without a site column no row can name a site, so all three count as missing and the removal
    // is refused.
    QTest::newRow("room instead of site") << "tab,group,room,address\n" + rows << MissingSites::Remove << 3 << R::NoColumns << all;
    QTest::newRow("a wrong header alone") << QByteArray("tab,group,name_,ip\n") << MissingSites::RemoveEvenWithErrors << 3
                                          << R::NoColumns << all;
}

void TestSiteImport::removeMissing()
{
    QFETCH(QByteArray, file);
    QFETCH(MissingSites, mode);
    QFETCH(int, missing);
    QFETCH(ImportPlan::Refusal, refused);
    QFETCH(QString, after);
    CData d;
    Fixture(d);
    const ImportPlan plan = Plan(d, file, mode);
    QCOMPARE(plan.missing.size(), missing);
    QCOMPARE(plan.removalRefused, refused);
    // A reason is given exactly when the removal is refused.
    QCOMPARE(plan.removalReason.isEmpty(), refused == ImportPlan::Refusal::None);
    // A refused or empty plan carries no edit, so it is applied only when present.
    if (!plan.edit.isNone())
        QVERIFY(ApplyListEdit(d, plan.edit).ok());
    QCOMPARE(DumpNames(d), after);
}

void TestSiteImport::exportImportsBackUnchanged()
{
    CData d;
    Fixture(d);
    // Awkward texts: separators, quotes, both line breaks, blanks inside, a legacy notes form.
    const int t = d.AddModel("R&D, \"lab\"");
    const int g = d.AddGroup(t, "a;b");
    // Port 65535 is the highest accepted. The notes mix the stored CR LF form with a lone LF form.
    d.AddSite(t, g, "x \"y\"", "10.9.9.9:65535", "", "l1\\r\\nl2\\nl3");
    d.AddSite(t, g, "plain", "10.9.9.8", "", "");
    const QByteArray csv = SitesCsv(d);
    // The export begins with a byte order mark and a six-column header, with CR LF line ends.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF" "tab,group,site,address,type,notes\r\n"));
    const ImportPlan plan = Plan(d, csv);
    QCOMPARE(plan.errors, 0);
    // Five rows: the three Fixture sites plus the two added here.
    QCOMPARE(plan.unchanged, 5);
    QCOMPARE(plan.added + plan.changed, 0);
    QVERIFY(plan.edit.isNone());

    // Into an empty list it builds the same tree.
    CData empty;
    const ImportPlan fill = Plan(empty, csv);
    // Into an empty list all five rows are additions, and the tabs and groups are created along
    // the way.
    QCOMPARE(fill.added, 5);
    QVERIFY(ApplyListEdit(empty, fill.edit).ok());
    QCOMPARE(DumpNames(empty), DumpNames(d));
}

void TestSiteImport::jsonLinesRoundTrip()
{
    CData d;
    Fixture(d);
    // The empty group in tab 0 and the empty tab get lines of their own, so they survive the round
    // trip without any site.
    d.AddGroup(0, "Empty group");
    d.AddModel("Empty tab");
    const QList<QByteArray> lines = SitesJsonLines(d);
    // The empty tab's line comes first though the tab was added last.
    QCOMPARE(lines.first(), QByteArray("{\"tab\":\"Empty tab\",\"type\":\"ORVENX\"}"));
    QCOMPARE(lines[1], QByteArray("{\"tab\":\"Main hall\",\"group\":\"Empty group\",\"type\":\"ORVENX\"}"));
    // The stored backslash form of Room 101's notes is written as the JSON escape \n.
    QCOMPARE(lines[2], QByteArray("{\"tab\":\"Main hall\",\"group\":\"Floor 1\",\"site\":\"Room 101\",\"address\":\"10.0.0.1\","
                                  "\"type\":\"ORVENX\",\"notes\":\"first\\nsecond\"}"));
    CData empty;
    const ImportPlan plan = Plan(empty, lines.join('\n'));
    QCOMPARE(plan.errors, 0);
    QVERIFY(ApplyListEdit(empty, plan.edit).ok());
    // The rebuilt list must match the original as a whole list file, empty group and tab included.
    QCOMPARE(ListFileBytes(empty), ListFileBytes(d));
}

void TestSiteImport::formulaLikeTextsRoundTrip_data()
{
    QTest::addColumn<QString>("name"); // the tab's, the group's and the site's
    QTest::addColumn<QString>("notes");

    QTest::newRow("=") << "=x" << "=1+2";
    QTest::newRow("= with quotes and commas") << "=HYPERLINK(\"http://x\",\"y\")" << "=HYPERLINK(\"http://x\",\"y\")";
    QTest::newRow("+") << "+1+2" << "+82 2 555 0100";
    QTest::newRow("-") << "-B1" << "- check the fuse\nfirst";
    QTest::newRow("@") << "@home" << "@ front desk";
    // Here only the notes are formula-like, starting with a tab.
    QTest::newRow("tab before the notes") << "Lobby" << "\t=1";
    // The name already starts with an apostrophe, so the export adds another and reading removes
    // exactly one.
    QTest::newRow("apostrophe of the name itself") << "'=x" << "'abc";
    QTest::newRow("apostrophes of the name itself") << "''-1" << "''";
    // Written one longer than a name may be: the apostrophe must go before the length is checked.
    QTest::newRow("longest name") << '-' + QString(kSiteNameMax - 1, u'n') << "";
}

// Names a spreadsheet would compute are written behind an apostrophe and read back without it.
void TestSiteImport::formulaLikeTextsRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(QString, notes);
    CData d;
    const int t = d.AddModel(name);
    // The same text serves as tab, group and site name. AddSite gives a negative value when it
    // refuses the site.
    QVERIFY(d.AddSite(t, d.AddGroup(t, name), name, "10.0.0.1", "", NotesStored(notes)) >= 0);

    const QByteArray csv = SitesCsv(d);
    Csv::Table written;
    // The plain CSV parser does not strip apostrophes, so it shows the fields exactly as written.
    // The header is kept apart from rows, leaving one row.
    QVERIFY(Csv::Parse(csv, written));
    QCOMPARE(written.rows.size(), 1);
    for (const QString &field : written.rows[0])
        QVERIFY2(field.isEmpty() || !QStringLiteral("=+-@\t\r").contains(field.front()), qPrintable(field));

    SiteTable table;
    QVERIFY(ReadSiteTable(csv, table, nullptr));
    QCOMPARE(table.rows.size(), 1);
    // Fields follow the export's column order: tab, group, site, address, type, notes. The
    // apostrophes are gone and the notes are in plain form.
    QCOMPARE(table.rows[0].fields, (QStringList{name, name, name, "10.0.0.1", "ORVENX", notes}));

    QCOMPARE(Plan(d, csv).unchanged, 1);
    CData empty;
    const ImportPlan fill = Plan(empty, csv);
    QCOMPARE(fill.errors, 0);
    QVERIFY(ApplyListEdit(empty, fill.edit).ok());
    QCOMPARE(ListFileBytes(empty), ListFileBytes(d));
}

void TestSiteImport::leadingApostropheOnImport_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("site");

    // Each case completes the site field and the address of a row in tab T, group G.
    const QByteArray csv("tab,group,site,address\nT,G,");
    QTest::newRow("csv: before =") << csv + "'=x,10.0.0.1\n" << "=x";
    QTest::newRow("csv: before -") << csv + "'-B1,10.0.0.1\n" << "-B1";
    QTest::newRow("csv: quoted, before @") << csv + "\"'@a,b\",10.0.0.1\n" << "@a,b";
    QTest::newRow("csv: before a tab") << csv + "'\tx,10.0.0.1\n" << "\tx";
    // The apostrophe goes only before a character a spreadsheet would compute. Before a letter,
    // alone, or after a blank it stays, and of two only one goes.
    QTest::newRow("csv: before a letter") << csv + "'abc,10.0.0.1\n" << "'abc";
    QTest::newRow("csv: alone") << csv + "',10.0.0.1\n" << "'";
    QTest::newRow("csv: one of two before =") << csv + "''=x,10.0.0.1\n" << "'=x";
    QTest::newRow("csv: after a blank") << csv + " '=x,10.0.0.1\n" << " '=x";
    QTest::newRow("json lines: kept") << QByteArray("{\"tab\":\"T\",\"group\":\"G\",\"site\":\"'=x\",\"address\":\"10.0.0.1\"}\n")
                                      << "'=x";
}

// Only the apostrophe a CSV export writes goes: JSON lines never carry one, so theirs is the name's.
void TestSiteImport::leadingApostropheOnImport()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, site);
    SiteTable table;
    QString error;
    QVERIFY2(ReadSiteTable(file, table, &error), qPrintable(error));
    QCOMPARE(table.rows.size(), 1);
    // Index 2 is the site column. value gives an empty string if the row is shorter.
    QCOMPARE(table.rows[0].fields.value(2), site);
}

void TestSiteImport::tenThousandRows()
{
    // 40 tabs of 10 groups of 25 sites, into an empty list.
    QByteArray file("tab,group,site,address,notes\n");
    // Tab i / 250 runs 0 to 39 and group i / 25 % 10 runs 0 to 9. The address takes three bytes of
    // i, since shifts bind tighter than &. For example, i = 9999 gives tab 39, group 9 and address
    // 10.0.39.15.
    for (int i = 0; i < 10000; ++i)
        file += QStringLiteral("건물 %1,%2층,강의실 %3,10.%4.%5.%6,\n")
                    .arg(i / 250)
                    .arg(i / 25 % 10)
                    .arg(i)
                    .arg(i >> 16 & 255)
                    .arg(i >> 8 & 255)
                    .arg(i & 255)
                    .toUtf8();
    CData d;
    const ImportPlan plan = Plan(d, file);
    QCOMPARE(plan.added, 10000);
    QCOMPARE(plan.errors, 0);
    QVERIFY(ApplyListEdit(d, plan.edit).ok());
    // Sites are counted straight from the records rather than from the plan, so the applied tree
    // is what is checked.
    int sites = 0;
    for (const ModelRecord &m : d.models())
        for (const GroupRecord &g : m.groups)
            sites += int(g.sites.size());
    QCOMPARE(sites, 10000);
    QString why;
    // TreeIsSound reports in why what it finds unsound, and that text becomes the failure message.
    QVERIFY2(TreeIsSound(d, &why), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestSiteImport)
#include "tst_siteimport.moc"
