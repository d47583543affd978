#include "storage/ListDocument.h"

#include "records/Log.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/FileDialogs.h"
#include "settings/Language.h"
#include "sites/ListFile.h"
#include "sites/SiteData.h"
#include "storage/InetServ.h"
#include "storage/ListEditor.h"
#include "storage/ListPaths.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

namespace {
CListDocumentHooks g_defaultHooks;
CListDocumentHooks *g_hooks = &g_defaultHooks;
// The tree is the open list (see IsTreeLoaded).
bool g_treeLoaded = false;
// The stamp of the server list being downloaded, asked for before the download started: should
// another desk save meanwhile, the copy may be newer than this stamp, never older, so the next check
// reloads instead of an edit overwriting that save.
QString g_downloadStamp;
// A failed download of the open server list is reported once until one succeeds.
bool g_downloadFailureShown = false;

bool ServerConnected()
{
    return TheInetServ().IsConnected();
}

// A server path whose name may become the local copy's file name and a URL segment.
bool IsUsableServerPath(const QString &path)
{
    return IsServerPath(path) && CInetServ::IsValidServerFileName(CInetServ::GetServerFileName(path));
}

void ShowInetError(const QString &key)
{
    const QString text = GetLangString(key);
    ListDocumentHooks().ShowError(key, PromptOf(text), TipOf(text));
}

void WriteAppLog(const QString &key)
{
    if (Settings().log.appInfo == 1)
        WriteLog({}, {}, {}, {}, GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")),
                 FormatLangString(key, {TheData().listPath}));
}

void RebuildTabs()
{
    ListDocumentHooks().ClearTabs();
    ListDocumentHooks().CreateTabs();
}

// Why a list could not be read, for the operator.
QString LoadFailureReason(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return GetLangString(QStringLiteral("IDS_MSG_FILE_REASON_MISSING"));
    QFile f(file);
    if (!info.isFile() || !f.open(QIODevice::ReadOnly))
        return GetLangString(QStringLiteral("IDS_MSG_FILE_REASON_UNREADABLE"));
    return GetLangString(QStringLiteral("IDS_MSG_FILE_REASON_NOTLIST"));
}

// The open server list could not be fetched: the check tries again, and the status bar says it
// once until a download succeeds (never a box a minute).
void DownloadFailed()
{
    ListDocumentHooks().SetSyncTimer(1);
    if (g_downloadFailureShown)
        return;
    g_downloadFailureShown = true;
    ListDocumentHooks().ShowNotice(FormatLangStringOr(
        QStringLiteral("IDS_MSG_INET_LOADFAILED"),
        QStringLiteral("The list %s could not be loaded from the shared server; trying again every minute."),
        {TheData().listPath.mid(1)}));
}

void ReportLoadFailure(const QString &shownPath, const QString &file)
{
    const QString key = QStringLiteral("IDS_MSG_FILE_LOADFAILED");
    const QString text = FormatLangString(key, {shownPath, LoadFailureReason(file)});
    ListDocumentHooks().ShowError(key, PromptOf(text), TipOf(text));
}

// A list that could not be written is reported, so that the operator knows the edits are not on disk.
void ReportSaveFailure(const QString &file)
{
    const QString key = QStringLiteral("IDS_MSG_FILE_SAVEFAILED");
    const QString text = FormatLangString(key, {file});
    QString message = PromptOf(text);
    QString caption = TipOf(text);
    if (text.isEmpty()) {
        message = QStringLiteral("The site list could not be saved.");
        caption = QStringLiteral("Kelmrond");
    }
    if (!message.contains(file))
        message += QStringLiteral("\n") + file;
    ListDocumentHooks().ShowError(key, message, caption);
}
} // namespace

void CListDocumentHooks::ShowListPath(const QString &) {}

void CListDocumentHooks::ClearListPath() {}

void CListDocumentHooks::StartShutdownTimer() {}

void CListDocumentHooks::StopShutdownTimer() {}

void CListDocumentHooks::SetSyncTimer(int) {}

QObject *CListDocumentHooks::DownloadNotifyWindow()
{
    return nullptr;
}

void CListDocumentHooks::ShowError(const QString &, const QString &message, const QString &caption)
{
    QMessageBox::critical(QApplication::activeWindow(), caption, message);
}

QString CListDocumentHooks::AskOpenPath(const QString &filter)
{
    return AskOpenFile(QApplication::activeWindow(), FileKind::List, QString(), filter);
}

