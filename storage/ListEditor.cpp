/*
 * Applies edits to the open site list one at a time and saves each at once, either to the local
 * list file or, for a server list, as an upload of the copy in the temp folder. Submit queues a
 * job and runQueued runs it through execute, which changes the tree in memory and then flush,
 * which saves every edit still pending. When another desk has saved the server list since our copy
 * was read, flushToServer fetches that newer copy and replays the pending edits onto it in order.
 * A failed save is tried again on a doubling timer, and SyncCheck loads a newer server copy when
 * nothing of ours is pending. m_running keeps edits, retries and reloads from overlapping, and the
 * undo history links to the pending edits through edit ids.
 */
#include "storage/ListEditor.h"

#include "records/Log.h"
#include "settings/AppPaths.h"
#include "settings/Language.h"
#include "sites/ListFile.h"
#include "sites/SiteData.h"
#include "storage/InetServ.h"
#include "storage/ListDocument.h"
#include "storage/ListPaths.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

// Messages below warning level are off by default, so the info line written by setNotSaved shows
// only when logging rules enable this category.
Q_LOGGING_CATEGORY(lcEditor, "orven.storage.editor", QtWarningMsg)

namespace {
// The retry delay starts at 5 s and doubles after each failed save, up to 60 s: 5, 10, 20, 40, 60,
// 60 seconds.
constexpr int kFirstRetryMs = 5000;
constexpr int kLastRetryMs = 60000;
// Edits kept for undo; the oldest go first.
constexpr qsizetype kHistoryDepth = 100;

// Looks up the translated text for key, uses fallback when there is none, and fills in args.
QString Text(const char *key, const char *fallback, std::initializer_list<QVariant> args = {})
{
    return FormatLangStringOr(QString::fromLatin1(key), QString::fromUtf8(fallback), args);
}

EditOutcome Outcome(EditOutcome::Code code, const QString &message, ListEditResult result = {})
{
    EditOutcome o;
    o.code = code;
    o.message = message;
    o.result = std::move(result);
    return o;
}

// An edit that the newest copy refuses because it already holds its effect (the same change made at
// another desk, or our own upload whose answer got lost) has nothing left to do.
bool AlreadyInEffect(const CData &data, const ListEdit &e)
{
    // m is the tab to inspect: the tab with the new name for an added or renamed tab, otherwise
    // the tab the edit names. Kinds not listed here, and a batch as a whole, never count as
    // already in effect.
    const int m = FindTab(data, e.kind == ListEdit::Kind::AddTab || e.kind == ListEdit::Kind::RenameTab ? GivenName(e) : e.tab);
    switch (e.kind) {
    case ListEdit::Kind::AddTab:
    case ListEdit::Kind::RenameTab:
        return m >= 0 && FindTab(data, e.tab) < 0;
    case ListEdit::Kind::RemoveTab:
        return m < 0;
    case ListEdit::Kind::AddGroup:
    case ListEdit::Kind::RenameGroup:
        return m >= 0 && FindGroup(data, m, GivenName(e)) >= 0
            && (e.kind == ListEdit::Kind::AddGroup || FindGroup(data, m, e.group) < 0);
    case ListEdit::Kind::RemoveGroup:
        return m < 0 || FindGroup(data, m, e.group) < 0;
    case ListEdit::Kind::AddSite: {
        const int g = FindGroup(data, m, e.group);
        // A site counts as in effect only when it is found under the given name with the same
        // trimmed address and the same notes; a different address means the refusal stands.
        SiteRecord s;
        return data.GetSite(m, g, FindSite(data, m, g, GivenName(e)), s) && s.addr == e.addr.value_or(QString()).trimmed()
            && s.desc == e.desc.value_or(QString());
    }
    case ListEdit::Kind::RemoveSite: {
        const int g = FindGroup(data, m, e.group);
        return g < 0 || FindSite(data, m, g, e.site) < 0;
    }
    default:
        return false;
    }
}

// Applies a pending edit to a newer copy of the list. A batch keeps every part that still applies.
ListEditResult Replay(CData &data, const ListEdit &edit)
{
    // A single refused edit whose result the list already holds becomes an empty result instead of
    // a refusal.
    if (edit.kind != ListEdit::Kind::Batch) {
        ListEditResult r = ApplyListEdit(data, edit);
        if (!r.ok() && AlreadyInEffect(data, edit))
            return {};
        return r;
    }
    ListEditResult r;
    // Each part is replayed on its own, so for a batch of three parts with one refused the result
    // is applied 2, refused 1, code Refused, with that part's reason; because applied is above 0,
    // the batch is still kept.
    for (const ListEdit &part : edit.parts) {
        const ListEditResult p = Replay(data, part);
        if (p.ok()) {
            ++r.applied;
            r.changes += p.changes;
        } else {
            ++r.refused;
            r.refusals << p.reason;
        }
    }
    if (r.refused > 0) {
        r.code = ListEditResult::Code::Refused;
        r.reason = r.refusals.first();
    }
    return r;
}

// Appended to the account name in the log rows; an operator's own edits get no suffix.
QString OriginSuffix(EditOrigin origin)
{
    switch (origin) {
    case EditOrigin::Script: return QStringLiteral(" (orvenctl)");
    case EditOrigin::Import: return QStringLiteral(" (import)");
    case EditOrigin::Undo: return QStringLiteral(" (undo)");
    case EditOrigin::Redo: return QStringLiteral(" (redo)");
    case EditOrigin::Operator: break;
    }
    return {};
}

// An added tab or group that carries sites gets its group and site counts in the log text; an
// empty one gets a short text.
QString ChangeText(const ListChange &c)
{
    using W = ListChange::What;
    switch (c.what) {
    case W::TabAdded:
        return c.sites ? Text("IDS_EDIT_LOG_TABBACK", "Tab added with %d groups and %d sites", {c.groups, c.sites})
                       : Text("IDS_EDIT_LOG_TABADDED", "Tab added");
    case W::TabRenamed: return Text("IDS_EDIT_LOG_TABRENAMED", "Tab renamed from '%s'", {c.oldName});
    case W::TabRemoved: return Text("IDS_EDIT_LOG_TABREMOVED", "Tab removed with %d groups and %d sites", {c.groups, c.sites});
    case W::GroupAdded:
        return c.sites ? Text("IDS_EDIT_LOG_GROUPBACK", "Group added with %d sites", {c.sites})
                       : Text("IDS_EDIT_LOG_GROUPADDED", "Group added");
    case W::GroupRenamed: return Text("IDS_EDIT_LOG_GROUPRENAMED", "Group renamed from '%s'", {c.oldName});
    case W::GroupRemoved: return Text("IDS_EDIT_LOG_GROUPREMOVED", "Group removed with %d sites", {c.sites});
    case W::SiteAdded: return Text("IDS_EDIT_LOG_SITEADDED", "Site added");
    case W::SiteRenamed: return Text("IDS_EDIT_LOG_SITERENAMED", "Site renamed from '%s'", {c.oldName});
    case W::SiteAddressChanged:
        return Text("IDS_EDIT_LOG_SITEMOVED", "Address changed from %s to %s", {c.oldAddr, c.addr});
    case W::SiteNotesChanged: return Text("IDS_EDIT_LOG_SITENOTES", "Notes changed");
    case W::SiteRemoved: return Text("IDS_EDIT_LOG_SITEREMOVED", "Site removed");
    }
    return {};
}

// One audit row per change, with its tab, group, site and address, and the text "what, by who".
void WriteEditLog(const ListChange &c, const QString &what, const QString &who)
{
    WriteAuditRow(c.tab, c.group, c.site, c.addr, Text("IDS_EDIT_LOG_WHO", "%s, by %s", {what, who}));
}
} // namespace

