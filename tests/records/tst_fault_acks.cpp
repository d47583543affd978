// Acknowledged faults: when an acknowledgement ends, and that it survives a restart, also in another
// language. The fault texts are the program's own language files (beside the test).

#include "records/FaultAcks.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using Faults = QSet<QString>;

class TestFaultAcks : public QObject
{
    Q_OBJECT
private slots:
    void lifecycle_data();
    void lifecycle();
    void survivesRestart();
    void unreadableFileIsKeptAside();
    void faultKinds_data();
    void faultKinds();
    void textsOfOlderFilesRead_data();
    void textsOfOlderFilesRead();
    void holdsAcrossLanguageChange();
};

namespace {
const QString kSite = CFaultAcks::SiteId(QStringLiteral("본관"), QStringLiteral("1층"), QStringLiteral("강당"));

FaultAck Ack(int state, const Faults &faults)
{
    FaultAck a;
    a.time = QDateTime(QDate(2024, 5, 2), QTime(10, 15));
    a.note = QStringLiteral("기사 호출함, \"내일\" 방문");
    a.errorState = state;
    a.faults = faults;
    return a;
}
} // namespace

// What the site shows after the acknowledgement, and whether that ends it.
void TestFaultAcks::lifecycle_data()
{
    QTest::addColumn<int>("ackedState");
    QTest::addColumn<Faults>("ackedFaults");
    QTest::addColumn<int>("state");
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<bool>("evaluated");
    QTest::addColumn<bool>("ends");
    const Faults pad{"Keypad"}, padAmp{"Keypad", "Amplifier"}, amp{"Amplifier"};
    QTest::newRow("same fault again") << 1 << pad << 1 << pad << true << false;
    QTest::newRow("one of two faults cleared") << 1 << padAmp << 1 << amp << true << false;
    QTest::newRow("recovered") << 1 << pad << -1 << Faults{} << true << true;
    QTest::newRow("new fault") << 1 << pad << 1 << padAmp << true << true;
    QTest::newRow("other fault") << 1 << pad << 1 << amp << true << true;
    QTest::newRow("fault site loses its link") << 1 << pad << 0 << Faults{} << false << true;
    QTest::newRow("link back, no status yet") << 1 << pad << -1 << Faults{} << false << false;
    QTest::newRow("never evaluated") << 1 << pad << -2 << Faults{} << false << false;
    QTest::newRow("unreachable stays unreachable") << 0 << Faults{} << 0 << Faults{} << false << false;
    QTest::newRow("unreachable comes back") << 0 << Faults{} << -1 << Faults{} << true << true;
    QTest::newRow("unreachable comes back faulty") << 0 << Faults{} << 1 << pad << true << true;
}

void TestFaultAcks::lifecycle()
{
    QFETCH(int, ackedState);
    QFETCH(Faults, ackedFaults);
    QFETCH(int, state);
    QFETCH(Faults, faults);
    QFETCH(bool, evaluated);
    QFETCH(bool, ends);
    QTemporaryDir dir;
    CFaultAcks acks;
    QVERIFY(acks.load(dir.filePath("acks.json")));
    acks.acknowledge(kSite, Ack(ackedState, ackedFaults));
    const QString other = CFaultAcks::SiteId("본관", "1층", "로비");
    acks.acknowledge(other, Ack(1, {"Keypad"}));

    QCOMPARE(acks.observe(kSite, state, faults, evaluated), ends);
    QCOMPARE(acks.find(kSite) == nullptr, ends);
    QVERIFY(acks.find(other)); // another site is never touched

    // What is in force is what a restart finds.
    CFaultAcks reloaded;
    QVERIFY(reloaded.load(dir.filePath("acks.json")));
    QCOMPARE(reloaded.find(kSite) == nullptr, ends);
}

void TestFaultAcks::survivesRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("acks.json");
    {
        CFaultAcks acks;
        QVERIFY(acks.load(path));
        acks.acknowledge(kSite, Ack(1, {"Keypad", "Memory"}));
    }
    CFaultAcks acks;
    QVERIFY(acks.load(path));
    const FaultAck *a = acks.find(kSite);
    QVERIFY(a);
    QCOMPARE(a->note, Ack(1, {}).note);
    QCOMPARE(a->time, Ack(1, {}).time);
    QCOMPARE(a->faults, (Faults{"Keypad", "Memory"}));
    // After the restart the site reports the same fault: the acknowledgement holds; then it recovers.
    QVERIFY(!acks.observe(kSite, -1, {}, false));
    QVERIFY(!acks.observe(kSite, 1, {"Keypad", "Memory"}, true));
    QVERIFY(acks.observe(kSite, -1, {}, true));
    CFaultAcks again;
    QVERIFY(again.load(path));
    QCOMPARE(again.size(), 0);
}

void TestFaultAcks::unreadableFileIsKeptAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("acks.json");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{ torn");
    f.close();
    CFaultAcks acks;
    QVERIFY(!acks.load(path));
    QCOMPARE(acks.size(), 0);
    QVERIFY(QFile(path).open(QIODevice::ReadOnly)); // still there, untouched
    QCOMPARE(QFileInfo(path).size(), qint64(6));
}

namespace {
void useLanguage(const QString &language)
{
    Settings().def.language = language;
    LoadLanguage();
}
QString t(const char *key)
{
    return GetLangString(QLatin1String(key));
}
} // namespace

