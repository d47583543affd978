// Edits of the site list by identity: what each kind does, what every way in refuses (names,
// addresses, full levels, missing targets), and that the inverse each returns puts the list back
// byte for byte.

#include "TreeDump.h"

#include "settings/AppPaths.h"
#include "sites/ListEdit.h"
#include "sites/ListFile.h"

#include <QtTest>

namespace {

// "kind|arg|arg..." with fields "name=", "addr=", "desc=" for the site edits.
ListEdit Parse(const QString &text)
{
    // The first field names the edit kind, and the fields after it are its positional arguments.
    const QStringList p = text.split(u'|');
    const QString &k = p[0];
    auto fields = [&](ListEdit e, int from) {
        for (int i = from; i < p.size(); ++i) {
            const QString key = p[i].section(u'=', 0, 0);
            // `section(u'=', 1)` keeps everything after the first '=', so a value may itself
            // contain '='.
            const QString value = p[i].section(u'=', 1);
            // Keys other than name, addr and desc are ignored.
            if (key == "name")
                e.name = value;
            else if (key == "addr")
                e.addr = value;
            else if (key == "desc")
                e.desc = value;
        }
        return e;
    };
    if (k == "addTab")
        return ListEdit::addTab(p[1]);
    if (k == "renameTab")
        return ListEdit::renameTab(p[1], p[2]);
    if (k == "removeTab")
        return ListEdit::removeTab(p[1]);
    if (k == "addGroup")
        return ListEdit::addGroup(p[1], p[2]);
    if (k == "renameGroup")
        return ListEdit::renameGroup(p[1], p[2], p[3]);
    if (k == "removeGroup")
        return ListEdit::removeGroup(p[1], p[2]);
    if (k == "addSite") {
        SiteRecord s;
        // The site's name is the third positional argument, so the key=value fields start at index
        // 4.
        s.name = p[3];
        return fields(ListEdit::addSite(p[1], p[2], s), 4);
    }
    if (k == "setSite")
        return fields(ListEdit::setSite(p[1], p[2], p[3]), 4);
    if (k == "removeSite")
        return ListEdit::removeSite(p[1], p[2], p[3]);
    // An unknown kind gives a default ListEdit.
    return {};
}

// Main{F1[r1,r2],F2[s1]},Annex{Lab[x]} with addresses and a note.
void Fixture(CData &d)
{
    // Clears the tree first, so every call yields the same tree even on a CData that is already
    // filled.
    d.ClearTree();
    const int main = d.AddModel("Main");
    const int f1 = d.AddGroup(main, "F1");
    // The notes hold literal backslash sequences, not line breaks.
    d.AddSite(main, f1, "r1", "10.0.0.1", "", "one\\r\\ntwo");
    d.AddSite(main, f1, "r2", "10.0.0.2:8000", "", "");
    d.AddSite(main, d.AddGroup(main, "F2"), "s1", "host-1.example.org", "a link", "");
    const int annex = d.AddModel("Annex");
    // Added straight through AddSite, so none of the edit checks sees it. Its address contains
    // blanks, which the address check refuses, so it stands for a record written before that rule.
    d.AddSite(annex, d.AddGroup(annex, "Lab"), "x", "legacy address", "", "");
}

} // namespace

class TestListEdit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void applyAndUndo_data();
    void applyAndUndo();
    void refused_data();
    void refused();
    void invisibleCharacters_data();
    void invisibleCharacters();
    void heldNamesStayUsable();
    void fullLevels();
    void batchAppliesWhatPasses();
    void changesNameWhatMoved();
    void findsByIdentityAmongDuplicates();

private:
    QTemporaryDir m_lang;
};

void TestListEdit::initTestCase()
{
    // No language files: the messages are the built-in English ones.
    QVERIFY(m_lang.isValid());
    // Pointing the language folder at an empty directory keeps the reasons in the built-in English
    // that the refusal rows search for.
    AppPaths::SetLanguageFolder(m_lang.path());
}

