// The weekly scheduled shutdown over a fake clock: which seconds send the system-off order, and
// the optional notice with its one postponement.

#include "link/ScheduledShutdown.h"
#include "settings/ShutdownTime.h"

#include <QtTest>

namespace {

// Monday 14 December 2026 and the days around it.
const QDate kMonday(2026, 12, 14);
const QDate kSaturday(2026, 12, 19);
const QDate kSunday(2026, 12, 20);

// Builds a local date-time from a "HH:mm:ss.zzz" text, so at(kMonday, "17:59:50.000") is ten
// seconds before the 18:00:00 start used by most rows.
QDateTime at(const QDate &d, const char *time)
{
    return QDateTime(d, QTime::fromString(QLatin1String(time), QStringLiteral("HH:mm:ss.zzz")));
}

// Drops the milliseconds, so every tick inside one second records the same text, such as "Mon
// 18:00:00"; the orders and notices lists are compared against these stamps.
QString stamp(const QDateTime &t)
{
    return t.toString(QStringLiteral("ddd HH:mm:ss"));
}

// A schedule driven tick by tick from a clock the test moves.
struct Fixture
{
    AppSettings settings;
    // Declared after settings on purpose: members are built in declaration order, so the schedule
    // is given a settings object that already exists, and it sees later edits to it, such as used
    // being cleared mid-run.
    CScheduledShutdown schedule{settings};
    // The clock hook returns this value, and only run moves it, so the schedule sees exactly the
    // ticks the test chooses.
    QDateTime now;
    bool listOpen = true;
    QStringList orders;
    QStringList notices; // "<tick> <shown time> <postpone offered>"
    // Counts down once for each offered notice answered with Postpone; notices marked "final" are
    // recorded but never answered.
    int postponesLeft = 0; // notices answered with the postpone button

    Fixture(const QString &days, const QString &time, int term)
    {
        settings.shutdown.used = 1;
        settings.shutdown.dayOfWeek = ParseDayOfWeek(days);
        settings.shutdown.time = time;
        settings.shutdown.term = term;
        // The hooks capture this, so a Fixture must stay where it was built; a copy would still
        // record into the original.
        CScheduledShutdown::Hooks &h = schedule.hooks();
        h.clock = [this] { return now; };
        h.listOpen = [this] { return listOpen; };
        h.switchOffAll = [this] { orders << stamp(now); };
        // The notice hook records the tick, the start time shown and whether postponing is
        // offered, and may call Postpone from inside the hook, as an operator pressing the button
        // would.
        h.notice = [this](const QTime &first, bool canPostpone) {
            notices << QStringLiteral("%1 %2 %3").arg(stamp(now), first.toString(QStringLiteral("HH:mm")),
                                                      canPostpone ? QStringLiteral("offered") : QStringLiteral("final"));
            if (postponesLeft > 0 && canPostpone) {
                --postponesLeft;
                QVERIFY(schedule.Postpone());
            }
        };
    }

    // Ticks from `from` to `to` every stepMs, as timer 10001 does every 200 ms.
    void run(const QDateTime &from, const QDateTime &to, int stepMs = 200, const QTime &usedOffAt = QTime())
    {
        // The loop includes `to`; with the default 200 ms step, 17:59:50.000 to 18:31:10.000 gives
        // five ticks in every second.
        for (now = from; now <= to; now = now.addMSecs(stepMs)) {
            // Once the clock reaches usedOffAt, used is cleared and stays cleared; in the
            // mid-window row, clearing it at 18:15 leaves only the 18:00 and 18:10 orders.
            if (usedOffAt.isValid() && now.time() >= usedOffAt)
                settings.shutdown.used = 0;
            schedule.Tick();
        }
    }
};

} // namespace

class TestScheduledShutdown : public QObject
{
    Q_OBJECT
private slots:
    void timeTexts_data();
    void timeTexts();
    void orders_data();
    void orders();
    void notice_data();
    void notice();
    void postponeIsRefusedWhenItCannotHelp();
    void movedStartGetsItsOwnNotice();
};

