#include "storage/ListDocument.h"

#include "records/Log.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/ListFile.h"
#include "sites/SiteData.h"
#include "storage/ListPaths.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>

namespace {
CListDocumentHooks g_defaultHooks;
CListDocumentHooks *g_hooks = &g_defaultHooks;

// The shared-server client decides this once it exists; until then no server list can be reached.
bool ServerConnected()
{
    return false;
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

void CListDocumentHooks::ShowError(const QString &, const QString &message, const QString &caption)
{
    QMessageBox::critical(QApplication::activeWindow(), caption, message);
}

QString CListDocumentHooks::AskOpenPath(const QString &filter)
{
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(), filter);
}

QString CListDocumentHooks::AskSavePath(const QString &filter)
{
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(), QString(), filter);
}

bool CListDocumentHooks::ConfirmOverwrite(const QString &path)
{
    const QString text = FormatLangString(QStringLiteral("IDS_MSG_FILE_OVERWRITE"), {path});
    return QMessageBox::question(QApplication::activeWindow(), TipOf(text), PromptOf(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

bool CListDocumentState::IsListOpen() const
{
    return ::IsListOpen();
}

bool CListDocumentState::HasDownloadedServerCopy() const
{
    return ::IsServerListOpen();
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

void ClearOpenList()
{
    ListDocumentHooks().SetSyncTimer(0);
    ListDocumentHooks().ClearTabs();
    TheData().ClearTree();
    ListDocumentHooks().CreateTabs();
}

void SetListPath(const QString &path)
{
    CData &d = TheData();
    if (!d.downloadPath.isEmpty()) {
        QFile::remove(d.downloadPath);
        d.downloadPath.clear();
    }
    if (IsServerPath(path))
        d.downloadPath = ServerCopyPath(path);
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
    if (IsServerPath(p)) {
        if (!ServerConnected())
            return 0;
        // The download of a server list starts here once the shared-server client exists.
        return 0;
    }
    ClearOpenList();
    SetListPath(p);
    return LoadList(p);
}

int LoadList(const QString &path)
{
    CData &d = TheData();
    QString p = path;
    if (p.isEmpty()) {
        if (!IsServerPath(d.listPath))
            return 0;
        p = d.downloadPath;
        if (p.isEmpty())
            return 0;
    }
    bool ok = ReadListFile(p);
    if (ok && IsServerListOpen())
        ok = false; // the stamp of a server list cannot be read without the shared-server client
    if (!ok) {
        // A list that could not be read is not open: the next edit would otherwise save an empty
        // tree over the file the reader refused.
        ClearOpenList();
        const QString shown = d.listPath.isEmpty() ? p : d.listPath;
        ForgetListPath();
        ReportLoadFailure(shown, p);
    }
    RebuildTabs();
    return ok ? 1 : 0;
}

int SaveList(const QString &target)
{
    CData &d = TheData();
    QString file;
    bool newServerCopy = false;
    bool serverSave = false;
    if (!target.isEmpty()) {
        if (IsServerPath(target)) {
            if (!ServerConnected())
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
        // Uploading needs the shared-server client; until it exists the save under a server name fails.
        const QString text = GetLangString(QStringLiteral("IDS_MSG_INET_SAVEFAILED"));
        ListDocumentHooks().ShowError(QStringLiteral("IDS_MSG_INET_SAVEFAILED"), PromptOf(text), TipOf(text));
        return 0;
    }
    if (serverSave)
        return 1; // the upload of the open server list does not change the result
    // Saving the open list again is no new opening: no log row, OPENFILE unchanged.
    if (!target.isEmpty() && target != d.listPath)
        SetListPath(target);
    return 1;
}

int NewList(const QString &path)
{
    if (path.isEmpty() || (IsServerPath(path) && !ServerConnected()))
        return 0;
    ClearOpenList();
    SetListPath(path);
    ClearOpenList();
    return SaveList();
}

void OnFileClose()
{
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
