// orvenctl against a running console: the console is the real executable with its own XDG folders,
// its list names controllers of the simulator; orvenctl runs as a separate process in the same
// environment. Status lines, a group command confirmed on the wire, unknown targets, usage errors,
// a silent site, and no console at all.

#include "OrvenctlRun.h"
#include "ControllerSim.h"
#include "records/Log.h"
#include "records/LogWorkbook.h"
#include "app/ControlSocket.h"
#include "storage/HttpTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the real console and the orvenctl client as child processes against a four-controller
// simulator, and checks their output text, exit codes, the writes the simulator received and the
// event log export. initTestCase builds a temporary XDG tree, a site list and settings, then
// starts the simulator, the webhook listener and the console. It returns only once status reports
// four sites with three connected, and every later test leans on that shared console, m_env and
// simulator. Because that state lasts across test functions, tests that send commands reset
// simulator counters first. A few tests start a second console or point orvenctl at empty folders.
class TestOrvenctl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void statusLines();
    void groupCommandConfirmed();
    void silentSiteNotConfirmed();
    void consoleEndsWhileWaiting();
    void emptyScope_data();
    void emptyScope();
    void unknownTarget_data();
    void unknownTarget();
    void usage_data();
    void usage();
    void fullUsage_data();
    void fullUsage();
    void noConsole();
    void exportEvents_data();
    void exportEvents();
    void exportErrors();
    void alertTest();

private:
    using Result = OrvenctlResult;
    // Both overloads run the client to completion through RunOrvenctl; the one-argument form uses
    // the shared environment, so its calls reach the console started in initTestCase.
    Result run(const QStringList &args, const QProcessEnvironment &env) const { return RunOrvenctl(args, env); }
    Result run(const QStringList &args) const { return run(args, m_env); }
    // Each line of status output is parsed as one JSON object. A nonzero exit yields an empty list
    // rather than a failure, which lets the polling loops keep retrying while the console is still
    // starting.
    QList<QJsonObject> statusObjects(const QStringList &filter = {}) const;

    // Root of the data, config, runtime and log folders; the site list and the settings file live
    // under it too.
    QTemporaryDir m_dir;
    // Environment shared by the console and every default client call; its XDG variables decide
    // which console socket a client finds.
    QProcessEnvironment m_env;
    // Four controllers, added in order, so indices 0 to 3 are sites a, b, c and d of the site
    // list.
    sim::CControllerSim m_sim;
    // Its scripted response can be swapped between requests, as alertTest does to turn a success
    // into an HTTP 500.
    httptest::CScriptedServer m_webhook; // the console's alert webhook
    // Started once for the whole run and stopped in cleanupTestCase.
    QProcess m_console;
};

