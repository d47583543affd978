/*
 * Reads the settings file into the one `AppSettings` instance, or any instance a caller passes. A
 * missing or unreadable file is first written from the built-in defaults resource, and its default
 * log folder is created. Each value is read with a default and, for some, a range. Saving loads
 * the existing file first, overwrites every field and writes it back, so keys this code does not
 * know stay. The single-key writers update both memory and the file.
 */
#include "settings/AppSettings.h"

#include "settings/AppPaths.h"
#include "settings/IniFile.h"
#include "settings/SecretFiles.h"
#include "settings/ShutdownTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>

AppSettings &Settings()
{
    // Function-local static: created on first use and shared by every caller.
    static AppSettings instance;
    return instance;
}

static QString dataFolderWithoutSeparator()
{
    QString data = AppPaths::DataFolder();
    if (data.endsWith(u'/'))
        data.chop(1);
    return data;
}

QByteArray BuiltInDefaults()
{
    QFile f(QStringLiteral(":/defaults/settings.ini"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    // The default log folder lives in the data folder, which differs per user.
    bytes.replace("@DATA@", dataFolderWithoutSeparator().toUtf8());
    return bytes;
}

QString DefaultLogFolder()
{
    return dataFolderWithoutSeparator() + QStringLiteral("/log");
}

bool SystemLanguageIsKorean()
{
    return QLocale::system().language() == QLocale::Korean;
}

std::array<std::uint8_t, 7> ParseDayOfWeek(const QString &text)
{
    std::array<std::uint8_t, 7> days{};
    // At most 127 characters and 7 pieces are read; missing days stay 0. "1,0,1" gives
    // {1,0,1,0,0,0,0}.
    const QStringList pieces = text.left(127).split(u',');
    for (int i = 0; i < pieces.size() && i < 7; ++i) {
        // strtol semantics: optional sign and leading digits, anything else gives 0; kept as one byte
        days[i] = static_cast<std::uint8_t>(CIniFile::leadingInt(pieces[i]));
    }
    return days;
}

QString FormatDayOfWeek(const std::array<std::uint8_t, 7> &d)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7").arg(d[0]).arg(d[1]).arg(d[2]).arg(d[3]).arg(d[4]).arg(d[5]).arg(d[6]);
}

static bool readableFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly);
}

