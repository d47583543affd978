// The session's start-up entry, the registry stand-in, and where the configuration utility is found.

#include "settings/Registration.h"
#include "settings/RegistryFunc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A stand-in program that records its own path and each argument on a line of <folder>/called.
void writeRecorder(const QString &path)
{
    // Creates every missing parent folder first, so folders named by the data rows exist before
    // the script goes in, even with blanks, quotes or non-ASCII names.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script writes to called.tmp and then renames it to called, so a reader that polls called
    // sees either no file or the whole record. The first line is $0 and each argument follows in
    // brackets, which keeps empty or blank-holding arguments visible. For example, a run with
    // "/startup" records "<path>" and then "[/startup]".
    f.write("#!/bin/sh\n"
            "out=\"$(dirname \"$0\")/called\"\n"
            "printf '%s\\n' \"$0\" > \"$out.tmp\"\n"
            "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.tmp\"; done\n"
            "mv \"$out.tmp\" \"$out\"\n");
    f.close();
    // The execute bits are needed because both the start-up entry and the launcher start the
    // script directly, and the shebang line supplies /bin/sh.
    QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
}

// Returns the lines of <folder>/called, or an empty list when the script never ran there. Empty
// lines are dropped, so the final newline adds nothing, and arguments never come back empty
// because they are bracketed.
QStringList recorded(const QString &folder)
{
    QFile f(folder + QStringLiteral("/called"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Returns the text after "key=" on the first line that begins with it, or an empty string when the
// file or the key is missing. There is no handling of sections or of blanks around the name.
QString readEntry(const QString &path, const QString &key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    return {};
}

// A desktop entry's string escapes, as a desktop reads them.
QString unescapeValue(const QString &v)
{
    QString out;
    // Worked example: "a\sb" gives "a b". Any other escaped character is kept as itself, so a
    // doubled backslash gives one backslash, and a backslash as the last character is copied
    // unchanged.
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == u'\\' && i + 1 < v.size()) {
            const QChar n = v[++i];
            out += n == u's' ? QChar(u' ') : n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

} // namespace

// m_system is a temporary folder that lives for the whole run and holds the machine-wide keys. It
// is removed when the object is destroyed.
class TestRegistration : public QObject
{
    Q_OBJECT
    QTemporaryDir m_system;

private slots:
    void initTestCase();
    void autostartEntry_data();
    void autostartEntry();
    void registryKey();
    void utilityLookup_data();
    void utilityLookup();
};

void TestRegistration::initTestCase()
{
    // The local machine's keys go to a folder of the test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_system.path());
}

void TestRegistration::autostartEntry_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "bin";
    QTest::newRow("blanks") << "My Programs/Orven Manager";
    QTest::newRow("non-ASCII") << QString::fromUtf8("운영자 프로그램/관리");
    // Double quotes, $, backticks, a backslash, % and ;&| all have to survive the Exec quoting and
    // % doubling without being split or expanded.
    QTest::newRow("shell characters") << "a \"quoted\" $HOME `x` back\\slash 100% ;&|";
}

// The entry starts the right program with "/startup" however its path is spelt; it is rewritten
// when the program moves and removed when switched off.
void TestRegistration::autostartEntry()
{
    QFETCH(QString, folder);
    QTemporaryDir dir;
    // The program sits under the row's folder, so its path carries that row's blanks or special
    // characters.
    const QString exe = dir.filePath(folder + QStringLiteral("/OrvenManager"));
    writeRecorder(exe);
    const QString entry = AutostartEntryPath();
    // main points XDG_CONFIG_HOME at a temporary folder, so the entry must be built there and not
    // in the real user's autostart folder.
    QVERIFY(entry.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/")));

    // The entry is first written for a path that does not exist, and the next call must replace
    // it. If the old path were kept, the run below would record nothing beside exe.
    QVERIFY(SetRunAtStartupFor(true, dir.filePath(QStringLiteral("old/OrvenManager"))));
    QVERIFY(SetRunAtStartupFor(true, exe)); // rewritten with the current path
    QVERIFY(QFileInfo::exists(entry));

    // The desktop-file validator is used only when it is installed; without it this check is
    // skipped rather than failed.
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess v;
        v.start(validator, {entry});
        QVERIFY(v.waitForFinished(30000));
        // On a nonzero exit the validator's report becomes the failure message.
        QVERIFY2(v.exitCode() == 0, v.readAllStandardOutput().constData());
    }

    // Exec quoting follows the shell's double quotes; run it the way a session would split it.
    QString exec = unescapeValue(readEntry(entry, QStringLiteral("Exec")));
    // The order matters: string escapes are undone first, then "%%" becomes "%" as a session does
    // for field codes, and last the shell undoes the double quotes.
    exec.replace(QStringLiteral("%%"), QStringLiteral("%"));
    QProcess sh;
    // The "exec " prefix replaces the shell with the program, so the $0 it records is exactly the
    // path the Exec line named.
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec ") + exec});
    QVERIFY(sh.waitForFinished(30000));
    // The record must be exactly the full path and one "/startup" argument. A path split at a
    // blank, or a $HOME that got expanded, would change the first line or add more lines.
    QCOMPARE(recorded(QFileInfo(exe).absolutePath()), (QStringList{exe, QStringLiteral("[/startup]")}));

    QVERIFY(SetRunAtStartupFor(false, exe));
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(SetRunAtStartupFor(false, exe)); // removing a missing entry is harmless
}

void TestRegistration::registryKey()
{
    const QString key = QStringLiteral("SOFTWARE\\Harlund Electronics\\RegTest\\");
    {
        // The second argument true opens the root read-only. The key does not exist yet in the
        // fresh m_system, so the open fails with kNotFound.
        CRegistryFunc ro(CRegistryFunc::Root::LocalMachine, true);
        QVERIFY(!ro.OpenKey(key));
        QCOMPARE(ro.lastResult(), CRegistryFunc::kNotFound);
        QVERIFY(!ro.CreateKey(key)); // read only: no key is created
        QCOMPARE(ro.lastResult(), CRegistryFunc::kAccessDenied);
    }
    {
        // Each inner scope destroys its object before the next one opens the same key.
        CRegistryFunc rw(CRegistryFunc::Root::LocalMachine, false);
        QVERIFY(rw.CreateKey(key));
        // The trailing backslash of key is dropped from the stored path.
        QCOMPARE(rw.path(), QStringLiteral("SOFTWARE\\Harlund Electronics\\RegTest"));
        QVERIFY(rw.WriteString(QStringLiteral("Path"), QString::fromUtf8("/opt/유틸리티 폴더")));
        QVERIFY(rw.WriteString(QStringLiteral("Other"), QStringLiteral("x")));
        QVERIFY(rw.DeleteValue(QStringLiteral("Other")));
        // Deleting a value that is already gone fails and reports kNotFound rather than success.
        QVERIFY(!rw.DeleteValue(QStringLiteral("Other")));
        QCOMPARE(rw.lastResult(), CRegistryFunc::kNotFound);
        // A failed open keeps the current key.
        QVERIFY(!rw.OpenKey(QStringLiteral("SOFTWARE\\Harlund Electronics\\Missing")));
        QCOMPARE(rw.path(), QStringLiteral("SOFTWARE\\Harlund Electronics\\RegTest"));
        QVERIFY(rw.FlushKey());
        rw.CloseKey();
        // After CloseKey no key is open, so the write fails with kInvalidHandle rather than
        // kNotFound.
        QVERIFY(!rw.WriteString(QStringLiteral("Path"), QStringLiteral("y")));
        QCOMPARE(rw.lastResult(), CRegistryFunc::kInvalidHandle);
    }
    // A new read-only object still sees what rw wrote, so the values outlived rw.
    CRegistryFunc ro(CRegistryFunc::Root::LocalMachine, true);
    QVERIFY(ro.OpenKey(key));
    QCOMPARE(ro.ReadString(QStringLiteral("Path")), QString::fromUtf8("/opt/유틸리티 폴더"));
    QVERIFY(!ro.ValueExists(QStringLiteral("Other")));
    // A missing value reads back as a null QString, with no error flag to check.
    QCOMPARE(ro.ReadString(QStringLiteral("Missing")), QString());
    // Read-only access refuses writes and deletions even on a key that opened.
    QVERIFY(!ro.WriteString(QStringLiteral("Path"), QStringLiteral("z")));
    QVERIFY(!ro.DeleteValue(QStringLiteral("Path")));
    // The per-user root is another place.
    CRegistryFunc user(CRegistryFunc::Root::CurrentUser, true);
    // Keys under CurrentUser are kept apart from LocalMachine, so the key created above is not
    // found here.
    QVERIFY(!user.OpenKey(key));
}

void TestRegistration::utilityLookup_data()
{
    QTest::addColumn<QString>("registered"); // "" no key, "good" holds the utility, "wrong" does not
    QTest::addColumn<bool>("inProgramFolder");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("startedFrom"); // "registered", "program" or "" for none

    QTest::newRow("registered folder first") << "good" << true << "10.0.0.5" << "registered";
    QTest::newRow("wrong registered folder: program folder") << "wrong" << true << "10.0.0.5" << "program";
    QTest::newRow("no key: program folder") << "" << true << "10.0.0.5" << "program";
    QTest::newRow("not installed") << "wrong" << false << "10.0.0.5" << "";
    // An empty address starts nothing, even though a usable copy exists in both folders.
    QTest::newRow("empty address") << "good" << true << "" << "";
    // This address must reach the utility as a single argument. Had a shell read it, the files
    // pwned and pwned2 would appear in the working folder.
    QTest::newRow("address with shell characters stays one argument")
        << "" << true << "10.0.0.5 ; touch pwned $(touch pwned2)" << "program";
}

void TestRegistration::utilityLookup()
{
    QFETCH(QString, registered);
    QFETCH(bool, inProgramFolder);
    QFETCH(QString, address);
    QFETCH(QString, startedFrom);

    QTemporaryDir dir;
    const QString regFolder = dir.filePath(QStringLiteral("registered utility"));
    // The program folder's name holds a blank and non-ASCII text, so the launcher must pass it
    // through unsplit.
    const QString progFolder = dir.filePath(QString::fromUtf8("프로그램 folder"));
    QVERIFY(QDir().mkpath(regFolder));
    QVERIFY(QDir().mkpath(progFolder));
    if (registered == QLatin1String("good"))
        writeRecorder(regFolder + u'/' + OrvenUtilityFileName());
    if (inProgramFolder)
        writeRecorder(progFolder + u'/' + OrvenUtilityFileName());

    QSettings reg(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Harlund Electronics"),
                  QStringLiteral("OrvenUtility"));
    // clear() removes the value left by an earlier row, because every row shares the same
    // system-scope file in m_system.
    reg.clear();
    if (!registered.isEmpty())
        reg.setValue(kOrvenUtilityFolderValue, regFolder);
    // sync puts the value on disk before the functions under test read it.
    reg.sync();

    // Where it is looked for, as the operator is told when it is not there.
    QStringList places;
    // The registered folder is listed first whenever the value exists, even in the "wrong" rows
    // where no utility is there. The program folder always comes second.
    if (!registered.isEmpty())
        places << regFolder + u'/' + OrvenUtilityFileName();
    places << progFolder + u'/' + OrvenUtilityFileName();
    QCOMPARE(OrvenUtilityPlaces(progFolder), places);

    const bool started = LaunchOrvenUtilityFrom(address, progFolder);
    // The launch reports success only for rows that name a startedFrom. If no copy exists or the
    // address is empty, it returns false and nothing runs.
    QCOMPARE(started, !startedFrom.isEmpty());
    if (!started) {
        QVERIFY(recorded(regFolder).isEmpty());
        QVERIFY(recorded(progFolder).isEmpty());
        return;
    }
    const QString folder = startedFrom == QLatin1String("registered") ? regFolder : progFolder;
    const QString other = startedFrom == QLatin1String("registered") ? progFolder : regFolder;
    // The utility starts on its own, so the test waits up to 10 s for called to appear. Because of
    // the rename, once it exists it is complete.
    QTRY_VERIFY_WITH_TIMEOUT(!recorded(folder).isEmpty(), 10000);
    const QStringList lines = recorded(folder);
    QCOMPARE(lines.value(0), folder + u'/' + OrvenUtilityFileName());
    QCOMPARE(lines.mid(1), QStringList{QStringLiteral("[/ip=%1]").arg(address)});
    // Only one copy runs: the registered folder wins whenever it holds the utility.
    QVERIFY(recorded(other).isEmpty());
    // Through a shell, the extra commands would have run in the working folder.
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned2")));
}

int main(int argc, char **argv)
{
    // The session's start-up entry goes to a temporary configuration folder.
    QTemporaryDir home;
    // These are set before QCoreApplication and before any test, so the autostart path and the
    // standard-path lookups resolve inside home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    TestRegistration test;
    // home is destroyed after qExec returns, which removes every file the tests wrote under it.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registration.moc"