// 0 saved, 4 no target, 7 refused, 8 not saved; any other code value also gives 7.
int EditOutcome::exitCode() const
{
    switch (code) {
    case Code::Saved: return 0;
    case Code::NoTarget: return 4;
    case Code::Refused: return 7;
    case Code::NotSaved: return 8;
    }
    return 7;
}

// A function-local static: the one editor is built on first use and lives until the program exits.
CListEditor &TheListEditor()
{
    static CListEditor editor;
    return editor;
}

// m_retry is single-shot and is started either by scheduleRetry with the growing delay or by Retry
// for one second while something is busy.
CListEditor::CListEditor(QObject *parent)
    : QObject(parent)
    , m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &CListEditor::Retry);
    // While the operator has a dialog open, the check looks again every second.
    m_syncWait = new QTimer(this);
    m_syncWait->setSingleShot(true);
    m_syncWait->setInterval(1000);
    connect(m_syncWait, &QTimer::timeout, this, &CListEditor::SyncCheck);
}

CListEditor::~CListEditor() = default;

// m_index counts the history entries that are in effect: undo takes the entry just before it and
// redo the entry at it.
QString CListEditor::UndoText() const
{
    return CanUndo() ? m_history[m_index - 1].label : QString();
}

QString CListEditor::RedoText() const
{
    return CanRedo() ? m_history[m_index].label : QString();
}

