#include "settings/FileDialogs.h"

#include "settings/Language.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

QString FileDialogFolderKey(FileKind kind)
{
    switch (kind) {
    case FileKind::List:
        return QStringLiteral("FileDialogs/Lists");
    case FileKind::SiteTable:
        return QStringLiteral("FileDialogs/SiteTables");
    case FileKind::SiteExport:
        return QStringLiteral("FileDialogs/SiteExports");
    case FileKind::EventExport:
        return QStringLiteral("ExportEvents/Folder"); // the key the export dialog kept before
    case FileKind::LogFolder:
        return QStringLiteral("FileDialogs/LogFolders");
    }
    return QStringLiteral("FileDialogs/Other");
}

QString FileDialogFolder(FileKind kind)
{
    // A folder that went (an unplugged drive) is not offered.
    const QString last = QSettings().value(FileDialogFolderKey(kind)).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void RememberFileDialogFolder(FileKind kind, const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    const QString folder = kind == FileKind::LogFolder ? info.absoluteFilePath() : info.absolutePath();
    QSettings().setValue(FileDialogFolderKey(kind), QDir::cleanPath(folder));
}

namespace {

// Qt's file list writes sizes and dates in the desktop's language whatever the default locale is,
// and Qt's translations leave a folder's type in English: this view of it writes them in the
// console's language.
class CConsoleLocaleFiles : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role == Qt::DisplayRole && files && index.column() >= 1 && index.column() <= 3) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == 2) {
                const QString folder = GetLangString(QStringLiteral("IDS_FILE_FOLDER"));
                return files->isDir(source) && !folder.isEmpty() ? folder : QIdentityProxyModel::data(index, role);
            }
            if (index.column() == 3)
                return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
            if (!files->isDir(source))
                return QLocale().formattedDataSize(files->size(source));
        }
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

void PrepareFileDialog(QFileDialog &dlg, FileKind kind, const QString &name)
{
    // A desktop's own dialog speaks the desktop's language: when the console speaks another, Qt's
    // dialog is used, whose texts, dates and file types follow the console.
    if (QLocale().language() != QLocale::system().language()) {
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.setProxyModel(new CConsoleLocaleFiles(&dlg));
    }
    const QFileInfo suggested(name);
    if (!name.isEmpty() && suggested.isAbsolute() && suggested.absoluteDir().exists()) {
        dlg.setDirectory(suggested.absolutePath());
        dlg.selectFile(suggested.fileName());
    } else {
        dlg.setDirectory(FileDialogFolder(kind));
        if (!name.isEmpty())
            dlg.selectFile(suggested.fileName());
    }
}

namespace {

QString run(QFileDialog &dlg, FileKind kind)
{
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    const QString path = dlg.selectedFiles().first();
    RememberFileDialogFolder(kind, path);
    return path;
}

} // namespace

QString AskOpenFile(QWidget *parent, FileKind kind, const QString &caption, const QString &filter)
{
    QFileDialog dlg(parent, caption, QString(), filter);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    PrepareFileDialog(dlg, kind);
    return run(dlg, kind);
}

QString AskSaveFile(QWidget *parent, FileKind kind, const QString &caption, const QString &name, const QString &filter,
                    const QString &defaultSuffix)
{
    QFileDialog dlg(parent, caption, QString(), filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // Added by the dialog itself, so that its own overwrite question names the real file.
    if (!defaultSuffix.isEmpty())
        dlg.setDefaultSuffix(defaultSuffix);
    PrepareFileDialog(dlg, kind, name);
    return run(dlg, kind);
}

QString AskFolder(QWidget *parent, FileKind kind, const QString &caption, const QString &start)
{
    QFileDialog dlg(parent, caption);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    PrepareFileDialog(dlg, kind);
    if (!start.isEmpty() && QFileInfo(start).isDir())
        dlg.setDirectory(start);
    return run(dlg, kind);
}