void LoadSettingsFrom(AppSettings &s, const QString &path, bool koreanSystem)
{
    // The defaults are written when the file is missing or cannot be opened for reading.
    if (!QFileInfo::exists(path) || !readableFile(path)) {
        QSaveFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            // The permissions are set before the defaults are written, so the contents are never
            // readable by others.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            const QByteArray defaults = BuiltInDefaults();
            f.write(defaults);
            // `QSaveFile` replaces the target only on commit, so a failed write leaves no half
            // file.
            if (f.commit()) {
                // The default log folder must exist, or the first day's log has nowhere to go.
                CIniFile ini;
                ini.parse(QString::fromUtf8(defaults));
                // An empty or missing PATH gives an empty string, and no folder is created.
                AppPaths::CreateFolderPath(ini.readString(QStringLiteral("LOG"), QStringLiteral("PATH")));
            }
        }
    }
    // It holds the shared server's access code (and the SMTP password): not for other users' eyes.
    KeepOwnerOnly(path);
    const CIniFile ini(path);
    // Every string is cut to its maximum length; over-long values are shortened.
    auto str = [&](const char *sec, const char *key, int max) {
        return ini.readString(QLatin1String(sec), QLatin1String(key)).left(max);
    };
    auto num = [&](const char *sec, const char *key, int def) {
        return ini.readInt(QLatin1String(sec), QLatin1String(key), def);
    };

    s.def.language = str("DEFAULT", "LANGUAGE", kLanguageMax);
    // Only when no language is stored does the system language choose between Korean and English.
    if (s.def.language.isEmpty())
        s.def.language = koreanSystem ? QStringLiteral("Korean") : QStringLiteral("English");
    s.def.openFile = str("DEFAULT", "OPENFILE", kPathMax);
    s.def.appStartup = num("DEFAULT", "APP_STARTUP", 0);
    s.def.trayStartup = num("DEFAULT", "TRAY_STARTUP", 0);
    s.def.errorPopup = num("DEFAULT", "ERROR_POPUP", 0);
    s.def.eventPopup = num("DEFAULT", "EVENT_POPUP", 0);
    s.def.trayNotify = num("DEFAULT", "TRAY_NOTIFY", 1);
    s.def.askCommands = num("DEFAULT", "ASK_COMMANDS", 1);
    s.def.askExit = num("DEFAULT", "ASK_EXIT", 1);

    s.error.pad = num("ERROR", "PAD", 1);
    s.error.proj = num("ERROR", "PROJ", 0);
    s.error.amp = num("ERROR", "AMP", 1);
    s.error.mem = num("ERROR", "MEM", 0);

    s.log.used = num("LOG", "USED", 0);
    // A PATH key that is present, even empty, is taken as written. Only a missing key brings in
    // the per-user default, which is created at once.
    if (ini.hasKey(QStringLiteral("LOG"), QStringLiteral("PATH"))) {
        s.log.path = str("LOG", "PATH", kPathMax);
    } else {
        // A Windows drive path would be a relative folder here, and the log would go nowhere.
        s.log.path = DefaultLogFolder();
        AppPaths::CreateFolderPath(s.log.path);
    }
    s.log.appInfo = num("LOG", "APP_INFO", 1);
    s.log.connInfo = num("LOG", "CONN_INFO", 1);
    s.log.errorInfo = num("LOG", "ERROR_INFO", 1);
    s.log.systemInfo = num("LOG", "SYSTEM_INFO", 1);
    s.log.pcInfo = num("LOG", "PC_INFO", 1);
    s.log.projInfo = num("LOG", "PROJ_INFO", 1);
    s.log.motorInfo = num("LOG", "MOTOR_INFO", 1);

    s.cloud.host = str("CLOUD", "HOST", kPathMax);
    s.cloud.code = str("CLOUD", "CODE", kPathMax);
    // Out-of-range values are pulled in: 0 becomes 1 and 10000 becomes 4096.
    s.cloud.maxListMiB = std::clamp(num("CLOUD", "MAX_LIST_MB", 64), 1, 4096);

    s.shutdown.used = num("SHUTDOWN", "USED", 0);
    s.shutdown.dayOfWeek = ParseDayOfWeek(ini.readString(QStringLiteral("SHUTDOWN"), QStringLiteral("DAYOFWEEK")));
    s.shutdown.time = str("SHUTDOWN", "TIME", kTimeMax);
    // Read with its default first, then normalised below.
    s.shutdown.term = num("SHUTDOWN", "TERM", kDefaultTerm);
    // The schedule divides by TERM: a value below 1 takes the shortest period the dialog offers.
    s.shutdown.term = EffectiveShutdownTerm(s.shutdown.term);
    s.shutdown.notice = num("SHUTDOWN", "NOTICE", 0);
    s.shutdown.noticeMinutes = num("SHUTDOWN", "NOTICE_MINUTES", kDefaultNoticeMinutes);

    s.listShow.system = num("LISTSHOW", "SYSTEM", 1);
    s.listShow.pc = num("LISTSHOW", "PC", 1);
    s.listShow.proj = num("LISTSHOW", "PROJ", 1);
    s.listShow.motor1 = num("LISTSHOW", "MOTOR1", 1);
    s.listShow.motor2 = num("LISTSHOW", "MOTOR2", 1);
    s.listShow.error = num("LISTSHOW", "ERROR", 1);
    s.listShow.infor = num("LISTSHOW", "INFOR", 1);
    s.listShow.health = num("LISTSHOW", "HEALTH", 1);
    // Loss is kept within 1 to 100 percent, and the RTT limit within 1 to 60000 ms.
    s.link.degradedLossPct = std::clamp(num("LINK", "DEGRADED_LOSS", 20), 1, 100);
    s.link.degradedRtt95Ms = std::clamp(num("LINK", "DEGRADED_RTT_MS", 500), 1, 60000);
    s.control.maxImportMiB = std::clamp(num("CONTROL", "MAX_IMPORT_MB", 64), 1, 4096);
}

void LoadSettings()
{
    LoadSettingsFrom(Settings(), AppPaths::SettingsFile(), SystemLanguageIsKorean());
}

