// The alert rules over a fake clock: when an incident opens, which sites share it and how it is
// named, recovery, repeats and acknowledgement, quiet hours, and the whole console losing its link.

#include "AlertTestSetup.h"
#include "alerts/AlertRules.h"
#include "alerts/AlertText.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two tabs: Main hall holds Floor 1 and Floor 2, and Annex holds Lobby.
const QString kHall = QStringLiteral("Main hall");
const QString kFloor1 = QStringLiteral("Floor 1");
const QString kFloor2 = QStringLiteral("Floor 2");
const QString kAnnex = QStringLiteral("Annex");
const QString kLobby = QStringLiteral("Lobby");

AlertSiteKey siteKey(const QString &tab, const QString &group, int n)
{
    return {tab, group, QStringLiteral("Site %1").arg(n), QStringLiteral("10.0.%1.%2").arg(group.size()).arg(n)};
}

// The list the rules watch (Main hall: Floor 1 and Floor 2 of 15 sites each; Annex: Lobby of 4), a
// clock stepped by ticks of five seconds, and everything the rules said.
struct Bench
{
    CAlertRules rules;
    // A fixed start in +09:00, the source of the "since 21:04" in the expected subjects.
    QDateTime t0;
    // Moves only in runTo, so every state change carries the time of the last tick.
    QDateTime now;
    QList<AlertSiteKey> all;
    // Every message the rules gave up, in the order they were taken.
    std::vector<AlertMessage> messages;
    QStringList log;

    explicit Bench(CAlertRules::Config config = {}, QTime start = QTime(21, 4))
        : t0(QDate(2024, 5, 1), start, Qt::OffsetFromUTC, 9 * 3600)
        , now(t0)
    {
        rules.SetConfig(config);
        // All 34 sites are reported reachable at t0, so that the rules know the full list; counts
        // such as "of 15", "(34 sites)" and KnownSiteCount depend on it.
        for (int i = 1; i <= 15; ++i)
            all << siteKey(kHall, kFloor1, i);
        for (int i = 1; i <= 15; ++i)
            all << siteKey(kHall, kFloor2, i);
        for (int i = 1; i <= 4; ++i)
            all << siteKey(kAnnex, kLobby, i);
        for (const AlertSiteKey &k : all)
            rules.SiteState(k, false, {}, false, now);
    }

    void set(const AlertSiteKey &k, bool down, const QStringList &faults = {}, bool ack = false)
    {
        // Reports the state at the current time without ticking; nothing is sent until the next
        // runTo.
        rules.SiteState(k, down, faults, ack, now);
    }
    // Ticks every five seconds up to `offset` seconds after t0.
    void runTo(int offset)
    {
        const QDateTime until = t0.addSecs(offset);
        while (now < until) {
            // The last step is cut short to land on the target: from 0, runTo(12) ticks at 5, 10
            // and 12, and later ticks go on from 12.
            now = std::min(now.addSecs(5), until);
            rules.Tick(now);
            // Drained after every tick, so each message is collected once, in the order made.
            for (AlertMessage &m : rules.TakeMessages())
                messages.push_back(std::move(m));
            log << rules.TakeLogRows();
        }
    }
    QStringList kinds() const
    {
        QStringList out;
        for (const AlertMessage &m : messages)
            out << AlertKindName(m.kind);
        return out;
    }
    QStringList subjects() const
    {
        QStringList out;
        for (const AlertMessage &m : messages)
            out << m.subject;
        return out;
    }
    // Seconds after t0 at which each message was made.
    QList<int> times() const
    {
        QList<int> out;
        for (const AlertMessage &m : messages)
            out << int(t0.secsTo(m.time));
        return out;
    }
};

// Goes through AlertSettings and ConfigOf, so the settings' own conversion is what gets exercised;
// by default an incident opens after 3 minutes, with no repeats, no quiet hours, and faults
// counting.
CAlertRules::Config config(int afterMinutes = 3, int repeatMinutes = 0, const QString &quiet = {}, bool faults = true)
{
    AlertSettings s;
    s.used = true;
    s.afterMinutes = afterMinutes;
    s.repeatMinutes = repeatMinutes;
    s.quiet = quiet;
    s.faults = faults;
    return CAlertRules::ConfigOf(s);
}

} // namespace

class TestAlertRules : public QObject
{
    Q_OBJECT
private slots:
    // Loads English from a temporary folder, so the subjects below can be matched word for word.
    void initTestCase() { QVERIFY(alerttest::UseEnglishIn(m_dir)); }

