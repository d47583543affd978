// Start-up rules: the start-up switch, the hidden start, private fonts, one running copy.

#include "app/MainApp.h"
#include "app/PrivateFonts.h"
#include "app/SingleInstance.h"
#include "records/Log.h"
#include "records/LogWorkbook.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// A console child's own folders (data, configuration, runtime) under `home`, offscreen.
QProcessEnvironment consoleEnvironment(const QString &home)
{
    // Checks start-up rules at three levels. Pure functions decide the start-up switch and the
    // hidden start. Private fonts are installed through injected callbacks. The single-instance
    // lock is tested between CSingleInstance objects in this process and between real console
    // processes. The process tests run the console executable built beside this test, each in its
    // own temporary home whose XDG data, config and runtime folders consoleEnvironment sets, with
    // the offscreen platform so no display is needed. They seed the settings file before the
    // start, wait for files the console writes, then end it by a signal and check the exit status,
    // the lock file and the day workbook.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"data", "config", "runtime"})
        QDir().mkpath(home + u'/' + QLatin1String(sub));
    // The runtime folder is limited to its owner because Qt warns about an XDG runtime folder that
    // others can open.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QString consoleExecutable()
{
    // The console is expected beside the test binary. secondProcessExitsAndFirstStays checks that
    // it exists.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/OrvenManager");
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void startupSwitch_data();
    void startupSwitch();
    void hiddenStart_data();
    void hiddenStart();
    void privateFontInstalledOnlyWhenMissing_data();
    void privateFontInstalledOnlyWhenMissing();
    void secondInstanceRaisesFirst();
    void staleLockDoesNotBlock();
    void secondProcessExitsAndFirstStays();
    void signalEndsInOrder_data();
    void signalEndsInOrder();
    void signalEndsAWaitForTheServer();
    void noDataFolderSaysWhy();
};

void TestStartup::startupSwitch_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("present");
    QTest::newRow("none") << QStringList{"prog"} << false;
    // The switch matches regardless of case, but only as a whole argument starting with a slash.
    QTest::newRow("lower") << QStringList{"prog", "/startup"} << true;
    QTest::newRow("capitals") << QStringList{"prog", "/STARTUP"} << true;
    QTest::newRow("mixed, after other") << QStringList{"prog", "/debug", "/StartUp"} << true;
    QTest::newRow("extra characters") << QStringList{"prog", "/startupx"} << false;
    QTest::newRow("dash instead of slash") << QStringList{"prog", "-startup"} << false;
    // The first argument is the program name and is never taken as the switch.
    QTest::newRow("program name only") << QStringList{"/startup"} << false;
    // Arguments are not trimmed, so a leading blank hides the switch.
    QTest::newRow("leading blank") << QStringList{"prog", " /startup"} << false;
}

void TestStartup::startupSwitch()
{
    QFETCH(QStringList, args);
    QFETCH(bool, present);
    QCOMPARE(CMainApp::HasStartupSwitch(args), present);
}

void TestStartup::hiddenStart_data()
{
    QTest::addColumn<bool>("sw");
    QTest::addColumn<int>("app");
    QTest::addColumn<int>("tray");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("hidden");
    // Hidden only when the switch is present, both counts are non-zero, and a tray exists to bring
    // the window back.
    QTest::newRow("switch and both") << true << 1 << 1 << true << true;
    QTest::newRow("switch, tray off") << true << 1 << 0 << true << false;
    QTest::newRow("switch, app off") << true << 0 << 1 << true << false;
    QTest::newRow("no switch, both on") << false << 1 << 1 << true << false;
    // Any non-zero count, negative included, counts as on.
    QTest::newRow("non-zero counts") << true << 5 << -1 << true << true;
    // Nothing could bring the window back.
    QTest::newRow("switch and both, no tray") << true << 1 << 1 << false << false;
}

void TestStartup::hiddenStart()
{
    QFETCH(bool, sw);
    QFETCH(int, app);
    QFETCH(int, tray);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, hidden);
    QCOMPARE(CMainApp::StartsHidden(sw, app, tray, trayAvailable), hidden);
}