// Times are seconds since midnight, and -1 means a missing or unreadable part: 18:00:00 gives
// 18*3600 = 64800, " 8 : 5 : 9" gives 28800+300+9 = 29109, and the huge hour count is expected to
// stop at 1000000000.
void TestScheduledShutdown::timeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::newRow("window") << "18:00:00 ~ 18:30:00" << 64800 << 66600;
    QTest::newRow("start only") << "08:30:00" << 30600 << -1;
    QTest::newRow("blanks") << " 8 : 5 : 9 ~ 9:0:0 " << 29109 << 32400;
    QTest::newRow("two parts") << "18:00" << -1 << -1;
    QTest::newRow("four parts") << "18:00:00:00 ~ 19:00:00" << -1 << 68400;
    QTest::newRow("bad end") << "18:00:00 ~ 19" << 64800 << -1;
    QTest::newRow("letters read as 0") << "ab:10:xx" << 600 << -1;
    QTest::newRow("third piece ignored") << "01:00:00 ~ 02:00:00 ~ 03:00:00" << 3600 << 7200;
    QTest::newRow("empty") << "" << -1 << -1;
    QTest::newRow("huge hours do not overflow") << "99999999999:00:00" << 1000000000 << -1;
}

void TestScheduledShutdown::timeTexts()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    const TimeWindow w = ParseTimeWindow(text);
    QCOMPARE(w.start, start);
    QCOMPARE(w.end, end);
}

void TestScheduledShutdown::orders_data()
{
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("time");
    QTest::addColumn<int>("term");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<bool>("listOpen");
    QTest::addColumn<QTime>("usedOffAt");
    QTest::addColumn<QStringList>("expected");

    const QString weekdays = QStringLiteral("0,1,1,1,1,1,0");
    const QString window = QStringLiteral("18:00:00 ~ 18:30:00");
    const QDateTime from = at(kMonday, "17:59:50.000");
    const QDateTime to = at(kMonday, "18:31:10.000");
    // From 18:00 to 18:30 in steps of 600 s, both ends included, the orders fall at 0, 600, 1200
    // and 1800 s.
    const QStringList fourOrders{"Mon 18:00:00", "Mon 18:10:00", "Mon 18:20:00", "Mon 18:30:00"};

    QTest::newRow("weekday window by 600 s") << weekdays << window << 600 << from << to << 200 << true << QTime()
                                             << fourOrders;
    QTest::newRow("not on Saturday") << weekdays << window << 600 << at(kSaturday, "17:59:50.000")
                                     << at(kSaturday, "18:31:10.000") << 200 << true << QTime() << QStringList();
    QTest::newRow("not on Sunday") << weekdays << window << 600 << at(kSunday, "17:59:50.000")
                                   << at(kSunday, "18:31:10.000") << 200 << true << QTime() << QStringList();
    QTest::newRow("start only: one order") << weekdays << "18:00:00" << 600 << from << to << 200 << true << QTime()
                                           << QStringList{"Mon 18:00:00"};
    QTest::newRow("two-part time never fires") << weekdays << "18:00" << 600 << from << to << 200 << true << QTime()
                                               << QStringList();
    QTest::newRow("blanks around the pieces") << weekdays << " 18 : 00 : 00  ~  18 : 00 : 30 " << 30 << from
                                              << at(kMonday, "18:01:10.000") << 200 << true << QTime()
                                              << QStringList{"Mon 18:00:00", "Mon 18:00:30"};
    // The end comes before the start, so no second of the day lies inside the window, and nothing
    // is sent on either side of midnight.
    QTest::newRow("window over midnight is empty") << "1,1,1,1,1,1,1" << "23:50:00 ~ 00:10:00" << 60
                                                   << at(kMonday, "23:49:50.000")
                                                   << at(kMonday.addDays(1), "00:10:10.000") << 200 << true
                                                   << QTime() << QStringList();
    // With 50 ms steps the second 18:00:00 is ticked twenty times, but it must give only one
    // order.
    QTest::newRow("same second seen many times") << weekdays << "18:00:00" << 600 << at(kMonday, "17:59:59.000")
                                                 << at(kMonday, "18:00:01.000") << 50 << true << QTime()
                                                 << QStringList{"Mon 18:00:00"};
    // With 2000 ms steps from 17:59:59.500, the ticks land on 18:00:01.500 and 18:00:03.500; no
    // tick falls inside 18:00:00, so no order goes out.
    QTest::newRow("a second without a tick is not examined")
        << weekdays << "18:00:00" << 600 << at(kMonday, "17:59:59.500") << at(kMonday, "18:00:03.500") << 2000
        << true << QTime() << QStringList();
    QTest::newRow("no list open") << weekdays << window << 600 << from << to << 200 << false << QTime()
                                  << QStringList();
    QTest::newRow("USED switched off mid-window") << weekdays << window << 600 << from << to << 200 << true
                                                  << QTime(18, 15) << QStringList{"Mon 18:00:00", "Mon 18:10:00"};
    const QStringList everyThirty{"Mon 18:00:00", "Mon 18:00:30", "Mon 18:01:00", "Mon 18:01:30"};
    // A term of 0 is expected to become 30 s, which gives orders at 18:00:00, 18:00:30, 18:01:00
    // and 18:01:30, the last one on the end itself.
    QTest::newRow("TERM 0 counts as 30") << weekdays << "18:00:00 ~ 18:01:30" << 0 << from
                                         << at(kMonday, "18:02:00.000") << 200 << true << QTime() << everyThirty;
    QTest::newRow("negative TERM counts as 30") << weekdays << "18:00:00 ~ 18:01:30" << -7 << from
                                                << at(kMonday, "18:02:00.000") << 200 << true << QTime()
                                                << everyThirty;
    // 18:25 is not on a 600 s step from the start, so the last order is the 18:20 step.
    QTest::newRow("end not on a multiple") << weekdays << "18:00:00 ~ 18:25:00" << 600 << from << to << 200 << true
                                           << QTime() << QStringList{"Mon 18:00:00", "Mon 18:10:00", "Mon 18:20:00"};
}

