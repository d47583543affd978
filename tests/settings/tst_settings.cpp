// INI rules, the settings record's load and save, and the first start.

#include "alerts/AlertSettings.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/IniFile.h"
#include "settings/SecretFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A QVERIFY failure returns only from this helper. The failure is still recorded, but the
    // calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray utf16le(const QString &text)
{
    // The file starts with the FF FE byte order mark, followed by two bytes per UTF-16 code unit
    // exactly as the QString stores them.
    QByteArray out("\xFF\xFE", 2);
    out.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return out;
}

int modeOf(const QString &path)
{
    struct stat st {};
    // Keeps only the permission bits, dropping the file type and setuid bits, or returns -1 when
    // stat fails. For example, st_mode 0100644 gives 0644 (octal).
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// A settings file holding both secrets, as a copy or a restored backup leaves it.
const QByteArray kSecretIni = "[CLOUD]\r\nHOST=lists.example.org/orven\r\nCODE=k0de-Of-The-Shelf\r\n"
                              "[ALERT]\r\nSMTP_USER=desk\r\nSMTP_PASSWORD=Pa55-word\r\n";

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array rather than a failure.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void iniRead_data();
    void iniRead();
    void iniWriteKeepsOtherLines();
    void iniWriteToMissingFolderFails();
    void dayOfWeek_data();
    void dayOfWeek();
    void firstStart_data();
    void firstStart();
    void fileWithoutShutdownSection();
    void saveWritesEveryKeyAndRoundTrips();
    void term_data();
    void term();
    void singleKeyWrites();
    void desktopUser_data();
    void desktopUser();
    void secretFileMadePrivate_data();
    void secretFileMadePrivate();
    void secretFileThatCannotBeChanged();

private:
    QTemporaryDir m_dir;
};

void TestSettings::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // XDG_DATA_HOME points inside m_dir before any test runs, so per-user data resolved through it
    // stays inside the temporary folder.
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg")).toUtf8());
}

void TestSettings::iniRead_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");

    // These rows cover case-insensitive section and key names, trimming around names and values,
    // one removed pair of quotes with inner blanks kept, and the same key in two sections.
    const QByteArray basic = "[Main]\r\nName = value one \r\nCount=12abc\r\nNeg=-7\r\nWord=abc\r\n"
                             "Quoted=\"  spaced  \"\r\nEmpty=\r\n\r\n[Other]\r\nName=other\r\n";
    QTest::newRow("exact") << basic << "Main" << "Name" << "value one" << 0;
    QTest::newRow("section case") << basic << "MAIN" << "Name" << "value one" << 0;
    QTest::newRow("key case") << basic << "main" << "nAmE" << "value one" << 0;
    QTest::newRow("blanks around names") << basic << " Main " << " Name " << "value one" << 0;
    // Numbers are read from leading digits only: "12abc" gives 12, "-7" gives -7 and "abc" gives
    // 0.
    QTest::newRow("leading digits") << basic << "Main" << "Count" << "12abc" << 12;
    QTest::newRow("negative") << basic << "Main" << "Neg" << "-7" << -7;
    QTest::newRow("text gives zero") << basic << "Main" << "Word" << "abc" << 0;
    QTest::newRow("quotes stripped") << basic << "Main" << "Quoted" << "  spaced  " << 0;
    // A key that is present but empty gives "" and 0, not the defaults; only a missing file,
    // section or key falls back to "DEF" and 99.
    QTest::newRow("empty value") << basic << "Main" << "Empty" << "" << 0;
    QTest::newRow("same key other section") << basic << "Other" << "Name" << "other" << 0;
    QTest::newRow("missing key") << basic << "Main" << "Nope" << "DEF" << 99;
    QTest::newRow("missing section") << basic << "Gone" << "Name" << "DEF" << 99;
    QTest::newRow("missing file") << QByteArray() << "Main" << "Name" << "DEF" << 99;
    // The byte order mark picks the decoding and is not treated as part of the first section name.
    QTest::newRow("utf8 bom, korean") << QByteArray("\xEF\xBB\xBF[S]\nKey=") + QString::fromUtf8("한글 값").toUtf8() + "\n"
                                      << "S" << "key" << QString::fromUtf8("한글 값") << 0;
    QTest::newRow("utf16le bom") << utf16le(QString::fromUtf8("[S]\r\nKey = 경로/파일\r\nN=42\r\n")) << "s" << "KEY"
                                 << QString::fromUtf8("경로/파일") << 0;
    QTest::newRow("utf16le number") << utf16le(QStringLiteral("[S]\r\nN=42\r\n")) << "S" << "N" << "42" << 42;
    // A line starting with ';' is a comment, so only Key=2 is found.
    QTest::newRow("comment line") << QByteArray("[S]\n;Key=1\nKey=2\n") << "S" << "Key" << "2" << 2;
}