void TestStartup::privateFontInstalledOnlyWhenMissing_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("written");
    QTest::newRow("face missing") << false << "Face|f.tmp" << true;
    QTest::newRow("face present") << true << "Face|f.tmp" << false;
    // The face and the file name are each trimmed after splitting on the bar.
    QTest::newRow("blanks trimmed") << false << " Face | f.tmp " << true;
    // Three parts are not a description, so nothing is written; the face query is then not
    // checked.
    QTest::newRow("not two parts") << false << "Face|f.tmp|x" << false;
}

void TestStartup::privateFontInstalledOnlyWhenMissing()
{
    QFETCH(bool, installed);
    QFETCH(QString, description);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.ttf"));
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not really a font");
    }
    QStringList asked;
    // The first callback answers whether a face is already installed, using the row's value. The
    // second returns the source file path for any argument.
    InstallPrivateFonts(
        dir.path(), {description},
        [&](const QString &face) {
            asked << face;
            return installed;
        },
        [&](const QString &) { return source; });
    const QString target = dir.filePath(QStringLiteral("f.tmp"));
    // The copy is named by the description's file part, inside the given folder.
    QCOMPARE(QFileInfo::exists(target), written);
    // The installed files are kept in shared state, so the RemovePrivateFonts call below also
    // clears them for the next row.
    QCOMPARE(InstalledPrivateFontFiles().size(), written ? 1 : 0);
    if (description.count(u'|') == 1)
        QCOMPARE(asked, QStringList{QStringLiteral("Face")});
    RemovePrivateFonts();
    QVERIFY(!QFileInfo::exists(target));
    // Removal deletes only the installed copy, never the source it came from.
    QVERIFY(QFileInfo::exists(source));
}

void TestStartup::secondInstanceRaisesFirst()
{
    QTemporaryDir dir;
    CSingleInstance first(QStringLiteral("tst_one"), dir.path());
    QVERIFY(first.acquire());
    QSignalSpy raised(&first, &CSingleInstance::raiseRequested);
    CSingleInstance second(QStringLiteral("tst_one"), dir.path());
    // The second object fails to take the lock held by the first. Its signal reaches the first
    // asynchronously, hence the wait of up to 5000 ms.
    QVERIFY(!second.acquire());
    QVERIFY(second.signalRunningCopy());
    QTRY_COMPARE_WITH_TIMEOUT(raised.count(), 1, 5000);

    // Another data folder is another instance.
    QTemporaryDir other;
    // The same name in another folder takes a separate lock.
    CSingleInstance third(QStringLiteral("tst_one"), other.path());
    QVERIFY(third.acquire());
}