namespace {
// The account this process runs as, as the user database names it.
QString Account()
{
    // Looked up by uid rather than read from USER, because the tests set USER and LOGNAME to other
    // names and still expect the log to name the real account.
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString Bin(const char *name)
{
    // Both executables are looked for beside the test binary; initTestCase fails at once if either
    // is absent.
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(name);
}
} // namespace

void TestOrvenctl::initTestCase()
{
    // Every folder and file below is created inside this directory, so nothing can proceed without
    // it.
    QVERIFY(m_dir.isValid());
    QVERIFY(QFileInfo::exists(Bin("OrvenManager")));
    QVERIFY(QFileInfo::exists(Bin("orvenctl")));
    // a: system on; b: keypad fault; c: plain; d: never answers.
    for (int i = 0; i < 4; ++i)
        QVERIFY(m_sim.Add("127.0.0.1", 0) >= 0);
    // Index 0 gets the status the comment above calls system on, index 1 the keypad fault;
    // statusLines checks both values.
    m_sim.SetStatus(0, 0, 0x01, 0, 0);
    m_sim.SetStatus(1, 0x04, 0, 0, 0);
    // Site d never answers, so it never connects: the readiness check expects three connected of
    // four, and silentSiteNotConfirmed and consoleEndsWhileWaiting rely on it never confirming.
    m_sim.SetSilent(3, true);
    QVERIFY(m_sim.Start());
    // Addresses are read back only after Start, and the site list is written from them, so the
    // list names the endpoints the simulator actually serves.
    auto addr = [&](int i) { return QString::fromStdString(m_sim.Address(i)); };

    for (const char *d : {"data/OrvenManager", "config", "runtime"})
        QVERIFY(QDir().mkpath(m_dir.filePath(QLatin1String(d))));
    // The XDG base directory rules call for a runtime folder private to its user; mode 0700 meets
    // that.
    QVERIFY(::chmod(QFile::encodeName(m_dir.filePath("runtime")).constData(), 0700) == 0);
    const QString list = m_dir.filePath("sites.xml");
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Tab Hall holds G1 (a, b), G2 (c) and an empty G3; tab Empty has no groups; tab Other holds X
    // with d. Status order and the empty-scope and unknown-target cases all follow this layout.
    f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                           "<model id=\"ORVENX\" name=\"Hall\">"
                           "<group name=\"G1\"><site name=\"a\" addr=\"%1\"/><site name=\"b\" addr=\"%2\"/></group>"
                           "<group name=\"G2\"><site name=\"c\" addr=\"%3\"/></group><group name=\"G3\"/></model>\n"
                           "<model id=\"ORVENX\" name=\"Empty\"/>\n"
                           "<model id=\"ORVENX\" name=\"Other\"><group name=\"X\"><site name=\"d\" addr=\"%4\"/></group>"
                           "</model>\n</root>\n")
                .arg(addr(0), addr(1), addr(2), addr(3))
                .toUtf8());
    f.close();
    // The console reads its settings from the OrvenManager folder under XDG_DATA_HOME; OPENFILE
    // names the site list and PATH the log folder.
    QFile ini(m_dir.filePath("data/OrvenManager/OrvenManager.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    QVERIFY(QDir().mkpath(m_dir.filePath("log")));
    // Alerts switched off, a webhook set up: a test alert still goes out.
    m_webhook.response = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The listener must be up before the settings are written, since its host goes into
    // WEBHOOK_URL.
    QVERIFY(m_webhook.Listen());
    // LOG USED=1 makes the console write day workbooks into the log folder, which
    // groupCommandConfirmed and emptyScope read back through export.
    ini.write(QStringLiteral("[DEFAULT]\nLANGUAGE=English\nOPENFILE=%1\n[LOG]\nUSED=1\nPATH=%2\n"
                             "[ALERT]\nUSED=0\nWEBHOOK_URL=http://%3/hook\n")
                  .arg(list, m_dir.filePath("log"), m_webhook.Host())
                  .toUtf8());
    ini.close();

    // Starts from the system environment so the rest stays usable; only the XDG folders, the
    // platform and USER are overridden.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    m_env.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
    // The offscreen platform lets the console run without a display.
    m_env.insert("QT_QPA_PLATFORM", "offscreen");
    m_env.insert("USER", "tester"); // not named: the rows name the account the console runs as
    m_console.setProcessEnvironment(m_env);
    // The console's errors pass straight to this test's error output, where they show up in the
    // run.
    m_console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_console.start(Bin("OrvenManager"), {});
    QVERIFY(m_console.waitForStarted(10000));

    // Ready once every answering site shows connected.
    bool ready = false;
    // Up to 100 rounds of 200 ms, about 20 s. Each round runs orvenctl status, and an empty list
    // (no socket yet) simply counts as not ready.
    for (int i = 0; i < 100 && !ready; ++i) {
        const QList<QJsonObject> lines = statusObjects();
        int connected = 0;
        for (const QJsonObject &o : lines)
            connected += o.value("connected").toBool() ? 1 : 0;
        // Three connected rather than four: d never answers, so waiting for all four would always
        // time out.
        ready = lines.size() == 4 && connected == 3;
        if (!ready)
            QTest::qWait(200);
    }
    QVERIFY2(ready, "the console did not connect its sites");
}

void TestOrvenctl::cleanupTestCase()
{
    // Terminate asks for an orderly end; kill follows only if that takes over 5 s.
    if (m_console.state() != QProcess::NotRunning) {
        m_console.terminate();
        if (!m_console.waitForFinished(5000)) {
            m_console.kill();
            m_console.waitForFinished(5000);
        }
    }
    // The simulator stops only after the console has ended.
    m_sim.Stop();
}

QList<QJsonObject> TestOrvenctl::statusObjects(const QStringList &filter) const
{
    QList<QJsonObject> out;
    // The filter is appended after the word status, so {"--tab", "Hall"} runs status --tab Hall.
    const Result r = run(QStringList{"status"} + filter);
    if (r.code != 0)
        return out;
    // SkipEmptyParts drops the empty piece after the final newline; a line that is not a JSON
    // object becomes an empty QJsonObject.
    for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts))
        out << QJsonDocument::fromJson(line.toUtf8()).object();
    return out;
}

