#pragma once
// Desktop notifications beside the tray icon while the main window is hidden or minimised: a new
// fault or a lost link of a site. Notices that come within two seconds of the first one are merged
// into one message, so that a switch or network failure does not flood the desktop.

#include <QObject>
#include <QHash>
#include <QString>

#include <functional>

class QTimer;

class CTrayNotifier : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Fault, LinkLost };
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;
    using Show = std::function<void(const QString &title, const QString &text)>;
    // Whether a notice is wanted now (setting on, window hidden or minimised).
    using Wanted = std::function<bool()>;

    static constexpr int kMergeMs = 2000;

    CTrayNotifier(Show show, Wanted wanted, QObject *parent = nullptr);

    // Replaces the clock (for tests); empty restores the steady clock.
    void SetClock(Clock clock);
    // Where a fault's text is read when the message is made and none was given with the notice
    // (the grid's fault cell is written after the error state is handed on).
    void SetFaultTextLookup(std::function<QString(quint32 key)> lookup) { m_faultTextOf = std::move(lookup); }

    // A site's error state changed (-1 connected, 0 not connected, 1 fault). A fault that was not
    // there before and a link that was up and is now down are notified. `faultText` tells which
    // fault (the grid's fault cell); empty for a fault of no known kind.
    void OnErrorState(quint32 key, const QString &siteName, int errorState, const QString &faultText = {});
    // The list was closed or reopened: the remembered states no longer name the same sites.
    void Reset();

    void Add(Kind kind, quint32 key, const QString &siteName, const QString &faultText = {});
    // Shows the merged message once the merge window has passed (run by a timer, or by tests).
    void Poll();
    bool hasPending() const { return m_pending; }

    // The message for the notices collected (site key to name; fault texts by site key); empty for none.
    using Sites = QHash<quint32, QString>;
    static QString MessageText(const Sites &faults, const Sites &lost, const Sites &faultTexts = {});

private:
    qint64 now() const;

    Show m_show;
    Wanted m_wanted;
    Clock m_clock;
    std::function<QString(quint32 key)> m_faultTextOf;
    QTimer *m_timer = nullptr;
    QHash<quint32, int> m_states;
    Sites m_faults;
    Sites m_lost;
    Sites m_faultTexts;
    qint64 m_first = 0;
    bool m_pending = false;
};