// A fault cell in either language gives the same kinds; a text no language file knows stays itself.
void TestFaultAcks::faultKinds_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("keys"); // the cell: these keys' texts joined by ", "; empty: the no-fault text
    QTest::addColumn<Faults>("kinds");
    for (const QString language : {"English", "Korean"}) {
        const QByteArray l = language.toLatin1();
        QTest::addRow("%s: keypad", l.constData()) << language << QStringList{"IDS_VIEWLIST_ORVENX_PAD_ERROR"} << Faults{"keypad"};
        QTest::addRow("%s: all four", l.constData())
            << language
            << QStringList{"IDS_VIEWLIST_ORVENX_PROJ_ERROR", "IDS_VIEWLIST_ORVENX_PAD_ERROR",
                           "IDS_VIEWLIST_ORVENX_AMP_ERROR", "IDS_VIEWLIST_ORVENX_MEM_ERROR"}
            << Faults{"projector", "keypad", "amplifier", "memory"};
        QTest::addRow("%s: no fault", l.constData()) << language << QStringList{} << Faults{};
    }
}

void TestFaultAcks::faultKinds()
{
    QFETCH(QString, language);
    QFETCH(QStringList, keys);
    QFETCH(Faults, kinds);
    useLanguage(language);
    QStringList texts;
    for (const QString &k : keys)
        texts << GetLangString(k);
    QVERIFY(!texts.contains(QString())); // the files have the texts
    const QString noFault = t("IDS_VIEWLIST_ORVENX_NO_ERROR");
    QCOMPARE(FaultKindsOf(keys.isEmpty() ? noFault : texts.join(", "), noFault), kinds);
    QCOMPARE(FaultKindsOf("", noFault), Faults{});
    QCOMPARE(FaultKindsOf("Flux capacitor, Keypad", noFault), (Faults{"Flux capacitor", "Keypad"}));
}

// A file written while faults were kept as texts, in either language, is read as kinds; the
// acknowledgement then holds against the same fault in the language in force.
void TestFaultAcks::textsOfOlderFilesRead_data()
{
    QTest::addColumn<QString>("writtenIn");
    QTest::addColumn<QString>("readIn");
    QTest::newRow("English file, English console") << "English" << "English";
    QTest::newRow("English file, Korean console") << "English" << "Korean";
    QTest::newRow("Korean file, English console") << "Korean" << "English";
}

void TestFaultAcks::textsOfOlderFilesRead()
{
    QFETCH(QString, writtenIn);
    QFETCH(QString, readIn);
    useLanguage(writtenIn);
    const QString pad = t("IDS_VIEWLIST_ORVENX_PAD_ERROR"), amp = t("IDS_VIEWLIST_ORVENX_AMP_ERROR");
    QTemporaryDir dir;
    const QString path = dir.filePath("acks.json");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral(R"({"acknowledged": [
        {"site": ["본관", "1층", "강당"], "time": "2024-05-02T10:15:00.000", "note": "n", "state": 1,
         "faults": ["%1", "%2"]},
        {"site": ["본관", "1층", "로비"], "time": "2024-05-02T10:15:00.000", "note": "n", "state": 1,
         "faults": ["Flux capacitor"]}]})").arg(pad, amp).toUtf8());
    f.close();

    useLanguage(readIn);
    CFaultAcks acks;
    QVERIFY(acks.load(path));
    QCOMPARE(acks.size(), 2);
    QCOMPARE(acks.find(kSite)->faults, (Faults{"keypad", "amplifier"}));
    const QString lobby = CFaultAcks::SiteId("본관", "1층", "로비");
    QCOMPARE(acks.find(lobby)->faults, Faults{"Flux capacitor"}); // known to no language: as before
    const QString noFault = t("IDS_VIEWLIST_ORVENX_NO_ERROR");
    QVERIFY(!acks.observe(kSite, 1, FaultKindsOf(t("IDS_VIEWLIST_ORVENX_PAD_ERROR"), noFault), true));
    QVERIFY(!acks.observe(lobby, 1, FaultKindsOf("Flux capacitor", noFault), true));
    QVERIFY(acks.find(kSite) && acks.find(lobby));
    // What is written from now on is kinds.
    QVERIFY(acks.observe(lobby, -1, {}, true));
    QFile back(path);
    QVERIFY(back.open(QIODevice::ReadOnly));
    const QByteArray written = back.readAll();
    QVERIFY2(written.contains("\"amplifier\"") && written.contains("\"keypad\"") && !written.contains(pad.toUtf8()),
             written.constData());
}

// Acknowledged in one language, the console starts again in the other: the fault is still the same.
void TestFaultAcks::holdsAcrossLanguageChange()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("acks.json");
    useLanguage("English");
    const QString cell = t("IDS_VIEWLIST_ORVENX_PAD_ERROR") + ", " + t("IDS_VIEWLIST_ORVENX_MEM_ERROR");
    {
        CFaultAcks acks;
        QVERIFY(acks.load(path));
        acks.acknowledge(kSite, Ack(1, FaultKindsOf(cell, t("IDS_VIEWLIST_ORVENX_NO_ERROR"))));
    }
    useLanguage("Korean");
    const QString noFault = t("IDS_VIEWLIST_ORVENX_NO_ERROR");
    CFaultAcks acks;
    QVERIFY(acks.load(path));
    QVERIFY(!acks.observe(kSite, 1, FaultKindsOf(t("IDS_VIEWLIST_ORVENX_PAD_ERROR"), noFault), true));
    QVERIFY(acks.find(kSite));
    CFaultAcks reloaded;
    QVERIFY(reloaded.load(path));
    QCOMPARE(reloaded.size(), 1); // the file was not emptied
    // A fault it did not have ends it, in any language.
    QVERIFY(acks.observe(kSite, 1, FaultKindsOf(t("IDS_VIEWLIST_ORVENX_AMP_ERROR"), noFault), true));
}

QTEST_GUILESS_MAIN(TestFaultAcks)
#include "tst_fault_acks.moc"
