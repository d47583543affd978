#pragma once
// Telling list paths apart. A list on the shared server is named "/" and its file name; local paths
// on Linux begin with "/" too, so a server path is "/" followed by a name holding no further
// separator ("/" or "\"). Everything else is local.

#include <QString>

bool IsServerPath(const QString &path);
// The local copy of a server list: the temp folder of the data folder and the name after the "/".
QString ServerCopyPath(const QString &serverPath);
// Appends `extension` unless the text from the path's last "." already equals it, ignoring case.
QString AppendListExtension(const QString &path, const QString &extension);
