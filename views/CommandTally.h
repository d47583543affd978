#pragma once
// A power or motor command to one or many sites, and its confirmation by the controllers' state.
//
// The tally sends the write to every addressed site. Once a site's write has left, the site is asked
// for its status once; it confirms when a status after that request shows the commanded state (a
// restart: when its link went down and was granted again). A status that shows another state is
// "not applied"; no answer is "not answering". A write the link threw away while reconnecting is
// sent again once the link is back, within the wait; if that does not happen it is not applied.
//
// Every command is recorded, whatever the Program switch says: an audit row in the event log when it
// is sent (command, scope, number of sites, origin, the account the console runs as), one with its
// outcome (or, when the console ends first, as cut short), and "... sent by USER" in each site's
// history. The texts come from the language file.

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
        // The tally's bookkeeping.
        quint64 ticket = 0;    // of the last write sent
        bool resent = false;   // sent again after a reconnect threw the first write away
        quint32 linkUps = 0;   // the link's count when the write was queued
        qint64 leftAtMs = -1;  // when the write was seen leaving (tally clock)
        bool asked = false;    // the status request went out
        quint32 baseline = 0;  // status replies counted before that request
        bool answered = false; // a status reply came after it
        Outcome outcome = Outcome::Waiting;
    };

    // The status request goes this long after a write left; the wait ends after kFinalMs (a restart
    // takes longer: kRestartFinalMs).
    static constexpr int kRequestDelayMs = 300;
    static constexpr int kFinalMs = 10000;
    static constexpr int kRestartFinalMs = 30000;

    // `label`: the command's menu text. Nothing is sent before Start.
    CCommandTally(SiteCommand command, const QString &label, std::vector<Target> targets, const CommandScope &scope,
                  const CommandSource &source, QObject *parent = nullptr);
    ~CCommandTally() override;

    // Test fixture: the waits of tallies started from now on; 0 restores a default.
    static void SetWaits(int requestDelayMs, int finalMs, int restartFinalMs);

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

    // Handlers of the two timers; public so that tests can drive them.
    void CheckReplies();
    void Finish();

signals:
    void changed(const QString &text);
    void finished(const QString &text);

private:
    int count(Outcome o) const;
    // Advances one site; true while it can still change.
    bool Step(Target &t);
    void Send(Target &t);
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
    QElapsedTimer m_clock;
    QTimer m_pollTimer;
    QTimer m_endTimer;
    bool m_started = false;
    bool m_final = false;
    bool m_cutShort = false;
    QString m_lastText;
};