void TestSettings::iniRead()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, number);
    const QString path = m_dir.filePath(QStringLiteral("read.ini"));
    // The old file is removed so that the "missing file" row does not see the file left by the row
    // before it.
    QFile::remove(path);
    if (!file.isEmpty())
        writeBytes(path, file);
    QCOMPARE(ReadProfileString(path, section, key, QStringLiteral("DEF")), text);
    QCOMPARE(ReadProfileInt(path, section, key, 99), number);
}

void TestSettings::iniWriteKeepsOtherLines()
{
    const QString path = m_dir.filePath(QStringLiteral("write.ini"));
    writeBytes(path, "[A]\r\nKEY1   =1\r\n; note\r\nKEY2=2\r\n\r\n[B]\r\nX=1\r\n");
    // The section and key match case-insensitively, and the value is replaced in place. Existing
    // lines keep their own spelling, such as "KEY2", and the padded "KEY1   =1" stays untouched.
    QVERIFY(WriteProfileString(path, QStringLiteral("a"), QStringLiteral("key2"), QStringLiteral("two")));
    // A new key in an existing section is placed after that section's last key, before the blank
    // line that closes it.
    QVERIFY(WriteProfileString(path, QStringLiteral("A"), QStringLiteral("KEY3"), QStringLiteral("3")));
    // A missing section is appended at the end of the file. A line break inside the value is
    // written as a blank, so that each key stays on one line.
    QVERIFY(WriteProfileString(path, QStringLiteral("C"), QStringLiteral("Y"), QStringLiteral("line\nbreak")));
    // Everything else must match byte for byte, including the comment, the blank line and the CRLF
    // line ends.
    QCOMPARE(readBytes(path), QByteArray("[A]\r\nKEY1   =1\r\n; note\r\nKEY2=two\r\nKEY3=3\r\n\r\n[B]\r\nX=1\r\n"
                                         "[C]\r\nY=line break\r\n"));
    // After a write, neither the group nor others may read the file.
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

void TestSettings::iniWriteToMissingFolderFails()
{
    const QString path = m_dir.filePath(QStringLiteral("no/such/folder/x.ini"));
    // The writer does not create missing folders; it fails and leaves no file behind.
    QVERIFY(!WriteProfileString(path, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")));
    QVERIFY(!QFileInfo::exists(path));
}

void TestSettings::dayOfWeek_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("days");
    QTest::newRow("weekend") << "1,0,0,0,0,0,1" << "1,0,0,0,0,0,1";
    QTest::newRow("blank after comma") << "1, 1" << "1,1,0,0,0,0,0";
    QTest::newRow("more than seven") << "1,1,1,1,1,1,1,1,1" << "1,1,1,1,1,1,1";
    // Pieces are split at commas and trimmed, and a piece that is not a number counts as 0. Pieces
    // past the seventh are ignored, and missing ones are filled with 0.
    QTest::newRow("not numbers") << "x,1,,y,1" << "0,1,0,0,1,0,0";
    QTest::newRow("empty") << "" << "0,0,0,0,0,0,0";
    QTest::newRow("padded pieces") << " 0 , 1 ,0,0,0,0, 1 " << "0,1,0,0,0,0,1";
}

void TestSettings::dayOfWeek()
{
    QFETCH(QString, text);
    QFETCH(QString, days);
    // This is checked as a round trip, by parsing the text and then formatting the seven days
    // again.
    QCOMPARE(FormatDayOfWeek(ParseDayOfWeek(text)), days);
}

void TestSettings::firstStart_data()
{
    QTest::addColumn<bool>("korean");
    QTest::addColumn<QString>("language");
    QTest::newRow("korean system") << true << "Korean";
    QTest::newRow("other system") << false << "English";
}

void TestSettings::firstStart()
{
    QFETCH(bool, korean);
    QFETCH(QString, language);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OrvenManager.ini"));
    AppSettings s;
    // The file does not exist yet, so the loader writes the built-in defaults to it and reads
    // them. The third argument chooses the default language.
    LoadSettingsFrom(s, path, korean);

    const QByteArray bytes = readBytes(path);
    QCOMPARE(bytes, BuiltInDefaults());
    // The built-in file is exactly 28 CRLF-ended lines.
    QCOMPARE(bytes.count("\r\n"), 28);
    // LANGUAGE is written empty; the language is taken from the third argument instead.
    QVERIFY(bytes.startsWith("[DEFAULT]\r\nLANGUAGE     =\r\nOPENFILE     =\r\n"));
    QVERIFY(bytes.contains("\r\n[CLOUD]\r\nHOST =localhost/orven\r\nCODE =\r\n"));
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    QCOMPARE(s.def.language, language); // from the system, not written to the file
    QCOMPARE(s.error.pad, 1);
    QCOMPARE(s.error.proj, 0);
    QCOMPARE(s.error.mem, 1); // 1 in the built-in file, 0 when the key is missing
    QCOMPARE(s.log.used, 0);
    // The log folder defaults to "log" inside the data folder, and the loader creates that folder.
    QCOMPARE(s.log.path, AppPaths::DataFolder() + QStringLiteral("log"));
    QVERIFY(QFileInfo(s.log.path).isDir());
    QCOMPARE(s.cloud.host, QStringLiteral("localhost/orven"));
    QCOMPARE(s.shutdown.used, 0);
    QCOMPARE(FormatDayOfWeek(s.shutdown.dayOfWeek), QStringLiteral("0,0,0,0,0,0,0"));
    QCOMPARE(s.shutdown.term, 60);
    QCOMPARE(s.listShow.infor, 1);
}

void TestSettings::fileWithoutShutdownSection()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    // This file uses LF-only line ends and leaves out most sections, so every other field has to
    // come from missing-key defaults.
    writeBytes(path, "[DEFAULT]\nLANGUAGE=Japanese\n[ERROR]\nPAD=0\n");
    AppSettings s;
    LoadSettingsFrom(s, path, true);
    QCOMPARE(s.def.language, QStringLiteral("Japanese"));
    QCOMPARE(s.error.pad, 0);
    // With the key missing, AMP defaults to 1 while MEM defaults to 0, so each field has its own
    // fallback.
    QCOMPARE(s.error.amp, 1);
    QCOMPARE(s.error.mem, 0);
    // Not a Windows drive path, which would be a relative folder here: the data folder's log/,
    // made ready to take the day workbooks.
    QCOMPARE(s.log.path, AppPaths::DataFolder().chopped(AppPaths::DataFolder().endsWith(u'/') ? 1 : 0) + QStringLiteral("/log"));
    QVERIFY(QFileInfo(s.log.path).isDir());
    QCOMPARE(s.shutdown.used, 0);
    QVERIFY(s.shutdown.time.isEmpty());
    QCOMPARE(s.shutdown.term, 60);
    QCOMPARE(s.shutdown.notice, 0);
    QCOMPARE(s.shutdown.noticeMinutes, 5);
    QCOMPARE(s.listShow.system, 1);
}

void TestSettings::saveWritesEveryKeyAndRoundTrips()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    AppSettings s;
    // The file is missing, so s starts from the built-in values before the fields are changed.
    LoadSettingsFrom(s, path, false);
    s.def.openFile = QString::fromUtf8("/home/운영자/목록 1.xml");
    s.def.trayStartup = 1;
    s.error.proj = 1;
    s.log.path = QString::fromUtf8("/var/log/오븐");
    // Both "=" and ";" inside a value must survive the round trip, so a ';' in mid-value must not
    // be read as the start of a comment.
    s.cloud.code = QStringLiteral("a=b;c");
    s.shutdown.used = 1;
    s.shutdown.dayOfWeek = {1, 0, 0, 0, 0, 0, 1};
    s.shutdown.time = QStringLiteral("22:00:00 ~ 23:30:00");
    s.shutdown.term = 300;
    s.shutdown.notice = 1;
    s.shutdown.noticeMinutes = 15;
    s.listShow.motor2 = 0;
    QVERIFY(SaveSettingsTo(s, path));

    const CIniFile ini(path);
    // The key order in each section is fixed and must match these lists exactly.
    QCOMPARE(ini.keys(QStringLiteral("SHUTDOWN")),
             QStringList({"USED", "DAYOFWEEK", "TIME", "TERM", "NOTICE", "NOTICE_MINUTES"}));
    QCOMPARE(ini.keys(QStringLiteral("LISTSHOW")),
             QStringList({"SYSTEM", "PC", "PROJ", "MOTOR1", "MOTOR2", "ERROR", "INFOR", "HEALTH"}));
    // The LINK section is written even though the test set none of its fields.
    QCOMPARE(ini.keys(QStringLiteral("LINK")), QStringList({"DEGRADED_LOSS", "DEGRADED_RTT_MS"}));
    // "English" comes from the false passed when s was loaded, and it is now stored in the file.
    QCOMPARE(ini.readString(QStringLiteral("DEFAULT"), QStringLiteral("LANGUAGE")), QStringLiteral("English"));
    QCOMPARE(ini.readString(QStringLiteral("SHUTDOWN"), QStringLiteral("DAYOFWEEK")), QStringLiteral("1,0,0,0,0,0,1"));

    AppSettings back;
    // Loading back with true would pick Korean, but the English stored in the file wins over the
    // system's choice.
    LoadSettingsFrom(back, path, true);
    QCOMPARE(back.def.openFile, s.def.openFile);
    QCOMPARE(back.def.language, QStringLiteral("English"));
    QCOMPARE(back.def.trayStartup, 1);
    QCOMPARE(back.error.proj, 1);
    QCOMPARE(back.log.path, s.log.path);
    QCOMPARE(back.cloud.code, s.cloud.code);
    QCOMPARE(back.shutdown.dayOfWeek, s.shutdown.dayOfWeek);
    QCOMPARE(back.shutdown.time, s.shutdown.time);
    QCOMPARE(back.shutdown.term, 300);
    QCOMPARE(back.shutdown.notice, 1);
    QCOMPARE(back.shutdown.noticeMinutes, 15);
    QCOMPARE(back.listShow.motor2, 0);
}

