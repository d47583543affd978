/*
 * Tests the XML list reader and writer against a CData tree of tabs (models), groups and sites.
 * Each test puts hand-made bytes on disk and reads them with ReadListFile, or builds a tree with
 * Build or the AddModel/AddGroup/AddSite calls and writes it with WriteListFile. It then compares
 * flat text dumps, the exact file bytes, ListFileBytes, or all three after a round trip. init
 * gives every test the same list.xml path inside one temporary folder that the whole test object
 * shares. The helpers write and read files directly so that expectations never pass through the
 * code under test.
 */
#include "sites/ListFile.h"
#include "sites/SiteData.h"
#include "TreeDump.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// Every record with all its texts, one line each.
QString DumpAll(const CData &data)
{
    // The dump follows the tree's own order, so two dumps match only when every record sits at the
    // same position. A tab or group with no children still gives its own line, and empty texts
    // show as empty fields, as in "T|G|R|host||".
    QStringList lines;
    for (const ModelRecord &m : data.models()) {
        lines << m.name;
        for (const GroupRecord &g : m.groups) {
            lines << m.name + u'/' + g.name;
            for (const SiteRecord &s : g.sites)
                lines << QStringList{m.name, g.name, s.name, s.addr, s.link, s.desc}.join(u'|');
        }
    }
    return lines.join(u'\n');
}

// Builds a tree from entries "tab", "tab/group" and "tab/group/site|addr|link|desc".
void Build(CData &data, const QStringList &entries)
{
    for (const QString &entry : entries) {
        // The split on '|' means Build cannot pass a text that contains a bar. texts.value gives
        // an empty string past the end, so "A/G/S|1" sets addr to "1" and leaves link and desc
        // empty.
        const QStringList texts = entry.split(u'|');
        const QStringList path = texts[0].split(u'/');
        // Works on both the models list and a groups list and returns the first matching index.
        // With duplicate names, Build therefore always extends the first record and never makes a
        // second one.
        auto find = [](const auto &level, const QString &name) {
            for (qsizetype p = 0; p < level.size(); ++p)
                if (level[p].name == name)
                    return int(p);
            return -1;
        };
        int tab = find(data.models(), path[0]);
        if (tab < 0)
            tab = data.AddModel(path[0]);
        // A failing QVERIFY here records the failure but returns only from Build, not from the
        // calling test.
        QVERIFY(tab >= 0);
        if (path.size() < 2)
            continue;
        int group = find(data.models().at(tab).groups, path[1]);
        if (group < 0)
            group = data.AddGroup(tab, path[1]);
        QVERIFY(group >= 0);
        if (path.size() < 3)
            continue;
        QVERIFY(data.AddSite(tab, group, path[2], texts.value(1), texts.value(2), texts.value(3)) >= 0);
    }
}

// Succeeds only when the file opens and every byte is written, so a short write counts as failure.
bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty bytes, so it compares equal to an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The exact first line every written list starts with; one read row drops its newline with
// chopped(1) so that CR LF can follow instead.
const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

} // namespace

class TestListFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void readDocuments_data();
    void readDocuments();
    void readKeepsAllTexts();
    void readMissingFile();
    void readCutsLongTexts();
    void readStopsAtAddressableCount();

    void writtenLayout_data();
    void writtenLayout();
    void missingAttributesWrittenBackEmpty();

    void textsSurviveRoundTrip_data();
    void textsSurviveRoundTrip();
    void textsXmlCannotCarry_data();
    void textsXmlCannotCarry();
    void largeListRoundTrip();

    void writeToBadPathFails();
    void fullDiskKeepsOldFile();
    void defaultDataObject();

private:
    // Created once per test object, so all tests share the folder and files with other names, such
    // as out.xml, stay until the object ends. The folder-listing check in fullDiskKeepsOldFile
    // holds only because it runs before defaultDataObject.
    QTemporaryDir m_dir;
    QString m_path;
};

void TestListFile::init()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("list.xml"));
    // Makes each test start with no list file; the result is ignored because the file is often
    // absent.
    QFile::remove(m_path);
}