void TestListEdit::applyAndUndo_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("after");

    // The added name is trimmed, and the new tab takes its sorted place after "Main".
    QTest::newRow("add tab") << "addTab|  Zoo " << "Annex{Lab[x]},Main{F1[r1,r2],F2[s1]},Zoo";
    // A renamed tab moves to its sorted position: "Aa" now comes before "Annex".
    QTest::newRow("rename tab, sorts first") << "renameTab|Main|Aa" << "Aa{F1[r1,r2],F2[s1]},Annex{Lab[x]}";
    QTest::newRow("remove tab with content") << "removeTab|Main" << "Annex{Lab[x]}";
    QTest::newRow("add group") << "addGroup|Main|F0" << "Annex{Lab[x]},Main{F0,F1[r1,r2],F2[s1]}";
    QTest::newRow("rename group") << "renameGroup|Main|F1|G" << "Annex{Lab[x]},Main{F2[s1],G[r1,r2]}";
    QTest::newRow("remove group with sites") << "removeGroup|Main|F1" << "Annex{Lab[x]},Main{F2[s1]}";
    QTest::newRow("add site") << "addSite|Main|F2|s0|addr=192.0.2.11:4000|desc=n"
                              << "Annex{Lab[x]},Main{F1[r1,r2],F2[s0,s1]}";
    QTest::newRow("rename site") << "setSite|Main|F1|r1|name=z9" << "Annex{Lab[x]},Main{F1[r2,z9],F2[s1]}";
    // Address and notes edits leave the names unchanged, so only the byte comparison after the
    // undo shows that they were reverted.
    QTest::newRow("new address") << "setSite|Main|F1|r2|addr=10.9.9.9" << "Annex{Lab[x]},Main{F1[r1,r2],F2[s1]}";
    QTest::newRow("new notes") << "setSite|Main|F1|r1|desc=three" << "Annex{Lab[x]},Main{F1[r1,r2],F2[s1]}";
    QTest::newRow("notes of a legacy address") << "setSite|Annex|Lab|x|desc=d" << "Annex{Lab[x]},Main{F1[r1,r2],F2[s1]}";
    QTest::newRow("remove site") << "removeSite|Main|F2|s1" << "Annex{Lab[x]},Main{F1[r1,r2],F2}";
    QTest::newRow("remove the legacy one") << "removeSite|Annex|Lab|x" << "Annex{Lab},Main{F1[r1,r2],F2[s1]}";
}

void TestListEdit::applyAndUndo()
{
    QFETCH(QString, edit);
    QFETCH(QString, after);
    CData d;
    Fixture(d);
    // The whole list file as bytes, so the undo is checked on every field, not just on names.
    const QByteArray before = ListFileBytes(d);

    const ListEditResult r = ApplyListEdit(d, Parse(edit));
    QVERIFY2(r.ok(), qPrintable(r.reason));
    // A successful edit reports at least one change.
    QVERIFY(!r.changes.isEmpty());
    QCOMPARE(DumpNames(d), after);
    QString why;
    QVERIFY2(TreeIsSound(d, &why), qPrintable(why));

    // Undo restores every byte of the file, the addresses, notes and links of removed records included.
    const ListEditResult back = ApplyListEdit(d, r.inverse);
    QVERIFY2(back.ok(), qPrintable(back.reason));
    QCOMPARE(ListFileBytes(d), before);
    // And the undo's own inverse redoes it.
    QVERIFY(ApplyListEdit(d, back.inverse).ok());
    QCOMPARE(DumpNames(d), after);
}

void TestListEdit::refused_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason"); // a piece of the reason

    // NoTarget: a tab, group or site named in the path does not exist. Refused: the target exists,
    // but the new content breaks a rule.
    const int noTarget = int(ListEditResult::Code::NoTarget);
    const int refused = int(ListEditResult::Code::Refused);
    QTest::newRow("unknown tab") << "addGroup|Nowhere|G" << noTarget << "Nowhere";
    QTest::newRow("unknown group") << "addSite|Main|F9|s|addr=10.0.0.9" << noTarget << "Main > F9";
    QTest::newRow("unknown site") << "setSite|Main|F1|r9|addr=10.0.0.9" << noTarget << "Main > F1 > r9";
    QTest::newRow("removal of an unknown site") << "removeSite|Main|F1|r9" << noTarget << "r9";
    // Lookup is case-sensitive: "main" does not find "Main".
    QTest::newRow("names match exactly") << "removeTab|main" << noTarget << "main";
    QTest::newRow("empty name") << "addTab|" << refused << "name";
    QTest::newRow("blanks only") << "addGroup|Main|   " << refused << "name";
    QTest::newRow("name over 63") << "addTab|" + QString(64, u'n') << refused << "63";
    QTest::newRow("tab name taken") << "renameTab|Annex|Main" << refused << "tab";
    // The name is trimmed before the duplicate check, so " F2 " collides with F2.
    QTest::newRow("group name taken, after trimming") << "addGroup|Main| F2 " << refused << "group";
    QTest::newRow("site name taken") << "setSite|Main|F1|r1|name=r2" << refused << "site";
    QTest::newRow("no address") << "addSite|Main|F1|r3" << refused << "empty";
    QTest::newRow("not an address") << "addSite|Main|F1|r3|addr=not an address" << refused << "not an address";
    QTest::newRow("two addresses glued") << "addSite|Main|F1|r3|addr=127.0.0.1:427527.0.0.1:99999" << refused << "port";
    QTest::newRow("port 0") << "setSite|Main|F1|r1|addr=10.0.0.1:0" << refused << "port";
    QTest::newRow("port over 65535") << "setSite|Main|F1|r1|addr=10.0.0.1:65536" << refused << "port";
    // 60 letters plus ".org" make 64 characters, one over the 63 allowed.
    QTest::newRow("address over 63") << "setSite|Main|F1|r1|addr=" + QString(60, u'a') + ".org" << refused << "63";
    QTest::newRow("notes over 1023") << "setSite|Main|F1|r1|desc=" + QString(1024, u'd') << refused << "1023";
}

