#include "settings/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppPaths {

namespace {
QString g_languageFolderOverride;
} // namespace

QString ExecutableName()
{
    const QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        return QStringLiteral("OrvenManager");
    return QFileInfo(path).completeBaseName();
}

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString DataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir::cleanPath(base + u'/' + ExecutableName()) + u'/';
}

QString TempFolder()
{
    return DataFolder() + QStringLiteral("temp/");
}

QString SettingsFile()
{
    return DataFolder() + ExecutableName() + QStringLiteral(".ini");
}

QString LanguageFolder()
{
    if (!g_languageFolderOverride.isEmpty())
        return g_languageFolderOverride;
    return ProgramFolder() + QStringLiteral("/language/manager/");
}

void SetLanguageFolderOverride(const QString &folder)
{
    g_languageFolderOverride = folder;
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        g_languageFolderOverride += u'/';
}

bool CreateFolderPath(const QString &path)
{
    return !path.isEmpty() && QDir().mkpath(path);
}

} // namespace AppPaths
