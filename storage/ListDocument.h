#pragma once
// List document operations: which list file is open, and moving it between the disk and the site
// tree. Lists on the shared server are recognised (IsServerPath) but the client for them is not
// connected, so every operation on a server path returns 0 and changes nothing.

#include "app/DocumentState.h"

#include <QString>

// What the operations need from the main window and the operator. The default hooks reach the
// main window when one exists (status bar, timers, dialogs owned by it); tests set their own.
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

    // Message box for a key whose text is message, line break, caption.
    virtual void ShowError(const QString &key, const QString &message, const QString &caption);
    // File dialogs of the local list commands; an empty result means cancelled.
    virtual QString AskOpenPath(const QString &filter);
    virtual QString AskSavePath(const QString &filter);
};

// The frame's questions about the open list, answered from the list document.
class CListDocumentState : public CDocumentState
{
public:
    bool IsListOpen() const override;
    bool HasDownloadedServerCopy() const override;
};

// The hooks in use (never null); setting null restores the default ones. Not owned.
void SetListDocumentHooks(CListDocumentHooks *hooks);
CListDocumentHooks &ListDocumentHooks();

bool IsListOpen();
bool IsServerListOpen();
void ClearOpenList();
void SetListPath(const QString &path);
void ForgetListPath();
int OpenList(const QString &path = QString());
int LoadList(const QString &path = QString());
int SaveList(const QString &target = QString());
int NewList(const QString &path);

// Menu commands of local lists: 151 close, 152 new, 153 open, 154 save as.
void OnFileClose();
void OnFileNew();
void OnFileOpen();
void OnFileSaveAs();
