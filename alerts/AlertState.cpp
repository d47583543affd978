/*
 * Keeps one JSON object per state file: ReadStateFile tells a missing file apart from one it
 * cannot use and says why, and WriteStateFile replaces the file whole through QSaveFile, so a
 * failed write leaves the previous file as it was.
 */
#include "alerts/AlertState.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

StateFileRead ReadStateFile(const QString &path, QJsonObject *out, QString *why)
{
    const QFileInfo info(path);
    // A link whose target is gone makes exists() false but isSymLink() true; it then fails
    // isFile() below and reads as Unusable, not Missing.
    if (!info.exists() && !info.isSymLink())
        return StateFileRead::Missing;
    auto unusable = [why](const QString &reason) {
        if (why)
            *why = reason;
        return StateFileRead::Unusable;
    };
    if (!info.isFile())
        return unusable(QStringLiteral("not a regular file"));
    if (info.size() > kStateFileMaxBytes)
        return unusable(QStringLiteral("larger than %1 bytes").arg(kStateFileMaxBytes));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return unusable(f.errorString());
    // One byte past the limit is asked for, so a file that grew after the size check above is
    // still caught by what was actually read.
    const QByteArray bytes = f.read(kStateFileMaxBytes + 1);
    if (bytes.size() > kStateFileMaxBytes)
        return unusable(QStringLiteral("larger than %1 bytes").arg(kStateFileMaxBytes));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return unusable(error.errorString());
    if (!doc.isObject())
        return unusable(QStringLiteral("not a JSON object"));
    if (out)
        *out = doc.object();
    return StateFileRead::Read;
}

bool WriteStateFile(const QString &path, const QJsonObject &state, QString *why)
{
    QSaveFile f(path);
    // Owner only from the start: the temporary file is what becomes the state file.
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (why)
            *why = f.errorString();
        // Dropping the temporary file here leaves the state file at `path` untouched.
        f.cancelWriting();
        return false;
    }
    f.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
    if (!f.commit()) {
        if (why)
            *why = f.errorString();
        return false;
    }
    return true;
}
