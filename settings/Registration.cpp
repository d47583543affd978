/*
 * Turns starting at the user's login on or off, and launches a utility program with an address. On
 * Windows the switch is a value under the current user's Run registry key; elsewhere it is a
 * desktop entry in the autostart folder of the user's configuration location. Both start the
 * executable with the /startup switch. The utility is looked for first in a folder read from the
 * registry, then in the program's own folder, and the first candidate that starts wins.
 */
#include "settings/Registration.h"

#include "settings/AppPaths.h"
#include "settings/RegistryFunc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kRunKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("OrvenManager");
const QString kStartupSwitch = QStringLiteral("/startup");

#ifdef Q_OS_WIN
bool setRunValue(bool on, const QString &executable)
{
    CRegistryFunc reg(CRegistryFunc::Root::CurrentUser, false);
    if (!reg.CreateKey(kRunKey))
        return false;
    bool ok = true;
    if (on)
        ok = reg.WriteString(kRunValue, QStringLiteral("\"%1\" %2").arg(QDir::toNativeSeparators(executable), kStartupSwitch));
    else
        reg.DeleteValue(kRunValue); // a missing value is no error
    // FlushKey() is evaluated first, so the key is flushed even when the write failed, and the
    // result needs both to succeed. When turning off, only the flush decides, since deleting a
    // missing value is ignored.
    ok = reg.FlushKey() && ok;
    reg.CloseKey();
    return ok;
}
#else
bool setAutostartEntry(bool on, const QString &executable)
{
    const QString path = AutostartEntryPath();
    if (!on) {
        QFile::remove(path);
        // Success is judged by the file being gone, so turning off an entry that never existed
        // succeeds.
        return !QFileInfo::exists(path);
    }
    const QString exec = AutostartExecValue(executable);
    if (exec.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Kelmrond\n"
                                        "Comment=ORVEN Manager\n"
                                        "Exec=%1\n"
                                        "Icon=OrvenManager\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(exec);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text.toUtf8());
    return f.commit();
}
#endif

bool startUtility(const QString &program, const QString &address)
{
    const QFileInfo info(program);
    // A missing or non-executable candidate gives false, so the caller moves on to the next place.
    if (!info.isFile() || !info.isExecutable())
        return false;
    // One argument, never through a shell: the address cannot add arguments or commands.
    return QProcess::startDetached(info.absoluteFilePath(), {QStringLiteral("/ip=") + address});
}

} // namespace

bool SetRunAtStartup(bool on)
{
    return SetRunAtStartupFor(on, QCoreApplication::applicationFilePath());
}

bool SetRunAtStartupFor(bool on, const QString &executable)
{
    // An empty path matters only when turning on; turning off never needs it.
    if (on && executable.isEmpty())
        return false;
#ifdef Q_OS_WIN
    return setRunValue(on, executable);
#else
    return setAutostartEntry(on, executable);
#endif
}

QString AutostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/OrvenManager.desktop");
}

QString AutostartExecValue(const QString &executable)
{
    // A desktop entry value is a single line, so a path with a line break cannot be written and
    // the entry is refused.
    if (executable.contains(u'\n') || executable.contains(u'\r'))
        return {};
    // Inside double quotes of an Exec argument, " ` $ and \ are escaped with a backslash; a literal
    // % is written %%. The value itself then doubles every backslash, as all string values do.
    QString quoted;
    for (QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    QString value = u'"' + quoted + QStringLiteral("\" ") + kStartupSwitch;
    // Tracing /opt/a$b/m: the quoting step gives "/opt/a\$b/m" /startup, and doubling the
    // backslash then gives "/opt/a\\$b/m" /startup.
    value.replace(u'\\', QStringLiteral("\\\\"));
    return value;
}

QString OrvenUtilityFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("OrvenUtility.exe");
#else
    return QStringLiteral("OrvenUtility");
#endif
}

bool LaunchOrvenUtility(const QString &address)
{
    return LaunchOrvenUtilityFrom(address, AppPaths::ProgramFolder());
}

QStringList OrvenUtilityPlaces(const QString &programFolder)
{
    QString folder;
    {
        CRegistryFunc reg(CRegistryFunc::Root::LocalMachine, true);
        if (reg.OpenKey(kOrvenUtilityKey))
            folder = reg.ReadString(kOrvenUtilityFolderValue);
        reg.CloseKey();
    }
    // The registered folder first; a wrong one falls back to the program's own folder.
    QStringList places;
    // With no registered folder, only the program folder is tried.
    if (!folder.isEmpty())
        places << QDir(folder).filePath(OrvenUtilityFileName());
    places << QDir(programFolder).filePath(OrvenUtilityFileName());
    return places;
}

QStringList OrvenUtilityPlaces()
{
    return OrvenUtilityPlaces(AppPaths::ProgramFolder());
}

bool LaunchOrvenUtilityFrom(const QString &address, const QString &programFolder)
{
    if (address.isEmpty())
        return false;
    for (const QString &program : OrvenUtilityPlaces(programFolder))
        if (startUtility(program, address))
            return true;
    return false;
}
