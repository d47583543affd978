// The alert service end to end: incidents from site states go out by e-mail (aiosmtpd on loopback)
// and webhook (a scripted HTTP receiver), failures are retried and reported without holding up the
// GUI thread, "send test alert" reports each way, and the password appears in no text that leaves.

#include "AlertPeers.h"
#include "storage/HttpTestSupport.h"

#include "AlertTestSetup.h"
#include "alerts/AlertService.h"
#include "alerts/AlertState.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <mutex>

using namespace alertpeers;
using httptest::CScriptedServer;

namespace {

const QString kHall = QStringLiteral("Main hall");
const QString kFloor = QStringLiteral("Floor 2");

AlertSiteKey site(int n)
{
    return {kHall, kFloor, QStringLiteral("Site %1").arg(n), QStringLiteral("10.0.2.%1").arg(n)};
}

// A service on a fake clock over a group of three sites, and everything it said.
struct Desk
{
    CAlertService service;
    QDateTime now{QDate(2024, 5, 1), QTime(21, 4), Qt::OffsetFromUTC, 9 * 3600};
    QStringList log;
    QStringList notes;
    QList<QPair<int, int>> counts;
    struct Delivery
    {
        AlertWay way;
        bool ok;
        QString reason;
        bool final;
    };
    QList<Delivery> deliveries;

    Desk()
    {
        service.SetClock([this] { return now; });
        service.SetRetryDelays({20, 40});
        service.SetMailTimeouts(3000, 8000);
        service.SetWebhookTimeout(3000);
        QObject::connect(&service, &CAlertService::logRow, [this](const QString &t) { log << t; });
        QObject::connect(&service, &CAlertService::statusNote, [this](const QString &t) { notes << t; });
        QObject::connect(&service, &CAlertService::incidentsChanged, [this](int open, int unacked) { counts << qMakePair(open, unacked); });
        QObject::connect(&service, &CAlertService::deliveryFinished,
                         [this](AlertWay way, bool ok, const QString &reason, bool final) { deliveries << Delivery{way, ok, reason, final}; });
    }