void TestListFile::readDocuments_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("ok");
    // The expected tree uses the notation the rows show, as in A{G[S]}: tab, groups in braces,
    // sites in brackets, commas between siblings.
    QTest::addColumn<QString>("tree");

    const QByteArray site = "<root><model id=\"ORVENX\" name=\"A\"><group name=\"G\"><site name=\"S\"/></group></model></root>";
    QTest::newRow("one site") << kDecl + site << true << "A{G[S]}";
    QTest::newRow("no declaration") << site << true << "A{G[S]}";
    // The declaration loses its own LF so that CR LF is the only line break in the document.
    QTest::newRow("byte-order mark and CR LF") << "\xEF\xBB\xBF" + kDecl.chopped(1) + "\r\n" + site + "\r\n" << true
                                               << "A{G[S]}";
    {
        // The WriteBom flag puts the UTF-16LE byte-order mark first, so the reader must take the
        // encoding from the bytes.
        QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        QTest::newRow("UTF-16 with byte-order mark")
            << QByteArray(utf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<root><model "
                                               "id=\"ORVENX\" name=\"가\"/></root>")))
            << true << QStringLiteral("가");
    }
    // The id matches whatever its letter case, so this tab is read.
    QTest::newRow("id in small letters")
        << QByteArray("<root><model id=\"orvenx\" name=\"A\"><group name=\"G\"/></model></root>") << true << "A{G}";
    // A model without an id is left out, yet the read still succeeds with an empty tree.
    QTest::newRow("id missing") << QByteArray("<root><model name=\"A\"><group name=\"G\"/></model></root>") << true << "";
    QTest::newRow("id of another model")
        << QByteArray("<root><model id=\"ORVENY\" name=\"A\"><group name=\"G\"/></model><model id=\"ORVENX\" "
                      "name=\"B\"/></root>")
        << true << "B";
    // Attribute names match only in exact case, so ID is no id and the model is dropped. The next
    // row shows that element names match in any case.
    QTest::newRow("attribute ID in capitals") << QByteArray("<root><model ID=\"ORVENX\" name=\"A\"/></root>") << true << "";
    QTest::newRow("element names in other case")
        << QByteArray("<root><MODEL id=\"ORVENX\" name=\"A\"><Group name=\"G\"><SITE name=\"S\"/><sItE "
                      "name=\"T\"/></Group></MODEL></root>")
        << true << "A{G[S,T]}";
    // NAME counts as no name: tab A is dropped, group G under B goes with its site, and the site
    // in H without name is dropped, which leaves B{H[T]}.
    QTest::newRow("attribute NAME is not name")
        << QByteArray("<root><model id=\"ORVENX\" NAME=\"A\"><group name=\"G\"/></model><model id=\"ORVENX\" "
                      "name=\"B\"><group NAME=\"G\"><site name=\"S\"/></group><group name=\"H\"><site "
                      "NAME=\"S\"/><site name=\"T\"/></group></model></root>")
        << true << "B{H[T]}";
    // Sites come back sorted by name, not in file order: Z, A, M becomes A, M, Z.
    QTest::newRow("sites read in name order")
        << QByteArray("<root><model id=\"ORVENX\" name=\"T\"><group name=\"G\"><site name=\"Z\"/><site name=\"A\"/>"
                      "<site name=\"M\"/></group></model></root>")
        << true << "T{G[A,M,Z]}";
    // The expected order fits a case-blind comparison that keeps file order on ties. b and B
    // compare equal so b stays first, and X sorts before y.
    QTest::newRow("tabs and groups read in name order")
        << QByteArray("<root><model id=\"ORVENX\" name=\"b\"><group name=\"y\"><site name=\"2\"/></group><group "
                      "name=\"X\"><site name=\"1\"/></group></model><model id=\"ORVENX\" name=\"B\"/></root>")
        << true << "b{X[1],y[2]},B";
    // An empty tab name drops the whole tab together with its group and site.
    QTest::newRow("empty tab name skips the tab")
        << QByteArray("<root><model id=\"ORVENX\" name=\"\"><group name=\"G\"><site name=\"S\"/></group></model>"
                      "<model id=\"ORVENX\" name=\"B\"/></root>")
        << true << "B";
    QTest::newRow("empty group name skips its sites")
        << QByteArray("<root><model id=\"ORVENX\" name=\"T\"><group name=\"\"><site name=\"S\"/></group><group "
                      "name=\"H\"><site name=\"U\"/></group></model></root>")
        << true << "T{H[U]}";
    // A nameless site is dropped even when it has an address.
    QTest::newRow("empty site name skipped")
        << QByteArray("<root><model id=\"ORVENX\" name=\"T\"><group name=\"G\"><site name=\"\" addr=\"1.2.3.4\"/>"
                      "<site name=\"S\"/></group></model></root>")
        << true << "T{G[S]}";
    // Only model directly under root, group directly under model and site directly under group are
    // read. Misplaced ones are skipped with their children, as with T2, G2, S2, S0 and G0, and T4
    // under list.
    QTest::newRow("elements only at their own level")
        << QByteArray("<root><group name=\"G0\"/><site name=\"S0\"/><model id=\"ORVENX\" name=\"T\"><site "
                      "name=\"S1\"/><model id=\"ORVENX\" name=\"T2\"/><group name=\"G\"><group name=\"G2\"/>"
                      "<model id=\"ORVENX\" name=\"T3\"/><site name=\"S\"><site name=\"S2\"/></site></group></model>"
                      "<list><model id=\"ORVENX\" name=\"T4\"/></list></root>")
        << true << "T{G[S]}";
    // Unknown attributes, text, CDATA (even one spelling a model element), comments and processing
    // instructions are all passed over without failing.
    QTest::newRow("text, comments and other nodes ignored")
        << QByteArray("<?xml version=\"1.0\"?><!-- list --><root>text<!-- c --><?pi data?><model id=\"ORVENX\" "
                      "name=\"T\" extra=\"1\">more<![CDATA[<model/>]]><group name=\"G\" x=\"y\"><site name=\"S\" "
                      "port=\"1\"/>tail</group></model><other/></root><!-- end -->")
        << true << "T{G[S]}";
    // Equal names are never merged: both S sites, both G groups and both T tabs stay.
    QTest::newRow("duplicates kept")
        << QByteArray("<root><model id=\"ORVENX\" name=\"T\"><group name=\"G\"><site name=\"S\"/><site name=\"S\"/>"
                      "</group><group name=\"G\"/></model><model id=\"ORVENX\" name=\"T\"/></root>")
        << true << "T{G[S,S],G},T"; // equal names keep file order
    // Entity and character references are decoded in attribute values; &#xAC00; gives 가 and &#65;
    // gives A.
    QTest::newRow("references") << QByteArray("<root><model id=\"ORVENX\" name=\"&amp;&lt;&#xAC00;&#65;\"/></root>")
                                << true << QStringLiteral("&<가A");
    QTest::newRow("internal entity") << QByteArray("<!DOCTYPE root [<!ENTITY co \"ORVEN &amp; Co\">]><root><model "
                                                   "id=\"ORVENX\" name=\"&co;\"/></root>")
                                     << true << "ORVEN & Co";
    QTest::newRow("empty root element") << QByteArray("<root/>") << true << "";
    // This is exactly what the writer produces for an empty tree, as the first writtenLayout row
    // shows.
    QTest::newRow("written empty list") << kDecl + "<root>\n</root>\n" << true << "";

    // Every failing row expects an empty tree, so a failed read keeps nothing. That includes tabs
    // parsed before the error, as in the broken row below.
    QTest::newRow("not XML") << QByteArray("tab A, group G, site S\n") << false << "";
    QTest::newRow("empty file") << QByteArray() << false << "";
    QTest::newRow("declaration only") << kDecl << false << "";
    QTest::newRow("document element is not root")
        << QByteArray("<list><model id=\"ORVENX\" name=\"A\"/></list>") << false << "";
    // The document element must be root in exact case, unlike model, group and site.
    QTest::newRow("document element ROOT") << QByteArray("<ROOT><model id=\"ORVENX\" name=\"A\"/></ROOT>") << false
                                           << "";
    // The second model's group is never closed, and tab A, although already parsed, must not
    // appear.
    QTest::newRow("broken after readable tabs")
        << QByteArray("<root><model id=\"ORVENX\" name=\"A\"><group name=\"G\"><site name=\"S\"/></group></model>"
                      "<model id=\"ORVENX\" name=\"B\"><group name=\"G\"></model></root>")
        << false << "";
    QTest::newRow("unclosed root") << QByteArray("<root><model id=\"ORVENX\" name=\"A\"/>") << false << "";
    QTest::newRow("content after root") << QByteArray("<root><model id=\"ORVENX\" name=\"A\"/></root>junk") << false
                                        << "";
    QTest::newRow("second document element")
        << QByteArray("<root><model id=\"ORVENX\" name=\"A\"/></root><root/>") << false << "";
    // nbsp is not defined in XML without a DTD, so the whole read fails.
    QTest::newRow("unknown entity") << QByteArray("<root><model id=\"ORVENX\" name=\"&nbsp;\"/></root>") << false << "";
    QTest::newRow("raw ampersand") << QByteArray("<root><model id=\"ORVENX\" name=\"a & b\"/></root>") << false << "";
    QTest::newRow("attribute twice") << QByteArray("<root><model id=\"ORVENX\" name=\"A\" name=\"B\"/></root>") << false
                                     << "";
    {
        // Nested entities that would expand to 10^10 characters.
        QByteArray bomb = "<!DOCTYPE root [<!ENTITY e0 \"xxxxxxxxxx\">";
        // Each level holds ten references to the level below: e1 is 100 characters, e2 is 1000,
        // and so on up to e9. The read must fail instead of expanding it.
        for (int i = 1; i < 10; ++i)
            bomb += "<!ENTITY e" + QByteArray::number(i) + " \"" + QByteArray("&e" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
        QTest::newRow("entity expansion bomb") << bomb + "]><root><model id=\"ORVENX\" name=\"&e9;\"/></root>" << false << "";
    }
    // The read must refuse a document that declares and uses an external entity.
    QTest::newRow("external entity") << QByteArray("<!DOCTYPE root [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><root>"
                                                   "<model id=\"ORVENX\" name=\"a&x;\"/></root>")
                                     << false << "";
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte, so the bytes are
    // invalid UTF-8.
    QTest::newRow("bad UTF-8") << QByteArray("<root><model id=\"ORVENX\" name=\"\xC3\x28\"/></root>") << false << "";
}