void TestOrvenctl::statusLines()
{
    // The status poll reaches every answering site within its first seconds.
    QList<QJsonObject> lines;
    // Readiness checked only connection; the system value of a and the single fault of b come from
    // later polls, so the loop waits for those as well.
    for (int i = 0; i < 100; ++i) {
        lines = statusObjects();
        if (lines.size() == 4 && lines[0].value("system").isBool() && lines[1].value("faults").toArray().size() == 1)
            break;
        QTest::qWait(200);
    }
    QCOMPARE(lines.size(), 4);
    QStringList order;
    for (const QJsonObject &o : lines)
        order << o.value("tab").toString() + "/" + o.value("group").toString() + "/" + o.value("site").toString();
    // Lines follow the site list's order of tabs, groups and sites.
    QCOMPARE(order, (QStringList{"Hall/G1/a", "Hall/G1/b", "Hall/G2/c", "Other/X/d"}));
    QCOMPARE(lines[0].value("address").toString(), QString::fromStdString(m_sim.Address(0)));
    QCOMPARE(lines[0].value("connected").toBool(), true);
    QCOMPARE(lines[0].value("system"), QJsonValue(true));
    QCOMPARE(lines[0].value("pc"), QJsonValue(false));
    QCOMPARE(lines[0].value("screen"), QJsonValue("stopped"));
    QCOMPARE(lines[1].value("faults").toArray(), QJsonArray{"keypad"});
    QCOMPARE(lines[0].value("faults").toArray(), QJsonArray());
    QVERIFY(lines[0].value("info").isString());
    // The silent site: not connected, nothing known.
    QCOMPARE(lines[3].value("connected").toBool(), false);
    QVERIFY(lines[3].value("system").isNull());
    QVERIFY(lines[3].value("elevation").isNull());
    // Every key is present on plain site c, whether its value is known or null.
    for (const char *key : {"tab", "group", "site", "address", "connected", "system", "pc", "projector", "screen",
                            "elevation", "faults", "info", "rtt_ms", "rtt95_ms", "loss_pct", "degraded"})
        QVERIFY2(lines[2].contains(QLatin1String(key)), key);
    // Link health of an answering site: a loopback round trip, nothing lost; none for the silent one.
    QVERIFY(lines[0].value("rtt_ms").isDouble());
    QVERIFY(lines[0].value("rtt_ms").toDouble() < 200);
    // The rtt95_ms value is expected to be no smaller than rtt_ms.
    QVERIFY(lines[0].value("rtt95_ms").toDouble() >= lines[0].value("rtt_ms").toDouble());
    // toInt(-1) turns a missing or non-numeric value into -1, so the check fails rather than
    // passing on a default 0.
    QCOMPARE(lines[0].value("loss_pct").toInt(-1), 0);
    QCOMPARE(lines[0].value("degraded"), QJsonValue(false));
    QVERIFY(lines[3].value("rtt_ms").isNull());
    QVERIFY(lines[3].value("loss_pct").isNull());

    // Fields stand in the documented order.
    const Result raw = run({"status", "--tab", "Hall", "--group", "G2", "--site", "c"});
    QCOMPARE(raw.code, 0);
    QVERIFY2(raw.out.startsWith(QStringLiteral("{\"tab\":\"Hall\",\"group\":\"G2\",\"site\":\"c\",\"address\":")),
             qPrintable(raw.out));
    QVERIFY(raw.out.contains(QStringLiteral("\"faults\":[],\"info\":")));

    // Tab and group together narrow the output to the one site of G2.
    const QList<QJsonObject> filtered = statusObjects({"--tab", "Hall", "--group", "G2"});
    QCOMPARE(filtered.size(), 1);
    QCOMPARE(filtered[0].value("site").toString(), QStringLiteral("c"));
}

