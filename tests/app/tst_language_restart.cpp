// A language change ends the console and starts it again in the same process once the old run has let
// go of its lock and its control socket: a console started meanwhile finds the new run, and orvenctl
// reaches it.

#include "OrvenctlRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestLanguageRestart : public QObject
{
    Q_OBJECT
private slots:
    void restartsInPlaceAndHandsOverTheLock();
};

void TestLanguageRestart::restartsInPlaceAndHandsOverTheLock()
{
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *d : {"data/OrvenManager", "config", "runtime"})
        QVERIFY(QDir().mkpath(dir.filePath(QLatin1String(d))));
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("runtime")).constData(), 0700) == 0);
    const QString settings = dir.filePath("data/OrvenManager/OrvenManager.ini");
    QFile ini(settings);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[DEFAULT]\nLANGUAGE=English\n[LOG]\nUSED=0\n");
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("QT_QPA_PLATFORM", "offscreen");

    // The child runs under its own name until the language change hands the process to the console.
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(bin + "/restart_child/OrvenManager", {bin + "/OrvenManager"});
    QVERIFY(child.waitForStarted(10000));
    const QString exe = QStringLiteral("/proc/%1/exe").arg(child.processId());
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(exe).symLinkTarget(), QFileInfo(bin + "/OrvenManager").canonicalFilePath(), 30000);
    QCOMPARE(child.state(), QProcess::Running); // the same process, now the console
    QFile chosen(settings);
    QVERIFY(chosen.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(chosen.readAll());
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("LANGUAGE\\s*=\\s*Korean"))), qPrintable(text));

    // The new run holds the lock and listens: orvenctl reaches it, and a second start ends at once.
    OrvenctlResult status;
    for (int i = 0; i < 50 && status.code != 0; ++i) {
        status = RunOrvenctl({"status"}, env, 10000);
        if (status.code != 0)
                    QTest::qWait(200);
    }
    QCOMPARE(status.code, 0);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(bin + "/OrvenManager", {});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(child.state(), QProcess::Running);

    child.terminate(); // ends as Exit does, without a question
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
}

QTEST_GUILESS_MAIN(TestLanguageRestart)
#include "tst_language_restart.moc"