void TestListEdit::refused()
{
    QFETCH(QString, edit);
    QFETCH(int, code);
    QFETCH(QString, reason);
    CData d;
    Fixture(d);
    const QByteArray before = ListFileBytes(d);
    const ListEditResult r = ApplyListEdit(d, Parse(edit));
    QCOMPARE(int(r.code), code);
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    // A refused edit reports no changes and leaves the file byte for byte as before.
    QVERIFY(r.changes.isEmpty());
    QCOMPARE(ListFileBytes(d), before);
}

void TestListEdit::invisibleCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("refused"); // the character named in the refusal; 0: accepted
    // Not QString::fromUcs4: it drops a leading byte order mark.
    const auto u = [](char32_t c) { return c > 0xFFFF ? QString::fromUcs4(&c, 1) : QString(QChar(char16_t(c))); };
    QTest::newRow("right-to-left override") << "invoice" + u(0x202E) + "fdp.exe" << 0x202Eu;
    QTest::newRow("left-to-right embedding") << u(0x202A) + "Room" << 0x202Au;
    QTest::newRow("left-to-right isolate") << "Room " + u(0x2066) + "7" << 0x2066u;
    QTest::newRow("pop directional isolate") << "Room" + u(0x2069) << 0x2069u;
    QTest::newRow("right-to-left mark") << "a" + u(0x200F) + "b" << 0x200Fu;
    QTest::newRow("Arabic letter mark") << "a" + u(0x061C) + "b" << 0x061Cu;
    QTest::newRow("zero-width space") << "Room" + u(0x200B) + "7" << 0x200Bu;
    QTest::newRow("zero-width joiner") << "a" + u(0x200D) + "b" << 0x200Du;
    QTest::newRow("word joiner") << "a" + u(0x2060) + "b" << 0x2060u;
    QTest::newRow("byte order mark") << u(0xFEFF) + "Room" << 0xFEFFu;
    QTest::newRow("soft hyphen") << "Ro" + u(0x00AD) + "om" << 0x00ADu;
    QTest::newRow("tag character, beyond the first plane") << "Room" + u(0xE0041) << 0xE0041u;
    QTest::newRow("tab inside") << "Room\t7" << 0x09u;
    QTest::newRow("line break inside") << "Room\n7" << 0x0Au;
    QTest::newRow("carriage return inside") << "Room\r7" << 0x0Du;
    QTest::newRow("line separator") << "Room" + u(0x2028) + "7" << 0x2028u;
    QTest::newRow("escape") << "Room" + u(0x1B) + "[2J" << 0x1Bu;
    QTest::newRow("C1 control") << "Room" + u(0x85) + "7" << 0x85u;
    // A lone high surrogate with no low half after it.
    QTest::newRow("surrogate without its pair") << "Room" + QString(QChar(0xD800)) << 0xD800u;
    QTest::newRow("Korean") << QStringLiteral("강의실 101") << 0u;
    QTest::newRow("ASCII with marks") << QStringLiteral("Room 7-B (east), #2") << 0u;
    QTest::newRow("Arabic letters") << QString::fromUtf8("\xd9\x82\xd8\xa7\xd8\xb9\xd8\xa9") << 0u;
    QTest::newRow("emoji beyond the first plane") << "Room " + u(0x1F3EB) << 0u;
    // Blanks and tabs at the ends are trimmed away before the check, so they pass, unlike a tab
    // inside the name.
    QTest::newRow("tabs and blanks at the ends") << QStringLiteral(" \tRoom 7\t ") << 0u;
}

