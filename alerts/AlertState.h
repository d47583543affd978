#pragma once
// Small state files of the data folder that must outlive a restart (open alert incidents, the times
// faults were first seen): one JSON object each, written whole through a temporary file and renamed,
// readable and writable by their owner only (they name the sites and what is wrong with them).

#include <QJsonObject>
#include <QString>

// Larger than any real state; a file past it is not ours.
inline constexpr qint64 kStateFileMaxBytes = 64 * 1024 * 1024;

enum class StateFileRead { Read, Missing, Unusable };

// Reads `path` into `out`. Missing: no file. Unusable: not a regular file, too large, unreadable or not
// a JSON object; `why` says which.
StateFileRead ReadStateFile(const QString &path, QJsonObject *out, QString *why);
// Replaces `path` with `state` (mode 0600) or leaves it as it was; false with `why` on failure.
bool WriteStateFile(const QString &path, const QJsonObject &state, QString *why);
