// The verdict on one site as a table: each row is one site's evidence and the moment it is judged.

#include "commands/Verdict.h"

#include <QtTest>

using namespace verdict;

namespace {
// "P:PWR,MS,MC@T ...": status replies that answered poll P (0: matched to none), seen at T ms.
std::vector<StatusSeen> Statuses(const QString &text)
{
    // Parses items such as "5:0,2,0@1400" into poll 5, bytes pwr 0x0, ms 0x2 and mc 0x0, seen at
    // 1400 ms. Missing bytes come out as 0, so "5:1@1400" gives pwr 1 and ms and mc 0. Empty text
    // yields no statuses.
    std::vector<StatusSeen> out;
    for (const QString &item : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList head = item.split(u'@');
        const QStringList poll = head[0].split(u':');
        const QStringList bytes = poll[1].split(u',');
        StatusSeen s;
        s.poll = poll[0].toUInt();
        s.bytes.pwr = uint8_t(bytes.value(0).toUInt(nullptr, 16));
        s.bytes.ms = uint8_t(bytes.value(1).toUInt(nullptr, 16));
        s.bytes.mc = uint8_t(bytes.value(2).toUInt(nullptr, 16));
        s.atMs = head[1].toLongLong();
        out.push_back(s);
    }
    return out;
}

Write WriteOf(const QString &w)
{
    // Any word other than the three listed maps to Pending.
    return w == "sent" ? Write::Sent : w == "dropped" ? Write::Dropped : w == "cancelled" ? Write::Cancelled : Write::Pending;
}

QChar Letter(Outcome o)
{
    switch (o) {
    case Outcome::Waiting: return u'W';
    case Outcome::Confirmed: return u'C';
    case Outcome::NotApplied: return u'A';
    case Outcome::NotAnswering: return u'N';
    }
    // Reached only for a value outside the enum; '?' matches no expected letter.
    return u'?';
}
} // namespace

class TestVerdict : public QObject
{
    Q_OBJECT
private slots:
    void judgeSite_data();
    void judgeSite();
};