void TestStartup::staleLockDoesNotBlock()
{
    QTemporaryDir dir;
    // A lock file left by a process that no longer runs.
    QProcess gone;
    // The true command finishes at once, so its process no longer runs when the lock is written.
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForFinished(5000));
    {
        QFile f(dir.filePath(QStringLiteral("tst_stale.lock")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The lock holds a process id, a program name and this machine's host name, one per line;
        // acquire must succeed despite it.
        f.write(QByteArray::number(gone.processId() ? gone.processId() : 999999) + "\ntst_startup\n" +
                QSysInfo::machineHostName().toUtf8() + "\n");
    }
    CSingleInstance next(QStringLiteral("tst_stale"), dir.path());
    QVERIFY(next.acquire());
}

void TestStartup::secondProcessExitsAndFirstStays()
{
    const QString exe = consoleExecutable();
    QVERIFY(QFileInfo::exists(exe));
    QTemporaryDir xdg;
    const QProcessEnvironment env = consoleEnvironment(xdg.path());
    // The console's data folder lies under the XDG data home set above; the lock and settings
    // files live there.
    const QString data = xdg.filePath(QStringLiteral("data/OrvenManager/"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(exe, {});
    QVERIFY(first.waitForStarted(5000));
    // The settings file appearing shows the first copy is running and, per the comment below,
    // already holds the lock.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + QStringLiteral("OrvenManager.ini")), 10000);
    QVERIFY(QFileInfo(data + QStringLiteral("temp")).isDir());
    // The lock is taken before the settings are read, so a second copy started now meets it.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(exe, {});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // The second copy ends normally with status 0, while the first keeps running.
    QCOMPARE(first.state(), QProcess::Running);

    // Terminate asks for a normal end; kill follows only if that takes more than 5000 ms.
    first.terminate();
    if (!first.waitForFinished(5000)) {
        first.kill();
        first.waitForFinished(5000);
    }
    // Killed hard, the first copy leaves its lock behind; the next start must still run.
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(exe, {});
    QVERIFY(third.waitForStarted(5000));
    auto lockOwner = [&] {
        QFile f(data + QStringLiteral("OrvenManager.lock"));
        // An absent or unreadable lock gives 0, which never equals a pid, so the wait below keeps
        // retrying.
        return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed().toLongLong() : 0;
    };
    // The lock's first line naming the third copy's pid shows that it took over the leftover lock.
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), third.processId(), 10000);
    QCOMPARE(third.state(), QProcess::Running);
    third.kill();
    third.waitForFinished(5000);
}

void TestStartup::signalEndsInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("appInfo"); // [LOG] APP_INFO: the start and end rows only with it on
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGINT") << int(SIGINT) << 1;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
    QTest::newRow("SIGTERM, Program rows off") << int(SIGTERM) << 0;
}