void TestOrvenctl::groupCommandConfirmed()
{
    // Counters are reset so writtenBytes shows only the writes this test causes.
    for (int i = 0; i < 4; ++i)
        m_sim.ResetCounters(i);
    // The client's environment names someone else: the rows name the account of its uid.
    QProcessEnvironment boss = m_env;
    boss.insert("USER", "boss");
    boss.insert("LOGNAME", "boss");
    // G1 holds a and b; --wait 10 makes the client stay until both confirm or the time runs out.
    const Result r = run({"system", "off", "--tab", "Hall", "--group", "G1", "--wait", "10"}, boss);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith("System Power Off: sent to 2 sites\n"), qPrintable(r.out));
    QVERIFY2(r.out.contains("System Power Off: 2 of 2 confirmed, 0 not applied, 0 not answering"), qPrintable(r.out));
    // The exact write the simulator recorded for system off; only a and b get it.
    const std::deque<std::pair<uint32_t, uint8_t>> off{{0x025D, 0x00}};
    QVERIFY(m_sim.View(0).writtenBytes() == off);
    QVERIFY(m_sim.View(1).writtenBytes() == off);
    // c and d lie outside G1 and see no writes.
    QVERIFY(m_sim.View(2).writtenBytes().empty());
    QVERIFY(m_sim.View(3).writtenBytes().empty());

    // Without --wait it answers at once with the running tally.
    const Result quick = run({"pc", "on", "--tab", "Hall", "--group", "G2", "--site", "c"});
    QCOMPARE(quick.code, 0);
    QVERIFY2(quick.out.contains("of 1 confirmed"), qPrintable(quick.out));
    // The write can land after the client has exited, so it is polled for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.View(2).writtenBytes().size() == 1, 5000);
    QVERIFY((m_sim.View(2).writtenBytes().front() == std::pair<uint32_t, uint8_t>{0x1901, 0x01}));

    // The day's events name both commands as orvenctl's: the process, the account, the outcome.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // The log rows are expected to carry the resolved path of the executable.
    const QString orvenctl = QFileInfo(Bin("orvenctl")).canonicalFilePath();
    // A group command leaves the site and address columns empty; the single-site row for c carries
    // its address.
    const QString sent = QStringLiteral(",Hall,G1,,,Program,\"System Power Off sent to 2 sites of 'Hall > G1' "
                                        "(orvenctl, process ");
    // The process id between "process " and this fragment varies, so the fragment is matched on
    // its own.
    const QString by = QStringLiteral(" %1, by %2)\"").arg(orvenctl, Account());
    const QString outcome = QStringLiteral(",Hall,G1,,,Program,\"System Power Off: 2 of 2 confirmed, 0 not applied, "
                                           "0 not answering (orvenctl, process ");
    const QString single = QStringLiteral(",Hall,G2,c,%1,Program,\"Computer Power On sent to 'Hall > G2 > c' (orvenctl")
                               .arg(QString::fromStdString(m_sim.Address(2)));
    QString csv;
    // Up to 50 rounds of 200 ms for both rows to reach the log and show in the export.
    for (int i = 0; i < 50 && !(csv.contains(outcome) && csv.contains(single)); ++i) {
        QTest::qWait(200);
        csv = run({"export", "--from", today, "--to", today}).out;
    }
    QVERIFY2(csv.contains(sent) && csv.contains(by) && csv.contains(outcome) && csv.contains(single), qPrintable(csv));
    // The sent row is logged before its outcome row.
    QVERIFY(csv.indexOf(sent) < csv.indexOf(outcome));
}

void TestOrvenctl::silentSiteNotConfirmed()
{
    // Other holds only the silent d; --wait 2 bounds the wait, and exit 5 reports that not every
    // site confirmed.
    const Result r = run({"reboot", "--tab", "Other", "--wait", "2"});
    QCOMPARE(r.code, 5);
    QVERIFY2(r.out.contains("0 of 1 confirmed"), qPrintable(r.out));
}