    // One site in a state for a while, then back: what is sent.
    void oneSite_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<bool>("faultsCount");
        QTest::addColumn<int>("badSeconds");
        QTest::addColumn<QStringList>("expected");
        const QStringList none;
        const QStringList both{QStringLiteral("opened"), QStringLiteral("recovered")};
        const QStringList lamp{QStringLiteral("lamp")};
        // 175 s is under the three minutes: nothing at all is sent, not even a recovery.
        QTest::newRow("blip under N") << true << none << false << true << 175 << none;
        // Bad for exactly 180 s opens an incident: the tick at 210 sees the full three minutes
        // before the site comes back at that second.
        QTest::newRow("exactly N") << true << none << false << true << 180 << both;
        // repeatMinutes is 0, so a one-hour outage sends no repeat.
        QTest::newRow("an hour, no repeats by default") << true << none << false << true << 3600 << both;
        QTest::newRow("fault past N") << false << lamp << false << true << 600 << both;
        QTest::newRow("fault while faults do not count") << false << lamp << false << false << 600 << none;
        // Acknowledged from the start, so no incident ever opens, whether for a fault or a lost
        // link.
        QTest::newRow("acknowledged fault") << false << lamp << true << true << 600 << none;
        QTest::newRow("acknowledged link loss") << true << none << true << true << 600 << none;
    }
    void oneSite()
    {
        QFETCH(bool, unreachable);
        QFETCH(QStringList, faults);
        QFETCH(bool, acknowledged);
        QFETCH(bool, faultsCount);
        QFETCH(int, badSeconds);
        QFETCH(QStringList, expected);
        Bench b(config(3, 0, {}, faultsCount));
        const AlertSiteKey k = siteKey(kHall, kFloor2, 3);
        // The loss starts at 21:04:30; subjects show only hours and minutes, so they still read
        // 21:04.
        b.runTo(30);
        b.set(k, unreachable, faults, acknowledged);
        b.runTo(30 + badSeconds);
        b.set(k, false);
        b.runTo(30 + badSeconds + 600);
        QCOMPARE(b.kinds(), expected);
        if (expected.isEmpty())
            return;
        const AlertMessage &opened = b.messages.front();
        QCOMPARE(b.t0.secsTo(opened.time), 30 + 180);
        QCOMPARE(opened.sites.size(), 1);
        QCOMPARE(opened.sites.front().address, k.address);
        QCOMPARE(opened.sites.front().faults, faults);
        const QString what = unreachable ? QStringLiteral("unreachable") : QStringLiteral("fault (lamp)");
        QCOMPARE(opened.subject, QStringLiteral("Main hall > Floor 2 > Site 3: %1 since 21:04").arg(what));
        // The duration runs from going bad to coming back (badSeconds), not from the moment the
        // incident opened.
        QCOMPARE(b.messages.back().durationSeconds, qint64(badSeconds));
        QCOMPARE(b.rules.OpenIncidentCount(), 0);
    }

    // Which sites share an incident, and its name. Downs: "tab|group|site@seconds", with ":kinds"
    // for a fault instead of a lost link; "*@seconds" takes every site one second apart.
    void grouping_data()
    {
        QTest::addColumn<QStringList>("downs");
        QTest::addColumn<QStringList>("subjects");
        // Losses at 3, 6, ... 42 s, all close enough to share one group incident.
        QStringList fourteen;
        for (int i = 1; i <= 14; ++i)
            fourteen << QStringLiteral("Main hall|Floor 2|%1@%2").arg(i).arg(i * 3);
        QTest::newRow("14 of one group within the window")
            << fourteen << QStringList{QStringLiteral("Main hall > Floor 2: 14 of 15 sites unreachable since 21:04")};
        // Groups of one tab lost close together merge into one incident named for the tab and
        // counting all 30 of its sites.
        QTest::newRow("two groups of a tab within the window")
            << QStringList{QStringLiteral("Main hall|Floor 1|1@0"), QStringLiteral("Main hall|Floor 2|1@20"),
                           QStringLiteral("Main hall|Floor 2|2@40")}
            << QStringList{QStringLiteral("Main hall: 3 of 30 sites unreachable since 21:04")};
        // 90 s apart is too far to share an incident, while losses 40 s apart still do; the second
        // one reads 21:05 because it went at 21:05:30.
        QTest::newRow("same group beyond the window")
            << QStringList{QStringLiteral("Main hall|Floor 2|1@0"), QStringLiteral("Main hall|Floor 2|2@90")}
            << QStringList{QStringLiteral("Main hall > Floor 2 > Site 1: unreachable since 21:04"),
                           QStringLiteral("Main hall > Floor 2 > Site 2: unreachable since 21:05")};
        // Losses in two tabs never share an incident, however close in time.
        QTest::newRow("two tabs within the window")
            << QStringList{QStringLiteral("Main hall|Floor 1|1@0"), QStringLiteral("Annex|Lobby|1@10")}
            << QStringList{QStringLiteral("Main hall > Floor 1 > Site 1: unreachable since 21:04"),
                           QStringLiteral("Annex > Lobby > Site 1: unreachable since 21:04")};
        // "*" spreads the 34 losses over seconds 0 to 33, and the whole console is named instead
        // of any tab or group.
        QTest::newRow("every site at once")
            << QStringList{QStringLiteral("*@0")} << QStringList{QStringLiteral("No site reachable since 21:04 (34 sites)")};
        // Each group goes all at once, 100 s after the previous one, so each forms its own group
        // incident: the second since 21:05:40 reads 21:05, the third since 21:07:20 reads 21:07.
        QStringList spread;
        for (int i = 1; i <= 15; ++i)
            spread << QStringLiteral("Main hall|Floor 1|%1@0").arg(i) << QStringLiteral("Main hall|Floor 2|%1@100").arg(i);
        for (int i = 1; i <= 4; ++i)
            spread << QStringLiteral("Annex|Lobby|%1@200").arg(i);
        QTest::newRow("every site, spread beyond the window")
            << spread
            << QStringList{QStringLiteral("Main hall > Floor 1: 15 of 15 sites unreachable since 21:04"),
                           QStringLiteral("Main hall > Floor 2: 15 of 15 sites unreachable since 21:05"),
                           QStringLiteral("Annex > Lobby: 4 of 4 sites unreachable since 21:07")};
        // Site 1 already has its own incident when the rest go at 600 s (21:14); the console
        // subject still counts all 34, while the check on names below allows each site to be
        // listed once across both messages.
        QTest::newRow("one site in an incident already, then all the others at once")
            << QStringList{QStringLiteral("Main hall|Floor 1|1@0"), QStringLiteral("*@600")}
            << QStringList{QStringLiteral("Main hall > Floor 1 > Site 1: unreachable since 21:04"),
                           QStringLiteral("No site reachable since 21:14 (34 sites)")};
        // The subject lists every fault kind across the group's sites once: lamp from one site,
        // pad from the other.
        QTest::newRow("faults of a group")
            << QStringList{QStringLiteral("Main hall|Floor 2|1@0:lamp"), QStringLiteral("Main hall|Floor 2|2@10:lamp,pad")}
            << QStringList{QStringLiteral("Main hall > Floor 2: 2 of 15 sites with faults (lamp, pad) since 21:04")};
        // A lost link and a fault together read "unreachable or with faults", listing only the
        // fault kinds.
        QTest::newRow("lost links and faults in a group")
            << QStringList{QStringLiteral("Main hall|Floor 2|1@0"), QStringLiteral("Main hall|Floor 2|2@5:lamp")}
            << QStringList{QStringLiteral("Main hall > Floor 2: 2 of 15 sites unreachable or with faults (lamp) since 21:04")};
    }
    void grouping()
    {
        QFETCH(QStringList, downs);
        QFETCH(QStringList, subjects);
        Bench b(config());
        struct Down
        {
            int at;
            AlertSiteKey key;
            QStringList faults;
        };
        QList<Down> plan;
        for (const QString &d : downs) {
            // "Main hall|Floor 2|2@10:lamp,pad" gives at 10, kinds "lamp,pad" and the site "Main
            // hall|Floor 2|2".
            const int at = d.section(u'@', 1).section(u':', 0, 0).toInt();
            const QString kinds = d.section(u':', 1);
            const QStringList faults = kinds.isEmpty() ? QStringList() : kinds.split(u',');
            const QString who = d.section(u'@', 0, 0);
            if (who == QLatin1String("*")) {
                int n = 0;
                for (const AlertSiteKey &k : b.all)
                    if (!std::any_of(plan.cbegin(), plan.cend(), [&](const Down &p) { return p.key.site == k.site && p.key.group == k.group; }))
                        plan << Down{at + n++, k, {}};
                continue;
            }
            const QStringList parts = who.split(u'|');
            plan << Down{at, siteKey(parts[0], parts[1], parts[2].toInt()), faults};
        }
        // Stable, so entries with the same second keep the order in which they were written.
        std::stable_sort(plan.begin(), plan.end(), [](const Down &a, const Down &b) { return a.at < b.at; });
        for (const Down &d : plan) {
            b.runTo(d.at);
            // A site with no faults listed is reported as lost; one with faults is reported
            // reachable but with those faults.
            b.set(d.key, d.faults.isEmpty(), d.faults);
        }
        // Nothing comes back, so each incident is still open at 1200 s, and the open count must
        // equal the number of subjects.
        b.runTo(1200);
        QCOMPARE(b.subjects(), subjects);
        QCOMPARE(b.rules.OpenIncidentCount(), subjects.size());
        // Every site named once across the incidents, with what is wrong with it.
        int named = 0;
        for (const AlertMessage &m : b.messages)
            named += int(m.sites.size());
        QCOMPARE(named, int(plan.size()));
    }

    // 14 sites of a group go and come back at different times: one message each way, and the
    // recovery says how long it lasted, from the first loss to the last return.
    void recoveryOfAGroup()
    {
        Bench b(config());
        for (int i = 1; i <= 14; ++i) {
            // Losses at 3, 6, ... 42 s, all in one incident.
            b.runTo(i * 3);
            b.set(siteKey(kHall, kFloor2, i), true);
        }
        b.runTo(600);
        // Sites 1 to 13 come back at 701 to 713 s; site 14 stays down.
        for (int i = 1; i <= 13; ++i) {
            b.runTo(700 + i);
            b.set(siteKey(kHall, kFloor2, i), false);
        }
        b.runTo(900);
        // No recovery while any site of the incident is still down.
        QCOMPARE(b.kinds(), QStringList{QStringLiteral("opened")}); // one site still down
        QCOMPARE(b.rules.OpenIncidentCount(), 1);
        b.set(siteKey(kHall, kFloor2, 14), false); // at 900
        b.runTo(1000);
        QCOMPARE(b.kinds(), (QStringList{QStringLiteral("opened"), QStringLiteral("recovered")}));
        const AlertMessage &r = b.messages.back();
        // From the first loss at 3 s to the last return at 900 s: 897 s.
        QCOMPARE(r.durationSeconds, qint64(900 - 3));
        // 897 s is 14 min 57 s, rounded up to 15 min.
        QCOMPARE(r.subject, QStringLiteral("Main hall > Floor 2: recovered after 15 min")); // 14 min 57 s
        QCOMPARE(r.incidentId, b.messages.front().incidentId);
        QCOMPARE(r.sites.size(), 14);
        // The recovery lists all 14 sites, none of them still bad.
        QVERIFY(std::none_of(r.sites.cbegin(), r.sites.cend(), [](const AlertSiteInfo &s) { return s.bad; }));
        QVERIFY(r.text.contains(QStringLiteral("Lasted: 15 min")));
        QCOMPARE(b.rules.OpenIncidentCount(), 0);
        QCOMPARE(b.log.filter(QStringLiteral("recovered")).size(), 1);
    }

    void consoleLosesEverySite()
    {
        Bench b(config());
        // Site i is lost at second i, so all 34 go between 0 and 33 s.
        for (int i = 0; i < b.all.size(); ++i) {
            b.runTo(i);
            b.set(b.all[i], true);
        }
        b.runTo(400);
        for (const AlertSiteKey &k : b.all)
            b.set(k, false);
        b.runTo(500);
        // All come back at 400 s: 400 s is 6 min 40 s, shown as 7 min.
        QCOMPARE(b.subjects(), (QStringList{QStringLiteral("No site reachable since 21:04 (34 sites)"),
                                            QStringLiteral("Sites reachable again after 7 min")})); // 6 min 40 s
        // A console incident carries no tab and lists all 34 sites.
        QCOMPARE(b.messages.front().scope, AlertScope::Console);
        QVERIFY(b.messages.front().tab.isEmpty());
        QCOMPARE(b.messages.front().sites.size(), 34);
        QCOMPARE(b.log.filter(QStringLiteral("opened")).size(), 1);
    }

    // Repeats every M minutes until acknowledged; an acknowledgement that ends starts them again.
    void repeatsUntilAcknowledged()
    {
        Bench b(config(3, 10));
        const AlertSiteKey a = siteKey(kHall, kFloor1, 1);
        const AlertSiteKey other = siteKey(kAnnex, kLobby, 1);
        // A fault in Main hall and a lost link in Annex, both at t0: different tabs, so two
        // incidents that repeat side by side.
        b.set(a, false, {QStringLiteral("lamp")});
        b.set(other, true);
        b.runTo(2000); // opened at 180; repeats at 780, 1380, 1980
        // Each time appears twice, once per incident: opened at 180, then a repeat every 600 s
        // (780, 1380, 1980).
        QCOMPARE(b.times(), (QList<int>{180, 180, 780, 780, 1380, 1380, 1980, 1980}));
        QCOMPARE(b.rules.OpenIncidentCount(), 2);
        QCOMPARE(b.rules.UnacknowledgedIncidentCount(), 2);
        const QString repeatSubject = b.messages[2].subject;
        QVERIFY2(repeatSubject.startsWith(QStringLiteral("Still unresolved: ")), qPrintable(repeatSubject));

        b.messages.clear();
        // Acknowledged at 2000 s by reporting the same fault with the acknowledged flag set.
        b.set(a, false, {QStringLiteral("lamp")}, true);
        b.runTo(4000);
        // Only the Annex incident is still unacknowledged, and the acknowledgement is logged once.
        QCOMPARE(b.rules.UnacknowledgedIncidentCount(), 1);
        QCOMPARE(b.log.filter(QStringLiteral("acknowledged")).size(), 1);
        for (const AlertMessage &m : b.messages)
            QVERIFY2(m.sites.front().group == other.group, qPrintable(m.subject)); // only the other incident repeats

        // A new fault ends the acknowledgement: a full period after the tick that saw it, it repeats.
        b.messages.clear();
        // At 4000 s a new fault kind arrives without acknowledgement, which ends it.
        b.set(a, false, {QStringLiteral("lamp"), QStringLiteral("pad")}, false);
        b.runTo(4700);
        QList<int> ofA;
        for (const AlertMessage &m : b.messages)
            if (m.sites.front().group == a.group)
                ofA << int(b.t0.secsTo(m.time));
        // The first tick to see the change is at 4005 s; a full 600 s after that gives 4605 s, and
        // by 4700 nothing more is due.
        QCOMPARE(ofA, QList<int>{4605});
    }

    // Quiet hours hold messages and send one summary when they end.
    void quietHours_data()
    {
        QTest::addColumn<QString>("quiet");
        QTest::addColumn<QTime>("start");
        // Seconds after the start at which the site comes back.
        QTest::addColumn<int>("upAt"); // seconds after start; -1 stays down
        QTest::addColumn<int>("runTo");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("summaryAt");
        QTest::addColumn<QStringList>("inSummary");
        QTest::addColumn<int>("restartAt"); // seconds after start: the rules saved and made again; -1 none
        // From 23:50 to 00:50, inside 22:00 to 06:00: the opening and the recovery (exactly 3600
        // s, "1 h 0 min") are both held and sent as one summary at 06:00.
        QTest::newRow("across midnight, recovered inside")
            << QStringLiteral("22:00 ~ 06:00") << QTime(23, 50) << 3600 << 7 * 3600 << QStringList{QStringLiteral("summary")}
            << QStringLiteral("06:00")
            << QStringList{QStringLiteral("Quiet hours 22:00 ~ 06:00: 2 alerts held"), QStringLiteral("unreachable since 23:50"),
                           QStringLiteral("recovered after 1 h 0 min"), QStringLiteral("No incident is open now.")} << -1;
        // As above, but the rules are saved and rebuilt at 01:50; what they held must still reach
        // the 06:00 summary.
        QTest::newRow("across midnight, restarted inside")
            << QStringLiteral("22:00 ~ 06:00") << QTime(23, 50) << 3600 << 7 * 3600 << QStringList{QStringLiteral("summary")}
            << QStringLiteral("06:00")
            << QStringList{QStringLiteral("Quiet hours 22:00 ~ 06:00: 2 alerts held"), QStringLiteral("unreachable since 23:50"),
                           QStringLiteral("recovered after 1 h 0 min"), QStringLiteral("No incident is open now.")}
            << 2 * 3600;
        // Never comes back: the summary holds only the opening and lists the incident as still
        // open, with its start written with the date.
        QTest::newRow("across midnight, still open at the end")
            << QStringLiteral("22:00 ~ 06:00") << QTime(23, 50) << -1 << 7 * 3600 << QStringList{QStringLiteral("summary")}
            << QStringLiteral("06:00")
            << QStringList{QStringLiteral("1 alerts held"), QStringLiteral("Still open:"),
                           QStringLiteral("Main hall > Floor 1 > Site 1: unreachable since 2024-05-01 23:50")} << -1;
        QTest::newRow("still open, restarted inside")
            << QStringLiteral("22:00 ~ 06:00") << QTime(23, 50) << -1 << 7 * 3600 << QStringList{QStringLiteral("summary")}
            << QStringLiteral("06:00")
            << QStringList{QStringLiteral("1 alerts held"), QStringLiteral("Still open:"),
                           QStringLiteral("Main hall > Floor 1 > Site 1: unreachable since 2024-05-01 23:50")}
            << 2 * 3600;
        // A window inside one day: lost at 12:30, back at 12:40, summarised at 13:00.
        QTest::newRow("daytime window")
            << QStringLiteral("12:00 ~ 13:00") << QTime(12, 30) << 600 << 3600
            << QStringList{QStringLiteral("summary")} << QStringLiteral("13:00") << QStringList{QStringLiteral("2 alerts held")} << -1;
        // Outside the window the messages go out as usual.
        QTest::newRow("outside the window")
            << QStringLiteral("22:00 ~ 06:00") << QTime(20, 0) << 600 << 3600
            << QStringList{QStringLiteral("opened"), QStringLiteral("recovered")} << QString() << QStringList() << -1;
        // Lost at 21:50, so the incident opens at 21:53, before the window; the recovery at 22:10
        // falls inside it and waits for the summary, "recovered after 20 min".
        QTest::newRow("into the window: recovery held")
            << QStringLiteral("22:00 ~ 06:00") << QTime(21, 50) << 1200 << 9 * 3600
            << QStringList{QStringLiteral("opened"), QStringLiteral("summary")} << QStringLiteral("06:00")
            << QStringList{QStringLiteral("1 alerts held"), QStringLiteral("recovered after 20 min")} << -1;
    }
    void quietHours()
    {
        QFETCH(int, restartAt);
        QFETCH(QString, quiet);
        QFETCH(QTime, start);
        QFETCH(int, upAt);
        QFETCH(int, runTo);
        QFETCH(QStringList, kinds);
        QFETCH(QString, summaryAt);
        QFETCH(QStringList, inSummary);
        // Repeats every 30 minutes, so some fall inside the window and must be held too.
        Bench b(config(3, 30, quiet), start);
        const AlertSiteKey k = siteKey(kHall, kFloor1, 1);
        b.set(k, true);
        if (upAt >= 0) {
            b.runTo(upAt);
            b.set(k, false);
        }
        if (restartAt >= 0) {
            // The console ends and starts again inside the window: what it held is still summarised.
            b.runTo(restartAt);
            // The saved state is restored into fresh rules, with the configuration set at the
            // current time first, as a restarted console would do.
            const QJsonObject state = b.rules.SaveState();
            const CAlertRules::Config config = b.rules.config();
            b.rules = CAlertRules();
            b.rules.SetConfig(config, b.now);
            QVERIFY(b.rules.RestoreState(state, b.now));
            // After the restart every site is reported again; only the watched site is down, and
            // only in rows where it never came back.
            for (const AlertSiteKey &site : b.all)
                b.set(site, upAt < 0 && site.site == k.site && site.group == k.group);
        }
        b.runTo(runTo);
        QStringList got = b.kinds();
        if (upAt < 0)
            got.removeAll(QStringLiteral("repeat")); // repeats go on after the summary while it stays open
        QCOMPARE(got, kinds);
        // Nothing stays held once the summary has gone out.
        QCOMPARE(b.rules.HeldCount(), 0);
        if (summaryAt.isEmpty())
            return;
        const auto summary = std::find_if(b.messages.cbegin(), b.messages.cend(),
                                          [](const AlertMessage &m) { return m.kind == AlertKind::Summary; });
        // The summary is dated at the end of the window.
        QCOMPARE(summary->time.toString(QStringLiteral("HH:mm")), summaryAt);
        for (const QString &part : inSummary)
            QVERIFY2(summary->text.contains(part), qPrintable(summary->text));
        // Nothing but the summary itself during the window: repeats were not sent either.
        for (const AlertMessage &m : b.messages)
            if (m.kind == AlertKind::Repeat)
                QVERIFY(m.time >= summary->time);
        QVERIFY(!b.log.filter(QStringLiteral("held for quiet hours")).isEmpty());
    }

    // Sites renamed or removed while their incident is open.
    void identityChanges()
    {
        {
            Bench b(config());
            b.set(siteKey(kHall, kFloor2, 1), true);
            b.runTo(300);
            AlertSiteKey renamed = siteKey(kHall, kFloor2, 1);
            // Renamed while its incident is open; the recovery uses the new name, and 300 s reads
            // exactly 5 min.
            renamed.site = QStringLiteral("Stage left");
            b.rules.RenameSite(siteKey(kHall, kFloor2, 1), renamed);
            b.set(renamed, false);
            b.runTo(400);
            QCOMPARE(b.subjects().value(1), QStringLiteral("Main hall > Floor 2 > Stage left: recovered after 5 min"));
            // Still 34: the rename replaced the old entry instead of adding one.
            QCOMPARE(b.rules.KnownSiteCount(), 34);
        }
        {
            Bench b(config());
            b.set(siteKey(kHall, kFloor2, 1), true);
            b.set(siteKey(kHall, kFloor2, 2), true);
            b.runTo(300);
            // Both sites then report under the group's new name, and the incident recovers under
            // it.
            b.rules.RenameGroup(kHall, kFloor2, kHall, QStringLiteral("Level 2"));
            b.set(siteKey(kHall, QStringLiteral("Level 2"), 1), false);
            b.set(siteKey(kHall, QStringLiteral("Level 2"), 2), false);
            b.runTo(400);
            QCOMPARE(b.subjects().value(1), QStringLiteral("Main hall > Level 2: recovered after 5 min"));
        }
        {
            // Removed from the list: the incident closes, and no message claims they came back.
            Bench b(config());
            b.set(siteKey(kHall, kFloor2, 1), true);
            b.set(siteKey(kHall, kFloor2, 2), true);
            b.runTo(300);
            b.rules.ForgetSite(kHall, kFloor2, QStringLiteral("Site 1"));
            b.rules.ForgetSite(kHall, kFloor2, QStringLiteral("Site 2"));
            b.runTo(400);
            // Closing because the sites left the list sends no message; it leaves only a log row.
            QCOMPARE(b.kinds(), QStringList{QStringLiteral("opened")});
            QCOMPARE(b.rules.OpenIncidentCount(), 0);
            QCOMPARE(b.log.filter(QStringLiteral("left the list")).size(), 1);
        }
    }

    // Alerting switched off for an open incident's sites, which are still in trouble: the incident
    // closes saying so, never "recovered", and nothing follows when they later come back. Where
    // other sites keep the incident open, the switched-off ones leave it and its recovery is theirs.
    void switchedOff_data()
    {
        // True switches alerting off as a whole; in every row the faults are switched off.
        QTest::addColumn<bool>("alertsOff");   // alerts as a whole, else only faults
        QTest::addColumn<bool>("otherDown");   // a second site of the group lost in the same incident
        QTest::addColumn<bool>("switchBackOn"); // faults count again while the fault is still there
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("closedSubject");
        const QString opened = QStringLiteral("opened");
        const QString closed = QStringLiteral("closed");
        const QString recovered = QStringLiteral("recovered");
        // The only site had just a fault, so switching faults off closes the incident at once.
        QTest::newRow("faults off") << false << false << false << QStringList{opened, closed}
                                    << QStringLiteral("Main hall > Floor 2 > Site 3: alerting for these faults was switched off");
        QTest::newRow("alerts off") << true << false << false << QStringList{opened, closed}
                                    << QStringLiteral("Main hall > Floor 2 > Site 3: alerts were switched off");
        // The group subject appears because a lost site shares the incident.
        QTest::newRow("alerts off, group incident") << true << true << false << QStringList{opened, closed}
                                                    << QStringLiteral("Main hall > Floor 2: alerts were switched off");
        // Only faults are switched off and a lost site still holds the incident open, so it stays
        // open and later recovers for that site alone.
        QTest::newRow("faults off, a lost site keeps it open")
            << false << true << false << QStringList{opened, recovered} << QString();
        // Switching faults on again while the lamp fault is still shown opens a new incident,
        // which recovers when the fault is mended.
        QTest::newRow("faults off and on again") << false << false << true << QStringList{opened, closed, opened, recovered}
                                                 << QStringLiteral("Main hall > Floor 2 > Site 3: alerting for these faults was switched off");
    }
    void switchedOff()
    {
        QFETCH(bool, alertsOff);
        QFETCH(bool, otherDown);
        QFETCH(bool, switchBackOn);
        QFETCH(QStringList, expected);
        QFETCH(QString, closedSubject);
        Bench b(config());
        const AlertSiteKey faulty = siteKey(kHall, kFloor2, 3);
        const AlertSiteKey down = siteKey(kHall, kFloor2, 4);
        // A lamp fault from t0, which opens an incident at 180 s.
        b.set(faulty, false, {QStringLiteral("lamp")});
        if (otherDown)
            b.set(down, true);
        b.runTo(300);
        QCOMPARE(b.kinds(), QStringList{QStringLiteral("opened")});
        CAlertRules::Config changed = config();
        // The change is made at 300 s.
        changed.used = !alertsOff;
        changed.faults = false;
        b.rules.SetConfig(changed, b.now);
        b.runTo(400);
        // Faults count again from 400 s while the lamp is still shown.
        if (switchBackOn) {
            b.rules.SetConfig(config(), b.now);
            b.runTo(800);
        }
        // The lost site is back at 400 s (or 800 s): bad for at least 400 s, which is 6 min 40 s
        // and reads 7 min.
        if (otherDown)
            b.set(down, false);
        b.runTo(900);
        b.set(faulty, false); // the fault is mended at last
        b.runTo(1500);

        QCOMPARE(b.kinds(), expected);
        QCOMPARE(b.rules.OpenIncidentCount(), 0);
        for (const AlertMessage &m : b.messages) {
            if (m.kind == AlertKind::Recovered && otherDown) {
                // The recovery speaks only for the lost site, which did come back.
                QCOMPARE(m.sites.size(), 1);
                QCOMPARE(m.sites.front().site, down.site);
                QCOMPARE(m.subject, QStringLiteral("Main hall > Floor 2 > Site 4: recovered after 7 min")); // 6 min 40 s
            }
            if (m.kind != AlertKind::Closed)
                continue;
            QCOMPARE(m.subject, closedSubject);
            QCOMPARE(m.incidentId, 1);
            // Dated at the change of settings, 300 s, not at a later tick.
            QCOMPARE(b.t0.secsTo(m.time), 300);
            // The sites are shown as they are: still in trouble.
            for (const AlertSiteInfo &site : m.sites)
                QVERIFY2(site.bad, qPrintable(site.site));
            // The closed text shows each site with its address and its fault as it still stands.
            QVERIFY2(m.text.contains(QStringLiteral("Site 3 (10.0.7.3): lamp")), qPrintable(m.text));
            QVERIFY2(m.text.contains(QStringLiteral("no recovery will be reported")), qPrintable(m.text));
        }
        if (switchBackOn)
            QCOMPARE(b.messages[2].incidentId, 2); // a new incident, under a new number
        // No "switched off" row when only faults went off and a lost site kept the incident open;
        // one row in every other case.
        QCOMPARE(b.log.filter(QStringLiteral("switched off")).size(), otherDown && !alertsOff ? 0 : 1);
    }

    // A fault kind switched off (its [ERROR] switch): the rows stop showing it at once, which must not
    // read as a recovery. An incident only that kind kept open closes as switched off; one another
    // kind keeps open goes on, and closes as switched off too when that is mended, since whether the
    // switched-off kind was mended can no longer be seen. A kind the site never showed changes nothing.
    void faultKindSwitchedOff_data()
    {
        QTest::addColumn<QStringList>("shown");   // the site's faults when the incident opens
        QTest::addColumn<QStringList>("ignored"); // the kinds switched off
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("endsAt"); // seconds after the start: when it closed or recovered
        const QString opened = QStringLiteral("opened");
        // Its only kind is switched off, so it closes at the change, 300 s.
        QTest::newRow("its only kind") << QStringList{QStringLiteral("lamp")} << QStringList{QStringLiteral("lamp")}
                                       << QStringList{opened, QStringLiteral("closed")} << 300;
        // Fan keeps it open; when the fan is mended at 600 s, the next tick (605 s) closes it as
        // switched off, since whether the lamp was mended is no longer known.
        QTest::newRow("one of its two kinds") << QStringList{QStringLiteral("lamp"), QStringLiteral("fan")}
                                              << QStringList{QStringLiteral("lamp")}
                                              << QStringList{opened, QStringLiteral("closed")} << 605; // the tick after
        // The switched-off kind was never shown, so the mend at 600 s is an ordinary recovery
        // lasting 600 s.
        QTest::newRow("a kind it does not show") << QStringList{QStringLiteral("lamp")} << QStringList{QStringLiteral("fan")}
                                                 << QStringList{opened, QStringLiteral("recovered")} << 600;
    }
    void faultKindSwitchedOff()
    {
        QFETCH(QStringList, shown);
        QFETCH(QStringList, ignored);
        QFETCH(QStringList, expected);
        QFETCH(int, endsAt);
        Bench b(config());
        const AlertSiteKey faulty = siteKey(kHall, kFloor2, 3);
        b.set(faulty, false, shown);
        b.runTo(300);
        CAlertRules::Config changed = config();
        // The kinds switched off in the options, applied at 300 s.
        changed.ignoredFaults = QSet<QString>(ignored.cbegin(), ignored.cend());
        b.rules.SetConfig(changed, b.now);
        // The row from now on leaves out the switched-off kinds, as the console's rows would.
        QStringList masked = shown; // what the row shows from now on
        for (const QString &kind : ignored)
            masked.removeAll(kind);
        b.set(faulty, false, masked);
        b.runTo(600);
        b.set(faulty, false); // mended at last
        b.runTo(900);
        QCOMPARE(b.kinds(), expected);
        QCOMPARE(b.rules.OpenIncidentCount(), 0);
        const AlertMessage &last = b.messages.back();
        QCOMPARE(last.incidentId, 1);
        if (last.kind == AlertKind::Closed) {
            QCOMPARE(last.subject, QStringLiteral("Main hall > Floor 2 > Site 3: alerting for these faults was switched off"));
            QCOMPARE(b.t0.secsTo(last.time), endsAt);
        } else {
            // For a recovery, endsAt is the duration: bad from 0 to 600 s.
            QCOMPARE(last.durationSeconds, endsAt);
        }
    }

    // Durations are never shown shorter than they were: what the last part shown cannot hold rounds
    // it up, in every language, and a recovery says so of the incident's true length.
    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("korean");
        QTest::newRow("0 s") << qint64(0) << QStringLiteral("0 s") << QStringLiteral("0초");
        // Under a minute the time is shown in seconds; from 60 s on it is shown in minutes.
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("59 s") << QStringLiteral("59초");
        QTest::newRow("60 s") << qint64(60) << QStringLiteral("1 min") << QStringLiteral("1분");
        // One second over a minute already rounds up: 61 s is 2 min.
        QTest::newRow("61 s") << qint64(61) << QStringLiteral("2 min") << QStringLiteral("2분");
        QTest::newRow("89 s") << qint64(89) << QStringLiteral("2 min") << QStringLiteral("2분");
        QTest::newRow("90 s") << qint64(90) << QStringLiteral("2 min") << QStringLiteral("2분");
        QTest::newRow("110 s") << qint64(110) << QStringLiteral("2 min") << QStringLiteral("2분");
        QTest::newRow("120 s") << qint64(120) << QStringLiteral("2 min") << QStringLiteral("2분");
        // 3570 s is 59.5 min; rounding up to 60 carries over into the hours.
        QTest::newRow("59 min 30 s") << qint64(3570) << QStringLiteral("1 h 0 min") << QStringLiteral("1시간 0분");
        // 3601 s is 1 h 0 min 1 s, so the leftover second rounds the minutes up to 1.
        QTest::newRow("1 h 0 min 1 s") << qint64(3601) << QStringLiteral("1 h 1 min") << QStringLiteral("1시간 1분");
        QTest::newRow("1 h 59 min 40 s") << qint64(7180) << QStringLiteral("2 h 0 min") << QStringLiteral("2시간 0분");
        // Rounding up can carry through minutes and hours into a day: 86370 s becomes 1 d 0 h 0
        // min.
        QTest::newRow("23 h 59 min 30 s") << qint64(86370) << QStringLiteral("1 d 0 h 0 min") << QStringLiteral("1일 0시간 0분");
        QTest::newRow("1 d 0 h 0 min 1 s") << qint64(86401) << QStringLiteral("1 d 0 h 1 min") << QStringLiteral("1일 0시간 1분");
        // 259141 s is 2 d 23 h 59 min 1 s, which rounds up to 3 d 0 h 0 min.
        QTest::newRow("2 d 23 h 59 min 1 s") << qint64(259141) << QStringLiteral("3 d 0 h 0 min") << QStringLiteral("3일 0시간 0분");
    }
    void durations()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, english);
        QFETCH(QString, korean);
        QCOMPARE(AlertDurationText(seconds), english);
        // Only lengths up to 7200 s are also run as an outage through the rules.
        if (seconds <= 7200) {
            // The same length as an outage of one site, alerting after one minute.
            Bench b(config(1));
            const AlertSiteKey k = siteKey(kAnnex, kLobby, 2);
            b.runTo(30);
            b.set(k, true);
            b.runTo(30 + int(seconds));
            b.set(k, false);
            b.runTo(30 + int(seconds) + 10);
            // Under a minute no incident opens, so nothing is sent, not even for 0 s.
            if (seconds < 60) {
                QVERIFY(b.messages.empty());
            } else {
                QCOMPARE(b.kinds(), (QStringList{QStringLiteral("opened"), QStringLiteral("recovered")}));
                const AlertMessage &r = b.messages.back();
                QCOMPARE(r.subject, QStringLiteral("Annex > Lobby > Site 2: recovered after %1").arg(english));
                // The text gives the same rounded length followed by the time the incident ended.
                QVERIFY2(r.text.contains(QStringLiteral("Lasted: %1 (until").arg(english)), qPrintable(r.text));
            }
        }
        Settings().def.language = QStringLiteral("Korean");
        LoadLanguage();
        const QString shown = AlertDurationText(seconds);
        // English is loaded back before the comparison, because a failing QCOMPARE returns at once
        // and would otherwise leave Korean loaded for the tests that follow.
        Settings().def.language = QStringLiteral("English");
        LoadLanguage();
        QCOMPARE(shown, korean);
    }

    // Delays in the messages about sending read the same way.
    void delays_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("english");
        // Under a second the delay is shown in milliseconds.
        QTest::newRow("under a second") << 999 << QStringLiteral("999 ms");
        QTest::newRow("a second") << 1000 << QStringLiteral("1 s");
        // 1500 ms rounds up to 2 s, never down.
        QTest::newRow("a second and a half") << 1500 << QStringLiteral("2 s");
        // 60001 ms is just over a minute and rounds up to 2 min.
        QTest::newRow("just past a minute") << 60001 << QStringLiteral("2 min");
    }
    void delays()
    {
        QFETCH(int, milliseconds);
        QFETCH(QString, english);
        QCOMPARE(AlertDelayText(milliseconds), english);
    }

private:
    // Holds the language files loaded in initTestCase.
    QTemporaryDir m_dir;
};

// The rules need no widgets, so a QCoreApplication runs the tests.
QTEST_GUILESS_MAIN(TestAlertRules)
#include "tst_alert_rules.moc"