void TestListFile::readDocuments()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, ok);
    QFETCH(QString, tree);

    QVERIFY(WriteBytes(m_path, document));
    CData data;
    QCOMPARE(ReadListFile(m_path, data), ok);
    QCOMPARE(DumpNames(data), tree);
    VERIFY_TREE(data);

    if (!ok) {
        // A failed read adds nothing to a tree that already holds records either.
        CData filled;
        // This tree holds a site with every text set, so DumpAll would catch any change. The
        // second read must fail and neither clear nor extend the tree.
        Build(filled, {"P/Q/R|10.0.0.1|l|d", "A/G"});
        const QString before = DumpAll(filled);
        QVERIFY(!ReadListFile(m_path, filled));
        QCOMPARE(DumpAll(filled), before);
    }
}

void TestListFile::readKeepsAllTexts()
{
    // Attributes in another order, one site with link and desc missing.
    const QByteArray doc = kDecl + "<root>\n  <model name=\"Tab\" id=\"ORVENX\">\n    <group name=\"Grp\">\n"
                                   "      <site desc=\"first\\r\\nsecond\" link=\"http://x/a?b=1&amp;c=2\" addr=\"10.0.0.9:7000\" "
                                   "name=\"S\"/>\n      <site name=\"R\" addr=\"host\"/>\n    </group>\n  </model>\n</root>\n";
    QVERIFY(WriteBytes(m_path, doc));
    CData data;
    QVERIFY(ReadListFile(m_path, data));
    // Attribute order does not matter, and missing link and desc come back empty. &amp; is
    // decoded, while the literal backslash-r-n in desc stays as typed. R sorts before S.
    QCOMPARE(DumpAll(data), QStringLiteral("Tab\nTab/Grp\nTab|Grp|R|host||\n"
                                           "Tab|Grp|S|10.0.0.9:7000|http://x/a?b=1&c=2|first\\r\\nsecond"));
    QCOMPARE(data.models().at(0).type, DEF_MODEL_ORVENX);
}

