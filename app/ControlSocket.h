#pragma once
// Where the console listens for orvenctl: a socket in the user's runtime folder, named after the
// executable and its data folder (as the single-instance lock is), so that a console with other
// XDG folders has a socket of its own. Shared by the console and the tool.

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QString>

inline QString ControlSocketPath(const QString &executableName, const QString &dataFolder)
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    const QByteArray id = QCryptographicHash::hash((executableName + u'|' + QDir::cleanPath(dataFolder)).toUtf8(),
                                                   QCryptographicHash::Sha1)
                              .toHex()
                              .left(16);
    return QDir(runtime).filePath(executableName + u'-' + QString::fromLatin1(id) + QStringLiteral(".ctl"));
}

// Exit codes of orvenctl, also carried in the console's last answer line.
namespace ControlExit {
constexpr int Done = 0;
constexpr int Usage = 2;
constexpr int NoConsole = 3;
constexpr int NoSuchTarget = 4;
constexpr int NotConfirmed = 5;
// orvenctl export: the log folder is missing or the CSV file could not be written.
constexpr int Failed = 6;
// A list edit or import row refused (a rule, a name taken, a full level), or no list is loaded.
constexpr int Refused = 7;
// Changed, but not saved where the list lives yet (kept and tried again).
constexpr int NotSaved = 8;
} // namespace ControlExit