// A console that ends while orvenctl waits for a command's tally: the client reads the tally as it
// stood, cut short, before its connection goes, and exits 10 (what became of the command is not
// known). The console is one of its own, with a silent site, so that the tally is still waiting.
void TestOrvenctl::consoleEndsWhileWaiting()
{
    // A private folder tree gives this console its own socket, so the shared console is untouched
    // and the client reaches only this one.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *d : {"data/OrvenManager", "config", "runtime"})
        QVERIFY(QDir().mkpath(dir.filePath(QLatin1String(d))));
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("runtime")).constData(), 0700) == 0);
    QFile list(dir.filePath("sites.xml"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The list holds only d, which never answers, so a command's tally stays waiting.
    list.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n<model id=\"ORVENX\" name=\"Hall\">"
                              "<group name=\"G\"><site name=\"d\" addr=\"%1\"/></group></model>\n</root>\n")
                   .arg(QString::fromStdString(m_sim.Address(3)))
                   .toUtf8());
    list.close();
    QFile ini(dir.filePath("data/OrvenManager/OrvenManager.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // LOG USED=0: this console writes no workbooks.
    ini.write(QStringLiteral("[DEFAULT]\nLANGUAGE=English\nOPENFILE=%1\n[LOG]\nUSED=0\n").arg(list.fileName()).toUtf8());
    ini.close();
    QProcessEnvironment env = m_env;
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    QProcess console;
    console.setProcessEnvironment(env);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(Bin("OrvenManager"), {});
    QVERIFY(console.waitForStarted(10000));
    // If a QVERIFY returns early, the guard still kills the second console and waits for it.
    const auto end = qScopeGuard([&console] {
        if (console.state() != QProcess::NotRunning) {
            console.kill();
            console.waitForFinished(5000);
        }
    });
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        // A status exit of 0 is enough here: the socket answers, and d is not expected to connect.
        ready = run({"status"}, env).code == 0;
        if (!ready)
            QTest::qWait(200);
    }
    QVERIFY(ready);

    // A restart waits longest for its outcome: the console ends well within it.
    QProcess client;
    client.setProcessEnvironment(env);
    // --wait 600 keeps the client waiting far past the point where the console is closed.
    client.start(Bin("orvenctl"), {"reboot", "--tab", "Hall", "--wait", "600"});
    QVERIFY(client.waitForStarted(5000));
    QByteArray out;
    QDeadlineTimer sent(20000);
    // Reads until the sent line arrives, the client exits, or 20 s pass, whichever is first.
    while (!out.contains("sent to 1 site\n") && client.state() != QProcess::NotRunning && !sent.hasExpired()) {
        client.waitForReadyRead(100);
        out += client.readAllStandardOutput();
    }
    // Nothing but the sent line may come before the console closes.
    QVERIFY2(out == "Restart Device: sent to 1 site\n", out.constData());
    // The console is closed only after the sent line, so the command has surely reached it.
    console.terminate();
    QVERIFY(client.waitForFinished(20000));
    out += client.readAllStandardOutput();
    const QByteArray err = client.readAllStandardError();
    // A normal exit with the Unfinished code, not a crash: the client handles the lost connection
    // itself.
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), ControlExit::Unfinished);
    QCOMPARE(out, QByteArray("Restart Device: sent to 1 site\n"
                             "Restart Device: 0 of 1 confirmed, 0 not applied, 1 waiting, cut short: the console closed\n"));
    QCOMPARE(err, QByteArray("orvenctl: cut short: the console closed\n"));
    // The second console is expected to end on its own after terminate; the guard covers it
    // otherwise.
    QVERIFY(console.waitForFinished(10000));
}

void TestOrvenctl::emptyScope_data()
{
    QTest::addColumn<QStringList>("args");
    // The row column holds the message expected in the event log for each case.
    QTest::addColumn<QString>("row"); // the event log row that says it
    QTest::newRow("empty group, waiting") << QStringList{"system", "on", "--tab", "Hall", "--group", "G3", "--wait", "5"}
                                          << "System Power On not sent: no site in 'Hall > G3'";
    QTest::newRow("empty group") << QStringList{"screen", "down", "--tab", "Hall", "--group", "G3"}
                                 << "Lower Screen not sent: no site in 'Hall > G3'";
    QTest::newRow("empty tab") << QStringList{"reboot", "--tab", "Empty", "--wait", "5"}
                               << "Restart Device not sent: no site in 'Empty'";
}

// A command that reaches no site is refused as an unknown target would be, and recorded: a script
// never takes nothing sent for all confirmed.
void TestOrvenctl::emptyScope()
{
    // Each case runs against the shared console; the three messages differ, so each can be counted
    // on its own.
    QFETCH(QStringList, args);
    QFETCH(QString, row);
    for (int i = 0; i < 4; ++i)
        m_sim.ResetCounters(i);
    const Result r = run(args);
    // Exit 4, the same code an unknown target gets in unknownTarget.
    QCOMPARE(r.code, 4);
    QVERIFY2(!r.out.contains("sent to"), qPrintable(r.out));
    QVERIFY2(r.err.contains("no site in scope"), qPrintable(r.err));
    // None of the four simulated sites may see a write.
    for (int i = 0; i < 4; ++i)
        QVERIFY(m_sim.View(i).writtenBytes().empty());
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString orvenctl = QFileInfo(Bin("orvenctl")).canonicalFilePath();
    // The message and the start of the orvenctl marker are matched as one string.
    const QString expected = QStringLiteral("Program,\"%1 (orvenctl, process ").arg(row);
    const QString by = QStringLiteral(" %1, by %2)\"").arg(orvenctl, Account());
    QString csv;
    for (int i = 0; i < 50 && !csv.contains(expected); ++i) {
        QTest::qWait(200);
        csv = run({"export", "--from", today, "--to", today}).out;
    }
    // Exactly one matching row: the refusal is recorded once, not once per attempt.
    QCOMPARE(csv.count(expected), 1);
    // section cuts from the match to the end of that CSV line, so the account is checked on the
    // same row.
    const QString line = csv.mid(csv.indexOf(expected)).section(u'\n', 0, 0);
    QVERIFY2(line.contains(by), qPrintable(line));
}

