#pragma once
// The console's data, settings and runtime folders, private to one test run (mode 0700, as the
// console and orvenctl expect of the runtime folder), set in this process's environment.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

inline bool UsePrivateFolders(const QTemporaryDir &dir)
{
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = dir.filePath(QLatin1String(var));
        if (!QDir().mkpath(folder) ||
            !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        qputenv(var, folder.toUtf8());
    }
    return true;
}