// One rule for every way a name comes in: the rule itself, and each edit that gives a new name
// (what the dialogs, orvenctl and imports all send).
void TestListEdit::invisibleCharacters()
{
    QFETCH(QString, name);
    QFETCH(uint, refused);
    // The check runs on the trimmed name, as the edits do; 0 means that no character is refused.
    QCOMPARE(uint(ForbiddenNameChar(TrimmedName(name))), refused);
    QCOMPARE(NameProblem(TrimmedName(name)).isEmpty(), refused == 0);

    SiteRecord site;
    site.name = name;
    site.addr = "10.0.0.9";
    ListEdit renameSite = ListEdit::setSite("Main", "F1", "r1");
    renameSite.name = name;
    // One edit of each kind that brings in a new name: tab, group and site, each added and
    // renamed.
    const QList<ListEdit> edits = {ListEdit::addTab(name), ListEdit::renameTab("Annex", name),
                                   ListEdit::addGroup("Main", name), ListEdit::renameGroup("Main", "F2", name),
                                   ListEdit::addSite("Main", "F1", site), renameSite};
    // The code point as upper-case hex, padded to at least four digits: 0x9 gives "0009" and
    // 0xE0041 stays "E0041", matching the "U+" form in the reason.
    const QString code = QString::number(refused, 16).toUpper().rightJustified(4, u'0');
    for (const ListEdit &e : edits) {
        // A fresh tree for each edit, so that an accepted earlier edit cannot make a later one
        // collide with a name it took.
        CData d;
        Fixture(d);
        const QByteArray before = ListFileBytes(d);
        const ListEditResult r = ApplyListEdit(d, e);
        if (refused) {
            QCOMPARE(r.code, ListEditResult::Code::Refused);
            QVERIFY2(r.reason.contains("U+" + code), qPrintable(DescribeListEdit(e) + ": " + r.reason));
            QCOMPARE(ListFileBytes(d), before);
        } else {
            QVERIFY2(r.ok(), qPrintable(DescribeListEdit(e) + ": " + r.reason));
            // The dump holds the trimmed name, since the edit stores the name trimmed.
            QVERIFY(DumpNames(d).contains(name.trimmed()));
        }
    }
}

// A list written before the rule may hold such names: they are read as they are, and edits that keep
// them (a new address, the same name again, an undo) still pass; only a new name is checked.
void TestListEdit::heldNamesStayUsable()
{
    // A name holding a character the rule refuses, added directly through AddSite, so no check
    // sees it.
    const QString odd = QString::fromUtf8("Lab \xe2\x80\xae" "7");
    CData d;
    Fixture(d);
    const int annex = FindTab(d, "Annex");
    d.AddSite(annex, FindGroup(d, annex, "Lab"), odd, "10.0.0.5", "", "");

    // The name is set to the one the site already has, so only the address changes and the name is
    // not checked again.
    ListEdit move = ListEdit::setSite("Annex", "Lab", odd);
    move.name = odd;
    move.addr = "10.0.0.6";
    QVERIFY(ApplyListEdit(d, move).ok());
    // Renaming a group to its own name is accepted, and leaves the odd site inside it untouched.
    QVERIFY(ApplyListEdit(d, ListEdit::renameGroup("Annex", "Lab", "Lab")).ok());

    const ListEditResult removed = ApplyListEdit(d, ListEdit::removeSite("Annex", "Lab", odd));
    QVERIFY(removed.ok());
    // The undo puts the odd name back, because it restores the name that was held, not a new one.
    QVERIFY(ApplyListEdit(d, removed.inverse).ok());
    QVERIFY(FindSite(d, annex, FindGroup(d, annex, "Lab"), odd) >= 0);

    ListEdit copy = ListEdit::setSite("Annex", "Lab", "x");
    copy.name = odd + "2";
    // A new name built from the odd one is checked, and refused.
    QCOMPARE(ApplyListEdit(d, copy).code, ListEditResult::Code::Refused);
}

void TestListEdit::fullLevels()
{
    CData d;
    const int t = d.AddModel("T");
    const int g = d.AddGroup(t, "G");
    // The level is filled to the limit directly; names padded to three digits (s000, s001, ...)
    // sort in the order they are added.
    for (int i = 0; i < kMaxRecordsPerLevel; ++i)
        QVERIFY(d.AddSite(t, g, QStringLiteral("s%1").arg(i, 3, 10, QChar(u'0')), "10.0.0.1", "", "") >= 0);
    SiteRecord s;
    s.name = "one more";
    s.addr = "10.0.0.2";
    const ListEditResult r = ApplyListEdit(d, ListEdit::addSite("T", "G", s));
    QCOMPARE(r.code, ListEditResult::Code::Refused);
    // The refusal names the limit, and the level keeps exactly that many sites.
    QVERIFY2(r.reason.contains(QString::number(kMaxRecordsPerLevel)), qPrintable(r.reason));
    QCOMPARE(d.GetSiteCount(t, g), kMaxRecordsPerLevel);
}