void TestSettings::term_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("term");
    QTest::newRow("normal") << QByteArray("30") << 30;
    QTest::newRow("one") << QByteArray("1") << 1;
    // Below 1 the schedule could neither divide by it nor space its orders: the shortest period
    // the options dialog offers.
    QTest::newRow("zero") << QByteArray("0") << 30;
    QTest::newRow("negative") << QByteArray("-5") << 30;
    QTest::newRow("text") << QByteArray("soon") << 30;
    // 99999999999 does not fit in an int, so it is clamped to 2147483647 rather than wrapped
    // around.
    QTest::newRow("huge") << QByteArray("99999999999") << 2147483647;
}

void TestSettings::term()
{
    QFETCH(QByteArray, value);
    QFETCH(int, term);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    writeBytes(path, "[SHUTDOWN]\nTERM=" + value + "\n");
    AppSettings s;
    LoadSettingsFrom(s, path, false);
    QCOMPARE(s.shutdown.term, term);
}

void TestSettings::singleKeyWrites()
{
    // LoadSettings works on the global settings and the settings file, so the data folder has to
    // exist first.
    AppPaths::CreateFolderPath(AppPaths::DataFolder());
    LoadSettings();
    const QString path = AppPaths::SettingsFile();
    QVERIFY(QFileInfo::exists(path));
    // Each single-key writer updates both the in-memory Settings() and the file, as the reads
    // below check.
    WriteOpenFileSetting(QStringLiteral("/list.xml"));
    WriteLanguageSetting(QStringLiteral("Korean"));
    QCOMPARE(Settings().def.openFile, QStringLiteral("/list.xml"));
    QCOMPARE(ReadProfileString(path, QStringLiteral("DEFAULT"), QStringLiteral("OPENFILE")), QStringLiteral("/list.xml"));
    QCOMPARE(ReadProfileString(path, QStringLiteral("default"), QStringLiteral("language")), QStringLiteral("Korean"));
    // Only the two keys changed: the rest of the built-in file is as it was.
    QCOMPARE(ReadProfileString(path, QStringLiteral("ERROR"), QStringLiteral("MEM")), QStringLiteral("1"));
}