void TestOrvenctl::unknownTarget_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("status, tab") << QStringList{"status", "--tab", "Nope"};
    QTest::newRow("status, site") << QStringList{"status", "--site", "zz"};
    QTest::newRow("command, tab") << QStringList{"system", "on", "--tab", "Nope"};
    QTest::newRow("command, group") << QStringList{"screen", "up", "--tab", "Hall", "--group", "G9"};
    QTest::newRow("command, site") << QStringList{"projector", "off", "--tab", "Hall", "--group", "G1", "--site", "zz"};
    QTest::newRow("command, site of another group") << QStringList{"system", "on", "--tab", "Hall", "--group", "G2",
                                                                   "--site", "a"};
}

void TestOrvenctl::unknownTarget()
{
    QFETCH(QStringList, args);
    // Only site a is reset and checked: every case names tab Hall, which holds a, and the last
    // case names a itself.
    m_sim.ResetCounters(0);
    const Result r = run(args);
    // Exit 4 with nothing on the standard output and a message on the errors.
    QCOMPARE(r.code, 4);
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
    QVERIFY(m_sim.View(0).writtenBytes().empty());
}

void TestOrvenctl::usage_data()
{
    QTest::addColumn<QStringList>("args");
    // The message expected right after "orvenctl: " on the error line.
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown word") << QStringList{"lights", "on", "--tab", "Hall"} << "unknown command 'lights'";
    QTest::newRow("no action") << QStringList{"system", "--tab", "Hall"} << "system needs an action (on or off)";
    QTest::newRow("wrong action") << QStringList{"screen", "on", "--tab", "Hall"}
                                  << "unknown action 'on' for screen (up or down)";
    QTest::newRow("no scope") << QStringList{"system", "on"} << "system on needs --tab";
    QTest::newRow("site without group") << QStringList{"system", "on", "--tab", "Hall", "--site", "a"}
                                        << "--site needs --group";
    QTest::newRow("wait for status") << QStringList{"status", "--wait", "3"} << "unknown option '--wait' for status";
    // The --wait range is whole seconds 0 to 3600; a word, 3601, -1 and 1.5 are each refused with
    // the value quoted.
    QTest::newRow("wait not a number") << QStringList{"reboot", "--tab", "Hall", "--wait", "soon"}
                                       << "--wait takes whole seconds from 0 to 3600, not 'soon'";
    QTest::newRow("wait over an hour") << QStringList{"reboot", "--tab", "Hall", "--wait", "3601"}
                                       << "--wait takes whole seconds from 0 to 3600, not '3601'";
    QTest::newRow("negative wait") << QStringList{"reboot", "--tab", "Hall", "--wait", "-1"}
                                   << "--wait takes whole seconds from 0 to 3600, not '-1'";
    QTest::newRow("fractional wait") << QStringList{"reboot", "--tab", "Hall", "--wait", "1.5"}
                                     << "--wait takes whole seconds from 0 to 3600, not '1.5'";
    QTest::newRow("missing value") << QStringList{"status", "--tab"} << "--tab needs a value";
    QTest::newRow("option twice") << QStringList{"status", "--tab", "Hall", "--tab", "Other"} << "--tab is given twice";
    QTest::newRow("unknown option") << QStringList{"status", "--colour", "red"} << "unknown option '--colour' for status";
    QTest::newRow("stray word") << QStringList{"status", "Hall"} << "unexpected 'Hall' after status";
    QTest::newRow("unknown edit") << QStringList{"tab", "frobnicate"}
                                  << "unknown action 'frobnicate' for tab (add, rename or remove)";
    QTest::newRow("list option") << QStringList{"list", "--json"} << "unknown option '--json' for list";
    QTest::newRow("import without a file") << QStringList{"import", "--dry-run"} << "import needs a FILE";
    // Month 13 makes the date invalid even though its shape matches YYYY-MM-DD.
    QTest::newRow("export, no such month") << QStringList{"export", "--from", "2026-13-01", "--to", "2026-12-31"}
                                           << "--from takes a date YYYY-MM-DD, not '2026-13-01'";
    QTest::newRow("export, day first") << QStringList{"export", "--from", "2024-05-10", "--to", "10.05.2024"}
                                       << "--to takes a date YYYY-MM-DD, not '10.05.2024'";
    QTest::newRow("export, no end") << QStringList{"export", "--from", "2024-05-10"} << "export needs --from and --to";
    QTest::newRow("export, no file") << QStringList{"export", "--from", "2024-05-10", "--to", "2024-05-10", "--out"}
                                     << "--out needs a value";
}

