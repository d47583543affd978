#pragma once
// Open and save dialogs that start where the operator last went for the same kind of file (lists,
// site tables, exports, the log folder), else in the documents folder: never in the program's
// working folder, which is whatever folder it was started from.

#include <QString>

class QFileDialog;
class QWidget;

enum class FileKind { List, SiteTable, SiteExport, EventExport, LogFolder };

// The folder a dialog for `kind` starts in: the last one used while it still exists, else the
// user's documents folder (the home folder where there is none).
QString FileDialogFolder(FileKind kind);
// Remembers the folder of `path` (a file, or a folder for LogFolder) for the next dialog of `kind`.
void RememberFileDialogFolder(FileKind kind, const QString &path);
// The settings key that holds the folder of `kind`.
QString FileDialogFolderKey(FileKind kind);

// A dialog of `kind` in the console's language, not yet shown; `name` is a file name suggested in
// the start folder (or a whole path, which then decides the folder).
void PrepareFileDialog(QFileDialog &dlg, FileKind kind, const QString &name = QString());

// The dialogs themselves; an empty string when the operator cancels. The folder of the chosen file
// is remembered.
QString AskOpenFile(QWidget *parent, FileKind kind, const QString &caption, const QString &filter);
QString AskSaveFile(QWidget *parent, FileKind kind, const QString &caption, const QString &name,
                    const QString &filter, const QString &defaultSuffix = QString());
// A folder; `start` when it exists (the folder in use), else the last one chosen.
QString AskFolder(QWidget *parent, FileKind kind, const QString &caption, const QString &start = QString());
