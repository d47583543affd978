// Acknowledged faults: when an acknowledgement ends, and that it survives a restart.

#include "records/FaultAcks.h"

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
    void faultNames();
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

void TestFaultAcks::faultNames()
{
    QCOMPARE(FaultNamesOf("Keypad, Amplifier", "None"), (Faults{"Keypad", "Amplifier"}));
    QCOMPARE(FaultNamesOf("None", "None"), Faults{});
    QCOMPARE(FaultNamesOf("", "None"), Faults{});
}

QTEST_GUILESS_MAIN(TestFaultAcks)
#include "tst_fault_acks.moc"
