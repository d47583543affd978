/*
 * Exercises CData, the in-memory tree of tabs (models), groups and sites, through Qt Test
 * data-driven slots. The helpers in the anonymous namespace let one test body run at any of the
 * three levels. PrepareLevel builds the parents, AddAt inserts at the chosen level, NamesAt reads
 * the names back in stored order, and ForEachLevel repeats each data row once per level. Each test
 * builds a fresh CData, edits it, then compares names and checks tree consistency with VERIFY_TREE
 * and DumpNames from TreeDump.h. Further tests cover site-key packing, cutting texts to capacity,
 * line-break escaping and file cleanup by the data object.
 */
#include "sites/SiteData.h"
#include "TreeDump.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The values double as the int stored in each "level" column and as indexes into ForEachLevel's
// name table, so the order Tabs, Groups, Sites must stay as it is.
enum Level { Tabs, Groups, Sites };

// A tree with one tab "T" holding one group "G", so that groups and sites can be added at (0) and (0, 0).
void PrepareLevel(CData &data, Level level)
{
    // QCOMPARE inside a void helper records a failure and returns from this helper only; the
    // calling test goes on running.
    if (level != Tabs)
        QCOMPARE(data.AddModel(QStringLiteral("T")), 0);
    if (level == Sites)
        QCOMPARE(data.AddGroup(0, QStringLiteral("G")), 0);
}

// Returns the position the new record landed at after sorting, or -1 if it was refused. The
// address is passed on only at the Sites level.
int AddAt(CData &data, Level level, const QString &name, const QString &addr = QString())
{
    switch (level) {
    case Tabs:
        return data.AddModel(name);
    case Groups:
        return data.AddGroup(0, name);
    case Sites:
        // Link and description stay empty; only the name and address matter to the callers.
        return data.AddSite(0, 0, name, addr, QString(), QString());
    }
    // Reached only for a value outside the enum.
    return -1;
}

// At the Groups and Sites levels only tab 0 and group 0 are read, the parents that PrepareLevel
// created, so the names come back in the tree's own stored order.
QStringList NamesAt(const CData &data, Level level)
{
    QStringList names;
    if (level == Tabs) {
        for (const ModelRecord &m : data.models())
            names << m.name;
    } else if (level == Groups) {
        for (const GroupRecord &g : data.models().at(0).groups)
            names << g.name;
    } else {
        for (const SiteRecord &s : data.models().at(0).groups.at(0).sites)
            names << s.name;
    }
    return names;
}

void AddLevelColumn()
{
    // Shared first column, so that every row made through ForEachLevel can start with its level.
    QTest::addColumn<int>("level");
}

// Runs every row of `rows` once per level.
template <typename Fn>
void ForEachLevel(Fn rows)
{
    // Indexed by level, so each row name gets a prefix such as "group: ...", which keeps row names
    // unique across the three levels.
    static const char *const names[] = {"tab", "group", "site"};
    for (int level = Tabs; level <= Sites; ++level)
        rows(level, names[level]);
}

} // namespace

// Qt runs each slot once per row of its matching _data table; slots without a table run once.
class TestSiteData : public QObject
{
    Q_OBJECT

private slots:
    void addSortsAsPeopleCount_data();
    void addSortsAsPeopleCount();
    void addRefusesEmptyNameAndBadParent();
    void renameMovesRecordWithItsChildren_data();
    void renameMovesRecordWithItsChildren();
    void updateSiteReplacesAllTexts();
    void removeRenumbers_data();
    void removeRenumbers();
    void badPositions_data();
    void badPositions();
    void getCopiesAreIndependent();
    void nameQueries_data();
    void nameQueries();
    void siteKeyEncoding_data();
    void siteKeyEncoding();
    void siteKeyDecoding_data();
    void siteKeyDecoding();
    void textsAreCutToCapacity_data();
    void textsAreCutToCapacity();
    void levelHoldsOnlyAddressablePositions_data();
    void levelHoldsOnlyAddressablePositions();
    void lineBreakEscaping_data();
    void lineBreakEscaping();
    void unescapeOnly_data();
    void unescapeOnly();
    void dataObject();
};

