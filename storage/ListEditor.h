#pragma once
// Every change of the open list, from a dialog, a removal, orvenctl, an import, an undo or a redo, is
// one ListEdit that names its target by identity, and runs here:
//
// - It is applied to the tree at once (the views follow), logged, and kept as pending until the list
//   is saved where it lives.
// - A local list is saved by writing the file.
// - A list on the shared server is saved on the newest copy: ask the server for the stamp; when it
//   differs from the one loaded (another desk saved), download that copy, load it and apply the
//   pending edits to it again in order, then write and upload. So another desk's save is kept, and an
//   edit whose target is gone there is refused with a message naming it. The whole local copy is never
//   pushed over a newer server copy.
// - An upload counts only when the server answers "1" with a stamp. Otherwise the edits stay pending,
//   the status bar says the list is not saved to the server and why, and they are replayed the same
//   way later (after 5 s, doubling up to a minute, and at every 60-second check).
// - The 60-second check reloads a newer server copy in place (nothing is emptied meanwhile), never
//   while the operator has a dialog, question or menu open: it waits until the operator is done.
// - Nothing of this runs on a tree that was not loaded.

#include "sites/ListEdit.h"

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

struct EditOutcome
{
    enum class Code {
        Saved,    // applied and saved where the list lives (or it changed nothing)
        NoTarget, // the tab, group or site it names does not exist
        Refused,  // a rule refused it (for an import: some rows), or no list is loaded
        NotSaved, // applied and kept, but the file or the server did not take it yet
    };
    Code code = Code::Saved;
    QString message;
    ListEditResult result;
    // The edit as the Edit menu names it ("Remove Group 'Floor 2'").
    QString what;

    // orvenctl's exit code: 0, 4, 7 or 8.
    int exitCode() const;
};

class CListEditor : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const EditOutcome &)>;

    explicit CListEditor(QObject *parent = nullptr);
    ~CListEditor() override;

    // Runs `edit` on the open list. When another edit is still waiting for the server, this one runs
    // after it and `done` is called then; otherwise `done` is called before Submit returns.
    void Submit(const ListEdit &edit, EditOrigin origin, Done done = {});
    bool IsRunning() const { return m_running; }

    // Undo and redo: each is an edit of its own, saved and uploaded as any other.
    bool CanUndo() const { return m_index > 0; }
    bool CanRedo() const { return m_index < m_history.size(); }
    // What would be undone or redone ("Remove Group 'Floor 2'"); empty when nothing.
    QString UndoText() const;
    QString RedoText() const;
    void Undo(Done done = {});
    void Redo(Done done = {});

    // Edits applied here that are not saved where the list lives yet.
    int PendingCount() const { return int(m_pending.size()); }
    // Why they are not saved; empty while everything is saved.
    QString NotSavedReason() const { return m_notSaved; }

    // The 60-second check of a server list: pending edits are replayed, else a newer server copy is
    // loaded in place. Waits while the operator has a dialog open.
    void SyncCheck();
    // Tries to save pending edits now.
    void Retry();
    // The open list is another one now (opened, closed, deleted, new): pending edits and the history
    // of the old one are dropped.
    void Reset();

signals:
    // Undo or redo texts, pending edits or the save state changed.
    void stateChanged();

private:
    struct Pending
    {
        ListEdit edit;
        quint64 id = 0;
        QString label;
    };
    struct Entry
    {
        ListEdit forward;
        ListEdit inverse;
        QString label;
        quint64 id = 0;
    };
    struct Job
    {
        ListEdit edit;
        EditOrigin origin;
        Done done;
    };

    EditOutcome execute(const ListEdit &edit, EditOrigin origin, quint64 *id);
    void step(bool undo, Done done);
    // Saves the pending edits where the list lives; false with `m_notSaved` set when it could not.
    // An edit dropped because the newest copy refuses it is reported and, when it is `watch`, its
    // reason goes to `watchReason`.
    bool flush(quint64 watch = 0, QString *watchReason = nullptr);
    bool flushToServer(quint64 watch, QString *watchReason);
    // Downloads and reads the newest server copy into `fresh`; false with the reason.
    bool fetchNewest(class CData &fresh, QString &reason);
    void reloadNewest(const QString &stamp);
    void setNotSaved(const QString &reason);
    void scheduleRetry();
    void runQueued();
    void logChanges(const ListEdit &edit, const ListEditResult &result, EditOrigin origin);
    void forgetEntry(quint64 id);

    QList<Pending> m_pending;
    QList<Entry> m_history;
    qsizetype m_index = 0; // entries done; those from here on can be redone
    QList<Job> m_queue;
    bool m_running = false;
    bool m_syncDue = false;
    QString m_notSaved;
    quint64 m_nextId = 1;
    int m_retryDelayMs = 0;
    QTimer *m_retry;
    QTimer *m_syncWait;
};

// The one editor of the program.
CListEditor &TheListEditor();

