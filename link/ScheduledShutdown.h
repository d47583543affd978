#pragma once
// Weekly scheduled shutdown ([SHUTDOWN] of the settings): while a list is open, timer 10001 calls
// Tick every 200 ms; each second of local time is examined at most once, and on a chosen day the
// system-off order goes to every site at the start second and then every TERM seconds up to and
// including the end second. Optionally a notice comes some minutes before the first order of the
// day, and the operator may move that day's window once.

#include "settings/AppSettings.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <functional>

class CScheduledShutdown
{
public:
    struct Hooks
    {
        std::function<QDateTime()> clock;      // local time; empty: the system clock
        std::function<bool()> listOpen;        // empty: a list counts as open
        std::function<void()> switchOffAll;    // the system-off order to every site
        // The pre-shutdown notice: the time of the first order, and whether it can still be moved.
        std::function<void(const QTime &firstOrder, bool canPostpone)> notice;
    };

    // How far the operator's one postponement moves the day's window.
    static constexpr int kPostponeSeconds = 30 * 60;

    // Reads settings.shutdown afresh at every tick.
    explicit CScheduledShutdown(const AppSettings &settings = Settings());

    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    Hooks &hooks() { return m_hooks; }

    // One tick of timer 10001. True when the system-off order went out in it.
    bool Tick();

    // Moves today's window by kPostponeSeconds. Once a day, and only before its first order and
    // while the moved start stays within the day; false otherwise.
    bool Postpone();
    bool CanPostpone() const;
    // Seconds by which today's window is moved (0 or kPostponeSeconds).
    int PostponedBy() const;

    // Forgets the remembered second, the notice already shown and any postponement.
    void Reset();

private:
    QDateTime now() const;
    // Start of the window on the remembered day, moved when postponed; -1 when none can be reached.
    int effectiveStart(int start) const;
    void maybeNotice(int start, int nowSeconds);

    const AppSettings &m_settings;
    Hooks m_hooks;
    QDateTime m_last;     // last examined second (milliseconds dropped); invalid at start
    QDate m_noticedDay;   // day whose notice was shown
    int m_noticedFirst = -1; // the first order that notice announced
    QDate m_postponedDay; // day whose window was moved
    int m_lastStart = -1; // unmoved start of the window as last examined
};