// "returns" holds the position each add should report, given the records added before it. Example
// "number inside a name": "Room 10" goes to 0, "Room 9" also goes to 0 because 9 < 10, and "Room
// 10b" goes to 2, after "Room 10".
void TestSiteData::addSortsAsPeopleCount_data()
{
    AddLevelColumn();
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QList<int>>("returns"); // empty: only check that the returned position holds the name

    ForEachLevel([](int level, const char *l) {
        // Returns a pointer to the new row, so the caller can keep chaining << after the level has
        // been put in front.
        auto row = [&](const char *name) { return &(QTest::addRow("%s: %s", l, name) << level); };
        *row("numbers by value") << QStringList{QStringLiteral("10층"), QStringLiteral("2층"), QStringLiteral("1층")}
                                 << QStringList{QStringLiteral("1층"), QStringLiteral("2층"), QStringLiteral("10층")}
                                 << QList<int>{0, 0, 0};
        *row("number inside a name") << QStringList{"Room 10", "Room 9", "Room 10b"} << QStringList{"Room 9", "Room 10", "Room 10b"}
                                     << QList<int>{0, 0, 2};
        *row("small before capital") << QStringList{"b", "A", "a"} << QStringList{"a", "A", "b"} << QList<int>{0, 0, 0};
        *row("Latin before Hangul in English") << QStringList{QStringLiteral("가"), "z", "Z"} << QStringList{"z", "Z", QStringLiteral("가")}
                                               << QList<int>{0, 0, 1};
        *row("Hangul in its order") << QStringList{QStringLiteral("하"), QStringLiteral("가"), QStringLiteral("나")}
                                    << QStringList{QStringLiteral("가"), QStringLiteral("나"), QStringLiteral("하")} << QList<int>{0, 0, 1};
        *row("blank and digits first") << QStringList{"b", "1", " a"} << QStringList{" a", "1", "b"}
                                       << QList<int>{0, 0, 0};
        *row("prefix first") << QStringList{"ab", "a", "abc"} << QStringList{"a", "ab", "abc"} << QList<int>{0, 0, 2};
        // equal as numbers, different texts: both kept, in a fixed order, so a lookup finds each
        *row("leading zero") << QStringList{QStringLiteral("1층"), QStringLiteral("01층"), QStringLiteral("001층")}
                             << QStringList{QStringLiteral("001층"), QStringLiteral("01층"), QStringLiteral("1층")} << QList<int>{0, 0, 0};
        *row("duplicates kept") << QStringList{"a", "b", "a", "a"} << QStringList{"a", "a", "a", "b"} << QList<int>{};
    });
}

void TestSiteData::addSortsAsPeopleCount()
{
    QFETCH(int, level);
    QFETCH(QStringList, added);
    QFETCH(QStringList, order);
    QFETCH(QList<int>, returns);

    CData data;
    PrepareLevel(data, Level(level));
    // Each name is checked at its returned position right after it is added, before later adds
    // shift the records.
    for (qsizetype i = 0; i < added.size(); ++i) {
        const int pos = AddAt(data, Level(level), added[i]);
        // Checked after every insert, so a broken tree is caught at the step that broke it.
        VERIFY_TREE(data);
        QVERIFY(pos >= 0);
        QCOMPARE(NamesAt(data, Level(level)).at(pos), added[i]);
        if (!returns.isEmpty())
            QCOMPARE(pos, returns[i]);
    }
    // Duplicates and names that compare equal as numbers all stay, in the fixed order given here.
    QCOMPARE(NamesAt(data, Level(level)), order);
}

void TestSiteData::addRefusesEmptyNameAndBadParent()
{
    CData data;
    // An empty tab name is refused and no tab is created.
    QCOMPARE(data.AddModel(QString()), -1);
    QCOMPARE(data.GetModelCount(), 0);
    // Tab 0 does not exist yet, so a group has no parent.
    QCOMPARE(data.AddGroup(0, QStringLiteral("G")), -1);
    QCOMPARE(data.AddModel(QStringLiteral("T")), 0);
    QCOMPARE(data.AddGroup(0, QString()), -1);
    QCOMPARE(data.AddGroup(1, QStringLiteral("G")), -1);
    QCOMPARE(data.AddGroup(-1, QStringLiteral("G")), -1);
    // Group 0 does not exist yet, so the site is refused.
    QCOMPARE(data.AddSite(0, 0, QStringLiteral("S"), {}, {}, {}), -1);
    QCOMPARE(data.AddGroup(0, QStringLiteral("G")), 0);
    QCOMPARE(data.AddSite(0, 0, QStringLiteral("S"), QStringLiteral("10.0.0.1"), {}, {}), 0);
    // Snapshot taken to prove that the failed adds below leave the tree exactly as it was.
    const QString before = DumpNames(data);
    // An empty site name is refused even when every other field is filled.
    QCOMPARE(data.AddSite(0, 0, QString(), QStringLiteral("10.0.0.2"), QStringLiteral("l"), QStringLiteral("d")), -1);
    QCOMPARE(data.AddSite(0, 1, QStringLiteral("S2"), {}, {}, {}), -1);
    QCOMPARE(data.AddSite(1, 0, QStringLiteral("S2"), {}, {}, {}), -1);
    QCOMPARE(DumpNames(data), before);
    QCOMPARE(data.GetSiteCount(0, 0), 1);
    // A tab created through AddModel carries the type DEF_MODEL_ORVENX.
    QCOMPARE(data.models().at(0).type, DEF_MODEL_ORVENX);
    VERIFY_TREE(data);
}