// When a job is already running, this one waits in the queue and is picked up by the loop in
// runQueued once the current job finishes.
void CListEditor::Submit(const ListEdit &edit, EditOrigin origin, Done done)
{
    m_queue.append({edit, origin, std::move(done)});
    if (!m_running)
        runQueued();
}

void CListEditor::runQueued()
{
    // One edit at a time: another that arrives while an upload waits for its answer (an orvenctl
    // request, a timer) runs after it, on the copy that one left.
    while (!m_queue.isEmpty() && !m_running) {
        Job job = m_queue.takeFirst();
        m_running = true;
        quint64 id = 0;
        // execute sets id only when the edit changed the tree and was added to m_pending; it stays
        // 0 for a refusal, an edit that changed nothing, or one the newer server copy dropped.
        EditOutcome outcome = execute(job.edit, job.origin, &id);
        outcome.what = DescribeListEdit(job.edit);
        // Saved and NotSaved both go into the history, because the edit is in the tree either way.
        // Undo and redo jobs are left out here because step updates their entry itself.
        if (id && outcome.code != EditOutcome::Code::Refused && outcome.code != EditOutcome::Code::NoTarget
            && job.origin != EditOrigin::Undo && job.origin != EditOrigin::Redo) {
            // A new edit: what was undone can no longer be redone.
            m_history.erase(m_history.begin() + m_index, m_history.end());
            m_history.append({job.edit, outcome.result.inverse, DescribeListEdit(job.edit), id});
            // At most 100 entries are kept: after the erase and the append there can be 101, and
            // the oldest is removed.
            if (m_history.size() > kHistoryDepth)
                m_history.removeFirst();
            m_index = m_history.size();
        }
        // Cleared before the callback runs, so a callback that submits again or calls Undo or Redo
        // is not refused as busy.
        m_running = false;
        if (job.done)
            job.done(outcome);
        emit stateChanged();
    }
    // A sync check that SyncCheck put off because a job was running runs once the queue is empty,
    // through a zero-delay timer, so it starts from the event loop and not inside this call.
    if (m_syncDue && !m_running) {
        m_syncDue = false;
        QTimer::singleShot(0, this, &CListEditor::SyncCheck);
    }
}

