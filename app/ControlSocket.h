#pragma once
// Where the console listens for orvenctl: a socket named after the executable and its data folder
// (as the single-instance lock is), so that a console with other XDG folders has a socket of its
// own. It lives in a folder only this user can open: the session's runtime folder, or else run/ in
// the data folder, which the console creates. Never in a shared temporary folder, where anyone could
// put a socket of the same name first. Shared by the console and the tool.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstring>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

enum class FolderState { Private, Missing, Unsafe };

// Whether `folder` is a real folder (no link) of this user that nobody else can open. `problem`
// says what is wrong otherwise, in words that follow the folder's name.
inline FolderState CheckPrivateFolder(const QString &folder, QString *problem = nullptr)
{
    auto unsafe = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return FolderState::Unsafe;
    };
#ifdef Q_OS_UNIX
    struct stat st{};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
        if (errno != ENOENT)
            return unsafe(QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(::strerror(errno))));
        if (problem)
            *problem = QStringLiteral("does not exist");
        return FolderState::Missing;
    }
    if (!S_ISDIR(st.st_mode))
        return unsafe(QStringLiteral("is not a folder"));
    if (st.st_uid != ::geteuid())
        return unsafe(QStringLiteral("belongs to another user (uid %1)").arg(st.st_uid));
    if (st.st_mode & 077)
        return unsafe(QStringLiteral("is open to other users (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return FolderState::Private;
#else
    if (!QDir(folder).exists()) {
        if (problem)
            *problem = QStringLiteral("does not exist");
        return FolderState::Missing;
    }
    Q_UNUSED(unsafe);
    return FolderState::Private;
#endif
}

// The console's side: creates `folder` (mode 0700) and the folders above it, and takes group and
// other access away from a folder of this user. Meant for the socket's folder only, which is the
// console's own; true when it is private afterwards.
inline bool MakePrivateFolder(const QString &folder, QString *problem = nullptr)
{
#ifdef Q_OS_UNIX
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    struct stat st{};
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(native.constData(), 0700);
#else
    QDir().mkpath(folder);
#endif
    return CheckPrivateFolder(folder, problem) == FolderState::Private;
}

// The session's runtime folder, or empty without a usable one. Qt 6 answers a folder of its own in
// the temporary folder when XDG_RUNTIME_DIR is unset or unusable (another owner, mode other than
// 0700): that answer is not taken. The folder is checked here first so that Qt neither warns nor
// makes its fallback folder.
inline QString ControlRuntimeFolder()
{
    const QString declared = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (declared.isEmpty() || QDir::isRelativePath(declared) || CheckPrivateFolder(declared) != FolderState::Private)
        return QString();
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir::cleanPath(runtime) == QDir::cleanPath(declared) ? QDir::cleanPath(runtime) : QString();
}

// The folder of the socket: the runtime folder, else run/ in the data folder.
inline QString ControlSocketFolder(const QString &dataFolder)
{
    const QString runtime = ControlRuntimeFolder();
    return runtime.isEmpty() ? QDir::cleanPath(dataFolder + QStringLiteral("/run")) : runtime;
}

inline QString ControlSocketPath(const QString &executableName, const QString &dataFolder)
{
    const QByteArray id = QCryptographicHash::hash((executableName + u'|' + QDir::cleanPath(dataFolder)).toUtf8(),
                                                   QCryptographicHash::Sha1)
                              .toHex()
                              .left(16);
    return QDir(ControlSocketFolder(dataFolder)).filePath(executableName + u'-' + QString::fromLatin1(id) + QStringLiteral(".ctl"));
}

// The process at the other end of a connected local socket, as the system tells it: for a client,
// the process that listens; for the console, the one that connected.
struct SocketPeerCredentials
{
    qint64 pid = 0;
    uint uid = 0;
};

inline std::optional<SocketPeerCredentials> SocketPeer(qintptr descriptor)
{
#ifdef Q_OS_LINUX
    ucred cred{};
    socklen_t length = sizeof cred;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    return SocketPeerCredentials{cred.pid, cred.uid};
#else
    Q_UNUSED(descriptor);
    return std::nullopt;
#endif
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
// orvenctl alert test: a way of sending did not take the message, or none is set up.
constexpr int NotSent = 9;
// The console answered, but the connection ended or fell silent before its last line, or the console
// ended while a command waited for its tally (the tally as it stood, cut short, comes first): what
// was asked may or may not have been done.
constexpr int Unfinished = 10;
// orvenctl import --remove-missing: the file has rows with errors (without --even-with-errors) or
// lacks a column, so the sites it does not name are not removed, and nothing was imported.
constexpr int RemovalRefused = 11;
} // namespace ControlExit
