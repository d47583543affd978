#pragma once
// Files that hold a secret (the settings file: the shared server's access code and the SMTP password)
// are readable and writable by their owner only. Whoever reads one makes sure of it first: a copy or
// a backup put back may have come with a mode that lets others read it.

#include <QString>
#include <QStringList>

// Makes `path`, when it exists, mode 0600 if its group or others may use it. False when it had to
// and could not (the file is read all the same). Each change, and each failure once a file, is
// traced at once and kept for TakeSecretFileNotes.
bool KeepOwnerOnly(const QString &path);
// What KeepOwnerOnly did or could not do since the last call, one line a file, in the console's
// language: the event log takes them once it is open, as the settings file is read before it is.
QStringList TakeSecretFileNotes();