// A usage error names what was wrong in one line, without the whole usage.
void TestOrvenctl::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const Result r = run(args);
    // Exit 2 for every usage error, with nothing on the standard output.
    QCOMPARE(r.code, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.startsWith(QStringLiteral("orvenctl: ") + says), qPrintable(r.err));
    // Exactly one newline: the message and the help hint share a single line.
    QCOMPARE(r.err.count(u'\n'), 1);
    QVERIFY(r.err.endsWith(QStringLiteral("orvenctl --help shows the usage\n")));
}

void TestOrvenctl::fullUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    // The three help forms exit 0; no arguments at all exits 2.
    QTest::newRow("--help") << QStringList{"--help"} << 0;
    QTest::newRow("-h") << QStringList{"-h"} << 0;
    QTest::newRow("help") << QStringList{"help"} << 0;
    QTest::newRow("nothing") << QStringList{} << 2;
}

// Asked for, the usage goes to the standard output; with no arguments at all, to the errors.
void TestOrvenctl::fullUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const Result r = run(args);
    QCOMPARE(r.code, code);
    // The stream the usage should be on depends on the expected code; the other stream must stay
    // empty.
    const QString usage = code == 0 ? r.out : r.err;
    QVERIFY2(usage.startsWith(QStringLiteral("usage: orvenctl status")), qPrintable(usage));
    QVERIFY(usage.contains(QStringLiteral("orvenctl import FILE")));
    QVERIFY((code == 0 ? r.err : r.out).isEmpty());
}