EditOutcome CListEditor::execute(const ListEdit &edit, EditOrigin origin, quint64 *id)
{
    if (!IsListOpen())
        return Outcome(EditOutcome::Code::Refused, Text("IDS_EDIT_NOLIST", "No site list is open."));
    if (!IsTreeLoaded())
        return Outcome(EditOutcome::Code::Refused,
                       Text("IDS_EDIT_NOTLOADED", "The site list is not loaded yet; nothing was changed."));

    // The edit goes straight onto the live tree; the checks below decide whether anything needs
    // saving.
    ListEditResult r = ApplyListEdit(TheData(), edit);
    // Nothing applied: the outcome is NoTarget when the list has no such tab, group or site,
    // otherwise Refused, and nothing is queued to be saved.
    if (!r.ok() && r.applied == 0) {
        const auto code = r.code == ListEditResult::Code::NoTarget ? EditOutcome::Code::NoTarget : EditOutcome::Code::Refused;
        return Outcome(code, r.reason, r);
    }
    // Applied without any change, such as an edit that sets what is already there: there is
    // nothing to save and no history entry, because id stays 0.
    if (r.changes.isEmpty())
        return Outcome(r.ok() ? EditOutcome::Code::Saved : EditOutcome::Code::Refused, r.reason, r);

    // The views update before the save, so they show the edit even when saving fails and it waits
    // for a retry.
    ListDocumentHooks().TreeEdited(r.changes);
    *id = m_nextId++;
    m_pending.append({edit, *id, DescribeListEdit(edit)});

    QString dropped;
    // Saves every pending edit, earlier unsaved ones included. Passing this edit's id means that
    // if it is dropped, its reason comes back here instead of being shown as a notice.
    const bool saved = flush(*id, &dropped);
    if (!dropped.isEmpty()) {
        // The newest copy refused it: it is not in the list any more.
        *id = 0;
        return Outcome(EditOutcome::Code::Refused, dropped, r);
    }
    // In the list now (saved, or kept to be saved): the log says what changed and who changed it.
    logChanges(edit, r, origin);
    // The edit stays in m_pending and a retry is already scheduled; m_notSaved holds the reason
    // from the failed attempt.
    if (!saved)
        return Outcome(EditOutcome::Code::NotSaved, m_notSaved, r);
    // A batch saved with some parts refused (import rows the list does not take).
    return Outcome(r.ok() ? EditOutcome::Code::Saved : EditOutcome::Code::Refused, r.reason, r);
}

// watch and watchReason are used only by execute; Retry calls this with neither. The local file is
// written with the whole tree, so one write saves every pending edit.
bool CListEditor::flush(quint64 watch, QString *watchReason)
{
    if (m_pending.isEmpty()) {
        setNotSaved(QString());
        return true;
    }
    bool ok = false;
    if (IsServerListOpen()) {
        ok = flushToServer(watch, watchReason);
    } else {
        ok = WriteListFile(TheData().listPath);
        if (!ok)
            setNotSaved(Text("IDS_EDIT_NOTWRITTEN", "the file %s could not be written", {TheData().listPath}));
    }
    if (ok) {
        m_pending.clear();
        m_retryDelayMs = 0;
        m_retry->stop();
        setNotSaved(QString());
    } else {
        // Each failure lengthens the delay before the next try, and a success resets it.
        scheduleRetry();
    }
    return ok;
}