void TestListFile::readMissingFile()
{
    CData data;
    // Both a missing file and a folder fail, and neither adds a tab.
    QVERIFY(!ReadListFile(m_dir.filePath(QStringLiteral("none.xml")), data));
    QVERIFY(!ReadListFile(m_dir.path(), data)); // a folder
    QCOMPARE(data.GetModelCount(), 0);
}

void TestListFile::readCutsLongTexts()
{
    const QByteArray longName(100, 'n');
    const QByteArray longDesc(3000, 'd');
    QVERIFY(WriteBytes(m_path, "<root><model id=\"ORVENX\" name=\"" + longName + "\"><group name=\"G\"><site name=\"S\" "
                                   "desc=\"" + longDesc + "\"/></group></model></root>"));
    CData data;
    QVERIFY(ReadListFile(m_path, data));
    // The read still succeeds with overlong texts: the 100-character name is cut to 63 and the
    // 3000-character desc to 1023.
    QCOMPARE(data.models().at(0).name, QString(63, u'n'));
    QCOMPARE(data.models().at(0).groups.at(0).sites.at(0).desc, QString(1023, u'd'));
}

void TestListFile::readStopsAtAddressableCount()
{
    // 300 sites in one group: the first 255 of the file are kept, all addressable.
    QByteArray doc = "<root><model id=\"ORVENX\" name=\"T\"><group name=\"G\">";
    // Names are written from s299 down to s000, zero-padded so that name order equals number
    // order. The reader keeps the first 255 of the file (s299 to s045) and skips the last 45 (s044
    // to s000). After sorting, the first name is s045 and the last is s299.
    for (int i = 299; i >= 0; --i)
        doc += "<site name=\"s" + QByteArray::number(i).rightJustified(3, '0') + "\"/>";
    doc += "</group></model></root>";
    QVERIFY(WriteBytes(m_path, doc));
    // One expected warning per skipped site, 300 − 255 = 45; a missing or extra warning fails the
    // test.
    for (int i = 0; i < 45; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("group full, site skipped")));
    CData data;
    QVERIFY(ReadListFile(m_path, data));
    QCOMPARE(data.GetSiteCount(0, 0), 255);
    QCOMPARE(data.models().at(0).groups.at(0).sites.first().name, QStringLiteral("s045"));
    QCOMPARE(data.models().at(0).groups.at(0).sites.last().name, QStringLiteral("s299"));
    VERIFY_TREE(data);
}

