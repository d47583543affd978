// Start-up rules: the start-up switch, the hidden start, private fonts, one running copy.

#include "app/MainApp.h"
#include "app/PrivateFonts.h"
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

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
};

void TestStartup::startupSwitch_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("present");
    QTest::newRow("none") << QStringList{"prog"} << false;
    QTest::newRow("lower") << QStringList{"prog", "/startup"} << true;
    QTest::newRow("capitals") << QStringList{"prog", "/STARTUP"} << true;
    QTest::newRow("mixed, after other") << QStringList{"prog", "/debug", "/StartUp"} << true;
    QTest::newRow("extra characters") << QStringList{"prog", "/startupx"} << false;
    QTest::newRow("dash instead of slash") << QStringList{"prog", "-startup"} << false;
    QTest::newRow("program name only") << QStringList{"/startup"} << false;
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
    QTest::addColumn<bool>("hidden");
    QTest::newRow("switch and both") << true << 1 << 1 << true;
    QTest::newRow("switch, tray off") << true << 1 << 0 << false;
    QTest::newRow("switch, app off") << true << 0 << 1 << false;
    QTest::newRow("no switch, both on") << false << 1 << 1 << false;
    QTest::newRow("non-zero counts") << true << 5 << -1 << true;
}

void TestStartup::hiddenStart()
{
    QFETCH(bool, sw);
    QFETCH(int, app);
    QFETCH(int, tray);
    QFETCH(bool, hidden);
    QCOMPARE(CMainApp::StartsHidden(sw, app, tray), hidden);
}

void TestStartup::privateFontInstalledOnlyWhenMissing_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("written");
    QTest::newRow("face missing") << false << "Face|f.tmp" << true;
    QTest::newRow("face present") << true << "Face|f.tmp" << false;
    QTest::newRow("blanks trimmed") << false << " Face | f.tmp " << true;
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
    InstallPrivateFonts(
        dir.path(), {description},
        [&](const QString &face) {
            asked << face;
            return installed;
        },
        [&](const QString &) { return source; });
    const QString target = dir.filePath(QStringLiteral("f.tmp"));
    QCOMPARE(QFileInfo::exists(target), written);
    QCOMPARE(InstalledPrivateFontFiles().size(), written ? 1 : 0);
    if (description.count(u'|') == 1)
        QCOMPARE(asked, QStringList{QStringLiteral("Face")});
    RemovePrivateFonts();
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFileInfo::exists(source));
}

void TestStartup::secondInstanceRaisesFirst()
{
    QTemporaryDir dir;
    CSingleInstance first(QStringLiteral("tst_one"), dir.path());
    QVERIFY(first.acquire());
    QSignalSpy raised(&first, &CSingleInstance::raiseRequested);
    CSingleInstance second(QStringLiteral("tst_one"), dir.path());
    QVERIFY(!second.acquire());
    QVERIFY(second.signalRunningCopy());
    QTRY_COMPARE_WITH_TIMEOUT(raised.count(), 1, 5000);

    // Another data folder is another instance.
    QTemporaryDir other;
    CSingleInstance third(QStringLiteral("tst_one"), other.path());
    QVERIFY(third.acquire());
}

void TestStartup::staleLockDoesNotBlock()
{
    QTemporaryDir dir;
    // A lock file left by a process that no longer runs.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForFinished(5000));
    {
        QFile f(dir.filePath(QStringLiteral("tst_stale.lock")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(gone.processId() ? gone.processId() : 999999) + "\ntst_startup\n" +
                QSysInfo::machineHostName().toUtf8() + "\n");
    }
    CSingleInstance next(QStringLiteral("tst_stale"), dir.path());
    QVERIFY(next.acquire());
}

void TestStartup::secondProcessExitsAndFirstStays()
{
    const QString exe = QCoreApplication::applicationDirPath() + QStringLiteral("/OrvenManager");
    QVERIFY(QFileInfo::exists(exe));
    QTemporaryDir xdg;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdg.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString data = xdg.filePath(QStringLiteral("OrvenManager/"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(exe, {});
    QVERIFY(first.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + QStringLiteral("OrvenManager.ini")), 10000);
    QVERIFY(QFileInfo(data + QStringLiteral("temp")).isDir());
    // The lock is taken before the settings are read, so a second copy started now meets it.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(exe, {});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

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
        return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed().toLongLong() : 0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), third.processId(), 10000);
    QCOMPARE(third.state(), QProcess::Running);
    third.kill();
    third.waitForFinished(5000);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
