#pragma once
// List document operations: which list file is open, and moving it between the disk, the shared
// server and the site tree. A server list (IsServerPath) is downloaded into the temp folder, read
// from there when the download's end message arrives, written back there and uploaded on every
// save; while the shared-server client is not connected every operation on a server path returns 0.

#include "storage/DocumentState.h"

#include <QList>
#include <QString>

struct ListChange;

class QObject;

// What the operations need from the main window, the tab view and the operator. The default hooks
// show nothing and run no timers; app/ installs the ones that reach the window, tests their own.
class CListDocumentHooks
{
public:
    virtual ~CListDocumentHooks() = default;

    // Status bar path indicator: a list is open at `path` / no list is open.
    virtual void ShowListPath(const QString &path);
    virtual void ClearListPath();
    // Timer 10001 (scheduled shutdown check, 200 ms): runs while a list path is set.
    virtual void StartShutdownTimer();
    virtual void StopShutdownTimer();
    // Timer 1001 (shared-list check, 60 s): 1 restarts it, 0 stops it.
    virtual void SetSyncTimer(int on);

    // Receives the end message of a list download (slot OnInetFileMessage(int, qint64)).
    virtual QObject *DownloadNotifyWindow();

    // Message box for a key whose text is message, line break, caption.
    virtual void ShowError(const QString &key, const QString &message, const QString &caption);
    // File dialogs of the local list commands; an empty result means cancelled.
    virtual QString AskOpenPath(const QString &filter);
    virtual QString AskSavePath(const QString &filter);
    // The extension was added after the dialog and that file exists: true replaces it.
    virtual bool ConfirmOverwrite(const QString &path);
    // The tab view: remove every tab and grid / build one per tab record of the tree.
    virtual void ClearTabs() {}
    virtual void CreateTabs() {}
    // The tree changed in place (an edit, or a newer copy of the list loaded): the views follow,
    // renames in `changes` included.
    virtual void TreeEdited(const QList<ListChange> &changes);
    // Whether the open list is saved where it lives: empty when it is, else what to show and why.
    virtual void ShowSaveState(const QString &text) { Q_UNUSED(text); }
    // A passing notice for the status bar (an edit another desk's list refused, a reload that
    // failed); empty clears it. Never a modal box: nobody may be at the desk.
    virtual void ShowNotice(const QString &text) { Q_UNUSED(text); }
    // True while the operator has a dialog, question or menu open: reloads wait until it closes.
    virtual bool OperatorBusy();
    // `count` edits of the open list are not saved yet: true lets the list go anyway.
    virtual bool ConfirmDiscardEdits(int count);
    // A list of that name is on the shared server already: true replaces it.
    virtual bool ConfirmReplaceServerFile(const QString &name);
};

// The frame's questions about the open list, answered from the list document.
class CListDocumentState : public CDocumentState
{
public:
    bool IsListOpen() const override;
    bool HasDownloadedServerCopy() const override;
    bool IsServerConnected() const override;
};

// The hooks in use (never null); setting null restores the default ones. Not owned.
void SetListDocumentHooks(CListDocumentHooks *hooks);
CListDocumentHooks &ListDocumentHooks();

bool IsListOpen();
bool IsServerListOpen();
// The tree is the open list: read from it, or made as a new list. False while a list downloads or
// after a load failed; such a tree is never written or uploaded, nor edited.
bool IsTreeLoaded();
// False when the operator keeps unsaved edits of the open list (asked through the hooks).
bool MayLeaveOpenList();
void ClearOpenList();
void SetListPath(const QString &path);
void ForgetListPath();
int OpenList(const QString &path = QString());
int LoadList(const QString &path = QString());
// The end of a list download (value 0: complete, else it failed). A failed download of a server
// list keeps its path for the next check to try again, and says so in the status bar.
void OnListDownloadEnded(qint64 value);
// Starts the download of the open server list again when its tree could not be loaded.
void RetryListDownload();
int SaveList(const QString &target = QString());
int NewList(const QString &path);

// Server lists: deletes a file on the server (1 when it was deleted); the 60-second stamp check that
// loads a newer copy in place when another console has saved it (see storage/ListEditor.h).
int DeleteServerList(const QString &path);
void SyncCheck();

// Menu commands of local lists: 151 close, 152 new, 153 open, 154 save as.
void OnFileClose();
void OnFileNew();
void OnFileOpen();
void OnFileSaveAs();
