// The console program itself, ended by a signal and started again (twice) while a simulated controller
// on loopback stays silent: the incident it had open continues under its number with no second
// "opened" at the webhook receiver, and is recovered when the controller answers again; the time the
// error pane gives for the lost link stays the one first seen.

#include "storage/HttpTestSupport.h"

#include "alerts/AlertSettings.h"
#include "alerts/AlertState.h"
#include "tools/simulator/ControllerSim.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using httptest::CScriptedServer;

// Runs the real console binary as a child process, found in the folder of the test executable.
class TestAlertConsole : public QObject
{
    Q_OBJECT
private slots:
    void incidentAndTimesOutliveRealRestarts();
};

namespace {

// These names appear in the written list, in the preloaded incident and in the site paths
// keptSince matches, so they must agree in all three.
const QString kTab = QStringLiteral("Hall");
const QString kGroup = QStringLiteral("Floor 1");

// The since (ms) the kept fault times give site `name`, 0 while it has none.
qint64 keptSince(const QString &file, const QString &name)
{
    // Any read other than StateFileRead::Read counts as no kept time; a site matches only when its
    // path array is exactly tab, group and name, in that order.
    QJsonObject o;
    if (ReadStateFile(file, &o, nullptr) != StateFileRead::Read)
        return 0;
    for (const QJsonValue &v : o.value(QStringLiteral("sites")).toArray())
        if (v.toObject().value(QStringLiteral("site")).toArray() == QJsonArray{kTab, kGroup, name})
            return qint64(v.toObject().value(QStringLiteral("since")).toDouble());
    return 0;
}

QStringList heard(const CScriptedServer &receiver)
{
    QStringList out;
    for (const QByteArray &r : receiver.requests) {
        // Each webhook body becomes "state incident", so a body with state "recovered" and
        // incident 41 reads "recovered 41"; a body without these fields gives an empty state and
        // 0.
        const QJsonObject o = QJsonDocument::fromJson(CScriptedServer::BodyOf(r)).object();
        out << QStringLiteral("%1 %2").arg(o.value(QStringLiteral("state")).toString()).arg(o.value(QStringLiteral("incident")).toInt());
    }
    return out;
}

} // namespace