// Who log rows and command histories name as the sender: the account the console runs as, whatever
// the login variables say (anyone starting the console may set them).
void TestSettings::desktopUser_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("logname");
    QTest::newRow("USER and LOGNAME set to others") << "alice" << "bob";
    QTest::newRow("USER empty") << "" << "bob";
    QTest::newRow("no login variables") << "" << "";
}

void TestSettings::desktopUser()
{
    QFETCH(QString, user);
    QFETCH(QString, logname);
    // The account as the system names it, asked of another program.
    QProcess id;
    // "id -un" reports the name of the effective user, which is independent of the environment
    // variables.
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    QVERIFY(id.waitForFinished(10000));
    QString expected = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
    if (id.exitCode() != 0 || expected.isEmpty())
        expected = QString::number(::geteuid()); // an account without a name
    const char *const vars[] = {"USER", "LOGNAME", "USERNAME"};
    QList<std::optional<QByteArray>> saved;
    for (const char *v : vars)
        saved.append(qEnvironmentVariableIsSet(v) ? std::optional(qgetenv(v)) : std::nullopt);
    qputenv("USER", user.toLocal8Bit());
    qputenv("LOGNAME", logname.toLocal8Bit());
    qputenv("USERNAME", QByteArray());
    const QString name = ConsoleAccountName();
    // The variables are restored before the QCOMPARE, because a failing comparison returns at once
    // and would otherwise leave the environment changed.
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            qputenv(vars[i], *saved[i]);
        else
            qunsetenv(vars[i]);
    }
    QCOMPARE(name, expected);
}