void TestListEdit::batchAppliesWhatPasses()
{
    CData d;
    Fixture(d);
    const QByteArray before = ListFileBytes(d);
    const ListEdit batch = ListEdit::batch("Import", {Parse("addTab|New"), Parse("addGroup|New|G"),
                                                       Parse("addSite|New|G|a|addr=10.1.1.1"),
                                                       Parse("addSite|New|G|b|addr=bad address"),
                                                       Parse("setSite|Main|F1|r1|addr=10.1.1.2")});
    // The batch does not stop at the bad address: the four edits that pass are applied, and the
    // result is still Refused, with one refusal.
    const ListEditResult r = ApplyListEdit(d, batch);
    QCOMPARE(r.code, ListEditResult::Code::Refused);
    QCOMPARE(r.applied, 4);
    QCOMPARE(r.refused, 1);
    QCOMPARE(r.refusals.size(), 1);
    QCOMPARE(DumpNames(d), QStringLiteral("Annex{Lab[x]},Main{F1[r1,r2],F2[s1]},New{G[a]}"));
    QCOMPARE(r.inverse.kind, ListEdit::Kind::Batch);
    QCOMPARE(DescribeListEdit(r.inverse), QStringLiteral("Import"));
    // The inverse, a batch named like the original, undoes only the four applied edits and
    // restores every byte.
    QVERIFY(ApplyListEdit(d, r.inverse).ok());
    QCOMPARE(ListFileBytes(d), before);
}

void TestListEdit::changesNameWhatMoved()
{
    CData d;
    Fixture(d);
    ListEdit e = ListEdit::setSite("Main", "F1", "r1");
    e.name = "r0";
    e.addr = "10.0.0.7";
    // Notes equal to the current ones, so only the rename and the new address count as changes, in
    // that order.
    e.desc = "one\\r\\ntwo"; // as it was: no change of the notes
    const ListEditResult r = ApplyListEdit(d, e);
    QVERIFY(r.ok());
    QCOMPARE(r.changes.size(), 2);
    QCOMPARE(r.changes[0].what, ListChange::What::SiteRenamed);
    QCOMPARE(r.changes[0].oldName, QStringLiteral("r1"));
    QCOMPARE(r.changes[0].site, QStringLiteral("r0"));
    QCOMPARE(r.changes[1].what, ListChange::What::SiteAddressChanged);
    QCOMPARE(r.changes[1].oldAddr, QStringLiteral("10.0.0.1"));
    QCOMPARE(r.changes[1].addr, QStringLiteral("10.0.0.7"));
    // The same edit again changes nothing and says so.
    const ListEditResult again = ApplyListEdit(d, ListEdit::setSite("Main", "F1", "r0"));
    QVERIFY(again.ok());
    QVERIFY(again.changes.isEmpty());
    QVERIFY(again.inverse.isNone());
    // The description names the kind and the last name in the path, not the tab.
    QCOMPARE(DescribeListEdit(ListEdit::removeGroup("Main", "Floor 2")), QStringLiteral("Remove Group 'Floor 2'"));
}

void TestListEdit::findsByIdentityAmongDuplicates()
{
    // A file may hold the same name twice; edits then reach the first, and the second stays.
    CData d;
    const int t = d.AddModel("T");
    const int g = d.AddGroup(t, "G");
    // Duplicate names are added directly, as a file may hold them; the notes tell the two apart.
    d.AddSite(t, g, "same", "10.0.0.1", "", "first");
    d.AddSite(t, g, "same", "10.0.0.2", "", "second");
    ListEdit e = ListEdit::setSite("T", "G", "same");
    e.addr = "10.0.0.3";
    QVERIFY(ApplyListEdit(d, e).ok());
    QStringList seen;
    for (const SiteRecord &s : d.models()[0].groups[0].sites)
        seen << s.desc + u'@' + s.addr;
    // Sorted, so the check does not depend on the order the two equal names are kept in.
    seen.sort();
    QCOMPARE(seen, (QStringList{"first@10.0.0.3", "second@10.0.0.2"}));
    // FindSite gives the first match, index 0, and matches names exactly, so "Same" is not found.
    QCOMPARE(FindSite(d, 0, 0, "same"), 0);
    QCOMPARE(FindSite(d, 0, 0, "Same"), -1);
}

QTEST_GUILESS_MAIN(TestListEdit)
#include "tst_listedit.moc"