void TestAlertConsole::incidentAndTimesOutliveRealRestarts()
{
    sim::CControllerSim sim;
    sim.Add("127.0.0.1", 0); // a: answers
    sim.Add("127.0.0.1", 0); // c: silent until the end
    sim.SetSilent(1, true);
    // Site c (index 1) is made silent before the simulator starts, so the console gets no answer
    // from it until the last run.
    QVERIFY(sim.Start());
    CScriptedServer receiver;
    receiver.response = CScriptedServer::Ok("ok");
    QVERIFY(receiver.Listen());

    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The child inherits the system environment with its XDG folders moved into the temporary
    // home, so it reads the ini, alert state and fault times written here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"data/OrvenManager", "config", "runtime"})
        QVERIFY(QDir().mkpath(home.filePath(QLatin1String(sub))));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The trailing separator lets file names be appended to this folder directly.
    const QString data = home.filePath(QStringLiteral("data/OrvenManager/"));
    const QString list = home.filePath(QStringLiteral("list.xml"));
    {
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n  <model id=\"ORVENX\" name=\"%1\">\n"
                               "    <group name=\"%2\">\n"
                               "      <site name=\"a\" addr=\"%3\" link=\"\" desc=\"\"/>\n"
                               "      <site name=\"c\" addr=\"%4\" link=\"\" desc=\"\"/>\n"
                               "    </group>\n  </model>\n</root>\n")
                    .arg(kTab, kGroup, QString::fromStdString(sim.Address(0)), QString::fromStdString(sim.Address(1)))
                    .toUtf8());
        QFile ini(data + QStringLiteral("OrvenManager.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The ini opens the list written above in English and sets LOG USED to 0.
        ini.write(QStringLiteral("[DEFAULT]\nLANGUAGE=English\nOPENFILE=%1\n[LOG]\nUSED=0\n").arg(list).toUtf8());
    }
    AlertSettings alerts;
    alerts.used = true;
    // Alerting is on with a one-minute threshold and a webhook that points at the scripted
    // receiver, which answers "ok".
    alerts.afterMinutes = 1;
    alerts.webhookUrl = QStringLiteral("http://%1/hook").arg(receiver.Host());
    QVERIFY(SaveAlertSettings(alerts, data + QStringLiteral("OrvenManager.ini")));

    // Incident 41 about c has been open for ten minutes, as an earlier run left it.
    const qint64 tenMinutesAgo = QDateTime::currentMSecsSinceEpoch() - 600000;
    const QJsonArray c{kTab, kGroup, QStringLiteral("c")};
    // The state an earlier run would leave: c unreachable for ten minutes under open incident 41,
    // with 42 as the next number; the final checks compare against these values.
    QVERIFY(WriteStateFile(data + QStringLiteral("alerts.json"),
                           QJsonObject{{QStringLiteral("version"), 1},
                                       {QStringLiteral("nextIncident"), 42},
                                       {QStringLiteral("sites"),
                                        QJsonArray{QJsonObject{{QStringLiteral("site"), c},
                                                               {QStringLiteral("unreachable"), true},
                                                               {QStringLiteral("badSince"), tenMinutesAgo},
                                                               {QStringLiteral("incident"), 41}}}},
                                       {QStringLiteral("incidents"),
                                        QJsonArray{QJsonObject{{QStringLiteral("id"), 41},
                                                               {QStringLiteral("scope"), QStringLiteral("group")},
                                                               {QStringLiteral("tab"), kTab},
                                                               {QStringLiteral("group"), kGroup},
                                                               {QStringLiteral("members"), QJsonArray{c}},
                                                               {QStringLiteral("since"), tenMinutesAgo},
                                                               {QStringLiteral("title"), QStringLiteral("Hall > Floor 1 > c: unreachable")}}}}},
                           nullptr));

    const QString times = data + QStringLiteral("faulttimes.json");
    qint64 firstSeen = 0;
    // Three runs of the console: in runs 0 and 1 c stays silent; in run 2 it answers again before
    // the console is stopped.
    for (int run = 0; run < 3; ++run) {
        QProcess console;
        console.setProcessEnvironment(env);
        console.setProcessChannelMode(QProcess::ForwardedChannels);
        console.start(QCoreApplication::applicationDirPath() + QStringLiteral("/OrvenManager"), {});
        QVERIFY(console.waitForStarted(10000));
        // Run 0 polls faulttimes.json for up to 60 s until c has a nonzero since, and keeps that
        // value in firstSeen.
        if (run == 0) {
            // The lost link is listed (and kept, every few seconds) from the moment it was seen.
            QTRY_VERIFY_WITH_TIMEOUT((firstSeen = keptSince(times, QStringLiteral("c"))) != 0, 60000);
        } else {
            // Seen lost again: the same time, and still nothing new at the receiver.
            QTest::qWait(15000);
            // After 15 s in a restarted console, the kept since must still equal the one from run
            // 0.
            QCOMPARE(keptSince(times, QStringLiteral("c")), firstSeen);
        }
        if (run == 2) {
            // Once c answers, the test waits up to 60 s for the receiver to get any request.
            sim.SetSilent(1, false);
            QTRY_VERIFY_WITH_TIMEOUT(!heard(receiver).isEmpty(), 60000);
        }
        // SIGTERM goes straight to the child's pid; NormalExit then shows the console ended on its
        // own rather than being killed by the signal.
        QCOMPARE(::kill(pid_t(console.processId()), SIGTERM), 0); // ends as Exit does
        QVERIFY(console.waitForFinished(20000));
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        // Runs 0 and 1 must leave the receiver with no request at all, so no second "opened" for
        // incident 41; run 2 leaves exactly one, the recovery of 41.
        QCOMPARE(heard(receiver), run == 2 ? QStringList{QStringLiteral("recovered 41")} : QStringList());
    }
    // Its duration counts from the preloaded since, ten minutes before the first start, so it is
    // at least 600 s.
    const QJsonObject recovered = QJsonDocument::fromJson(CScriptedServer::BodyOf(receiver.requests[0])).object();
    QVERIFY(recovered.value(QStringLiteral("durationSeconds")).toInt() >= 600);
    QJsonObject kept;
    QCOMPARE(ReadStateFile(data + QStringLiteral("alerts.json"), &kept, nullptr), StateFileRead::Read);
    // nextIncident still 42 shows no new number was taken, and no incident stays open.
    QCOMPARE(kept.value(QStringLiteral("nextIncident")).toInt(), 42);
    QVERIFY(kept.value(QStringLiteral("incidents")).toArray().isEmpty());
    QCOMPARE(keptSince(times, QStringLiteral("c")), 0); // back: nothing to keep
    sim.Stop();
}

QTEST_GUILESS_MAIN(TestAlertConsole)
#include "tst_alert_console.moc"