// Both loaders of the settings file leave it readable by its owner only, whatever mode it came with,
// and say so once when they had to.
void TestSettings::secretFileMadePrivate_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("loader");
    QTest::newRow("0644, settings") << 0644 << "settings";
    QTest::newRow("0666, settings") << 0666 << "settings";
    QTest::newRow("0640, settings") << 0640 << "settings";
    QTest::newRow("0604, alerts") << 0604 << "alerts";
    QTest::newRow("0644, alerts") << 0644 << "alerts";
    QTest::newRow("0400, owner only already") << 0400 << "settings";
    QTest::newRow("0600, nothing to do") << 0600 << "alerts";
}

void TestSettings::secretFileMadePrivate()
{
    QFETCH(int, mode);
    QFETCH(QString, loader);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OrvenManager.ini"));
    writeBytes(path, kSecretIni);
    // The mode is set after writing, because the mode a new file gets depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    // Notes left by earlier tests are taken and thrown away, so the count below covers only this
    // load.
    TakeSecretFileNotes();

    if (loader == QLatin1String("settings")) {
        AppSettings s;
        LoadSettingsFrom(s, path, false);
        QCOMPARE(s.cloud.code, QStringLiteral("k0de-Of-The-Shelf"));
    } else {
        QCOMPARE(LoadAlertSettings(path).smtpPassword, QStringLiteral("Pa55-word"));
    }
    // A file counts as open when any group or other bit is set. 0640 has 040 set, so the mode
    // becomes 0600; 0400 has none set, so it stays 0400 with no note.
    const bool open = (mode & 077) != 0;
    QCOMPARE(modeOf(path), open ? 0600 : mode);
    const QStringList notes = TakeSecretFileNotes();
    QCOMPARE(notes.size(), open ? 1 : 0);
    if (open) {
        // The note names the path and the old mode as four octal digits with a leading 0, for
        // example 0604.
        QVERIFY2(notes[0].contains(path) && notes[0].contains(QStringLiteral("0%1").arg(mode, 3, 8, QLatin1Char('0'))),
                 qPrintable(notes[0]));
        // Read again, the file is private already: nothing more to say.
        AppSettings again;
        LoadSettingsFrom(again, path, false);
        // The second load finds 0600, so it changes nothing and writes no note.
        QVERIFY(TakeSecretFileNotes().isEmpty());
    }
}

// A file whose mode cannot be changed is still read, and reported once, not on every read.
void TestSettings::secretFileThatCannotBeChanged()
{
    if (::geteuid() != 0)
        QSKIP("needs root to mark a file immutable");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OrvenManager.ini"));
    writeBytes(path, kSecretIni);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // chattr +i makes the file immutable, so even root's chmod fails with EPERM.
    auto chattr = [&](const char *flag) {
        return QProcess::execute(QStringLiteral("chattr"), {QString::fromLatin1(flag), path}) == 0;
    };
    if (!chattr("+i"))
        QSKIP("chattr +i is not supported here");
    struct Unlock
    {
        std::function<bool(const char *)> chattr;
        // The destructor lifts the immutable flag even when a check returns early, so
        // QTemporaryDir can still remove the file.
        ~Unlock() { chattr("-i"); }
    } unlock{chattr};
    TakeSecretFileNotes();

    // KeepOwnerOnly reports failure when it cannot change the mode.
    QVERIFY(!KeepOwnerOnly(path));
    AppSettings s;
    LoadSettingsFrom(s, path, false);
    QCOMPARE(s.cloud.code, QStringLiteral("k0de-Of-The-Shelf"));
    QCOMPARE(LoadAlertSettings(path).smtpPassword, QStringLiteral("Pa55-word"));
    QCOMPARE(modeOf(path), 0644);
    const QStringList notes = TakeSecretFileNotes();
    // There were three attempts to restrict the file (the direct call and both loaders), but only
    // one note.
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].contains(path) && notes[0].contains(QStringLiteral("0644"))
                 && notes[0].contains(QString::fromLocal8Bit(std::strerror(EPERM))),
             qPrintable(notes[0]));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