bool CListEditor::flushToServer(quint64 watch, QString *watchReason)
{
    CData &d = TheData();
    CInetServ &server = TheInetServ();
    QString stamp;
    // The stamp of the server file tells whether another desk has saved since our copy was read or
    // last uploaded.
    const int checked = server.CheckServerFile(d.listPath, stamp);
    // kRefused means the file is no longer on the server; any other failure reports the server's
    // last error.
    if (checked != CInetServ::kSuccess) {
        setNotSaved(checked == CInetServ::kRefused
                        ? Text("IDS_EDIT_NOTONSERVER", "the list is no longer on the server")
                    : checked == CInetServ::kNotConnected ? Text("IDS_EDIT_NOTCONNECTED", "not connected to the server")
                                                          : server.LastError());
        return false;
    }
    if (stamp != d.fileStamp) {
        // Another desk saved: our edits go onto its copy, in the order they were made.
        CData fresh;
        QString reason;
        // When the newer copy cannot be fetched, the pending edits and our tree stay as they are,
        // and the next retry tries again.
        if (!fetchNewest(fresh, reason)) {
            setNotSaved(reason);
            return false;
        }
        QList<Pending> kept;
        for (const Pending &p : std::as_const(m_pending)) {
            const ListEditResult r = Replay(fresh, p.edit);
            // Kept when the edit or any part of a batch applied to the newer copy; it stays
            // pending for the upload below.
            if (r.ok() || r.applied > 0) {
                if (!r.ok()) {
                    // Part of a batch no longer fits the newer list: said as well, with the first reason.
                    const QString why = Text("IDS_EDIT_PARTLYDROPPED", "%d parts of '%s' were not applied to the newer list on the server: %s",
                                             {r.refused, p.label, r.reason});
                    WriteAuditRow({}, {}, {}, {}, why);
                    ListDocumentHooks().ShowNotice(why);
                }
                kept.append(p);
                continue;
            }
            // Never silently: the operator hears which edit the newer list did not take, and why.
            const QString why = Text("IDS_EDIT_DROPPED", "'%s' was not applied to the newer list on the server: %s",
                                     {p.label, r.reason});
            WriteAuditRow({}, {}, {}, {}, why);
            // A dropped edit also leaves the undo history, so undo can never name an edit the list
            // does not hold.
            forgetEntry(p.id);
            if (p.id == watch && watchReason)
                *watchReason = r.reason;
            else
                ListDocumentHooks().ShowNotice(why);
        }
        m_pending = kept;
        // Our tree, with its edits, is replaced by the newer copy with the kept edits replayed on
        // it, and the views are told to rebuild from it.
        d.SwapTree(fresh);
        d.fileStamp = stamp;
        ListDocumentHooks().TreeEdited({});
        if (m_pending.isEmpty()) {
            // Nothing of ours is left to save; the copy on disk becomes the server's.
            WriteListFile(d.downloadPath);
            return true;
        }
    }
    // The upload sends the file at downloadPath, so the tree must be written there first.
    if (!WriteListFile(d.downloadPath)) {
        setNotSaved(Text("IDS_EDIT_NOTWRITTEN", "the file %s could not be written", {d.downloadPath}));
        return false;
    }
    QString newStamp;
    const int uploaded = server.UploadListFile(d.downloadPath, newStamp);
    if (uploaded != CInetServ::kSuccess) {
        setNotSaved(uploaded == CInetServ::kNotConnected ? Text("IDS_EDIT_NOTCONNECTED", "not connected to the server")
                                                         : server.LastError());
        return false;
    }
    // The new stamp is stored so that the next check does not take our own upload for another
    // desk's save.
    d.fileStamp = newStamp;
    return true;
}

bool CListEditor::fetchNewest(CData &fresh, QString &reason)
{
    // Fetches into a separate file next to the download copy, so a failed or unreadable fetch
    // leaves that copy untouched; the file is removed on every path.
    const QString incoming = TheData().downloadPath + QStringLiteral(".newest");
    if (!TheInetServ().FetchListFile(TheData().listPath, incoming)) {
        reason = TheInetServ().LastError();
        QFile::remove(incoming);
        return false;
    }
    const bool read = ReadListFile(incoming, fresh);
    QFile::remove(incoming);
    if (!read)
        reason = Text("IDS_EDIT_NEWESTUNREADABLE", "the list on the server could not be read");
    return read;
}