// "result" is the position after the record is sorted again. Example "first to last": A at 0
// renamed to D lands at 2, giving B, C, D. Example "stays": C renamed to D is still between A and
// E.
void TestSiteData::renameMovesRecordWithItsChildren_data()
{
    AddLevelColumn();
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("order");

    ForEachLevel([](int level, const char *l) {
        const QStringList abc{"A", "B", "C"};
        auto row = [&](const char *name) { return &(QTest::addRow("%s: %s", l, name) << level); };
        *row("first to last") << abc << 0 << "D" << 2 << QStringList{"B", "C", "D"};
        *row("last to first") << abc << 2 << "0" << 0 << QStringList{"0", "A", "B"};
        *row("up by one") << abc << 2 << "AA" << 1 << QStringList{"A", "AA", "B"};
        *row("down by one") << abc << 0 << "BB" << 1 << QStringList{"B", "BB", "C"};
        *row("stays") << QStringList{"A", "C", "E"} << 1 << "D" << 1 << QStringList{"A", "D", "E"};
        *row("same name") << abc << 1 << "B" << 1 << abc;
        *row("case only") << abc << 0 << "a" << 0 << QStringList{"a", "B", "C"};
        *row("by number") << QStringList{"Room 1", "Room 2", "Room 3"} << 0 << "Room 10" << 2
                          << QStringList{"Room 2", "Room 3", "Room 10"};
        *row("to Hangul") << abc << 0 << QStringLiteral("가") << 2 << QStringList{"B", "C", QStringLiteral("가")};
        *row("empty name") << abc << 1 << "" << -1 << abc;
        *row("position -1") << abc << -1 << "D" << -1 << abc;
        *row("position = count") << abc << 3 << "D" << -1 << abc;
    });
}

void TestSiteData::renameMovesRecordWithItsChildren()
{
    QFETCH(int, level);
    QFETCH(QStringList, names);
    QFETCH(int, pos);
    QFETCH(QString, newName);
    QFETCH(int, result);
    QFETCH(QStringList, order);

    // Every record carries a mark of its original name below it (tab: a group, group: a site,
    // site: its address), so the test sees that the record moved and not just its name.
    CData data;
    // Each record gets a child or an address marked with its original name, so the test can see
    // that the whole record moved.
    PrepareLevel(data, Level(level));
    for (const QString &n : names) {
        // The address is used only at the Sites level and marks each site with its own name.
        const int p = AddAt(data, Level(level), n, QStringLiteral("addr-") + n);
        if (level == Tabs)
            QCOMPARE(data.AddGroup(p, QStringLiteral("mark-") + n), 0);
        if (level == Groups)
            QCOMPARE(data.AddSite(0, p, QStringLiteral("mark-") + n, {}, {}, {}), 0);
    }
    // Left empty for an out-of-range position; it is used only when the rename succeeds.
    const QString original = pos >= 0 && pos < names.size() ? names[pos] : QString();
    const QString before = DumpNames(data);

    int got = -1;
    // Sites have no separate rename, so UpdateSite renames them. The original address is passed
    // again so the mark survives.
    if (level == Tabs)
        got = data.RenameModel(pos, newName);
    else if (level == Groups)
        got = data.RenameGroup(0, pos, newName);
    else
        got = data.UpdateSite(0, 0, pos, newName, QStringLiteral("addr-") + original, {}, {});
    QCOMPARE(got, result);
    QCOMPARE(NamesAt(data, Level(level)), order);
    VERIFY_TREE(data);
    // A refused rename must leave the whole tree unchanged, not just this level.
    if (result < 0) {
        QCOMPARE(DumpNames(data), before);
        return;
    }
    // The other records still carry their own marks.
    for (int p = 0; p < order.size(); ++p) {
        // The renamed record at "result" keeps its old name's mark; every other record's name
        // equals order[p]. Example "up by one": C renamed to AA sits at 1 and carries mark-C.
        const QString from = p == result ? original : order[p];
        if (level == Tabs)
            QCOMPARE(data.models().at(p).groups.at(0).name, QStringLiteral("mark-") + from);
        else if (level == Groups)
            QCOMPARE(data.models().at(0).groups.at(p).sites.at(0).name, QStringLiteral("mark-") + from);
        else
            QCOMPARE(data.models().at(0).groups.at(0).sites.at(p).addr, QStringLiteral("addr-") + from);
    }
}

