#pragma once
// A power or motor command to one or many sites, and its confirmation by the controllers' state.
//
// The tally sends the write to every addressed site and gathers each site's evidence: what became
// of its write (it leaves only on a granted link), the status replies the link matched to polls
// sent after it, and the link's grants. The verdict on a site is commands/Verdict's, from that
// site's evidence alone: confirmed, not applied, or not answering once the site's own wait ended.
// Once a site's write has left it is asked for its status; while a status after the write shows
// otherwise, it is asked again about once a second until its settle time ends. A write the link
// threw away with its queue (a reconnect) is queued again once the link is granted; a write still
// waiting when its site's wait ends is withdrawn. The tally ends when every site has its verdict
// (or when the console closes: cut short).
//
// Every command is recorded, whatever the Program switch says: an audit row in the event log when it
// is sent (command, scope, number of sites, origin, the account the console runs as), one with its
// outcome (or, when the console ends first, as cut short), and "... sent by USER" in each site's
// history. The texts come from the language file.

#include "commands/Verdict.h"
#include "views/SiteConnection.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

// Who sent a command.
struct CommandSource
{
    enum class Kind { Menu, Orvenctl, Schedule };
    Kind kind = Kind::Menu;
    // orvenctl: the peer process as the socket's credentials name it (0 / empty when unknown).
    qint64 pid = 0;
    QString executable;
    // orvenctl: the account of the peer's uid; empty: the console's user.
    QString user;
};

// What a command addressed, for its log rows: the names down to the scope's level (the address with a
// site), or every tab.
struct CommandScope
{
    QString tab, group, site, addr;
    bool everyTab = false;
    // As the question and the log rows name it: "'Main hall > Floor 1'", or "every tab".
    QString where() const;
};

class CCommandTally : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Waiting, Confirmed, NotApplied, NotAnswering };

    struct Target
    {
        ISiteConnection *link = nullptr; // null once the connection went away
        QString tab, group, site;
        // The tally's bookkeeping (tally clock, ms since Start).
        quint64 ticket = 0;          // of the last write queued
        qint64 queuedAtMs = 0;       // when it was queued
        verdict::SiteEvidence evidence;
        quint32 forgetsAtSending = 0; // the link's forget count when the write was seen leaving
        quint32 lastReply = 0;        // newest kept status reply folded into the evidence
        qint64 askedAtMs = -1;        // the tally's last status request
        Outcome outcome = Outcome::Waiting;
    };

    // The status request goes this long after a write left; a site's wait ends kFinalMs after its
    // write left (a restart takes longer: kRestartFinalMs), or kSettleMs after a status after the
    // write showed otherwise, whichever is first; while no answer after the write was taken, and
    // while settling, it is asked again every kAskAgainMs.
    static constexpr int kRequestDelayMs = 300;
    static constexpr int kFinalMs = 10000;
    static constexpr int kRestartFinalMs = 30000;
    static constexpr int kSettleMs = 3000;
    static constexpr int kAskAgainMs = 1000;

    // `label`: the command's menu text. Nothing is sent before Start.
    CCommandTally(SiteCommand command, const QString &label, std::vector<Target> targets, const CommandScope &scope,
                  const CommandSource &source, QObject *parent = nullptr);
    ~CCommandTally() override;

    // Test fixture: the waits of tallies started from now on; 0 restores a default.
    static void SetWaits(int requestDelayMs, int finalMs, int restartFinalMs, int settleMs = 0);

    // Sends the writes, records the command and starts the clock.
    void Start();

    SiteCommand command() const { return m_command; }
    int addressed() const { return int(m_targets.size()); }
    int confirmed() const { return count(Outcome::Confirmed); }
    int notApplied() const { return count(Outcome::NotApplied); }
    // Not answering once final; still waiting before.
    int unsettled() const { return addressed() - confirmed() - notApplied(); }
    bool isFinal() const { return m_final; }
    const std::vector<Target> &targets() const { return m_targets; }
    // "label: n of m confirmed, a not applied, k waiting" while it runs, "... k not answering" once final,
    // "... k waiting, cut short: the console closed" when the console ended it.
    QString text() const;

    // Whether a status shows the state a command asks for (a restart shows in no status).
    static bool ShowsApplied(SiteCommand command, const SiteStatusBytes &status);

    // Called by every connection's destructor: its site can no longer confirm.
    static void ConnectionGone(ISiteConnection *link);
    // The console closes: every running tally ends at once with its counts so far, recorded as cut
    // short. Called before the program's end row, so that the record reads in the order it happened.
    static void CutShortAll();
    bool isCutShort() const { return m_cutShort; }

    // Handlers of the two timers; public so that tests can drive them. Finish ends every site's
    // wait now (the end timer is a safety net: each site's own wait ends sooner).
    void CheckReplies();
    void Finish();

signals:
    void changed(const QString &text);
    void finished(const QString &text);

private:
    int count(Outcome o) const;
    // Gathers one site's evidence and judges it at `nowMs` (Finish: past every wait).
    void Step(Target &t, qint64 nowMs);
    void Gather(Target &t, qint64 nowMs);
    void Send(Target &t);
    void Conclude();
    // The origin as the log rows name it, and the user with the origin for the site histories.
    QString OriginText() const;
    QString SenderText() const;
    void WriteClosingRow(const QString &outcome) const;
    void CutShort();

    SiteCommand m_command;
    QString m_label;
    std::vector<Target> m_targets;
    CommandScope m_scope;
    CommandSource m_source;
    QString m_user;
    int m_requestDelayMs;
    verdict::Waits m_waits;
    QElapsedTimer m_clock;
    QTimer m_pollTimer;
    QTimer m_endTimer;
    bool m_started = false;
    bool m_final = false;
    bool m_cutShort = false;
    QString m_lastText;
};
