#include "link/ScheduledShutdown.h"

#include "settings/ShutdownTime.h"

#include <algorithm>

namespace {

constexpr int kSecondsPerDay = 86400;

// 0 Sunday ... 6 Saturday, as the day switches are stored.
int dayIndex(const QDate &d)
{
    return d.dayOfWeek() % 7;
}

int secondsOfDay(const QTime &t)
{
    return t.hour() * 3600 + t.minute() * 60 + t.second();
}

} // namespace

CScheduledShutdown::CScheduledShutdown(const AppSettings &settings)
    : m_settings(settings)
{
}

QDateTime CScheduledShutdown::now() const
{
    return m_hooks.clock ? m_hooks.clock() : QDateTime::currentDateTime();
}

bool CScheduledShutdown::Tick()
{
    const QDateTime t = now();
    const AppSettings::Shutdown &s = m_settings.shutdown;
    if (!s.used)
        return false;
    // The schedule runs only while a list is open; its timer stops with the list.
    if (m_hooks.listOpen && !m_hooks.listOpen())
        return false;

    const QDate day = t.date();
    const QTime time = t.time();
    const QDateTime second(day, QTime(time.hour(), time.minute(), time.second()));
    if (m_last.isValid() && second.date() == m_last.date() && second.time() == m_last.time())
        return false;
    m_last = second;

    if (!day.isValid() || !s.dayOfWeek[size_t(dayIndex(day))])
        return false;

    const TimeWindow w = ParseTimeWindow(s.time);
    m_lastStart = w.start;
    // An invalid start is never reached; a missing or invalid end equals the start.
    const int start = w.start < 0 ? kSecondsPerDay : w.start;
    const int end = w.end < 0 ? start : w.end;
    const int moved = PostponedBy();
    const int from = start + moved;
    const int to = end + moved;
    const int n = secondsOfDay(time);

    maybeNotice(start, n);

    const int term = EffectiveShutdownTerm(s.term);
    if (from <= n && n <= to && (n - from) % term == 0) {
        if (m_hooks.switchOffAll)
            m_hooks.switchOffAll();
        return true;
    }
    return false;
}

void CScheduledShutdown::maybeNotice(int start, int nowSeconds)
{
    const AppSettings::Shutdown &s = m_settings.shutdown;
    if (!s.notice || start >= kSecondsPerDay || start < 0)
        return;
    const int lead = std::clamp(s.noticeMinutes, kMinNoticeMinutes, kMaxNoticeMinutes) * 60;
    const int first = start + PostponedBy();
    // Once a day, unless the operator moves the start afterwards.
    if (m_noticedDay == m_last.date() && m_noticedFirst == first)
        return;
    // Also shown when the console starts or the option is switched on inside the lead time.
    if (nowSeconds < first - lead || nowSeconds >= first)
        return;
    m_noticedDay = m_last.date();
    m_noticedFirst = first;
    if (m_hooks.notice)
        m_hooks.notice(QTime(0, 0).addSecs(first), CanPostpone());
}

int CScheduledShutdown::PostponedBy() const
{
    return m_last.isValid() && m_postponedDay == m_last.date() ? kPostponeSeconds : 0;
}

bool CScheduledShutdown::CanPostpone() const
{
    if (!m_last.isValid() || m_postponedDay == m_last.date() || m_lastStart < 0)
        return false;
    const int n = secondsOfDay(m_last.time());
    // Once the first order is out the window cannot be moved, and a window moved past midnight
    // would silently cancel the day's shutdown.
    return n < m_lastStart && m_lastStart + kPostponeSeconds < kSecondsPerDay;
}

bool CScheduledShutdown::Postpone()
{
    if (!CanPostpone())
        return false;
    m_postponedDay = m_last.date();
    // The moved window gets a notice of its own, without a second postponement.
    m_noticedDay = QDate();
    return true;
}

void CScheduledShutdown::Reset()
{
    m_last = QDateTime();
    m_noticedDay = QDate();
    m_postponedDay = QDate();
    m_lastStart = -1;
}