void TestSiteData::updateSiteReplacesAllTexts()
{
    CData data;
    PrepareLevel(data, Sites);
    // These two sites sort as B at 0 and C at 1.
    QCOMPARE(data.AddSite(0, 0, QStringLiteral("B"), QStringLiteral("10.0.0.2"), QStringLiteral("L"), QStringLiteral("D")), 0);
    QCOMPARE(data.AddSite(0, 0, QStringLiteral("C"), QStringLiteral("10.0.0.3"), {}, {}), 1);
    // C at 1 renamed to A moves to 0, and B shifts to 1. The empty link replaces the old one, and
    // the description holds literal backslash text.
    QCOMPARE(data.UpdateSite(0, 0, 1, QStringLiteral("A"), QStringLiteral("host:1000"), QString(), QStringLiteral("x\\r\\ny")), 0);
    SiteRecord s;
    QVERIFY(data.GetSite(0, 0, 0, s));
    // The moved site reports id 0, its new position.
    QCOMPARE(s.id, 0);
    QCOMPARE(s.name, QStringLiteral("A"));
    QCOMPARE(s.addr, QStringLiteral("host:1000"));
    QCOMPARE(s.link, QString());
    QCOMPARE(s.desc, QStringLiteral("x\\r\\ny"));
    // B keeps its own link "L", so the update touched only its target.
    QVERIFY(data.GetSite(0, 0, 1, s));
    QCOMPARE(s.name, QStringLiteral("B"));
    QCOMPARE(s.link, QStringLiteral("L"));
    VERIFY_TREE(data);
}

void TestSiteData::removeRenumbers_data()
{
    AddLevelColumn();
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("pos");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QStringList>("order");

    // Rows check that a removal closes the gap: the records after it move up by one, and an
    // out-of-range position removes nothing.
    ForEachLevel([](int level, const char *l) {
        const QStringList abc{"A", "B", "C"};
        auto row = [&](const char *name) { return &(QTest::addRow("%s: %s", l, name) << level); };
        *row("middle") << abc << 1 << true << QStringList{"A", "C"};
        *row("first") << abc << 0 << true << QStringList{"B", "C"};
        *row("last") << abc << 2 << true << QStringList{"A", "B"};
        *row("only") << QStringList{"A"} << 0 << true << QStringList{};
        *row("position -1") << abc << -1 << false << abc;
        *row("position = count") << abc << 3 << false << abc;
    });
}

void TestSiteData::removeRenumbers()
{
    QFETCH(int, level);
    QFETCH(QStringList, names);
    QFETCH(int, pos);
    QFETCH(bool, removed);
    QFETCH(QStringList, order);

    CData data;
    PrepareLevel(data, Level(level));
    for (const QString &n : names) {
        const int p = AddAt(data, Level(level), n);
        // Each tab gets a group, so removing a tab also removes a tab that has children.
        if (level == Tabs)
            data.AddGroup(p, QStringLiteral("G"));
    }
    bool got = false;
    if (level == Tabs)
        got = data.RemoveModel(pos);
    else if (level == Groups)
        got = data.RemoveGroup(0, pos);
    else
        got = data.RemoveSite(0, 0, pos);
    QCOMPARE(got, removed);
    QCOMPARE(NamesAt(data, Level(level)), order);
    VERIFY_TREE(data);
}

// A count of -1 means the parent position is bad, while 0 means the parent exists but is empty.
// Example "tab without groups" gives a group count of 0 and a site count of -1.
void TestSiteData::badPositions_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("groupCount");
    QTest::addColumn<int>("siteCount");
    QTest::addColumn<bool>("siteExists");

    // Tree: tab 0 "T" with group 0 "G" with site 0 "S"; tab 1 "U" without groups.
    QTest::newRow("tab -1") << -1 << 0 << 0 << -1 << -1 << false;
    QTest::newRow("tab = count") << 2 << 0 << 0 << -1 << -1 << false;
    QTest::newRow("group -1") << 0 << -1 << 0 << 1 << -1 << false;
    QTest::newRow("group = count") << 0 << 1 << 0 << 1 << -1 << false;
    QTest::newRow("site -1") << 0 << 0 << -1 << 1 << 1 << false;
    QTest::newRow("site = count") << 0 << 0 << 1 << 1 << 1 << false;
    QTest::newRow("tab without groups") << 1 << 0 << 0 << 0 << -1 << false;
    QTest::newRow("valid site") << 0 << 0 << 0 << 1 << 1 << true;
}

