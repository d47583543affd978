// Link health figures: round trips and unanswered share over the last requests, the windows that
// forget, and the degraded limits.
#include "link/LinkHealth.h"

#include <QtTest>

namespace {
// Runs of requests: how many, and their round trip in microseconds (-1: no reply).
using Steps = QList<QPair<int, qint64>>;

CLinkHealth Feed(const Steps &steps, int64_t seconds = 1000)
{
    CLinkHealth h;
    for (const auto &s : steps)
        for (int i = 0; i < s.first; ++i) {
            if (s.second < 0)
                h.Unanswered(seconds);
            else
                h.Answered(s.second, seconds);
        }
    return h;
}
} // namespace

class TstLinkHealth : public QObject
{
    Q_OBJECT
private slots:
    void figures_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("lossPct");
        QTest::addColumn<double>("rttMs");
        QTest::addColumn<double>("rtt95Ms");
        QTest::addColumn<bool>("degraded"); // at 20 % and 500 ms
        // A steady link is shown as it is, not as its bucket.
        QTest::newRow("steady 300 ms") << Steps{{20, 300000}} << 20 << 0 << 300.0 << 300.0 << false;
        QTest::newRow("steady under a millisecond") << Steps{{20, 300}} << 20 << 0 << 0.3 << 0.3 << false;
        QTest::newRow("every second lost") << Steps{{10, 5000}, {10, -1}} << 20 << 50 << 5.0 << 5.0 << true;
        QTest::newRow("just over the share") << Steps{{39, 5000}, {11, -1}} << 50 << 22 << 5.0 << 5.0 << true;
        QTest::newRow("at the share") << Steps{{40, 5000}, {10, -1}} << 50 << 20 << 5.0 << 5.0 << false;
        QTest::newRow("too few to judge") << Steps{{5, -1}} << 5 << 100 << 0.0 << 0.0 << false;
        QTest::newRow("slow tail") << Steps{{18, 10000}, {2, 900000}} << 20 << 0 << 10.0 << 900.0 << true;
        QTest::newRow("one late among many") << Steps{{49, 10000}, {1, 900000}} << 50 << 0 << 10.0 << 10.0 << false;
        QTest::newRow("no reply at all") << Steps{{12, -1}} << 12 << 100 << 0.0 << 0.0 << true;
    }
    void figures()
    {
        QFETCH(Steps, steps);
        QFETCH(int, requests);
        QFETCH(int, lossPct);
        QFETCH(double, rttMs);
        QFETCH(double, rtt95Ms);
        QFETCH(bool, degraded);
        const LinkHealthFigures f = Feed(steps).Read(1000);
        QCOMPARE(f.requests, requests);
        QCOMPARE(f.lossPct, lossPct);
        // Mixed round trips are read from buckets about a quarter wide.
        auto near = [](double got, double want) { return want == 0 ? got == 0 : std::abs(got - want) <= want * 0.27; };
        QVERIFY2(near(f.rttMs, rttMs), qPrintable(QString::number(f.rttMs)));
        QVERIFY2(near(f.rtt95Ms, rtt95Ms), qPrintable(QString::number(f.rtt95Ms)));
        QCOMPARE(IsDegraded(f, LinkHealthLimits{20, 500}), degraded);
        // The check made on every reply agrees with the figures, at limits on and beside the
        // buckets' bounds.
        for (int loss : {0, 20, 50})
            for (int rtt : {1, 5, 10, 11, 12, 299, 300, 301, 499, 500, 800, 900, 901, 1000}) {
                const LinkHealthLimits limits{loss, rtt};
                QVERIFY2(Feed(steps).Exceeds(limits, 1000) == IsDegraded(f, limits),
                         qPrintable(QStringLiteral("%1 %, %2 ms").arg(loss).arg(rtt)));
            }
    }

    void oldRequestsAreForgotten()
    {
        // Fifty lost, then a hundred answered: the lost half window has rolled out.
        CLinkHealth h = Feed({{50, -1}, {100, 2000}});
        LinkHealthFigures f = h.Read(1000);
        QCOMPARE(f.lossPct, 0);
        QVERIFY(f.requests >= 50 && f.requests <= 100);
        // Between the two, the losses still count.
        f = Feed({{50, -1}, {40, 2000}}).Read(1000);
        QVERIFY(f.lossPct > 20);
        // Ten minutes without a request: nothing left to judge by.
        h = Feed({{30, -1}}, 1000);
        QCOMPARE(h.Read(1299).requests, 30);
        QCOMPARE(h.Read(1000 + 600).requests, 0);
        // A quiet link's window is renewed after five minutes, so old losses leave in time.
        h.Answered(2000, 1000 + 400);
        f = h.Read(1000 + 400);
        QCOMPARE(f.unanswered, 30);
        h.Answered(2000, 1000 + 700);
        f = h.Read(1000 + 700);
        QCOMPARE(f.unanswered, 0);
        QCOMPARE(f.requests, 2);
    }

    void bucketsFollowEachOther()
    {
        for (int k = 1; k < CLinkHealth::kBuckets - 1; ++k) {
            QCOMPARE(CLinkHealth::BucketOf(qint64(std::ceil(CLinkHealth::BucketLowMs(k) * 1000))), k);
            QCOMPARE(CLinkHealth::BucketOf(qint64(CLinkHealth::BucketHighMs(k) * 1000) - 1), k);
        }
        QCOMPARE(CLinkHealth::BucketOf(0), 0);
        QCOMPARE(CLinkHealth::BucketOf(999), 0);
        QCOMPARE(CLinkHealth::BucketOf(60'000'000), CLinkHealth::kBuckets - 1);
    }
};

QTEST_APPLESS_MAIN(TstLinkHealth)
#include "tst_linkhealth.moc"