void TestVerdict::judgeSite_data()
{
    QTest::addColumn<int>("command");      // SiteCommand
    QTest::addColumn<QString>("write");    // pending, sent, dropped, cancelled
    // Every row whose write did not leave uses -1.
    QTest::addColumn<int>("leftMs");       // sent: when it left (the command started at 0)
    QTest::addColumn<int>("grantsAtSending");
    QTest::addColumn<int>("pollAtSending");
    QTest::addColumn<int>("grants");       // now
    QTest::addColumn<bool>("lost");        // the link went down since the write left
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<int>("nowMs");
    QTest::addColumn<QString>("outcome");  // W waiting, C confirmed, A not applied, N not answering
    QTest::addColumn<int>("waitEndsMs");
    QTest::addColumn<bool>("settling");
    QTest::addColumn<bool>("withdraw");
    const int on = int(SiteCommand::SystemOn), restart = int(SiteCommand::Reboot), down = int(SiteCommand::ScreenDown);
    // Waits: final 10 s (restart 30 s), settle 3 s (restart 7 s).

    // The write never left: nothing that came back can tell, and a queued write is withdrawn.
    QTest::newRow("queued, no grant yet") << on << "pending" << -1 << 0 << 0 << 0 << false << "1:1@500" << 9999 << "W" << 10000 << false << false;
    // At 10000 ms the 10 s final wait, counted from the command's start, has passed, so the
    // pending write is judged not answering and withdrawn; at 9999 ms (previous row) it was still
    // waiting.
    QTest::newRow("never granted: not answering, withdrawn") << on << "pending" << -1 << 0 << 0 << 1 << false << "1:1@500" << 10000 << "N" << 10000 << false << true;
    // A dropped or cancelled write is judged not answering with no withdrawal. The cancelled row,
    // judged at 20000, still reports a wait end of 10000.
    QTest::newRow("dropped with the queue") << on << "dropped" << -1 << 0 << 0 << 0 << false << "" << 10000 << "N" << 10000 << false << false;
    QTest::newRow("cancelled") << on << "cancelled" << -1 << 0 << 0 << 0 << false << "" << 20000 << "N" << 10000 << false << false;
    QTest::newRow("restart queued, link granted later") << restart << "pending" << -1 << 1 << 0 << 2 << false << "" << 30000 << "N" << 30000 << false << true;

    // Power: a status answering a poll that left after the write.
    QTest::newRow("confirmed") << on << "sent" << 1000 << 1 << 4 << 1 << false << "5:1@1400" << 1400 << "C" << 11000 << false << false;
    // Poll 4 is the poll at sending, so its reply counts as nothing; only polls numbered above
    // pollAtSending count.
    QTest::newRow("reply to a poll sent before the write") << on << "sent" << 1000 << 1 << 4 << 1 << false << "4:1@1400" << 11000 << "N" << 11000 << false << false;
    QTest::newRow("reply matched to no poll (late, duplicate)") << on << "sent" << 1000 << 1 << 4 << 1 << false << "0:1@1400" << 11000 << "N" << 11000 << false << false;
    QTest::newRow("nothing yet") << on << "sent" << 1000 << 1 << 4 << 1 << false << "" << 10999 << "W" << 11000 << false << false;
    QTest::newRow("nothing after the write: not answering") << on << "sent" << 1000 << 1 << 4 << 1 << false << "" << 11000 << "N" << 11000 << false << false;
    // A contrary status at 1400 starts a 3 s settle ending at 4400: at 4399 the verdict is waiting
    // and settling, and at 4400 (next row) it is not applied.
    QTest::newRow("shows otherwise: settling") << on << "sent" << 1000 << 1 << 4 << 1 << false << "5:0@1400" << 4399 << "W" << 4400 << true << false;
    QTest::newRow("shows otherwise, settled: not applied") << on << "sent" << 1000 << 1 << 4 << 1 << false << "5:0@1400" << 4400 << "A" << 4400 << false << false;
    // A confirming status at 4000, still within the settle, wins over the earlier contrary one.
    QTest::newRow("not applied turns confirmed within the settle") << on << "sent" << 1000 << 1 << 4 << 1 << false << "5:0@1400 6:1@4000" << 4000 << "C" << 11000 << false << false;
    // The settle would run from 10000 to 13000, but the final wait ends at 11000, so the verdict
    // is not applied at 11000.
    QTest::newRow("settle cut by the final") << on << "sent" << 1000 << 1 << 4 << 1 << false << "5:0@10000" << 11000 << "A" << 11000 << false << false;
    QTest::newRow("a grant proves nothing of power") << on << "sent" << 1000 << 1 << 4 << 2 << true << "5:0@8000" << 11000 << "A" << 11000 << false << false;
    QTest::newRow("screen moving down") << down << "sent" << 1000 << 1 << 4 << 1 << false << "5:0,2,0@1400" << 1400 << "C" << 11000 << false << false;
    QTest::newRow("screen stopped, down kept") << down << "sent" << 1000 << 1 << 4 << 1 << false << "5:0,0,1@1400" << 1400 << "C" << 11000 << false << false;
    QTest::newRow("screen moving up") << down << "sent" << 1000 << 1 << 4 << 1 << false << "5:0,1,1@1400" << 1400 << "W" << 4400 << true << false;

    // Restart: the link granted again after the write left.
    QTest::newRow("restart: granted again since it left") << restart << "sent" << 1000 << 2 << 4 << 3 << true << "5:0@1400" << 6000 << "C" << 31000 << false << false;
    // No grant since it left (3 then and now); the status at 4400 settles for 7 s, until 11400,
    // giving not applied.
    QTest::newRow("restart: left after a grant, none since") << restart << "sent" << 4000 << 3 << 4 << 3 << false << "5:0@4400" << 11400 << "A" << 11400 << false << false;
    QTest::newRow("restart: answered, link kept, settling") << restart << "sent" << 1000 << 1 << 4 << 1 << false << "5:0@1400" << 8399 << "W" << 8400 << true << false;
    // With the link lost since sending, the restart waits for a new grant until the final 31000
    // instead of settling until 8400.
    QTest::newRow("restart: link lost since, waits for the grant") << restart << "sent" << 1000 << 1 << 4 << 1 << true << "5:0@1400" << 8400 << "W" << 31000 << false << false;
    QTest::newRow("restart: lost, never granted again, answered before") << restart << "sent" << 1000 << 1 << 4 << 1 << true << "5:0@1400" << 31000 << "A" << 31000 << false << false;
    // The only status answers poll 4, the poll at sending, so nothing came back after the write.
    QTest::newRow("restart: nothing after the write") << restart << "sent" << 1000 << 1 << 4 << 1 << true << "4:0@1100" << 31000 << "N" << 31000 << false << false;
}

void TestVerdict::judgeSite()
{
    QFETCH(int, command);
    QFETCH(QString, write);
    QFETCH(int, leftMs);
    QFETCH(int, grantsAtSending);
    QFETCH(int, pollAtSending);
    QFETCH(int, grants);
    QFETCH(bool, lost);
    QFETCH(QString, statuses);
    QFETCH(int, nowMs);
    QFETCH(QString, outcome);
    QFETCH(int, waitEndsMs);
    QFETCH(bool, settling);
    QFETCH(bool, withdraw);
    SiteEvidence e;
    e.write = WriteOf(write);
    e.leftMs = leftMs;
    e.grantsAtSending = uint32_t(grantsAtSending);
    e.pollAtSending = uint32_t(pollAtSending);
    e.grants = uint32_t(grants);
    e.lostSinceSent = lost;
    e.statuses = Statuses(statuses);
    const Judgement j = JudgeSite(e, SiteCommand(command), nowMs, Waits{});
    QCOMPARE(QString(Letter(j.outcome)), outcome);
    QCOMPARE(j.waitEndsMs, int64_t(waitEndsMs));
    QCOMPARE(j.settling, settling);
    QCOMPARE(j.withdrawWrite, withdraw);
    // The statuses' order is no evidence: the same replies the other way round, the same verdict.
    std::reverse(e.statuses.begin(), e.statuses.end());
    QCOMPARE(QString(Letter(JudgeSite(e, SiteCommand(command), nowMs, Waits{}).outcome)), outcome);
}

QTEST_GUILESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