// fileStamp is changed only when the fetch succeeds, so after a failure the next check still sees
// a different stamp and tries again. On success the download copy is rewritten to match the tree,
// and the cleared notice removes any earlier reload failure.
void CListEditor::reloadNewest(const QString &stamp)
{
    CData fresh;
    QString reason;
    if (!fetchNewest(fresh, reason)) {
        // Tried again at the next check; the list shown stays as it is.
        ListDocumentHooks().ShowNotice(Text("IDS_EDIT_RELOADFAILED", "The newer list on the server could not be loaded: %s", {reason}));
        return;
    }
    CData &d = TheData();
    d.SwapTree(fresh);
    d.fileStamp = stamp;
    WriteListFile(d.downloadPath);
    ListDocumentHooks().TreeEdited({});
    ListDocumentHooks().ShowNotice(QString());
}

void CListEditor::SyncCheck()
{
    if (!IsServerListOpen())
        return;
    // Never under an open dialog, question or menu: the reload waits until the operator is done.
    if (ListDocumentHooks().OperatorBusy()) {
        m_syncWait->start();
        return;
    }
    // Reloading now would clash with a running edit or server request; m_syncDue lets runQueued
    // start the check again once its queue is empty.
    if (m_running || TheInetServ().IsBusy() || TheInetServ().IsDownloading()) {
        m_syncDue = true;
        return;
    }
    if (!IsTreeLoaded()) {
        RetryListDownload();
        return;
    }
    // Unsaved edits go first: their save replays them onto any newer copy, which also brings the
    // newer list in.
    if (!m_pending.isEmpty()) {
        Retry();
        return;
    }
    QString stamp;
    // A failed check or an unchanged stamp leaves everything as it is.
    if (TheInetServ().CheckServerFile(TheData().listPath, stamp) != CInetServ::kSuccess || stamp == TheData().fileStamp)
        return;
    // Marked running so that edits submitted during the reload wait in the queue and then run on
    // the reloaded tree.
    m_running = true;
    reloadNewest(stamp);
    m_running = false;
    runQueued();
}

void CListEditor::Retry()
{
    // A timer left over from an earlier failure does nothing once the pending edits have been
    // saved.
    if (m_pending.isEmpty())
        return;
    if (m_running || TheInetServ().IsBusy() || ListDocumentHooks().OperatorBusy()) {
        // While something is busy it tries again in one second; m_retryDelayMs is left as it is.
        m_retry->start(1000);
        return;
    }
    m_running = true;
    flush();
    m_running = false;
    emit stateChanged();
    runQueued();
}

void CListEditor::Reset()
{
    // Unsaved edits and all undo and redo steps are dropped; the tree itself is not touched.
    m_pending.clear();
    m_history.clear();
    m_index = 0;
    m_retry->stop();
    m_syncWait->stop();
    m_retryDelayMs = 0;
    setNotSaved(QString());
    emit stateChanged();
}

void CListEditor::Undo(Done done)
{
    step(true, std::move(done));
}

void CListEditor::Redo(Done done)
{
    step(false, std::move(done));
}

void CListEditor::step(bool undo, Done done)
{
    // Refused while an edit is running, as well as when there is nothing to step.
    if ((undo ? !CanUndo() : !CanRedo()) || m_running) {
        if (done)
            done(Outcome(EditOutcome::Code::Refused, undo ? Text("IDS_EDIT_NOUNDO", "There is nothing to undo.")
                                                           : Text("IDS_EDIT_NOREDO", "There is nothing to redo.")));
        return;
    }
    const Entry &entry = m_history[undo ? m_index - 1 : m_index];
    // The id and label are copied before Submit, because Submit can run the job at once and that
    // job can remove history entries, which would leave entry dangling. The callback then finds
    // the entry again by id, since its position may have moved.
    const quint64 entryId = entry.id;
    const QString what = undo ? Text("IDS_EDIT_UNDO", "Undo %s", {entry.label}) : Text("IDS_EDIT_REDO", "Redo %s", {entry.label});
    Submit(undo ? entry.inverse : entry.forward, undo ? EditOrigin::Undo : EditOrigin::Redo,
           [this, undo, entryId, what, done](const EditOutcome &ran) {
               EditOutcome o = ran;
               o.what = what;
               const auto it = std::find_if(m_history.begin(), m_history.end(), [entryId](const Entry &e) { return e.id == entryId; });
               if (it != m_history.end()) {
                   const qsizetype i = it - m_history.begin();
                   if (o.code == EditOutcome::Code::Saved || o.code == EditOutcome::Code::NotSaved) {
                       // What takes it back again is the inverse of what just ran, on the list as it is now.
                       (undo ? it->forward : it->inverse) = o.result.inverse;
                       m_index = undo ? i : i + 1;
                   } else if (undo) {
                       // The list moved on (another desk removed what it names): it cannot be undone.
                       m_history.removeAt(i);
                       if (m_index > i)
                           --m_index;
                   } else {
                       // A redo that fails removes the entry and every entry after it, since those
                       // assumed this one had been redone.
                       m_history.erase(m_history.begin() + i, m_history.end());
                       m_index = std::min(m_index, m_history.size());
                   }
               }
               if (done)
                   done(o);
           });
}