void TestSiteData::badPositions()
{
    QFETCH(int, tab);
    QFETCH(int, group);
    QFETCH(int, site);
    QFETCH(int, groupCount);
    QFETCH(int, siteCount);
    QFETCH(bool, siteExists);

    CData data;
    QCOMPARE(data.AddModel(QStringLiteral("T")), 0);
    QCOMPARE(data.AddModel(QStringLiteral("U")), 1);
    QCOMPARE(data.AddGroup(0, QStringLiteral("G")), 0);
    QCOMPARE(data.AddSite(0, 0, QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("l"), QStringLiteral("d")), 0);

    QCOMPARE(data.GetGroupCount(tab), groupCount);
    QCOMPARE(data.GetSiteCount(tab, group), siteCount);

    ModelRecord m;
    // GetModel succeeds exactly when the tab exists, and GetGroup exactly when the group exists,
    // as the counts show.
    QCOMPARE(data.GetModel(tab, m), groupCount >= 0);
    GroupRecord g;
    QCOMPARE(data.GetGroup(tab, group, g), siteCount >= 0);
    SiteRecord s;
    // A preset name shows that a failed GetSite leaves the output record untouched.
    s.name = QStringLiteral("untouched");
    QCOMPARE(data.GetSite(tab, group, site, s), siteExists);
    QCOMPARE(s.name, siteExists ? QStringLiteral("S") : QStringLiteral("untouched"));
    if (siteExists)
        return;

    // Edits at a bad position fail and change nothing.
    const QString before = DumpNames(data);
    QCOMPARE(data.UpdateSite(tab, group, site, QStringLiteral("X"), {}, {}, {}), -1);
    QCOMPARE(data.RemoveSite(tab, group, site), false);
    // Edits at a parent level are tried only when that level's own position is bad; at a valid
    // position they would succeed.
    if (siteCount < 0) {
        QCOMPARE(data.AddSite(tab, group, QStringLiteral("X"), {}, {}, {}), -1);
        QCOMPARE(data.RenameGroup(tab, group, QStringLiteral("X")), -1);
        QCOMPARE(data.RemoveGroup(tab, group), false);
    }
    if (groupCount < 0) {
        QCOMPARE(data.AddGroup(tab, QStringLiteral("X")), -1);
        QCOMPARE(data.RenameModel(tab, QStringLiteral("X")), -1);
        QCOMPARE(data.RemoveModel(tab), false);
    }
    QCOMPARE(DumpNames(data), before);
}

// GetModel hands out a deep copy: changing the copy's name, a nested site or its group list leaves
// the tree alone.
void TestSiteData::getCopiesAreIndependent()
{
    CData data;
    QCOMPARE(data.AddModel(QStringLiteral("T")), 0);
    QCOMPARE(data.AddGroup(0, QStringLiteral("G")), 0);
    QCOMPARE(data.AddSite(0, 0, QStringLiteral("S"), QStringLiteral("10.0.0.1"), QStringLiteral("L"), QStringLiteral("D")), 0);

    ModelRecord m;
    QVERIFY(data.GetModel(0, m));
    QCOMPARE(m.id, 0);
    QCOMPARE(m.type, DEF_MODEL_ORVENX);
    QCOMPARE(m.groups.size(), 1);
    QCOMPARE(m.groups[0].sites.size(), 1);
    QCOMPARE(m.groups[0].sites[0].desc, QStringLiteral("D"));
    m.name = QStringLiteral("changed");
    m.groups[0].sites[0].addr = QStringLiteral("changed");
    m.groups.append(GroupRecord{});

    // The tree goes on changing without the copy.
    QCOMPARE(data.UpdateSite(0, 0, 0, QStringLiteral("S2"), QStringLiteral("10.0.0.2"), {}, {}), 0);
    // The tree still has its original name and a single group, whatever was done to the copy.
    QCOMPARE(data.models().at(0).name, QStringLiteral("T"));
    QCOMPARE(data.GetGroupCount(0), 1);
    // The copy keeps the old site name after the tree's site was updated.
    QCOMPARE(m.groups[0].sites[0].name, QStringLiteral("S"));
    QCOMPARE(data.models().at(0).groups.at(0).sites.at(0).addr, QStringLiteral("10.0.0.2"));

    GroupRecord fresh;
    QCOMPARE(fresh.id, -1); // the dialogs take a default record for "new"
    // GetGroup fills the default record, sites included.
    QVERIFY(data.GetGroup(0, 0, fresh));
    QCOMPARE(fresh.sites.size(), 1);
}