// A termination signal ends the console as Exit does: the end row in the day workbook, every
// journalled row folded into it, the lock released.
void TestStartup::signalEndsInOrder()
{
    QFETCH(int, signalNumber);
    QFETCH(int, appInfo);
    QTemporaryDir home;
    const QProcessEnvironment env = consoleEnvironment(home.path());
    const QString data = home.filePath(QStringLiteral("data/OrvenManager/"));
    const QString logFolder = home.filePath(QStringLiteral("log"));
    QVERIFY(QDir().mkpath(data));
    QVERIFY(QDir().mkpath(logFolder));
    {
        QFile ini(data + QStringLiteral("OrvenManager.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The settings select English, logging into logFolder, and the row's APP_INFO value.
        ini.write(QStringLiteral("[DEFAULT]\nLANGUAGE=English\n[LOG]\nUSED=1\nPATH=%1\nAPP_INFO=%2\n")
                      .arg(logFolder)
                      .arg(appInfo)
                      .toUtf8());
    }
    QProcess console;
    console.setProcessEnvironment(env);
    console.start(consoleExecutable(), {});
    QVERIFY(console.waitForStarted(10000));
    const QString workbook = CLog::DayWorkbookPath(logFolder, QDate::currentDate());
    // Waiting for today's workbook shows that logging has started before the signal is sent.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(workbook), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + QStringLiteral("OrvenManager.lock")), 10000);

    // kill sends the row's signal to the console's pid; 0 means it was delivered.
    QCOMPARE(::kill(pid_t(console.processId()), signalNumber), 0);
    QVERIFY(console.waitForFinished(20000));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);

    // Unlike a hard kill, a signal must leave no lock behind.
    QVERIFY(!QFileInfo::exists(data + QStringLiteral("OrvenManager.lock")));
    QFile f(workbook);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const auto rows = LogWorkbook::ReadRows(f.readAll());
    // With APP_INFO on, at least the start and end rows are expected. On failure the message gives
    // the row count and the files in the log folder.
    QVERIFY2(rows && (rows->size() >= 2 || !appInfo), qPrintable(QStringLiteral("rows %1, journal files %2").arg(rows ? int(rows->size()) : -1).arg(QDir(logFolder).entryList(QDir::Files | QDir::Hidden).join(u','))));
    // The journal is kept beside the workbook as its durable copy; folded, it holds no row more.
    const QStringList journals = QDir(logFolder).entryList({QStringLiteral(".*.journal")}, QDir::Files | QDir::Hidden);
    for (const QString &name : journals) {
        QFile j(QDir(logFolder).filePath(name));
        QVERIFY(j.open(QIODevice::ReadOnly));
        // Each journal holds one line per workbook row.
        QCOMPARE(qsizetype(j.readAll().count('\n')), qsizetype(rows->size()));
    }
    // The same English texts are loaded in this process so the console's rows can be compared with
    // them.
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    if (!appInfo) {
        // With APP_INFO off, no row may carry the start or the exit text in column 7.
        for (const LogWorkbook::Row &r : *rows)
            for (const char *key : {"IDS_LOG_APPSTART", "IDS_LOG_APPEXIT"})
                QVERIFY2(r[7] != GetLangString(QLatin1String(key)), key);
        return;
    }
    QCOMPARE(rows->front()[7], GetLangString(QStringLiteral("IDS_LOG_APPSTART")));
    QCOMPARE(rows->back()[7], GetLangString(QStringLiteral("IDS_LOG_APPEXIT")));
    // Column 6 of the exit row holds the IDS_LOG_SORT_APPINFO text.
    QCOMPARE(rows->back()[6], GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")));
}

// A request to the shared server that waits in the window thread (the code check at start, against a
// server that accepts and never answers) neither delays nor refuses a termination signal.
void TestStartup::signalEndsAWaitForTheServer()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held; // kept open, never answered
    // Every pending connection is taken on each signal and kept open, so the console's request
    // stays unanswered.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection())
            held.append(s);
    });
    QTemporaryDir home;
    const QProcessEnvironment env = consoleEnvironment(home.path());
    const QString data = home.filePath(QStringLiteral("data/OrvenManager/"));
    QVERIFY(QDir().mkpath(data));
    {
        QFile ini(data + QStringLiteral("OrvenManager.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The cloud host points at the silent server and a code is set, so the console's start
        // check connects there.
        ini.write(QStringLiteral("[DEFAULT]\nLANGUAGE=English\n[CLOUD]\nHOST=127.0.0.1:%1\nCODE=abc\n")
                      .arg(silent.serverPort())
                      .toUtf8());
    }
    QProcess console;
    console.setProcessEnvironment(env);
    console.start(consoleExecutable(), {});
    QVERIFY(console.waitForStarted(10000));
    // A held socket means the console's request is now waiting.
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 30000);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(console.processId()), SIGTERM), 0);
    // Refused, the console would stay after the request's own time-out (10 s) with nothing to end it.
    QVERIFY(console.waitForFinished(30000));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    // The console must end within 5000 ms, well under the request's own time-out.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QStringLiteral("ended after %1 ms").arg(clock.elapsed())));
    qDeleteAll(held);
}

// A data folder that cannot be made is said on standard error (and in a message box), and the
// start fails with a non-zero status.
void TestStartup::noDataFolderSaysWhy()
{
    QTemporaryDir home;
    QProcessEnvironment env = consoleEnvironment(home.path());
    // Below a plain file no folder can be made, not even by root.
    const QString blocker = home.filePath(QStringLiteral("file"));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The data home lies below a plain file, so the data folder cannot be created.
    env.insert(QStringLiteral("XDG_DATA_HOME"), blocker + QStringLiteral("/data"));
    QProcess console;
    console.setProcessEnvironment(env);
    console.start(consoleExecutable(), {});
    QVERIFY(console.waitForStarted(10000));
    QByteArray err;
    // readAllStandardError returns only new bytes, so they are gathered across retries until the
    // failing folder path appears.
    QTRY_VERIFY_WITH_TIMEOUT((err += console.readAllStandardError()).contains("/data/OrvenManager"), 20000);
    // The message box waits for the operator; a signal ends it, and the status stays a failure.
    QCOMPARE(console.state(), QProcess::Running);
    // terminate sends SIGTERM, which ends the waiting message box.
    console.terminate();
    QVERIFY(console.waitForFinished(20000));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QVERIFY(console.exitCode() != 0);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