void CListEditor::setNotSaved(const QString &reason)
{
    // The save state is shown again only when the reason changes, so repeated failures with the
    // same reason do not redraw it; an empty reason clears it.
    if (m_notSaved == reason)
        return;
    m_notSaved = reason;
    if (!reason.isEmpty())
        qCInfo(lcEditor) << "not saved:" << reason;
    ListDocumentHooks().ShowSaveState(reason.isEmpty() ? QString()
                                                       : Text("IDS_EDIT_NOTSAVED", "Not saved: %s. Trying again.", {reason}));
}

void CListEditor::scheduleRetry()
{
    // Example: 0 becomes 5000, then 10000, 20000, 40000, then 60000 (80000 capped), and 60000
    // stays 60000.
    m_retryDelayMs = m_retryDelayMs ? std::min(m_retryDelayMs * 2, kLastRetryMs) : kFirstRetryMs;
    m_retry->start(m_retryDelayMs);
}

void CListEditor::forgetEntry(quint64 id)
{
    for (qsizetype i = 0; i < m_history.size(); ++i) {
        if (m_history[i].id != id)
            continue;
        m_history.removeAt(i);
        // Removing an entry below m_index shifts the index down to match: with 5 entries and
        // m_index 3, removing entry 1 leaves m_index 2. An undone entry at or above the index
        // leaves it unchanged.
        if (m_index > i)
            --m_index;
        return;
    }
}

void CListEditor::logChanges(const ListEdit &edit, const ListEditResult &r, EditOrigin origin)
{
    const QString who = ConsoleAccountName() + OriginSuffix(origin);
    if (edit.kind != ListEdit::Kind::Batch) {
        for (const ListChange &c : r.changes)
            WriteEditLog(c, ChangeText(c), who);
        return;
    }
    // A batch (an import, or an undo of one) is one row with its counts.
    int added = 0, changed = 0, removed = 0;
    for (const ListChange &c : r.changes) {
        switch (c.what) {
        case ListChange::What::SiteAdded: ++added; break;
        case ListChange::What::SiteAddressChanged:
        case ListChange::What::SiteNotesChanged:
        case ListChange::What::SiteRenamed: ++changed; break;
        case ListChange::What::SiteRemoved: ++removed; break;
        case ListChange::What::GroupAdded:
        case ListChange::What::TabAdded: added += c.sites; break;
        case ListChange::What::GroupRemoved:
        case ListChange::What::TabRemoved: removed += c.sites; break;
        default: break;
        }
    }
    WriteAuditRow({}, {}, {}, {},
             Text("IDS_EDIT_LOG_WHO", "%s, by %s",
                  {Text("IDS_EDIT_LOG_BATCH", "%s: %d sites added, %d changed, %d removed",
                        {DescribeListEdit(edit), added, changed, removed}),
                   who}));
}
