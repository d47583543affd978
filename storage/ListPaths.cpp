/*
 * Tells a server list path from a local one, maps a server list to its local copy in the temp
 * folder, and adds a list extension only when it is missing.
 */
#include "storage/ListPaths.h"

#include "settings/AppPaths.h"

bool IsServerPath(const QString &path)
{
    if (path.size() < 2 || path.front() != u'/')
        return false;
    const QStringView name = QStringView(path).mid(1);
    return !name.contains(u'/') && !name.contains(u'\\');
}

QString ServerCopyPath(const QString &serverPath)
{
    return AppPaths::TempFolder() + serverPath.mid(1);
}

QString AppendListExtension(const QString &path, const QString &extension)
{
    if (extension.isEmpty())
        return path;
    const int dot = path.lastIndexOf(u'.');
    // Only the text from the last dot counts: with ".xml", "a.XML" stays as it is and "a.xml.bak"
    // gains ".xml".
    if (dot >= 0 && QStringView(path).mid(dot).compare(extension, Qt::CaseInsensitive) == 0)
        return path;
    return path + extension;
}
