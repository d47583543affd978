/*
 * Collects fault and lost-link notices per site and shows them as one merged message. OnErrorState
 * turns state changes into Add calls; the first Add of a batch records the time and starts a
 * single-shot timer, and later Adds only fill the hashes keyed by site. Poll, run by that timer,
 * re-arms it until kMergeMs has passed since the first notice, fills missing fault texts through
 * the lookup, builds the text with MessageText, clears the batch and hands the text to the show
 * callback if a notice is still wanted.
 */
#include "app/TrayNotifier.h"

#include "settings/Language.h"

#include <QElapsedTimer>
#include <QTimer>

CTrayNotifier::CTrayNotifier(Show show, Wanted wanted, QObject *parent)
    : QObject(parent)
    , m_show(std::move(show))
    , m_wanted(std::move(wanted))
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CTrayNotifier::Poll);
}

void CTrayNotifier::SetClock(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 CTrayNotifier::now() const
{
    if (m_clock)
        return m_clock();
    // Without an injected clock, one process-wide QElapsedTimer, started at the first call, serves
    // every instance.
    static QElapsedTimer steady;
    if (!steady.isValid())
        steady.start();
    return steady.elapsed();
}

void CTrayNotifier::OnErrorState(quint32 key, const QString &siteName, int errorState, const QString &faultText)
{
    // -2 marks a site never seen. Unseen to 1 notifies a fault, 1 to 1 nothing; -1 or 1 to 0
    // notifies a lost link, but unseen to 0 does not.
    const int before = m_states.value(key, -2);
    m_states.insert(key, errorState);
    if (errorState == 1 && before != 1)
        Add(Kind::Fault, key, siteName, faultText);
    else if (errorState == 0 && (before == -1 || before == 1))
        Add(Kind::LinkLost, key, siteName);
}

void CTrayNotifier::Reset()
{
    m_states.clear();
}

void CTrayNotifier::Add(Kind kind, quint32 key, const QString &siteName, const QString &faultText)
{
    // An unwanted notice is dropped at once, not kept for later.
    if (m_wanted && !m_wanted())
        return;
    if (!m_pending) {
        m_pending = true;
        m_first = now();
        m_timer->start(kMergeMs);
    }
    (kind == Kind::Fault ? m_faults : m_lost).insert(key, siteName);
    if (kind == Kind::Fault)
        m_faultTexts.insert(key, faultText);
}

void CTrayNotifier::Poll()
{
    if (!m_pending)
        return;
    const qint64 left = m_first + kMergeMs - now();
    if (left > 0) {
        m_timer->start(int(left));
        return;
    }
    if (m_faultTextOf) {
        for (auto it = m_faultTexts.begin(); it != m_faultTexts.end(); ++it)
            if (it.value().isEmpty())
                it.value() = m_faultTextOf(it.key());
    }
    const QString text = MessageText(m_faults, m_lost, m_faultTexts);
    m_pending = false;
    m_faults.clear();
    m_lost.clear();
    m_faultTexts.clear();
    m_timer->stop();
    // The window may have come back meanwhile: then the notice is not needed.
    if (!text.isEmpty() && m_show && (!m_wanted || m_wanted()))
        m_show(QStringLiteral("Kelmrond"), text);
}

QString CTrayNotifier::MessageText(const Sites &faults, const Sites &lost, const Sites &faultTexts)
{
    const int f = int(faults.size());
    const int l = int(lost.size());
    if (f + l == 0)
        return {};
    if (f + l == 1) {
        if (l)
            return FormatLangString(QStringLiteral("IDS_TRAY_NOTIFY_LINKLOST"), {lost.begin().value()});
        QString what = faultTexts.value(faults.begin().key()).trimmed();
        if (what.isEmpty())
            what = GetLangString(QStringLiteral("IDS_TRAY_NOTIFY_FAULT_ANY"));
        return FormatLangString(QStringLiteral("IDS_TRAY_NOTIFY_FAULT"), {faults.begin().value(), what});
    }
    if (l == 0)
        return FormatLangString(QStringLiteral("IDS_TRAY_NOTIFY_FAULT_MANY"), {f});
    if (f == 0)
        return FormatLangString(QStringLiteral("IDS_TRAY_NOTIFY_LINKLOST_MANY"), {l});
    return FormatLangString(QStringLiteral("IDS_TRAY_NOTIFY_MIXED"), {f, l});
}