// "own" is the position of the record being edited, or -1 for a new one. A name is free when no
// other record at that level holds it. Names differing only in case count as free.
void TestSiteData::nameQueries_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("tab"); // for group and site queries
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("own");
    QTest::addColumn<bool>("free");

    const QStringList abx{"A", "B", "X"};
    const QString long63(63, u'a');
    const QString long70(70, u'a');
    // The lambda captures by reference so that abx and the long strings can be used inside the
    // rows.
    ForEachLevel([&](int level, const char *l) {
        auto row = [&](const char *name) { return &(QTest::addRow("%s: %s", l, name) << level); };
        *row("only own record has it") << DEF_MODEL_ORVENX << abx << 0 << "X" << 2 << true;
        *row("new record, other case") << DEF_MODEL_ORVENX << QStringList{"X"} << 0 << "x" << -1 << true;
        *row("new record, taken") << DEF_MODEL_ORVENX << abx << 0 << "X" << -1 << false;
        *row("another record has it") << DEF_MODEL_ORVENX << abx << 0 << "X" << 0 << false;
        *row("unused") << DEF_MODEL_ORVENX << abx << 0 << "Y" << -1 << true;
        *row("empty level") << DEF_MODEL_ORVENX << QStringList{} << 0 << "X" << -1 << true;
        *row("taken once cut") << DEF_MODEL_ORVENX << QStringList{long63} << 0 << long70 << -1 << false;
        *row("own position past end") << DEF_MODEL_ORVENX << abx << 0 << "X" << 7 << false;
        // Type and tab exist only for group and site queries. A tab of another type (0) or a
        // missing tab (5) makes any name free.
        if (level != Tabs) {
            *row("other tab type") << 0 << abx << 0 << "X" << -1 << true;
            *row("bad tab") << DEF_MODEL_ORVENX << abx << 5 << "X" << -1 << true;
        }
    });
}

// The tab, the "own" position and the type go to the level's own query; site queries always look
// in group 0.
void TestSiteData::nameQueries()
{
    QFETCH(int, level);
    QFETCH(int, type);
    QFETCH(QStringList, names);
    QFETCH(int, tab);
    QFETCH(QString, name);
    QFETCH(int, own);
    QFETCH(bool, free);

    CData data;
    PrepareLevel(data, Level(level));
    for (const QString &n : names)
        QVERIFY(AddAt(data, Level(level), n) >= 0);
    bool got = false;
    if (level == Tabs)
        got = data.IsModelNameFree(name, own);
    else if (level == Groups)
        got = data.IsGroupNameFree(type, tab, name, own);
    else
        got = data.IsSiteNameFree(type, tab, 0, name, own);
    QCOMPARE(got, free);
}

// The expected keys show one byte each for id, m, g and s, from high to low, with -1 stored as FF.
// Example: 1, 2, 3 with id 0x12 gives 0x12010203.
void TestSiteData::siteKeyEncoding_data()
{
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("s");
    QTest::addColumn<int>("id");
    QTest::addColumn<SiteKey>("key");

    QTest::newRow("group") << 1 << 2 << -1 << DEF_MODEL_ORVENX << SiteKey(0xDA0102FF);
    QTest::newRow("site") << 1 << 2 << 3 << DEF_MODEL_ORVENX << SiteKey(0xDA010203);
    QTest::newRow("tab") << 0 << -1 << -1 << DEF_MODEL_ORVENX << SiteKey(0xDA00FFFF);
    QTest::newRow("highest positions") << 254 << 254 << 254 << DEF_MODEL_ORVENX << SiteKey(0xDAFEFEFE);
    QTest::newRow("other id") << 1 << 2 << 3 << 0x12 << SiteKey(0x12010203);
    // 255 would read back as -1, so a position of 255 is refused.
    QTest::newRow("position 255") << 0 << 0 << 255 << DEF_MODEL_ORVENX << kInvalidSiteKey;
    QTest::newRow("position 256") << 256 << 0 << 0 << DEF_MODEL_ORVENX << kInvalidSiteKey;
    QTest::newRow("position -2") << 0 << -2 << 0 << DEF_MODEL_ORVENX << kInvalidSiteKey;
    // An id of 256 does not fit in one byte.
    QTest::newRow("id 256") << 0 << 0 << 0 << 256 << kInvalidSiteKey;
}

void TestSiteData::siteKeyEncoding()
{
    QFETCH(int, m);
    QFETCH(int, g);
    QFETCH(int, s);
    QFETCH(int, id);
    QFETCH(SiteKey, key);

    QCOMPARE(MakeSiteKey(m, g, s, id), key);
    // Only valid keys are decoded back. The parts come in the order id, m, g, s.
    if (key != kInvalidSiteKey) {
        const SiteKeyParts parts = DecodeSiteKey(key);
        QCOMPARE(parts, (SiteKeyParts{id, m, g, s}));
    }
}