void TestOrvenctl::noConsole()
{
    // Another user's folders: no console listens there.
    QTemporaryDir other;
    // A fresh runtime folder holds no socket, and XDG_DATA_HOME points at a folder that was never
    // created.
    QVERIFY(QDir().mkpath(other.filePath("runtime")));
    QVERIFY(::chmod(QFile::encodeName(other.filePath("runtime")).constData(), 0700) == 0);
    QProcessEnvironment env = m_env;
    env.insert("XDG_DATA_HOME", other.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", other.filePath("runtime"));
    const Result r = run({"status"}, env);
    // Exit 3 when no console is found.
    QCOMPARE(r.code, 3);
    QVERIFY(r.err.contains("no console"));

    // The console's own socket is open to its user only.
    QDir runtime(m_dir.filePath("runtime"));
    // QDir::System is needed to list sockets, which QDir counts as neither files nor folders;
    // exactly one socket of the shared console is expected.
    const QStringList sockets = runtime.entryList({"OrvenManager-*.ctl"}, QDir::System);
    QCOMPARE(sockets.size(), 1);
    const QFile::Permissions p = QFileInfo(runtime.filePath(sockets[0])).permissions();
    // No read or write bit for group or others may be set on the socket.
    QVERIFY(!(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
}

namespace {
// A day workbook as the log writer leaves it.
void WriteDayWorkbook(const QString &path, const QList<LogWorkbook::Row> &rows)
{
    // The rows are collected into a table, then Build turns the table into the file's bytes.
    LogWorkbook::Table table;
    for (const LogWorkbook::Row &r : rows)
        table.addRow(r);
    QFile f(path);
    // A QVERIFY failure here returns only from this helper; the calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(LogWorkbook::Build(table));
}
} // namespace

// The export reads the log folder named by the settings, with the console running or not.
void TestOrvenctl::exportEvents_data()
{
    QTest::addColumn<bool>("consoleRunning");
    QTest::newRow("console running") << true;
    QTest::newRow("no console") << false;
}

void TestOrvenctl::exportEvents()
{
    QFETCH(bool, consoleRunning);
    QTemporaryDir other;
    QProcessEnvironment env = m_env;
    // With the console, the shared log folder is used; without it, a fresh one with a non-ASCII
    // name, under settings that name it.
    QString logFolder = m_dir.filePath("log");
    if (!consoleRunning) {
        logFolder = other.filePath("기록 폴더");
        QVERIFY(QDir().mkpath(logFolder));
        QVERIFY(QDir().mkpath(other.filePath("data/OrvenManager")));
        QVERIFY(QDir().mkpath(other.filePath("runtime")));
        QVERIFY(::chmod(QFile::encodeName(other.filePath("runtime")).constData(), 0700) == 0);
        QFile ini(other.filePath("data/OrvenManager/OrvenManager.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Only a LOG section, with CRLF line endings, is written for the no-console case.
        ini.write(QStringLiteral("[LOG]\r\nUSED=1\r\nPATH=%1\r\n").arg(logFolder).toUtf8());
        ini.close();
        env.insert("XDG_DATA_HOME", other.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", other.filePath("runtime"));
    }
    // Day files are named by date as YYYYMMDD, matching the --from and --to range.
    WriteDayWorkbook(logFolder + "/20240510.xls",
                     {{"2024/05/10 09:00:00", "ORVEN", "Hall", "G1", "b", "10.0.0.2", "Fault", "Keypad fault"}});
    WriteDayWorkbook(logFolder + "/20240511.xls",
                     {{"2024/05/11 09:00:00", "ORVEN", "", "", "", "", "Program", "Start, \"again\""}});
    // A file in the log folder that is not a workbook: it is named on the errors while the export
    // still exits 0.
    QFile foreign(logFolder + "/20240511_2.xls");
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write("junk");
    foreign.close();

    const QString out = other.filePath("events.csv");
    const Result r = run({"export", "--from", "2024-05-10", "--to", "2024-05-11", "--out", out}, env);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.contains("20240511_2.xls"), qPrintable(r.err)); // the foreign file is named
    QFile csv(out);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Header and rows end in CRLF; the text Start, "again" holds a comma and quotes, so it is
    // quoted with each inner quote doubled.
    QCOMPARE(csv.readAll(), QByteArray("\xEF\xBB\xBF"
                                       "TIME,MODEL,TAB,GROUP,SITE,ADDR,SORT,DESC\r\n"
                                       "2024/05/10 09:00:00,ORVEN,Hall,G1,b,10.0.0.2,Fault,Keypad fault\r\n"
                                       "2024/05/11 09:00:00,ORVEN,,,,,Program,\"Start, \"\"again\"\"\"\r\n"));

    // Without --out the CSV goes to the standard output; one day only.
    const Result day = run({"export", "--from", "2024-05-10", "--to", "2024-05-10"}, env);
    QCOMPARE(day.code, 0);
    QCOMPARE(day.out.count(u'\n'), 2);
    QVERIFY(day.out.contains("Keypad fault"));
}

void TestOrvenctl::exportErrors()
{
    const QString out = m_dir.filePath("x.csv");
    // A start after the end is a usage error, exit 2, and no file is written.
    Result r = run({"export", "--from", "2024-05-11", "--to", "2024-05-10", "--out", out});
    QCOMPARE(r.code, 2);
    QVERIFY(r.err.contains("after"));
    // An output folder that does not exist gives exit 6.
    r = run({"export", "--from", "2024-05-10", "--to", "2024-05-10", "--out", m_dir.filePath("none/x.csv")});
    QCOMPARE(r.code, 6);
    // Checks that the first, refused export left no file behind.
    QVERIFY(!QFile::exists(out));
}

// orvenctl alert test: one message through each way set up, each result on a line, and an exit code
// that says whether every way took it. The webhook answers in this test's event loop, so orvenctl
// runs beside it.
void TestOrvenctl::alertTest()
{
    // The client runs without blocking, and QTest::qWait spins this process's event loop so the
    // webhook can answer; -1 stands for a failed start or a crash.
    auto run = [&](QString &out, QString &err) {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(Bin("orvenctl"), {"alert", "test"});
        if (!p.waitForStarted(5000))
            return -1;
        // Capped at 60 s so a hung client cannot stall the run.
        QDeadlineTimer deadline(60000);
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        out = QString::fromUtf8(p.readAllStandardOutput());
        err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString out, err;
    QCOMPARE(run(out, err), 0);
    QCOMPARE(out.trimmed(), QStringLiteral("webhook: sent"));
    // Requests accumulate across runs; exactly one after the first.
    QCOMPARE(m_webhook.requests.size(), 1);
    const QByteArray request = m_webhook.requests[0];
    // The JSON body begins after the blank line that ends the HTTP headers.
    const QJsonObject o = QJsonDocument::fromJson(request.mid(request.indexOf("\r\n\r\n") + 4)).object();
    QCOMPARE(o.value("state").toString(), QStringLiteral("test"));
    QVERIFY(!o.value("text").toString().isEmpty());

    // The next request gets a 500, so the client should report the webhook as not sent.
    m_webhook.response = "HTTP/1.1 500 Broken\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    QCOMPARE(run(out, err), ControlExit::NotSent);
    QVERIFY2(out.startsWith(QStringLiteral("webhook: not sent: HTTP 500")), qPrintable(out));

    // this-> reaches the member run, which the lambda's name hides.
    const Result usage = this->run({"alert"});
    QCOMPARE(usage.code, ControlExit::Usage);
    QVERIFY(usage.err.contains(QStringLiteral("alert needs an action: test")));
}

QTEST_MAIN(TestOrvenctl)
#include "tst_orvenctl.moc"