void TestListFile::writtenLayout_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty tree") << QStringList{} << kDecl + "<root>\n</root>\n";
    // An empty link is still written as link="". Attributes always come in the order name, addr,
    // link, desc, indented two spaces per level.
    QTest::newRow("one site") << QStringList{"A/G/S|10.0.0.5||T"}
                              << kDecl + "<root>\n"
                                         "  <model id=\"ORVENX\" name=\"A\">\n"
                                         "    <group name=\"G\">\n"
                                         "      <site name=\"S\" addr=\"10.0.0.5\" link=\"\" desc=\"T\"/>\n"
                                         "    </group>\n"
                                         "  </model>\n"
                                         "</root>\n";
    // A tab with no groups is written as an open and a close tag on separate lines, not as a
    // self-closing element.
    QTest::newRow("tab without groups") << QStringList{"A"}
                                        << kDecl + "<root>\n  <model id=\"ORVENX\" name=\"A\">\n  </model>\n</root>\n";
    QTest::newRow("group without sites")
        << QStringList{"A/G"}
        << kDecl + "<root>\n  <model id=\"ORVENX\" name=\"A\">\n    <group name=\"G\">\n    </group>\n  </model>\n</root>\n";
    // Entries are added as b, y, x, a, yet the file lists a before b and x before y, the order the
    // tree holds.
    QTest::newRow("written in tree order")
        << QStringList{"b/y/2|a2", "b/x/1|a1", "a"}
        << kDecl + "<root>\n"
                   "  <model id=\"ORVENX\" name=\"a\">\n  </model>\n"
                   "  <model id=\"ORVENX\" name=\"b\">\n"
                   "    <group name=\"x\">\n      <site name=\"1\" addr=\"a1\" link=\"\" desc=\"\"/>\n    </group>\n"
                   "    <group name=\"y\">\n      <site name=\"2\" addr=\"a2\" link=\"\" desc=\"\"/>\n    </group>\n"
                   "  </model>\n"
                   "</root>\n";
    // Non-ASCII names are written as raw UTF-8 bytes, not as character references.
    QTest::newRow("Korean in UTF-8")
        << QStringList{QStringLiteral("가")}
        << kDecl + "<root>\n  <model id=\"ORVENX\" name=\"\xEA\xB0\x80\">\n  </model>\n</root>\n";
}