QString CListDocumentHooks::AskSavePath(const QString &filter)
{
    return AskSaveFile(QApplication::activeWindow(), FileKind::List, QString(), QString(), filter);
}

void CListDocumentHooks::TreeEdited(const QList<ListChange> &)
{
    ClearTabs();
    CreateTabs();
}

bool CListDocumentHooks::OperatorBusy()
{
    return QApplication::activeModalWidget() || QApplication::activePopupWidget();
}

namespace {
// A question of a language text (message, line break, caption) with Yes and No; No by default.
bool AskYesNo(const QString &text)
{
    return QMessageBox::question(QApplication::activeWindow(), TipOf(text), PromptOf(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}
} // namespace

bool CListDocumentHooks::ConfirmDiscardEdits(int count)
{
    return AskYesNo(FormatLangStringOr(QStringLiteral("IDS_MSG_EDITS_UNSAVED"),
                                       QStringLiteral("%d changes of the open list are not saved yet. Discard them?\nUnsaved Changes"),
                                       {count}));
}

bool CListDocumentHooks::ConfirmReplaceServerFile(const QString &name)
{
    return AskYesNo(FormatLangStringOr(QStringLiteral("IDS_MSG_INET_REPLACE"),
                                       QStringLiteral("A list named %s is on the shared server already. Replace it?\nShared Server"),
                                       {name}));
}

bool CListDocumentHooks::ConfirmOverwrite(const QString &path)
{
    return AskYesNo(FormatLangString(QStringLiteral("IDS_MSG_FILE_OVERWRITE"), {path}));
}

bool CListDocumentState::IsListOpen() const
{
    return ::IsListOpen();
}

bool CListDocumentState::HasDownloadedServerCopy() const
{
    return ::IsServerListOpen();
}

bool CListDocumentState::IsServerConnected() const
{
    return TheInetServ().IsConnected();
}

void SetListDocumentHooks(CListDocumentHooks *hooks)
{
    g_hooks = hooks ? hooks : &g_defaultHooks;
}

CListDocumentHooks &ListDocumentHooks()
{
    return *g_hooks;
}

bool IsListOpen()
{
    return !TheData().listPath.isEmpty();
}

bool IsServerListOpen()
{
    return IsServerPath(TheData().listPath) && !TheData().downloadPath.isEmpty();
}

bool IsTreeLoaded()
{
    return g_treeLoaded;
}

namespace {
// A request to the server waits and serves the operator's input meanwhile: nothing may open, close,
// save or replace the list under it. Said in the status bar; the operator may cancel the transfer.
bool TransferWaits()
{
    if (!TheInetServ().IsBusy())
        return false;
    ListDocumentHooks().ShowNotice(InetText("IDS_MSG_INET_WAIT", "A transfer with the shared server is running: wait for it or cancel it"));
    return true;
}
} // namespace

bool MayLeaveOpenList()
{
    if (TransferWaits())
        return false;
    const int pending = TheListEditor().PendingCount();
    return pending == 0 || ListDocumentHooks().ConfirmDiscardEdits(pending);
}

void ClearOpenList()
{
    g_treeLoaded = false;
    ListDocumentHooks().SetSyncTimer(0);
    ListDocumentHooks().ClearTabs();
    TheData().ClearTree();
    ListDocumentHooks().CreateTabs();
}

void SetListPath(const QString &path)
{
    CData &d = TheData();
    const QString copy = IsServerPath(path) ? ServerCopyPath(path) : QString();
    // The copy of the same server list may be the file a reload is writing right now: it stays.
    if (!d.downloadPath.isEmpty() && d.downloadPath != copy)
        QFile::remove(d.downloadPath);
    d.downloadPath = copy;
    d.listPath = path;
    ListDocumentHooks().ShowListPath(path);
    WriteAppLog(QStringLiteral("IDS_LOG_FILEOPEN"));
    WriteOpenFileSetting(d.listPath);
    ListDocumentHooks().StartShutdownTimer();
}

void ForgetListPath()
{
    CData &d = TheData();
    WriteAppLog(QStringLiteral("IDS_LOG_FILECLOSE"));
    if (!d.downloadPath.isEmpty())
        QFile::remove(d.downloadPath);
    d.downloadPath.clear();
    d.listPath.clear();
    ListDocumentHooks().ClearListPath();
    WriteOpenFileSetting(QString());
    ListDocumentHooks().StopShutdownTimer();
}

int OpenList(const QString &path)
{
    QString p = path;
    if (p.isEmpty()) {
        p = Settings().def.openFile;
        if (p.isEmpty()) {
            ClearOpenList();
            return 0;
        }
    }
    if (IsServerPath(p) && !ServerConnected())
        return 0;
    if (!MayLeaveOpenList())
        return 0;
    if (IsServerPath(p)) {
        // The stamp first (see g_downloadStamp); then the download, so that a list that cannot be
        // fetched leaves the open one as it is (views, links and checks go on).
        QString stamp;
        if (TheInetServ().CheckServerFile(p, stamp) != CInetServ::kSuccess
            || !TheInetServ().DownloadListFile(ListDocumentHooks().DownloadNotifyWindow(), p, AppPaths::TempFolder())) {
            ShowInetError(QStringLiteral("IDS_MSG_INET_DOWNFAILED"));
            return 0;
        }
        TheListEditor().Reset();
        ClearOpenList();
        SetListPath(p); // read when the download's end message arrives (LoadList without a path)
        g_downloadStamp = stamp;
        g_downloadFailureShown = false;
        return 1;
    }
    TheListEditor().Reset();
    ClearOpenList();
    SetListPath(p);
    return LoadList(p);
}

int LoadList(const QString &path)
{
    CData &d = TheData();
    QString p = path;
    const bool serverCopy = p.isEmpty();
    if (serverCopy) {
        if (!IsServerPath(d.listPath))
            return 0;
        p = d.downloadPath;
        if (p.isEmpty())
            return 0;
        // A second end message for the same download must not add the list to itself.
        ClearOpenList();
    }
    bool ok = ReadListFile(p);
    bool stampFailed = false;
    if (ok && IsServerListOpen()) {
        if (!g_downloadStamp.isEmpty()) {
            d.fileStamp = g_downloadStamp;
        } else {
            ok = TheInetServ().CheckServerFile(d.listPath, d.fileStamp) == CInetServ::kSuccess;
            stampFailed = !ok;
        }
    }
    if (ok) {
        g_treeLoaded = true;
        g_downloadFailureShown = false;
        if (IsServerListOpen()) {
            ListDocumentHooks().SetSyncTimer(1);
            ListDocumentHooks().ShowNotice(QString());
        }
    } else if (serverCopy && IsServerListOpen()) {
        // A server list stays open without its tree (nothing can be edited or saved over it) and is
        // fetched again at the next check: a passing network failure does not close it for good.
        ClearOpenList();
        DownloadFailed();
    } else {
        // A list that could not be read is not open: the next edit would otherwise save an empty
        // tree over the file the reader refused.
        ClearOpenList();
        const QString shown = d.listPath.isEmpty() ? p : d.listPath;
        ForgetListPath();
        if (stampFailed)
            ShowInetError(QStringLiteral("IDS_MSG_INET_DOWNFAILED"));
        else
            ReportLoadFailure(shown, p);
    }
    g_downloadStamp.clear();
    RebuildTabs();
    return ok ? 1 : 0;
}

void OnListDownloadEnded(qint64 value)
{
    if (value == 0) {
        LoadList();
        return;
    }
    // The copy was not replaced: the download failed, whatever it left is not the list.
    if (!IsServerListOpen() || IsTreeLoaded())
        return;
    g_downloadStamp.clear();
    DownloadFailed();
}

void RetryListDownload()
{
    if (!IsServerListOpen() || IsTreeLoaded() || TheInetServ().IsDownloading())
        return;
    QString stamp;
    if (TheInetServ().CheckServerFile(TheData().listPath, stamp) != CInetServ::kSuccess)
        return;
    if (TheInetServ().DownloadListFile(ListDocumentHooks().DownloadNotifyWindow(), TheData().listPath, AppPaths::TempFolder()))
        g_downloadStamp = stamp;
}

int SaveList(const QString &target)
{
    if (TransferWaits())
        return 0;
    CData &d = TheData();
    // A tree that is not the list (still downloading, or a load that failed) is never written: it
    // would replace the list with an empty one.
    if (IsListOpen() && !g_treeLoaded)
        return 0;
    QString file;
    bool newServerCopy = false;
    bool serverSave = false;
    if (!target.isEmpty()) {
        if (IsServerPath(target)) {
            if (!ServerConnected() || !IsUsableServerPath(target))
                return 0;
            // As New does, Save As asks before it replaces a list that another name on the server
            // already holds; saving onto the open list's own name is an ordinary save.
            QString stamp;
            if (target != d.listPath && TheInetServ().CheckServerFile(target, stamp) == CInetServ::kSuccess
                && !ListDocumentHooks().ConfirmReplaceServerFile(target.mid(1)))
                return 0;
            file = ServerCopyPath(target);
            newServerCopy = true;
        } else {
            file = target;
        }
    } else {
        if (d.listPath.isEmpty())
            return 0;
        serverSave = IsServerListOpen();
        file = serverSave ? d.downloadPath : d.listPath;
    }

    if (!WriteListFile(file)) {
        ReportSaveFailure(file);
        return 0;
    }
    if (newServerCopy) {
        QString stamp;
        if (TheInetServ().UploadListFile(file, stamp) != CInetServ::kSuccess) {
            ShowInetError(QStringLiteral("IDS_MSG_INET_SAVEFAILED"));
            return 0; // the copy stays in the temp folder; the open list is unchanged
        }
        // The edits not saved yet went along into the new list.
        TheListEditor().Reset();
        SetListPath(target);
        d.fileStamp = stamp;
        g_treeLoaded = true;
        // The list now lives on the server: follow the saves of other consoles from here on.
        ListDocumentHooks().SetSyncTimer(1);
        return 1;
    }
    if (serverSave) {
        // Counts only when the server took it and said what it stored.
        QString stamp;
        if (TheInetServ().UploadListFile(file, stamp) != CInetServ::kSuccess)
            return 0;
        d.fileStamp = stamp;
        ListDocumentHooks().SetSyncTimer(1);
        return 1;
    }
    // Saving the open list again is no new opening: no log row, OPENFILE unchanged.
    if (!target.isEmpty() && target != d.listPath) {
        TheListEditor().Reset();
        SetListPath(target);
    }
    g_treeLoaded = true;
    return 1;
}

int NewList(const QString &path)
{
    if (path.isEmpty() || (IsServerPath(path) && (!ServerConnected() || !IsUsableServerPath(path))))
        return 0;
    if (!MayLeaveOpenList())
        return 0;
    if (IsServerPath(path)) {
        // As the local New asks before replacing a file, so does a new list on the server.
        QString stamp;
        if (TheInetServ().CheckServerFile(path, stamp) == CInetServ::kSuccess
            && !ListDocumentHooks().ConfirmReplaceServerFile(path.mid(1)))
            return 0;
    }
    TheListEditor().Reset();
    ClearOpenList();
    SetListPath(path);
    ClearOpenList();
    g_treeLoaded = true; // the empty tree is the new list
    return SaveList();
}

void OnFileClose()
{
    if (!MayLeaveOpenList())
        return;
    TheListEditor().Reset();
    ClearOpenList();
    ForgetListPath();
}

namespace {
// The save dialog's choice with the list extension; empty when cancelled, or when the extension
// was added afterwards and the operator does not want to replace the file of that name.
QString ChosenSavePath()
{
    const QString chosen = ListDocumentHooks().AskSavePath(GetLangPrompt(QStringLiteral("IDS_FILTER")));
    if (chosen.isEmpty())
        return {};
    const QString path = AppendListExtension(chosen, GetLangTip(QStringLiteral("IDS_FILTER")));
    if (path != chosen && QFileInfo::exists(path) && !ListDocumentHooks().ConfirmOverwrite(path))
        return {};
    return path;
}
} // namespace

void OnFileNew()
{
    const QString path = ChosenSavePath();
    if (!path.isEmpty())
        NewList(path);
}

void OnFileOpen()
{
    const QString chosen = ListDocumentHooks().AskOpenPath(GetLangPrompt(QStringLiteral("IDS_FILTER")));
    if (!chosen.isEmpty())
        OpenList(chosen);
}

void OnFileSaveAs()
{
    const QString path = ChosenSavePath();
    if (!path.isEmpty())
        SaveList(path);
}

int DeleteServerList(const QString &path)
{
    if (path == TheData().listPath && !MayLeaveOpenList())
        return 0;
    if (TheInetServ().DeleteServerFile(path) != CInetServ::kSuccess)
        return 0;
    if (path == TheData().listPath) {
        TheListEditor().Reset();
        ClearOpenList(); // the paths and OPENFILE stay: the next start tries this list again
    }
    return 1;
}

void SyncCheck()
{
    TheListEditor().SyncCheck();
}
