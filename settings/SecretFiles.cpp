/*
 * Tightens a secret file's mode on Unix and keeps a record of each change or failure for the event
 * log. KeepOwnerOnly stats the file. When group or other permission bits are set, it changes the
 * mode to 0600, warns at once through the log category and queues a note. TakeSecretFileNotes
 * later drains the queue and words each note in the console's language. The queue and the set of
 * files already reported as failing are guarded by one mutex.
 */
#include "settings/SecretFiles.h"

#include "settings/Language.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSet>

#include <mutex>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#endif

Q_LOGGING_CATEGORY(lcSecretFiles, "orven.settings.files", QtInfoMsg)

namespace {

struct Note
{
    QString path;
    QString mode; // as it was, "0644"
    QString error; // empty when the mode was changed
};

struct Notes
{
    std::mutex lock;
    std::vector<Note> pending;
    QSet<QString> failed; // said once a file
};

Notes &notes()
{
    static Notes n;
    return n;
}

} // namespace

bool KeepOwnerOnly(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // An empty path, a file that cannot be stat'ed (a missing one) or anything but a regular file
    // is left alone and counts as fine.
    if (path.isEmpty() || ::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if ((st.st_mode & 077) == 0)
        return true;
    // Example: st_mode 0100644 gives 0644 after the mask, written in octal as "644" and prefixed
    // to "0644".
    const QString mode = QStringLiteral("0%1").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    Notes &n = notes();
    // Setting exactly 0600 also drops any execute bit the owner had.
    if (::chmod(name.constData(), S_IRUSR | S_IWUSR) == 0) {
        qCWarning(lcSecretFiles, "%s could be read by others (mode %s); it is now readable by its owner only (0600)",
                  qPrintable(path), qPrintable(mode));
        const std::lock_guard<std::mutex> guard(n.lock);
        // A path fixed now is reported again if a later change of it fails.
        n.failed.remove(path);
        n.pending.push_back({path, mode, {}});
        return true;
    }
    // errno is read right after chmod fails, before anything else can change it.
    const QString error = QString::fromLocal8Bit(std::strerror(errno));
    const std::lock_guard<std::mutex> guard(n.lock);
    if (!n.failed.contains(path)) {
        n.failed.insert(path);
        qCWarning(lcSecretFiles, "%s can be read by others (mode %s) and could not be made readable by its owner only: %s",
                  qPrintable(path), qPrintable(mode), qPrintable(error));
        n.pending.push_back({path, mode, error});
    }
    return false;
#else
    // NTFS files take the folder's access list; the data folder is the user's own.
    Q_UNUSED(path);
    return true;
#endif
}

QStringList TakeSecretFileNotes()
{
    std::vector<Note> taken;
    {
        Notes &n = notes();
        const std::lock_guard<std::mutex> guard(n.lock);
        // Swapping empties the queue under the lock; the texts are then formatted outside it.
        taken.swap(n.pending);
    }
    QStringList out;
    for (const Note &note : taken) {
        if (note.error.isEmpty())
            out << FormatLangStringOr(QStringLiteral("IDS_SECRET_FILE_PRIVATE"),
                                      QStringLiteral("%s could be read by others (mode %s); it is now readable by its owner only (0600)."),
                                      {note.path, note.mode});
        else
            out << FormatLangStringOr(QStringLiteral("IDS_SECRET_FILE_OPEN"),
                                      QStringLiteral("%s can be read by others (mode %s) and could not be made readable by its owner only: %s"),
                                      {note.path, note.mode, note.error});
    }
    return out;
}
