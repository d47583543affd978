/*
 * Places private copies of fonts the system lacks in a folder, registers them with this process's
 * QFontDatabase, and later unregisters and deletes them. InstallPrivateFonts fills two shared
 * lists, the paths it wrote and the font id of each path that loaded. RemovePrivateFonts walks and
 * empties those lists, so it undoes only what the last install recorded. FindApplicationFontSource
 * fits the FontSourceFinder parameter and searches a fixed set of places.
 */
#include "app/PrivateFonts.h"

#include "settings/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>

namespace {
QStringList g_files;
QHash<QString, int> g_fontIds;
} // namespace

bool SystemHasFace(const QString &face)
{
    // Localised family names are known only once the database has been populated.
    (void)QFontDatabase::families();
    return QFontDatabase::hasFamily(face);
}

void InstallPrivateFonts(const QString &folder, const QStringList &descriptions, const FaceQuery &faceInstalled,
                         const FontSourceFinder &fontSource)
{
    g_files.clear();
    // Only the first ten descriptions are used, and an entry that does not split into exactly two
    // parts at '|' is skipped.
    for (const QString &d : descriptions.mid(0, 10)) {
        const QStringList parts = d.split(u'|');
        if (parts.size() != 2)
            continue;
        const QString face = parts[0].trimmed();
        const QString fileName = parts[1].trimmed();
        if (faceInstalled && faceInstalled(face))
            continue;
        const QString target = QDir(folder).filePath(fileName);
        const QString source = fontSource ? fontSource(face) : QString();
        if (!source.isEmpty()) {
            // The old file at the target is removed first because QFile::copy does not overwrite
            // an existing file.
            QFile::remove(target);
            QFile::copy(source, target);
        }
        QFile check(target);
        if (check.open(QIODevice::ReadOnly)) {
            check.close();
            const int id = QFontDatabase::addApplicationFont(target);
            if (id >= 0)
                g_fontIds.insert(target, id);
        }
        // The path is recorded whether or not a font was added, so RemovePrivateFonts deletes the
        // file either way.
        g_files << target;
    }
}

void RemovePrivateFonts()
{
    for (const QString &path : std::as_const(g_files)) {
        if (g_fontIds.contains(path))
            QFontDatabase::removeApplicationFont(g_fontIds.take(path));
        QFile::remove(path);
    }
    g_files.clear();
}

QStringList InstalledPrivateFontFiles()
{
    return g_files;
}

QString FindApplicationFontSource(const QString &)
{
    const QStringList candidates = {
        AppPaths::ProgramFolder() + QStringLiteral("/fonts/NanumGothicCoding.ttf"),
        AppPaths::InstalledDataFolder() + QStringLiteral("fonts/NanumGothicCoding.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/nanum/NanumGothicCoding.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/nanum-coding/NanumGothicCoding.ttf"),
    };
    for (const QString &c : candidates)
        if (QFileInfo(c).isReadable())
            return c;
    return {};
}