bool SaveSettingsTo(const AppSettings &s, const QString &path)
{
    CIniFile ini;
    // The existing file is loaded first, so its other keys and sections survive the save.
    ini.load(path);
    auto put = [&](const char *sec, const char *key, const QString &v) {
        ini.writeString(QLatin1String(sec), QLatin1String(key), v);
    };
    auto putInt = [&](const char *sec, const char *key, int v) { put(sec, key, QString::number(v)); };

    putInt("DEFAULT", "APP_STARTUP", s.def.appStartup);
    putInt("DEFAULT", "TRAY_STARTUP", s.def.trayStartup);
    putInt("DEFAULT", "ERROR_POPUP", s.def.errorPopup);
    putInt("DEFAULT", "EVENT_POPUP", s.def.eventPopup);
    putInt("DEFAULT", "TRAY_NOTIFY", s.def.trayNotify);
    putInt("DEFAULT", "ASK_COMMANDS", s.def.askCommands);
    putInt("DEFAULT", "ASK_EXIT", s.def.askExit);
    putInt("ERROR", "PAD", s.error.pad);
    putInt("ERROR", "PROJ", s.error.proj);
    putInt("ERROR", "AMP", s.error.amp);
    putInt("ERROR", "MEM", s.error.mem);
    putInt("LOG", "USED", s.log.used);
    put("LOG", "PATH", s.log.path);
    putInt("LOG", "APP_INFO", s.log.appInfo);
    putInt("LOG", "CONN_INFO", s.log.connInfo);
    putInt("LOG", "ERROR_INFO", s.log.errorInfo);
    putInt("LOG", "SYSTEM_INFO", s.log.systemInfo);
    putInt("LOG", "PC_INFO", s.log.pcInfo);
    putInt("LOG", "PROJ_INFO", s.log.projInfo);
    putInt("LOG", "MOTOR_INFO", s.log.motorInfo);
    putInt("SHUTDOWN", "USED", s.shutdown.used);
    put("SHUTDOWN", "DAYOFWEEK", FormatDayOfWeek(s.shutdown.dayOfWeek));
    put("SHUTDOWN", "TIME", s.shutdown.time);
    putInt("SHUTDOWN", "TERM", s.shutdown.term);
    putInt("SHUTDOWN", "NOTICE", s.shutdown.notice);
    putInt("SHUTDOWN", "NOTICE_MINUTES", s.shutdown.noticeMinutes);
    putInt("LISTSHOW", "SYSTEM", s.listShow.system);
    putInt("LISTSHOW", "PC", s.listShow.pc);
    putInt("LISTSHOW", "PROJ", s.listShow.proj);
    putInt("LISTSHOW", "MOTOR1", s.listShow.motor1);
    putInt("LISTSHOW", "MOTOR2", s.listShow.motor2);
    putInt("LISTSHOW", "ERROR", s.listShow.error);
    putInt("LISTSHOW", "INFOR", s.listShow.infor);
    putInt("LISTSHOW", "HEALTH", s.listShow.health);
    putInt("LINK", "DEGRADED_LOSS", s.link.degradedLossPct);
    putInt("LINK", "DEGRADED_RTT_MS", s.link.degradedRtt95Ms);
    put("DEFAULT", "LANGUAGE", s.def.language);
    put("DEFAULT", "OPENFILE", s.def.openFile);
    put("CLOUD", "HOST", s.cloud.host);
    put("CLOUD", "CODE", s.cloud.code);
    putInt("CLOUD", "MAX_LIST_MB", s.cloud.maxListMiB);
    putInt("CONTROL", "MAX_IMPORT_MB", s.control.maxImportMiB);
    // The result is whether the file was written; `SaveSettings` discards it.
    return ini.save(path);
}

void SaveSettings()
{
    SaveSettingsTo(Settings(), AppPaths::SettingsFile());
}

void WriteOpenFileSetting(const QString &openFile)
{
    // Cut before it is stored, so memory and file hold the same value.
    Settings().def.openFile = openFile.left(kPathMax);
    // Only this one key is written; the other keys in the file are left as they are.
    WriteProfileString(AppPaths::SettingsFile(), QStringLiteral("DEFAULT"), QStringLiteral("OPENFILE"),
                       Settings().def.openFile);
}

void WriteLanguageSetting(const QString &language)
{
    // Cut to `kLanguageMax` as on load, then written as the only key.
    Settings().def.language = language.left(kLanguageMax);
    WriteProfileString(AppPaths::SettingsFile(), QStringLiteral("DEFAULT"), QStringLiteral("LANGUAGE"),
                       Settings().def.language);
}