void TestListFile::writtenLayout()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, bytes);

    CData data;
    Build(data, entries);
    QVERIFY(WriteListFile(m_path, data));
    QCOMPARE(ReadBytes(m_path), bytes);
    // The file must equal ListFileBytes, so writing adds nothing beyond the in-memory
    // serialization.
    QCOMPARE(ListFileBytes(data), bytes);

    CData back;
    QVERIFY(ReadListFile(m_path, back));
    QCOMPARE(DumpAll(back), DumpAll(data));
}

void TestListFile::missingAttributesWrittenBackEmpty()
{
    // A site with only a name and a lower-case id; writing it back fills the missing attributes
    // with empty values and writes the id in capitals.
    QVERIFY(WriteBytes(m_path, "<root><model id=\"orvenx\" name=\"A\"><group name=\"G\"><site name=\"S\"/></group></model></root>"));
    CData data;
    QVERIFY(ReadListFile(m_path, data));
    QVERIFY(WriteListFile(m_path, data));
    QVERIFY(ReadBytes(m_path).contains("<site name=\"S\" addr=\"\" link=\"\" desc=\"\"/>"));
    QVERIFY(ReadBytes(m_path).contains("<model id=\"ORVENX\" name=\"A\">"));
}

void TestListFile::textsSurviveRoundTrip_data()
{
    QTest::addColumn<int>("field"); // 0 every name, 1 addr, 2 link, 3 desc
    QTest::addColumn<QString>("text");

    // Holds all five XML markup characters at once.
    const QString mixed = QStringLiteral("a&b<c>d\"e'f");
    for (int field = 0; field < 4; ++field) {
        static const char *const names[] = {"name", "addr", "link", "desc"};
        // addRow returns the row's data stream; pushing field first and returning its address lets
        // each *row(...) << text line fill the second column. Rows are named like "addr:
        // ampersand".
        auto row = [&](const char *what) { return &(QTest::addRow("%s: %s", names[field], what) << field); };
        *row("ampersand") << QStringLiteral("&");
        *row("less-than") << QStringLiteral("<");
        *row("double quote") << QStringLiteral("\"");
        *row("mixed markup") << mixed;
        *row("escaped-looking text") << QStringLiteral("&amp; &#65; &lt;");
        *row("CDATA end") << QStringLiteral("]]>");
        *row("tab, CR and LF") << QStringLiteral("a\tb\rc\nd\r\n");
        *row("blanks around") << QStringLiteral("  x  ");
        *row("Hangul") << QStringLiteral("서울 강당 1호");
        *row("surrogate pair") << QStringLiteral("\U0001F600 x");
        *row("backslash escapes") << QStringLiteral("line\\r\\nnext");
    }
}