void TestScheduledShutdown::orders()
{
    QFETCH(QString, days);
    QFETCH(QString, time);
    QFETCH(int, term);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(int, stepMs);
    QFETCH(bool, listOpen);
    QFETCH(QTime, usedOffAt);
    QFETCH(QStringList, expected);

    Fixture f(days, time, term);
    f.listOpen = listOpen;
    f.run(from, to, stepMs, usedOffAt);
    QCOMPARE(f.orders, expected);
    QVERIFY(f.notices.isEmpty()); // the notice is off unless switched on
}

void TestScheduledShutdown::notice_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("postpone");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QStringList>("orders");

    const QStringList usual{"Mon 18:00:00", "Mon 18:10:00", "Mon 18:20:00", "Mon 18:30:00"};
    // With a five-minute lead, the notice comes once, at 17:55, and shows 18:00; the orders are
    // those of the unchanged window.
    QTest::newRow("five minutes ahead, once") << 5 << false << at(kMonday, "17:50:00.000")
                                              << at(kMonday, "18:31:00.000")
                                              << QStringList{"Mon 17:55:00 18:00 offered"} << usual;
    // Started at 17:58:20, inside the lead time, the notice comes at the very first tick rather
    // than never.
    QTest::newRow("started inside the lead time") << 5 << false << at(kMonday, "17:58:20.000")
                                                  << at(kMonday, "18:31:00.000")
                                                  << QStringList{"Mon 17:58:20 18:00 offered"} << usual;
    // Started after the first order, no notice comes and the missed 18:00 order is not sent late;
    // the orders resume at 18:10.
    QTest::newRow("started after the first order") << 5 << false << at(kMonday, "18:05:00.000")
                                                   << at(kMonday, "18:31:00.000") << QStringList()
                                                   << QStringList{"Mon 18:10:00", "Mon 18:20:00", "Mon 18:30:00"};
    // One postponement shifts the whole window by thirty minutes, to 18:30 through 19:00. The
    // shifted start gets its own notice at 18:25, and that notice no longer offers to postpone.
    QTest::newRow("postponed once by 30 minutes")
        << 5 << true << at(kMonday, "17:50:00.000") << at(kMonday, "19:01:00.000")
        << QStringList{"Mon 17:55:00 18:00 offered", "Mon 18:25:00 18:30 final"}
        << QStringList{"Mon 18:30:00", "Mon 18:40:00", "Mon 18:50:00", "Mon 19:00:00"};
    // On Tuesday the window is back at 18:00 and postponing is offered again.
    QTest::newRow("postponement lasts for that day only")
        << 5 << true << at(kMonday, "17:50:00.000") << at(kMonday.addDays(1), "18:01:00.000")
        << QStringList{"Mon 17:55:00 18:00 offered", "Mon 18:25:00 18:30 final", "Tue 17:55:00 18:00 offered"}
        << QStringList{"Mon 18:30:00", "Mon 18:40:00", "Mon 18:50:00", "Mon 19:00:00", "Tue 18:00:00"};
}