    void configure(const AlertSettings &s)
    {
        const QStringList problems = service.Configure(s);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
    // Two sites of the group lost long enough for an incident.
    void openIncident()
    {
        for (int i = 1; i <= 3; ++i)
            service.SiteState(site(i), false, {}, false);
        service.SiteState(site(1), true, {}, false);
        service.SiteState(site(2), false, {QStringLiteral("lamp")}, false);
        now = now.addSecs(200);
        service.Tick();
    }
    void recover()
    {
        now = now.addSecs(400);
        service.SiteState(site(1), false, {}, false);
        service.SiteState(site(2), false, {}, false);
        service.Tick();
    }
    int finals() const
    {
        return int(std::count_if(deliveries.cbegin(), deliveries.cend(), [](const Delivery &d) { return d.final; }));
    }
    bool waitFinals(int n, int ms = 30000)
    {
        return QTest::qWaitFor([&] { return finals() >= n; }, ms);
    }
};

AlertSettings mailTo(quint16 port)
{
    AlertSettings s;
    s.used = true;
    s.smtpHost = QStringLiteral("127.0.0.1");
    s.smtpPort = port;
    s.smtpSecurity = SmtpSecurity::None;
    s.mailFrom = QStringLiteral("desk@example.com");
    s.mailTo = {QStringLiteral("ops@example.com"), QStringLiteral("night@example.com")};
    return s;
}

AlertSettings webhookTo(const CScriptedServer &receiver)
{
    AlertSettings s;
    s.used = true;
    s.webhookUrl = QStringLiteral("http://%1/hook").arg(receiver.Host());
    return s;
}

QJsonObject jsonOf(const QByteArray &request)
{
    return QJsonDocument::fromJson(CScriptedServer::BodyOf(request)).object();
}

} // namespace

class TestAlertService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(alerttest::UseEnglishIn(m_dir)); }

    void incidentByMail()
    {
        CSmtpPeer peer;
        QVERIFY2(peer.Start(m_dir.path(), {}), "the aiosmtpd peer did not start (is python3-aiosmtpd installed?)");
        Desk d;
        d.configure(mailTo(peer.Port()));
        d.openIncident();
        QCOMPARE(d.counts, (QList<QPair<int, int>>{{1, 1}}));
        QVERIFY(d.waitFinals(1));
        d.recover();
        QVERIFY(d.waitFinals(2));
        QCOMPARE(d.counts.last(), qMakePair(0, 0));
        const QList<QJsonObject> got = peer.Messages();
        QCOMPARE(got.size(), 2);
        const QString opened = QStringLiteral("Main hall > Floor 2: 2 of 3 sites unreachable or with faults (lamp) since 21:04");
        QCOMPARE(got[0].value(QStringLiteral("subject")).toString(), opened);
        QCOMPARE(got[0].value(QStringLiteral("to")).toArray().size(), 2);
        const QString body = got[0].value(QStringLiteral("body")).toString();
        for (const QString &part : {QStringLiteral("Where: Main hall > Floor 2"), QStringLiteral("Since: 2024/05/01 21:04:00"),
                                    QStringLiteral("Fault kinds: lamp"), QStringLiteral("Site 1 (10.0.2.1): unreachable"),
                                    QStringLiteral("Site 2 (10.0.2.2): lamp")})
            QVERIFY2(body.contains(part), qPrintable(body));
        QCOMPARE(got[1].value(QStringLiteral("subject")).toString(), QStringLiteral("Main hall > Floor 2: recovered after 10 min"));
        QVERIFY(got[1].value(QStringLiteral("body")).toString().contains(QStringLiteral("Lasted: 10 min")));
        QCOMPARE(d.log.filter(QStringLiteral("Alert incident 1 opened: ") + opened).size(), 1);
        QCOMPARE(d.log.filter(QStringLiteral("Alert sent by e-mail to 2 recipients: ")).size(), 2);
        QVERIFY(d.notes.isEmpty());
        QCOMPARE(d.service.PendingDeliveries(), 0);
    }

    // A refusing server is tried again after each delay, then given up; each failure is said in
    // the status bar and the log.
    void refusedMailIsRetried()
    {
        CSmtpPeer peer;
        QVERIFY(peer.Start(m_dir.path(), {QStringLiteral("--refuse"), QStringLiteral("554")}));
        Desk d;
        d.configure(mailTo(peer.Port()));
        d.openIncident();
        QVERIFY(d.waitFinals(1));
        QCOMPARE(peer.Events(QStringLiteral("refused")).size(), 3);
        QCOMPARE(d.deliveries.size(), 3);
        QCOMPARE(d.notes.size(), 3);
        QVERIFY2(d.notes[0].startsWith(QStringLiteral("alert not sent: e-mail: 554 ")), qPrintable(d.notes[0]));
        QVERIFY2(d.notes[0].endsWith(QStringLiteral("(retry in 20 ms)")), qPrintable(d.notes[0]));
        QVERIFY2(d.notes[1].endsWith(QStringLiteral("(retry in 40 ms)")), qPrintable(d.notes[1]));
        QVERIFY2(d.notes[2].endsWith(QStringLiteral("(gave up after 3 attempts)")), qPrintable(d.notes[2]));
        for (const QString &n : d.notes)
            QCOMPARE(d.log.count(n), 1);
        QCOMPARE(d.service.PendingDeliveries(), 0);
    }

    // A server that accepts and never answers: the attempts end by their time-outs on the worker,
    // while the GUI thread's timer goes on ticking.
    void silentServerLeavesTheGuiThreadFree()
    {
        CSilentServer silent;
        QVERIFY(silent.Listen());
        Desk d;
        d.service.SetMailTimeouts(500, 700);
        d.service.SetRetryDelays({20});
        d.configure(mailTo(silent.Port()));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        d.openIncident();
        QVERIFY(d.waitFinals(1));
        QCOMPARE(silent.Connections(), 2);
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks))); // ~140 expected over the two attempts
        QVERIFY2(d.notes.last().contains(QStringLiteral("timed out"), Qt::CaseInsensitive), qPrintable(d.notes.last()));
    }

    void incidentByWebhook()
    {
        CScriptedServer receiver;
        receiver.response = CScriptedServer::Ok("ok");
        QVERIFY(receiver.Listen());
        Desk d;
        d.configure(webhookTo(receiver));
        d.openIncident();
        QVERIFY(d.waitFinals(1));
        d.recover();
        QVERIFY(d.waitFinals(2));
        QCOMPARE(receiver.requests.size(), 2);
        const QByteArray &request = receiver.requests[0];
        QCOMPARE(CScriptedServer::PathOf(request), QByteArray("/hook"));
        QVERIFY(request.startsWith("POST "));
        QVERIFY(CScriptedServer::HeaderOf(request, "Content-Type").startsWith("application/json"));
        const QJsonObject o = jsonOf(request);
        QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("opened"));
        QCOMPARE(o.value(QStringLiteral("incident")).toInt(), 1);
        QCOMPARE(o.value(QStringLiteral("tab")).toString(), kHall);
        QCOMPARE(o.value(QStringLiteral("group")).toString(), kFloor);
        QCOMPARE(o.value(QStringLiteral("siteCount")).toInt(), 3);
        QCOMPARE(o.value(QStringLiteral("since")).toString(), QStringLiteral("2024-05-01T21:04:00+09:00"));
        QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("2024-05-01T21:07:20+09:00"));
        const QString text = o.value(QStringLiteral("text")).toString();
        QVERIFY(text.startsWith(o.value(QStringLiteral("title")).toString() + u'\n'));
        QVERIFY(text.contains(QStringLiteral("Site 1 (10.0.2.1): unreachable")));
        const QJsonArray sites = o.value(QStringLiteral("sites")).toArray();
        QCOMPARE(sites.size(), 2);
        const QJsonObject second = sites[1].toObject();
        QCOMPARE(second.value(QStringLiteral("name")).toString(), QStringLiteral("Site 2"));
        QCOMPARE(second.value(QStringLiteral("address")).toString(), QStringLiteral("10.0.2.2"));
        QCOMPARE(second.value(QStringLiteral("faults")).toArray(), QJsonArray{QStringLiteral("lamp")});
        QCOMPARE(second.value(QStringLiteral("unreachable")).toBool(), false);
        QCOMPARE(sites[0].toObject().value(QStringLiteral("unreachable")).toBool(), true);

        const QJsonObject back = jsonOf(receiver.requests[1]);
        QCOMPARE(back.value(QStringLiteral("state")).toString(), QStringLiteral("recovered"));
        QCOMPARE(back.value(QStringLiteral("incident")).toInt(), 1);
        QCOMPARE(back.value(QStringLiteral("durationSeconds")).toInt(), 600);
        QCOMPARE(d.log.filter(QStringLiteral("Alert sent by webhook: ")).size(), 2);
    }

    // Alerting switched off for a site still in trouble: the webhook hears "closed", never
    // "recovered", and nothing when the site is mended later.
    void switchedOffIsClosedNotRecovered_data()
    {
        QTest::addColumn<bool>("alertsOff"); // alerts as a whole, else only faults
        QTest::addColumn<QString>("title");
        QTest::newRow("faults off") << false << QStringLiteral("Main hall > Floor 2 > Site 2: alerting for these faults was switched off");
        QTest::newRow("alerts off") << true << QStringLiteral("Main hall > Floor 2 > Site 2: alerts were switched off");
    }
    void switchedOffIsClosedNotRecovered()
    {
        QFETCH(bool, alertsOff);
        QFETCH(QString, title);
        CScriptedServer receiver;
        receiver.response = CScriptedServer::Ok("ok");
        QVERIFY(receiver.Listen());
        Desk d;
        AlertSettings s = webhookTo(receiver);
        d.configure(s);
        for (int i = 1; i <= 3; ++i)
            d.service.SiteState(site(i), false, {}, false);
        d.service.SiteState(site(2), false, {QStringLiteral("lamp")}, false);
        d.now = d.now.addSecs(200);
        d.service.Tick();
        QVERIFY(d.waitFinals(1));
        d.now = d.now.addSecs(60);
        s.used = !alertsOff;
        s.faults = false;
        d.configure(s);
        QVERIFY(d.waitFinals(2));
        d.now = d.now.addSecs(60);
        d.service.SiteState(site(2), false, {}, false);
        d.service.Tick();
        d.now = d.now.addSecs(600);
        d.service.Tick();
        QTest::qWait(200);
        QCOMPARE(receiver.requests.size(), 2);
        const QJsonObject closed = jsonOf(receiver.requests[1]);
        QCOMPARE(closed.value(QStringLiteral("state")).toString(), QStringLiteral("closed"));
        QCOMPARE(closed.value(QStringLiteral("incident")).toInt(), 1);
        QCOMPARE(closed.value(QStringLiteral("title")).toString(), title);
        const QJsonArray sites = closed.value(QStringLiteral("sites")).toArray();
        QCOMPARE(sites.size(), 1);
        QCOMPARE(sites[0].toObject().value(QStringLiteral("back")).toBool(), false);
        QCOMPARE(d.service.OpenIncidentCount(), 0);
    }

    // A restart: the service torn down and made again over the same state file, the webhook receiver
    // hearing everything. An incident open at exit goes on under its number (no second "opened") and
    // gets its recovery, or closes when its site left the list or no longer counts; the next number
    // outlives a further restart with nothing open.
    void restartContinuesIncidents_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("expected"); // every message after the first "opened 1"
        QTest::newRow("still faulty, mended later") << "still" << QStringList{"recovered 1 700", "opened 2"};
        QTest::newRow("mended while the console was off") << "mended" << QStringList{"recovered 1 300", "opened 2"};
        QTest::newRow("left the list") << "gone" << QStringList{"opened 2"};
        QTest::newRow("alerts switched off") << "alerts off" << QStringList{"closed 1"};
        QTest::newRow("faults switched off") << "faults off" << QStringList{"closed 1", "opened 2"};
        QTest::newRow("its fault kind switched off") << "kind off" << QStringList{"closed 1", "opened 2"};
    }
    void restartContinuesIncidents()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, expected);
        CScriptedServer receiver;
        receiver.response = CScriptedServer::Ok("ok");
        QVERIFY(receiver.Listen());
        QTemporaryDir data;
        const QString file = data.filePath(QStringLiteral("alerts.json"));
        const AlertSettings settings = webhookTo(receiver);
        QStringList made;
        QStringList log;
        QDateTime now(QDate(2024, 5, 1), QTime(21, 4), Qt::OffsetFromUTC, 9 * 3600);
        const QDateTime t0 = now;
        int finals = 0;
        auto start = [&](const AlertSettings &s, const QSet<QString> &ignored = {}) {
            auto d = std::make_unique<Desk>();
            d->now = now;
            QObject::connect(&d->service, &CAlertService::messageMade, [&](const AlertMessage &m) {
                made << QStringLiteral("%1 %2").arg(AlertKindName(m.kind)).arg(m.incidentId)
                            + (m.kind == AlertKind::Recovered ? QStringLiteral(" %1").arg(m.durationSeconds) : QString());
            });
            QObject::connect(&d->service, &CAlertService::logRow, [&](const QString &t) { log << t; });
            QObject::connect(&d->service, &CAlertService::deliveryFinished, [&](AlertWay, bool, const QString &, bool final) {
                finals += final ? 1 : 0;
            });
            d->service.SetIgnoredFaults(ignored);
            d->service.Configure(s);
            d->service.SetStateFile(file);
            return d;
        };
        auto step = [&](std::unique_ptr<Desk> &d, int toSeconds) {
            now = t0.addSecs(toSeconds);
            d->now = now;
            d->service.Tick();
        };

        auto d = start(settings);
        for (int i = 1; i <= 3; ++i)
            d->service.SiteState(site(i), false, {}, false);
        d->service.SiteState(site(2), false, {QStringLiteral("lamp")}, false);
        step(d, 200);
        QCOMPARE(made, QStringList{"opened 1"});
        QVERIFY(QTest::qWaitFor([&] { return finals == 1; }, 10000));
        d.reset(); // the console ends
        QCOMPARE(QFileInfo(file).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        made.clear();

        now = t0.addSecs(300); // and starts again a while later
        AlertSettings later = settings;
        later.used = meanwhile != QLatin1String("alerts off");
        later.faults = meanwhile != QLatin1String("faults off");
        d = start(later, meanwhile == QLatin1String("kind off") ? QSet<QString>{QStringLiteral("lamp")} : QSet<QString>{});
        QCOMPARE(d->service.OpenIncidentCount(), made.isEmpty() ? 1 : 0);
        if (meanwhile == QLatin1String("gone")) {
            d->service.ForgetSite(kHall, kFloor, site(2).site);
        } else {
            for (int i = 1; i <= 3; ++i)
                if (i != 2 || meanwhile != QLatin1String("still"))
                    d->service.SiteState(site(i), false, {}, false);
            if (meanwhile == QLatin1String("still"))
                d->service.SiteState(site(2), false, {QStringLiteral("lamp")}, false);
        }
        step(d, 305);
        step(d, 700); // long past the delay: still no second "opened"
        d->service.SiteState(site(2), false, {}, false); // mended at 700 s
        step(d, 800);
        QVERIFY(QTest::qWaitFor([&] { return d->service.PendingDeliveries() == 0; }, 10000));
        d.reset();

        // Once more, with nothing open: the next outage takes the next number.
        now = t0.addSecs(900);
        d = start(later);
        for (int i = 1; i <= 3; ++i)
            d->service.SiteState(site(i), i == 3, {}, false);
        step(d, 1200);
        QVERIFY(QTest::qWaitFor([&] { return d->service.PendingDeliveries() == 0; }, 10000));
        QCOMPARE(made, expected);
        // The receiver heard the same story, numbers included.
        QStringList heard;
        for (const QByteArray &r : receiver.requests) {
            const QJsonObject o = jsonOf(r);
            heard << QStringLiteral("%1 %2").arg(o.value(QStringLiteral("state")).toString()).arg(o.value(QStringLiteral("incident")).toInt());
        }
        QStringList told{QStringLiteral("opened 1")};
        for (const QString &m : expected)
            told << m.section(u' ', 0, 1);
        QCOMPARE(heard, told);
        QCOMPARE(log.filter(QStringLiteral("Open alert incidents continuing from the earlier run: 1")).size(),
                 expected.first().startsWith(QStringLiteral("closed")) ? 0 : 1);
    }

    // A state file that cannot be used starts afresh with a line in the log (and is kept aside);
    // none at all is the first start. Either way alerting works and the file is written anew.
    void unusableStateFileStartsAfresh_data()
    {
        QTest::addColumn<QByteArray>("content"); // "dir": a directory in its place; "none": no file
        QTest::addColumn<QString>("said");
        QTest::newRow("no file") << QByteArray("none") << QStringLiteral("No alert incidents were kept from an earlier run");
        QTest::newRow("not JSON") << QByteArray("{\"version\": 1, \"nextIncident\": 4, \"sit") << QStringLiteral("could not be read");
        QTest::newRow("another object") << QByteArray("{\"version\": 7}") << QStringLiteral("not an alert state");
        QTest::newRow("an array") << QByteArray("[1, 2]") << QStringLiteral("not a JSON object");
        QTest::newRow("a directory") << QByteArray("dir") << QStringLiteral("not a regular file");
        QTest::newRow("wrong types") << QByteArray("{\"version\": 1, \"nextIncident\": 5, \"sites\": 3, \"incidents\": [7, {\"id\": \"x\"}]}")
                                     << QString();
    }
    void unusableStateFileStartsAfresh()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        QTemporaryDir data;
        const QString file = data.filePath(QStringLiteral("alerts.json"));
        if (content == "dir") {
            QVERIFY(QDir().mkpath(file));
        } else if (content != "none") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Desk d;
        AlertSettings s;
        s.used = true;
        s.webhookUrl = QStringLiteral("http://127.0.0.1:9/hook");
        d.service.Configure(s);
        d.service.SetRetryDelays({});
        d.service.SetStateFile(file);
        if (!said.isEmpty())
            QVERIFY2(!d.log.filter(said).isEmpty(), qPrintable(d.log.join(u'\n')));
        QCOMPARE(d.service.OpenIncidentCount(), 0);
        QList<int> numbers;
        QObject::connect(&d.service, &CAlertService::messageMade, [&](const AlertMessage &m) { numbers << m.incidentId; });
        d.openIncident();
        // A readable state keeps its next number even with nothing open.
        QCOMPARE(numbers, QList<int>{content.contains("\"nextIncident\": 5") ? 5 : 1});
        QVERIFY(QFileInfo(file).isFile());
        QJsonObject written;
        QCOMPARE(ReadStateFile(file, &written, nullptr), StateFileRead::Read);
        QCOMPARE(written.value(QStringLiteral("incidents")).toArray().size(), 1);
        QVERIFY(d.waitFinals(1));
    }

    // Only a 2xx answer counts as sent; the rest is retried and reported as what it was.
    void webhookAnswers_data()
    {
        QTest::addColumn<QList<QByteArray>>("answers"); // one per request; the last repeats; empty: never answers
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("reported");
        const QByteArray err = CScriptedServer::Status(500, {}, "broken");
        QTest::newRow("500, 500, then 204") << QList<QByteArray>{err, err, CScriptedServer::Status(204, {}, {})} << true << 3
                                            << QStringLiteral("alert not sent: webhook: HTTP 500");
        QTest::newRow("always 500") << QList<QByteArray>{err} << false << 3 << QStringLiteral("HTTP 500");
        QTest::newRow("a redirect is not followed")
            << QList<QByteArray>{CScriptedServer::Redirect(302, "http://127.0.0.1:1/elsewhere")} << false << 3
            << QStringLiteral("HTTP 302");
        QTest::newRow("never answers") << QList<QByteArray>() << false << 3 << QStringLiteral("no answer within 300 ms");
    }
    void webhookAnswers()
    {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(bool, sent);
        QFETCH(int, requests);
        QFETCH(QString, reported);
        CScriptedServer receiver;
        receiver.silent = answers.isEmpty();
        receiver.respond = [&](const QByteArray &) { return answers.value(receiver.requests.size() - 1, answers.value(answers.size() - 1)); };
        QVERIFY(receiver.Listen());
        Desk d;
        d.service.SetWebhookTimeout(300);
        d.configure(webhookTo(receiver));
        d.openIncident();
        QVERIFY(d.waitFinals(1));
        QCOMPARE(receiver.requests.size(), requests);
        QCOMPARE(d.deliveries.last().ok, sent);
        QVERIFY2(!d.notes.filter(reported).isEmpty(), qPrintable(d.notes.join(u'\n')));
        QCOMPARE(d.log.filter(QStringLiteral("Alert sent by webhook")).size(), sent ? 1 : 0);
    }

    // One test message through every configured way, each result reported, nothing retried.
    void testAlert_data()
    {
        QTest::addColumn<QString>("mail");    // "", "accept" or "refuse"
        QTest::addColumn<QString>("webhook"); // "", "receiver" or a fixed address
        QTest::addColumn<QStringList>("results"); // "way:ok" or "way:part of the reason", by way
        QTest::newRow("both ways") << QStringLiteral("accept") << QStringLiteral("receiver")
                                   << QStringList{QStringLiteral("e-mail:ok"), QStringLiteral("webhook:ok")};
        QTest::newRow("mail refused, webhook fine") << QStringLiteral("refuse") << QStringLiteral("receiver")
                                                    << QStringList{QStringLiteral("e-mail:554"), QStringLiteral("webhook:ok")};
        // Refused before any connection: the address is not on this machine.
        QTest::newRow("webhook not allowed") << QString() << QStringLiteral("http://192.0.2.1/hook")
                                             << QStringList{QStringLiteral("webhook:WEBHOOK_URL")};
        QTest::newRow("nothing configured") << QString() << QString() << QStringList();
    }
    void testAlert()
    {
        QFETCH(QString, mail);
        QFETCH(QString, webhook);
        QFETCH(QStringList, results);
        CSmtpPeer peer;
        CScriptedServer receiver;
        receiver.response = CScriptedServer::Ok("ok");
        QVERIFY(receiver.Listen());
        AlertSettings s; // alerts switched off: a test goes out all the same
        if (!mail.isEmpty()) {
            QVERIFY(peer.Start(m_dir.path(), mail == QLatin1String("refuse") ? QStringList{QStringLiteral("--refuse"), QStringLiteral("554")}
                                                                            : QStringList()));
            s = mailTo(peer.Port());
            s.used = false;
        }
        if (webhook == QLatin1String("receiver"))
            s.webhookUrl = webhookTo(receiver).webhookUrl;
        else
            s.webhookUrl = webhook;
        Desk d;
        d.service.Configure(s);
        QList<AlertWayResult> each;
        QObject::connect(&d.service, &CAlertService::testResult, [&](const AlertWayResult &r) { each << r; });
        int finished = 0;
        QList<AlertWayResult> done;
        int calls = 0;
        d.service.SendTest([&](const QList<AlertWayResult> &r) {
            done = r;
            ++calls;
        });
        QObject::connect(&d.service, &CAlertService::testFinished, [&] { ++finished; });
        QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, 30000));
        QTest::qWait(50); // a second call or a retry would come now
        QCOMPARE(calls, 1);
        QCOMPARE(finished, 1);
        QCOMPARE(each.size(), done.size());
        std::sort(done.begin(), done.end(), [](const AlertWayResult &a, const AlertWayResult &b) { return a.way < b.way; });
        QStringList got;
        for (const AlertWayResult &r : done) {
            QVERIFY(r.ok == r.reason.isEmpty());
            got << AlertWayName(r.way) + u':' + (r.ok ? QStringLiteral("ok") : r.reason);
        }
        QCOMPARE(got.size(), results.size());
        for (int i = 0; i < results.size(); ++i)
            QVERIFY2(got[i].startsWith(results[i].section(u':', 0, 0)) && got[i].contains(results[i].section(u':', 1)),
                     qPrintable(got[i]));
        if (mail == QLatin1String("accept")) {
            QCOMPARE(peer.Messages().size(), 1);
            QCOMPARE(peer.Messages().front().value(QStringLiteral("subject")).toString(), QStringLiteral("Test alert from ORVEN Manager"));
        }
        if (mail == QLatin1String("refuse"))
            QCOMPARE(peer.Events(QStringLiteral("refused")).size(), 1);
        if (webhook == QLatin1String("receiver")) {
            QCOMPARE(receiver.requests.size(), 1);
            QCOMPARE(jsonOf(receiver.requests[0]).value(QStringLiteral("state")).toString(), QStringLiteral("test"));
        }
        if (results.isEmpty())
            QVERIFY(!d.notes.filter(QStringLiteral("neither e-mail nor a webhook")).isEmpty());
    }

    // A receiver that never falls silent and never finishes: the post ends at its deadline as not
    // sent and is retried, while a later post to the same receiver goes through meanwhile.
    void drippingWebhookMeetsItsDeadline()
    {
        CDripServer receiver;
        receiver.http = true;
        receiver.head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n";
        receiver.dripMs = 100; // well inside the silence limit
        receiver.dripWhen = [](const QByteArray &request) { return !request.contains("\"state\":\"test\""); };
        QVERIFY(receiver.Listen());
        Desk d;
        d.service.SetWebhookTimeout(1000);
        d.service.SetWebhookDeadline(2000);
        AlertSettings s;
        s.used = true;
        s.webhookUrl = QStringLiteral("http://%1/hook").arg(receiver.Host());
        d.configure(s);
        QElapsedTimer clock;
        clock.start();
        d.openIncident();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.dripping, 1, 5000);

        QList<AlertWayResult> tested;
        d.service.SendTest([&](const QList<AlertWayResult> &r) { tested = r; });
        QVERIFY2(QTest::qWaitFor([&] { return !tested.isEmpty(); }, 1000), "the test alert waited behind the dripping post");
        QVERIFY(tested.front().ok);
        QVERIFY(d.deliveries.isEmpty()); // the first post is still dripping

        QVERIFY(d.waitFinals(1, 20000));
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed()))); // three 2 s attempts
        QCOMPARE(d.deliveries.size(), 3);
        for (const auto &delivery : d.deliveries) {
            QVERIFY(!delivery.ok);
            QCOMPARE(delivery.reason, QStringLiteral("the answer was not complete within 2 s"));
        }
        QCOMPARE(receiver.requests.size(), 4); // three attempts and the test
        QVERIFY2(d.notes.last().endsWith(QStringLiteral("(gave up after 3 attempts)")), qPrintable(d.notes.last()));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.dripping, 0, 5000); // every cut connection is closed
    }

    // A receiver's answer is dropped as it comes: a huge one ends the post without being held.
    void hugeWebhookAnswerIsNotHeld()
    {
        CScriptedServer receiver;
        constexpr qint64 kHuge = qint64(256) << 20;
        receiver.response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(kHuge) + "\r\n\r\n";
        receiver.streamBytes = kHuge;
        QVERIFY(receiver.Listen());
        Desk d;
        d.service.SetRetryDelays({});
        d.configure(webhookTo(receiver));
        d.openIncident();
        QVERIFY(d.waitFinals(1));
        QVERIFY(!d.deliveries.last().ok);
        QCOMPARE(d.deliveries.last().reason, QStringLiteral("the answer was larger than 64 KiB"));
        QVERIFY2(receiver.streamed < kHuge / 4, qPrintable(QString::number(receiver.streamed)));
    }

    // Whatever the framing of a receiver's answer, it is dropped as it arrives and cut at its cap,
    // even while the window thread is busy elsewhere: nothing of it piles up in memory.
    void hostileWebhookAnswerStaysBounded_data()
    {
        QTest::addColumn<QString>("framing");
        for (const char *framing : {"chunked", "huge-chunk", "close", "lying"})
            QTest::newRow(framing) << QString::fromLatin1(framing);
    }
    void hostileWebhookAnswerStaysBounded()
    {
        QFETCH(QString, framing);
        constexpr qint64 kOffered = 1024LL * 1024 * 1024;
        httptest::CHostileServer receiver;
        QVERIFY(receiver.Start(framing, kOffered));
        Desk d;
        d.service.SetRetryDelays({});
        AlertSettings s;
        s.used = true;
        s.webhookUrl = QStringLiteral("http://%1/hook").arg(receiver.Host());
        d.configure(s);
        const qint64 before = httptest::RestartPeak();
        QVERIFY(before > 0);
        d.openIncident();
        // The window thread busy elsewhere as the answer pours in, once the post is under way.
        QTimer::singleShot(0, &d.service, [] { QThread::msleep(2000); });
        QVERIFY(d.waitFinals(1));
        const qint64 grown = httptest::PeakMemoryKiB() - before;
        // A lying length ends the answer after its 100 bytes: a whole 2xx answer, rightly sent.
        QCOMPARE(d.deliveries.last().ok, framing == QLatin1String("lying"));
        QVERIFY2(grown < 100 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grown)));
        const qint64 taken = receiver.Taken(1);
        QVERIFY2(taken >= 0 && taken < kOffered / 4, qPrintable(QString::number(taken)));
    }

    // A mail server that drips its reply to MAIL FROM is cut at the whole deadline; one that falls
    // silent there at the silence limit, long before the deadline. Either way: not sent, retried,
    // given up. (Up to MAIL FROM the connection time-out holds, which is set long here.)
    void stuckMailServer_data()
    {
        QTest::addColumn<int>("dripMs"); // 0: silent
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<int>("silenceMs");
        QTest::newRow("reply dripped, never ending") << 50 << 2000 << 30000;
        QTest::newRow("silent after the greeting") << 0 << 30000 << 1000;
    }
    void stuckMailServer()
    {
        QFETCH(int, dripMs);
        QFETCH(int, totalMs);
        QFETCH(int, silenceMs);
        CDripServer server;
        server.drip = "250-peer.test is taking its time\r\n";
        server.dripMs = dripMs;
        QVERIFY(server.Listen());
        Desk d;
        d.service.SetMailTimeouts(30000, totalMs, silenceMs);
        d.configure(mailTo(server.Port()));
        QElapsedTimer clock;
        clock.start();
        d.openIncident();
        QVERIFY2(d.waitFinals(1, 25000), "an attempt outlived its limits");
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(std::count_if(server.requests.cbegin(), server.requests.cend(),
                               [](const QByteArray &line) { return line.startsWith("MAIL FROM"); }),
                 3);
        QCOMPARE(d.deliveries.size(), 3);
        for (const auto &delivery : d.deliveries)
            QVERIFY2(!delivery.ok && !delivery.reason.isEmpty(), qPrintable(delivery.reason));
        QVERIFY2(d.notes.last().endsWith(QStringLiteral("(gave up after 3 attempts)")), qPrintable(d.notes.last()));
    }

    // A server refusing the login with the credentials echoed back, in each form it might use: no
    // text that leaves (log rows, status notes, results, the test's answer, the mail trace) holds
    // any of them, while the refusal's status and words still do.
    void echoedPasswordIsMasked_data()
    {
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<QString>("forms");
        QTest::newRow("as typed") << "PLAIN" << "plain";
        QTest::newRow("upper case") << "PLAIN" << "upper";
        QTest::newRow("case swapped") << "LOGIN" << "swapcase";
        QTest::newRow("AUTH LOGIN's base64") << "LOGIN" << "login";
        QTest::newRow("AUTH LOGIN's base64, lower case") << "LOGIN" << "login-lower";
        QTest::newRow("AUTH LOGIN's base64, upper case") << "LOGIN" << "login-upper";
        QTest::newRow("AUTH PLAIN's base64") << "PLAIN" << "auth-plain";
        QTest::newRow("AUTH PLAIN's base64, upper case") << "PLAIN" << "auth-plain-upper";
        QTest::newRow("base64 at another offset") << "PLAIN" << "shifted";
        QTest::newRow("every form at once") << "LOGIN"
                                            << "plain,upper,swapcase,login,login-lower,login-upper,auth-plain,auth-plain-upper,shifted";
    }
    void echoedPasswordIsMasked()
    {
        QFETCH(QString, mechanism);
        QFETCH(QString, forms);
        const QString secret = QStringLiteral("Tr1cky-Secret#42");
        const QByteArray pw = secret.toUtf8();
        QString swapped = secret;
        for (QChar &c : swapped)
            c = c.isUpper() ? c.toLower() : c.toUpper();
        const QString login = QString::fromLatin1(pw.toBase64());
        const QString plain = QString::fromLatin1((QByteArray("\0desk\0", 6) + pw).toBase64());
        const QStringList echoes{secret, secret.toUpper(), swapped, login, login.toLower(), login.toUpper(), plain, plain.toUpper(),
                                 QString::fromLatin1(("id" + pw + "!").toBase64())};

        static std::mutex traceLock;
        static QStringList trace;
        trace.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("orven.alerts.*=true"));
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            const std::lock_guard<std::mutex> lock(traceLock);
            trace << m;
        });
        QStringList texts;
        {
            CSmtpPeer peer;
            QVERIFY(peer.Start(m_dir.path(), {QStringLiteral("--auth"), QStringLiteral("desk:") + secret, QStringLiteral("--mechanism"),
                                              mechanism, QStringLiteral("--echo"), forms}));
            Desk d;
            AlertSettings s = mailTo(peer.Port());
            s.smtpUser = QStringLiteral("desk");
            s.smtpPassword = secret;
            d.configure(s);
            d.openIncident();
            QVERIFY(d.waitFinals(1));
            QList<AlertWayResult> tested;
            d.service.SendTest([&](const QList<AlertWayResult> &r) { tested = r; });
            QVERIFY(QTest::qWaitFor([&] { return !tested.isEmpty(); }, 30000));
            for (const AlertWayResult &r : tested)
                texts << r.reason;
            texts << d.log << d.notes;
            for (const auto &delivery : d.deliveries)
                texts << delivery.reason;
            QCOMPARE(peer.Events(QStringLiteral("auth")).size(), 4); // three attempts and the test
        }
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!trace.filter(QStringLiteral("535")).isEmpty()); // the trace was on and saw the refusal
        texts << trace;

        QVERIFY(!texts.filter(QStringLiteral("535 5.7.8 Login refused for")).isEmpty());
        for (const QString &t : texts) {
            QVERIFY2(!t.contains(secret, Qt::CaseInsensitive), qPrintable(t));
            for (const QString &echo : echoes)
                QVERIFY2(!t.contains(echo), qPrintable(t));
        }
    }

    // Every text that leaves the service, the mail and the webhook body, and the mail trace: none
    // holds the password, whether the login works or not.
    void passwordStaysInside()
    {
        const QString secret = QStringLiteral("Tr1cky-Secret#42");
        QStringList texts;
        // The mail trace is written on the sender's worker thread.
        static std::mutex traceLock;
        static QStringList trace;
        QLoggingCategory::setFilterRules(QStringLiteral("orven.alerts.*=true"));
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            const std::lock_guard<std::mutex> lock(traceLock);
            trace << m;
        });

        CSmtpPeer good;
        CSmtpPeer wrong;
        QVERIFY(good.Start(m_dir.path(), {QStringLiteral("--auth"), QStringLiteral("desk:") + secret}));
        QVERIFY(wrong.Start(m_dir.path(), {QStringLiteral("--auth"), QStringLiteral("desk:other")}));
        CScriptedServer receiver;
        receiver.response = CScriptedServer::Status(500, {}, "broken");
        QVERIFY(receiver.Listen());
        QList<QByteArray> bodies;

        for (CSmtpPeer *peer : {&good, &wrong}) {
            Desk d;
            AlertSettings s = mailTo(peer->Port());
            s.smtpUser = QStringLiteral("desk");
            s.smtpPassword = secret;
            s.webhookUrl = webhookTo(receiver).webhookUrl;
            texts << d.service.Configure(s);
            QObject::connect(&d.service, &CAlertService::testResult, [&](const AlertWayResult &r) { texts << r.reason; });
            d.openIncident();
            QVERIFY(d.waitFinals(2));
            bool tested = false;
            d.service.SendTest([&](const QList<AlertWayResult> &) { tested = true; });
            QVERIFY(QTest::qWaitFor([&] { return tested; }, 30000));
            // A test with a password typed into the dialog is kept out as well.
            AlertSettings trial = s;
            trial.smtpPassword = secret + QStringLiteral("-new");
            tested = false;
            d.service.SendTest(trial, [&](const QList<AlertWayResult> &) { tested = true; });
            QVERIFY(QTest::qWaitFor([&] { return tested; }, 30000));
            texts << d.log << d.notes;
            for (const auto &delivery : d.deliveries)
                texts << delivery.reason;
            for (const AlertIncidentInfo &i : d.service.OpenIncidents())
                texts << i.title;
        }
        // Every sender is gone with its desk: no thread writes the trace any more.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!trace.filter(QStringLiteral("S: \"220")).isEmpty()); // the trace was on
        texts << trace;

        for (const QJsonObject &m : good.Messages())
            texts << m.value(QStringLiteral("raw")).toString();
        for (const QByteArray &r : receiver.requests)
            texts << QString::fromUtf8(r);
        QCOMPARE(good.Messages().size(), 2);                 // the incident and the test went through
        QVERIFY(!wrong.Events(QStringLiteral("auth")).isEmpty()); // the other server was asked, and said no
        QVERIFY(!texts.filter(QStringLiteral("535")).isEmpty());
        for (const QString &t : texts)
            QVERIFY2(!t.contains(secret), qPrintable(t));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestAlertService)
#include "tst_alert_service.moc"
