/*
 * Derives the program's folders from the executable's location and name, and the per-user data
 * folder from the generic data location, falling back to the home folder. Folder results end with
 * "/". The language folder can be overridden through a file-local string and otherwise is looked
 * up on each call. On Unix the account names come from the user database.
 */
#include "settings/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace AppPaths {

QString ExecutableName()
{
    const QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        return QStringLiteral("OrvenManager");
    // Only the last extension goes: "orven.manager.bin" gives "orven.manager".
    return QFileInfo(path).completeBaseName();
}

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString DataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    // `cleanPath` removes doubled separators, so the "/" is added afterwards.
    return QDir::cleanPath(base + u'/' + ExecutableName()) + u'/';
}

QString InstalledDataFolder()
{
    return QDir::cleanPath(ProgramFolder() + QStringLiteral("/../share/OrvenManager")) + u'/';
}

QString TempFolder()
{
    return DataFolder() + QStringLiteral("temp/");
}

QString SettingsFile()
{
    return DataFolder() + ExecutableName() + QStringLiteral(".ini");
}

namespace {
QString g_languageFolder;
}

QString LanguageFolder()
{
    // A folder set through `SetLanguageFolder` wins over both lookups.
    if (!g_languageFolder.isEmpty())
        return g_languageFolder;
    // Beside the executable in the build folder; under share/ when installed.
    const QString beside = ProgramFolder() + QStringLiteral("/language/manager/");
    if (QFileInfo(beside).isDir())
        return beside;
    const QString installed = InstalledDataFolder() + QStringLiteral("language/manager/");
    // When neither folder exists, the folder beside the executable is returned anyway.
    return QFileInfo(installed).isDir() ? installed : beside;
}

void SetLanguageFolder(const QString &folder)
{
    // "/x/lang" is stored as "/x/lang/"; empty stays empty and restores the lookup.
    g_languageFolder = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

bool CreateFolderPath(const QString &path)
{
    // An empty path gives false without touching the disk.
    return !path.isEmpty() && QDir().mkpath(path);
}

} // namespace AppPaths

QString AccountName(uint uid)
{
#ifdef Q_OS_UNIX
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` may give -1 when there is no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // Success needs both a zero return and a found entry; a missing account gives an empty name.
    if (::getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
#else
    Q_UNUSED(uid);
#endif
    return QString();
}

QString ConsoleAccountName()
{
#ifdef Q_OS_UNIX
    const uint uid = uint(::geteuid());
    const QString name = AccountName(uid);
    // An account without a name is named by its number, e.g. "1001".
    return name.isEmpty() ? QString::number(uid) : name;
#else
    return qEnvironmentVariable("USERNAME", QStringLiteral("?"));
#endif
}