void TestScheduledShutdown::notice()
{
    QFETCH(int, minutes);
    QFETCH(bool, postpone);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QStringList, notices);
    QFETCH(QStringList, orders);

    Fixture f(QStringLiteral("0,1,1,1,1,1,0"), QStringLiteral("18:00:00 ~ 18:30:00"), 600);
    f.settings.shutdown.notice = 1;
    f.settings.shutdown.noticeMinutes = minutes;
    f.postponesLeft = postpone ? 1 : 0;
    // Whole seconds keep the long runs short; each second is still examined once.
    f.run(from, to, 1000);
    QCOMPARE(f.notices, notices);
    QCOMPARE(f.orders, orders);
}

void TestScheduledShutdown::postponeIsRefusedWhenItCannotHelp()
{
    // Late in the day: the moved window would pass midnight and never come.
    Fixture late(QStringLiteral("1,1,1,1,1,1,1"), QStringLiteral("23:45:00 ~ 23:59:00"), 60);
    late.settings.shutdown.notice = 1;
    late.settings.shutdown.noticeMinutes = 10;
    late.run(at(kMonday, "23:40:00.000"), at(kMonday, "23:40:00.000"));
    QCOMPARE(late.notices, QStringList{"Mon 23:40:00 23:45 final"});
    QVERIFY(!late.schedule.Postpone());

    // Once the first order is out, the window stays where it is.
    Fixture started(QStringLiteral("0,1,1,1,1,1,0"), QStringLiteral("18:00:00 ~ 18:30:00"), 600);
    // Ticks at 18:00:00.000 through 18:00:01.000 put out the first order; after that, Postpone
    // fails and leaves the offset at zero.
    started.run(at(kMonday, "18:00:00.000"), at(kMonday, "18:00:01.000"));
    QCOMPARE(started.orders, QStringList{"Mon 18:00:00"});
    QVERIFY(!started.schedule.Postpone());
    QCOMPARE(started.schedule.PostponedBy(), 0);

    // Twice on the same day: only the first counts.
    Fixture twice(QStringLiteral("0,1,1,1,1,1,0"), QStringLiteral("18:00:00"), 600);
    // A single tick before the start, with the notice off, is enough for Postpone to be accepted
    // once; the second call on the same day is refused and the offset stays at kPostponeSeconds.
    twice.run(at(kMonday, "17:00:00.000"), at(kMonday, "17:00:00.000"));
    QVERIFY(twice.schedule.Postpone());
    QVERIFY(!twice.schedule.Postpone());
    QCOMPARE(twice.schedule.PostponedBy(), CScheduledShutdown::kPostponeSeconds);
}

void TestScheduledShutdown::movedStartGetsItsOwnNotice()
{
    Fixture f(QStringLiteral("0,1,1,1,1,1,0"), QStringLiteral("18:00:00"), 600);
    f.settings.shutdown.notice = 1;
    f.settings.shutdown.noticeMinutes = 5;
    // Here the notice at 17:55 announces 18:00. After the start is moved, the next run neither
    // sends the old 18:00 order nor skips the new start's own notice at 18:15.
    f.run(at(kMonday, "17:55:00.000"), at(kMonday, "17:56:00.000"), 1000);
    // The operator sets a later start in the options meanwhile.
    f.settings.shutdown.time = QStringLiteral("18:20:00");
    f.run(at(kMonday, "17:56:01.000"), at(kMonday, "18:20:00.000"), 1000);
    QCOMPARE(f.notices, (QStringList{"Mon 17:55:00 18:00 offered", "Mon 18:15:00 18:20 offered"}));
    QCOMPARE(f.orders, QStringList{"Mon 18:20:00"});
}

// Runs the slots under a non-GUI application object, since only timers and the fake clock are
// needed.
QTEST_GUILESS_MAIN(TestScheduledShutdown)
#include "tst_scheduledshutdown.moc"