// FF bytes decode to -1. A zero key decodes to id 0 and position 0 at every level.
void TestSiteData::siteKeyDecoding_data()
{
    QTest::addColumn<SiteKey>("key");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("s");

    QTest::newRow("DA0102FF is a group") << SiteKey(0xDA0102FF) << 218 << 1 << 2 << -1;
    QTest::newRow("whole tab") << SiteKey(0xDA05FFFF) << 218 << 5 << -1 << -1;
    QTest::newRow("zero") << SiteKey(0) << 0 << 0 << 0 << 0;
    // The invalid key decodes to id 255 with every position -1.
    QTest::newRow("invalid addresses nothing") << kInvalidSiteKey << 255 << -1 << -1 << -1;
}

void TestSiteData::siteKeyDecoding()
{
    QFETCH(SiteKey, key);
    QFETCH(int, id);
    QFETCH(int, m);
    QFETCH(int, g);
    QFETCH(int, s);

    const SiteKeyParts parts = DecodeSiteKey(key);
    QCOMPARE(parts._id, id);
    QCOMPARE(parts._m, m);
    QCOMPARE(parts._g, g);
    QCOMPARE(parts._s, s);
}

// The rows show names and addresses cut to 63 UTF-16 units, and links and descriptions cut to
// 1023.
void TestSiteData::textsAreCutToCapacity_data()
{
    QTest::addColumn<int>("field"); // 0 name, 1 addr, 2 link, 3 desc
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");

    // One character stored as two UTF-16 units, a surrogate pair.
    const QString pair = QStringLiteral("\U0001F600");
    QTest::newRow("name at capacity") << 0 << QString(63, u'n') << QString(63, u'n');
    QTest::newRow("name one over") << 0 << QString(64, u'n') << QString(63, u'n');
    // Each Hangul syllable is one unit, so 63 of them are kept.
    QTest::newRow("name of Hangul") << 0 << QString(100, u'가') << QString(63, u'가');
    // 61 + 2 = 63 units, which fits exactly.
    QTest::newRow("pair ends at capacity") << 0 << QString(61, u'n') + pair << QString(61, u'n') + pair;
    // 62 + 2 = 64 units. Cutting at 63 would split the pair, so the whole pair is dropped, leaving
    // 62.
    QTest::newRow("pair across capacity") << 0 << QString(62, u'n') + pair << QString(62, u'n');
    QTest::newRow("addr over") << 1 << QString(80, u'a') << QString(63, u'a');
    QTest::newRow("link over") << 2 << QString(2000, u'l') << QString(1023, u'l');
    QTest::newRow("desc at capacity") << 3 << QString(1023, u'd') << QString(1023, u'd');
    QTest::newRow("desc over") << 3 << QString(1024, u'd') << QString(1023, u'd');
}

void TestSiteData::textsAreCutToCapacity()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, stored);

    // Only the field under test gets the text; every other field gets "x".
    auto texts = [&](int f) { return f == field ? text : QStringLiteral("x"); };
    auto storedField = [&](const SiteRecord &s) {
        return field == 0 ? s.name : field == 1 ? s.addr : field == 2 ? s.link : s.desc;
    };
    CData data;
    // For field 0 the same text also names the tab and the group, so their cutting is checked too.
    QCOMPARE(data.AddModel(texts(0)), 0);
    QCOMPARE(data.AddGroup(0, texts(0)), 0);
    QCOMPARE(data.AddSite(0, 0, texts(0), texts(1), texts(2), texts(3)), 0);
    if (field == 0) {
        QCOMPARE(data.models().at(0).name, stored);
        QCOMPARE(data.models().at(0).groups.at(0).name, stored);
    }
    QCOMPARE(storedField(data.models().at(0).groups.at(0).sites.at(0)), stored);
    VERIFY_TREE(data);

    // Edits cut the same way.
    const int other = data.AddSite(0, 0, QStringLiteral("y"), {}, {}, {});
    QVERIFY(other >= 0);
    // With two sites, 1 - other is the position of the first site.
    const int pos = 1 - other;
    // UpdateSite returns the position after sorting again, which may differ from pos.
    const int moved = data.UpdateSite(0, 0, pos, texts(0), texts(1), texts(2), texts(3));
    QVERIFY(moved >= 0);
    QCOMPARE(storedField(data.models().at(0).groups.at(0).sites.at(moved)), stored);
    if (field == 0) {
        QCOMPARE(data.RenameModel(0, text), 0);
        QCOMPARE(data.models().at(0).name, stored);
    }
    VERIFY_TREE(data);
}

void TestSiteData::levelHoldsOnlyAddressablePositions_data()
{
    AddLevelColumn();
    ForEachLevel([](int level, const char *l) { QTest::addRow("%s", l) << level; });
}

