#include "views/CommandTally.h"

#include "settings/Language.h"
#include "views/SiteConnection.h"

#include <QDateTime>

#include <set>

namespace {
std::set<CCommandTally *> &LiveTallies()
{
    static std::set<CCommandTally *> tallies;
    return tallies;
}
} // namespace

ISiteConnection::~ISiteConnection()
{
    CCommandTally::ConnectionGone(this);
}

CCommandTally::CCommandTally(const QString &label, std::vector<Target> targets, QObject *parent, int requestDelayMs,
                             int finalMs)
    : QObject(parent)
    , m_label(label)
    , m_targets(std::move(targets))
{
    LiveTallies().insert(this);
    m_askTimer.setSingleShot(true);
    m_askTimer.setInterval(requestDelayMs);
    connect(&m_askTimer, &QTimer::timeout, this, &CCommandTally::AskStatus);
    m_pollTimer.setInterval(50);
    connect(&m_pollTimer, &QTimer::timeout, this, &CCommandTally::CheckReplies);
    m_endTimer.setSingleShot(true);
    m_endTimer.setInterval(finalMs);
    connect(&m_endTimer, &QTimer::timeout, this, &CCommandTally::Finish);
    m_askTimer.start();
    m_endTimer.start();
}

CCommandTally::~CCommandTally()
{
    LiveTallies().erase(this);
}

void CCommandTally::ConnectionGone(ISiteConnection *link)
{
    for (CCommandTally *t : LiveTallies())
        for (Target &target : t->m_targets)
            if (target.link == link)
                target.link = nullptr;
}

int CCommandTally::confirmed() const
{
    int n = 0;
    for (const Target &t : m_targets)
        n += t.confirmed ? 1 : 0;
    return n;
}

QString CCommandTally::text() const
{
    const int ok = confirmed();
    const int rest = addressed() - ok;
    const QString key = m_final ? QStringLiteral("IDS_MSG_TALLY_FINAL") : QStringLiteral("IDS_MSG_TALLY_RUNNING");
    return FormatLangString(key, {m_label, ok, addressed(), rest});
}

void CCommandTally::AskStatus()
{
    if (m_final)
        return;
    // The count is read before the request, so any status reply from now on is newer than the write.
    for (Target &t : m_targets) {
        if (!t.link)
            continue;
        t.baseline = t.link->StatusReplyCount();
        t.asked = true;
        t.link->RequestStatus();
    }
    m_pollTimer.start();
    emit changed(text());
}

bool CCommandTally::Collect()
{
    bool pending = false;
    for (Target &t : m_targets) {
        if (t.confirmed)
            continue;
        if (t.asked && t.link && t.link->StatusReplyCount() != t.baseline)
            t.confirmed = true;
        else if (t.link)
            pending = true;
    }
    return pending;
}

void CCommandTally::CheckReplies()
{
    if (m_final)
        return;
    const bool pending = Collect();
    const int ok = confirmed();
    if (ok != m_lastConfirmed) {
        m_lastConfirmed = ok;
        emit changed(text());
    }
    if (!pending)
        Finish();
}

void CCommandTally::Finish()
{
    if (m_final)
        return;
    if (m_askTimer.isActive()) {
        m_askTimer.stop();
        AskStatus(); // ended before the request went out: ask now, count what has come
    }
    Collect();
    m_final = true;
    m_askTimer.stop();
    m_pollTimer.stop();
    m_endTimer.stop();
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yy/MM/dd HH:mm:ss"));
    const QString event = FormatLangString(QStringLiteral("IDS_MSG_TALLY_NOREPLY"), {m_label});
    for (Target &t : m_targets)
        if (!t.confirmed && t.link)
            t.link->AddHistory(time, event);
    const QString shown = text();
    emit changed(shown);
    emit finished(shown);
}