void TestListFile::textsSurviveRoundTrip()
{
    QFETCH(int, field);
    QFETCH(QString, text);

    // Returns the tested text for the chosen field and a fixed placeholder otherwise; field 0 puts
    // the text into the tab, group and site names together.
    auto t = [&](int f, const char *other) { return f == field ? text : QString::fromLatin1(other); };
    CData data;
    const int tab = data.AddModel(t(0, "T"));
    const int group = data.AddGroup(tab, t(0, "G"));
    QVERIFY(data.AddSite(tab, group, t(0, "S"), t(1, "10.0.0.1"), t(2, "L"), t(3, "D")) >= 0);
    // A second site with empty link and desc sits beside the tested one, so the dump comparison
    // also covers empty texts next to the tested text.
    QVERIFY(data.AddSite(tab, group, QStringLiteral("other"), QStringLiteral("1"), {}, {}) >= 0);

    QVERIFY(WriteListFile(m_path, data));
    const QByteArray first = ReadBytes(m_path);
    CData back;
    QVERIFY(ReadListFile(m_path, back));
    QCOMPARE(DumpAll(back), DumpAll(data));
    QVERIFY(WriteListFile(m_path, back));
    // Writing the read-back tree must give the same bytes, so escaping is stable and text like
    // "&amp;" is not escaped twice.
    QCOMPARE(ReadBytes(m_path), first);
}

void TestListFile::textsXmlCannotCarry_data()
{
    QTest::addColumn<QString>("text");
    // The expected text after the characters XML 1.0 cannot hold are dropped and the rest is kept
    // in order.
    QTest::addColumn<QString>("readBack");

    QTest::newRow("control character") << QStringLiteral("a\x01z") << "az";
    QTest::newRow("escape and bell") << QStringLiteral("\x1B[1m\x07ok") << "[1mok";
    QTest::newRow("U+FFFE and U+FFFF") << QString::fromUtf16(u"a\uFFFEb\uFFFFc") << "abc";
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + u'x' << "x";
    QTest::newRow("lone low surrogate at end") << u'x' + QString(QChar(0xDC00)) << "x";
    QTest::newRow("NUL") << QString(QChar(0)) + QStringLiteral("n") << "n";
}

void TestListFile::textsXmlCannotCarry()
{
    // Such characters can come from pasted text; the list must stay readable, so they are left out.
    QFETCH(QString, text);
    QFETCH(QString, readBack);

    CData data;
    Build(data, {"T/G"});
    QVERIFY(data.AddSite(0, 0, QStringLiteral("S"), {}, {}, text) >= 0);
    // The same text goes into a desc and into a site name. Both sites must survive even when
    // dropping characters changes the name, as with NUL, where "S" plus NUL plus "n" becomes "Sn".
    QVERIFY(data.AddSite(0, 0, QStringLiteral("S") + text, {}, {}, {}) >= 0);
    QVERIFY(WriteListFile(m_path, data));
    CData back;
    QVERIFY(ReadListFile(m_path, back));
    QCOMPARE(back.GetSiteCount(0, 0), 2);
    QCOMPARE(back.models().at(0).groups.at(0).sites.at(0).desc, readBack);
    QCOMPARE(back.models().at(0).groups.at(0).sites.at(1).name, QStringLiteral("S") + readBack);
}