void TestSiteData::levelHoldsOnlyAddressablePositions()
{
    QFETCH(int, level);

    CData data;
    PrepareLevel(data, Level(level));
    // The names are zero-padded to three digits: n000, n001 and so on.
    for (int i = 0; i < kMaxRecordsPerLevel; ++i)
        QVERIFY(AddAt(data, Level(level), QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0'))) >= 0);
    // All kMaxRecordsPerLevel adds succeed, and the level holds 255 records.
    QCOMPARE(NamesAt(data, Level(level)).size(), 255);
    // A 256th record would sit at position 255, which a key reads as "none".
    QCOMPARE(AddAt(data, Level(level), QStringLiteral("a")), -1);
    // "a" would sort first and "z" last; both are refused, wherever they would land.
    QCOMPARE(AddAt(data, Level(level), QStringLiteral("z")), -1);
    QCOMPARE(NamesAt(data, Level(level)).size(), 255);
    VERIFY_TREE(data);
    // Position 254 at every level still makes a valid key.
    QVERIFY(MakeSiteKey(254, 254, 254) != kInvalidSiteKey);

    // Room again after a removal.
    if (level == Tabs)
        QVERIFY(data.RemoveModel(0));
    else if (level == Groups)
        QVERIFY(data.RemoveGroup(0, 0));
    else
        QVERIFY(data.RemoveSite(0, 0, 0));
    // After a removal there is room again; "a" sorts before every "n..." name, so it lands at 0.
    QCOMPARE(AddAt(data, Level(level), QStringLiteral("a")), 0);
    VERIFY_TREE(data);
}

// CR and LF are each turned into a backslash plus a letter on their own, in their original order.
// Any other text passes through unchanged.
void TestSiteData::lineBreakEscaping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("CR LF") << "line 1\r\nline 2" << "line 1\\r\\nline 2";
    QTest::newRow("LF only") << "a\nb\n" << "a\\nb\\n";
    QTest::newRow("CR only") << "a\rb" << "a\\rb";
    QTest::newRow("LF CR") << "\n\r" << "\\n\\r";
    QTest::newRow("none") << QStringLiteral("설명 http://x.kr/a") << QStringLiteral("설명 http://x.kr/a");
    QTest::newRow("empty") << "" << "";
}

void TestSiteData::lineBreakEscaping()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);

    QCOMPARE(EscapeLineBreaks(text), escaped);
    // Unescaping the escaped form gives the original text back.
    QCOMPARE(UnescapeLineBreaks(escaped), text);
    // The escaped form never contains raw line breaks.
    QVERIFY(!EscapeLineBreaks(text).contains(u'\n'));
    QVERIFY(!EscapeLineBreaks(text).contains(u'\r'));
}

// Only backslash-n and backslash-r are turned back into breaks; other backslash sequences stay as
// stored.
void TestSiteData::unescapeOnly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");

    // Typed backslash sequences read back as breaks: the stored form cannot tell them apart.
    QTest::newRow("typed backslash n") << "C:\\new" << "C:\new";
    QTest::newRow("other backslashes kept") << "a\\tb\\\\" << "a\\tb\\\\";
    // A backslash with nothing after it is kept as it is.
    QTest::newRow("lone backslash at end") << "a\\" << "a\\";
    // The stored text is backslash, backslash, n. The second backslash and the n become a line
    // feed, and the first backslash stays.
    QTest::newRow("backslash before pair") << "\\\\n" << "\\\n";
}

void TestSiteData::unescapeOnly()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(UnescapeLineBreaks(stored), shown);
}

void TestSiteData::dataObject()
{
    // TheData() returns the same object on every call, and its settings() is the object Settings()
    // returns.
    QCOMPARE(&TheData(), &TheData());
    QCOMPARE(&TheData().settings(), &Settings());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file at the download path, written with content, to see whether it is deleted.
    const QString copy = dir.filePath(QStringLiteral("list.xml"));
    {
        QFile f(copy);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<root/>");
    }
    const QString kept = dir.filePath(QStringLiteral("kept.xml"));
    {
        QFile f(kept);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    {
        // When this CData is destroyed it deletes the file at downloadPath and leaves the file at
        // listPath in place, as the checks below show.
        CData data;
        data.listPath = kept;
        data.downloadPath = copy;
        QCOMPARE(data.AddModel(QStringLiteral("T")), 0);
    }
    QVERIFY(!QFile::exists(copy));
    QVERIFY(QFile::exists(kept));
    {
        CData data; // no download path: nothing is deleted
        data.listPath = kept;
    }
    QVERIFY(QFile::exists(kept));
}

// Runs the tests without creating an application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestSiteData)
#include "tst_sitedata.moc"