void TestListFile::largeListRoundTrip()
{
    CData data;
    for (int t = 0; t < 4; ++t) {
        // Tabs are added as 지역 7 down to 지역 4, so the tree must reorder them.
        const int tab = data.AddModel(QStringLiteral("지역 %1").arg(7 - t));
        for (int g = 0; g < 6; ++g) {
            // Six distinct Hangul syllables, five code points apart.
            const int group = data.AddGroup(tab, QStringLiteral("%1 학교").arg(QChar(u'가' + 5 * g)));
            for (int s = 0; s < 9; ++s) {
                // The site numbers (s * 7) % 9 run through 0 to 8 once each, because 7 and 9 share
                // no factor, so site names are distinct within a group but added out of order.
                // This gives 4 × 6 × 9 = 216 sites. Only every third site gets a link, and each
                // desc mixes a line break passed through EscapeLineBreaks with &, < and >.
                data.AddSite(tab, group, QStringLiteral("강당 %1").arg((s * 7) % 9), QStringLiteral("10.%1.%2.%3").arg(t).arg(g).arg(s),
                             s % 3 ? QString() : QStringLiteral("http://l/%1").arg(s),
                             EscapeLineBreaks(QStringLiteral("담당 %1\r\nhttp://x.kr/?a=%2&b=<%3>").arg(s).arg(g).arg(t)));
            }
        }
    }
    VERIFY_TREE(data);
    QVERIFY(WriteListFile(m_path, data));
    CData back;
    QVERIFY(ReadListFile(m_path, back));
    VERIFY_TREE(back);
    QCOMPARE(DumpAll(back), DumpAll(data));
    // Serializing the read-back tree reproduces the file exactly.
    QCOMPARE(ListFileBytes(back), ReadBytes(m_path));
}

void TestListFile::writeToBadPathFails()
{
    CData data;
    Build(data, {"A/G/S|1"});
    // A missing parent folder makes the write fail. Writing onto a folder also fails, and the
    // folder is not replaced.
    QVERIFY(!WriteListFile(m_dir.filePath(QStringLiteral("missing/list.xml")), data));
    QVERIFY(!WriteListFile(m_dir.path(), data)); // a folder
    QVERIFY(QFileInfo(m_dir.path()).isDir());
}

void TestListFile::fullDiskKeepsOldFile()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a file size limit");
#else
    // A file size limit stands in for a full disk: writes past it fail with EFBIG.
    CData small;
    Build(small, {"A/G/S|1"});
    QVERIFY(WriteListFile(m_path, small));
    const QByteArray old = ReadBytes(m_path);

    CData big;
    // Every entry reuses tab T and group G through Build's lookup. That gives 200 sites, within
    // the 255 a group holds, each with a 200-character desc, far more than 8192 bytes.
    for (int i = 0; i < 200; ++i)
        Build(big, {QStringLiteral("T/G/site %1|10.0.0.1||%2").arg(i).arg(QString(200, u'd'))});

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored before the limit drops, so a write past the limit returns an error
    // instead of killing the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 8192;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = WriteListFile(m_path, big);
    // The limit goes back before the handler and before any check, so test output and later files
    // are not cut off.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    // The failed write leaves the earlier file byte for byte as it was.
    QCOMPARE(ReadBytes(m_path), old);
    // No temporary file is left behind.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("list.xml")});
    CData back;
    QVERIFY(ReadListFile(m_path, back));
    QCOMPARE(DumpAll(back), DumpAll(small));
#endif
}

void TestListFile::defaultDataObject()
{
    // The one-argument overloads work on TheData(), as this test shows. It is cleared before and
    // after so that no records reach other tests.
    TheData().ClearTree();
    QVERIFY(WriteBytes(m_path, "<root><model id=\"ORVENX\" name=\"A\"/></root>"));
    QVERIFY(ReadListFile(m_path));
    QCOMPARE(DumpNames(TheData()), QStringLiteral("A"));
    const QString out = m_dir.filePath(QStringLiteral("out.xml"));
    QVERIFY(WriteListFile(out));
    QCOMPARE(ReadBytes(out), kDecl + "<root>\n  <model id=\"ORVENX\" name=\"A\">\n  </model>\n</root>\n");
    TheData().ClearTree();
}

// Runs the tests without creating an application object; the moc include is needed because the
// QObject class is declared in this file.
QTEST_APPLESS_MAIN(TestListFile)
#include "tst_listfile.moc"
