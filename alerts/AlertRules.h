#pragma once
// The alert rules: which site states open an incident, which sites share one, when it is repeated,
// recovered or held for quiet hours. No network, no timer and no clock of its own: the caller
// reports each site's state and calls Tick with the time, and takes the messages and log rows made.
// Touched on one thread (the GUI thread in the console).

#include "alerts/AlertSettings.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

// A site by its names in the list; the address only describes it.
struct AlertSiteKey
{
    QString tab;
    QString group;
    QString site;
    QString address;
};

// Closed: the incident's sites may still be in trouble, but alerting for them was switched off (alerts
// off, faults or some fault kinds no longer counting), or a site came back still showing a fault that
// no longer counts; no recovery will follow.
enum class AlertKind { Opened, Recovered, Closed, Repeat, Summary, Test };
// "opened", "recovered", "closed", "repeat", "summary", "test": the state field of a webhook.
QString AlertKindName(AlertKind kind);

// What an incident covers: the sites of one group, of one tab, or of the whole console.
enum class AlertScope { Group, Tab, Console };
// The scope as the webhook and the kept state name it: "group", "tab" or "console".
QString AlertScopeName(AlertScope scope);

struct AlertSiteInfo
{
    QString tab;
    QString group;
    QString site;
    QString address;
    bool unreachable = false;
    QStringList faults; // fault kinds as the operator sees them
    bool bad = true;    // still unreachable or faulty when the message was made
};

struct AlertMessage
{
    AlertKind kind = AlertKind::Opened;
    int incidentId = 0;          // 0 for a summary or a test
    AlertScope scope = AlertScope::Group;
    QString tab;                 // empty for the console scope
    QString group;               // empty unless the scope is a group
    QList<AlertSiteInfo> sites;  // the incident's sites (for a summary: those of the incidents still open)
    int siteCount = 0;           // sites of the scope in the list (the "of 15")
    QDateTime since;             // when the first of the sites went bad
    QDateTime time;              // when the message was made
    qint64 durationSeconds = -1; // recovered: how long the incident lasted
    bool alertsOff = false;      // closed: alerts as a whole were switched off, not only faults
    QString subject;             // one line
    QString text;                // the whole message, lines separated by "\n"
};

// An incident as the tray and orvenctl show it.
struct AlertIncidentInfo
{
    int id = 0;
    QString title;
    QDateTime since;
    bool acknowledged = false;
};

class CAlertRules
{
public:
    struct Config
    {
        bool used = true;
        int afterSeconds = 180;
        int groupSeconds = 60;
        int repeatSeconds = 0; // 0: no repeats
        bool faults = true;    // faults count, not only unreachable sites
        // Fault kinds, as SiteState names them, that do not count (their switch is off): a site
        // showing only these is not in trouble as far as alerts go.
        QSet<QString> ignoredFaults;
        QuietHours quiet;
    };
    // The rule values in force for settings (defaults where the stored ones cannot be used).
    static Config ConfigOf(const AlertSettings &s);

    // A change that stops an open incident from counting (alerts, faults or some fault kinds switched
    // off) closes it with a Closed message made at `now` (the latest Tick's time when not given).
    void SetConfig(const Config &config, const QDateTime &now = QDateTime());
    const Config &config() const { return m_config; }

    // A site's state as the console sees it now: its link lost, the fault kinds it shows (of the kinds
    // switched on), and whether the operator acknowledged that state. Call it whenever one of them may
    // have changed; repeating an unchanged state costs a lookup. The decisions are taken by Tick.
    void SiteState(const AlertSiteKey &site, bool unreachable, const QStringList &faultKinds, bool acknowledged,
                   const QDateTime &now);
    // The site left the list. It leaves its incident too; an incident left without sites closes.
    void ForgetSite(const QString &tab, const QString &group, const QString &site);
    // The site, its group or its tab was renamed: its state and incident go with it.
    void RenameSite(const AlertSiteKey &from, const AlertSiteKey &to);
    void RenameGroup(const QString &tab, const QString &group, const QString &newTab, const QString &newGroup);
    void RenameTab(const QString &tab, const QString &newTab);
    // Every site left (the list was closed): incidents close without a recovery message.
    void ForgetAll();

    // Opens, repeats, recovers and summarises as the time `now` requires.
    void Tick(const QDateTime &now);

    // Messages to send, oldest first, and log rows, since the last call.
    std::vector<AlertMessage> TakeMessages();
    QStringList TakeLogRows();

    // A message for "send test alert": one per call, never held.
    static AlertMessage TestMessage(const QDateTime &now);

    int OpenIncidentCount() const { return int(m_incidents.size()); }
    int UnacknowledgedIncidentCount() const;
    QList<AlertIncidentInfo> OpenIncidents() const;
    int KnownSiteCount() const { return int(m_sites.size()); }

    // What must outlive a restart: the next incident number, the open incidents, the sites in trouble
    // (with the time they went bad) and the messages held for quiet hours.
    QJsonObject SaveState() const;
    // Takes the state an earlier run saved, replacing what is known, at `now`. The sites come back as
    // last seen but not yet seen again: they keep their incidents and times, open no incident and
    // recover nothing until SiteState reports them. Then whatever the config now in force no longer
    // counts is closed as SetConfig closes it. False (and nothing taken) when `state` is not one.
    bool RestoreState(const QJsonObject &state, const QDateTime &now);
    // Sites restored from an earlier run that SiteState has not reported since.
    QList<AlertSiteKey> UnseenSites() const;
    // Fault kinds of the restored sites worded anew (the language may have changed in between).
    void RewordFaults(const std::function<QString(const QString &)> &reword);
    // Messages held for the end of quiet hours.
    int HeldCount() const { return int(m_held.size()); }

private:
    struct Site
    {
        AlertSiteKey key;
        bool unreachable = false;
        QStringList faults;
        bool acknowledged = false;
        QDateTime badSince; // valid while the site is bad
        QDateTime backAt;   // when it last stopped being bad
        int incident = 0;   // the open incident the site belongs to
        bool seen = true;   // false while restored from an earlier run and not yet reported
        QSet<QString> alerted; // fault kinds that counted while it was in its incident
    };
    struct Incident
    {
        int id = 0;
        AlertScope scope = AlertScope::Group;
        QString tab;
        QString group;
        QStringList members; // site ids
        QDateTime since;
        QDateTime nextRepeat;
        bool acknowledged = false;
        QString title; // of the message that opened it, for the log and the tray
    };

    static QString idOf(const QString &tab, const QString &group, const QString &site);
    bool isBad(const Site &s) const;
    QSet<QString> countedFaults(const Site &s) const;
    // Back, yet not known to be mended: it shows faults that no longer count, or a kind it was alerted
    // for is switched off (the rows no longer show that kind at all).
    bool unconfirmed(const Site &s) const;
    void closeRecovered(const QDateTime &now);
    // Closes, with a message, what no longer counts under the config now in force; `sites` are those
    // that counted as bad before the change. Sites that leave an incident still open leave it quietly.
    void closeSwitchedOff(const QSet<QString> &wereBad, const QDateTime &now);
    void updateAcknowledged(const QDateTime &now);
    void repeat(const QDateTime &now);
    void open(const QDateTime &now);
    void openIncident(AlertScope scope, const QStringList &members, const QDateTime &now);
    void summarise(const QDateTime &now);
    AlertMessage messageOf(const Incident &inc, AlertKind kind, const QDateTime &now) const;
    int siteCountOf(AlertScope scope, const QString &tab, const QString &group) const;
    void emitMessage(AlertMessage m);
    void renameWhere(const std::function<bool(const AlertSiteKey &)> &match,
                     const std::function<void(AlertSiteKey &)> &rename);
    void dropMember(const QString &id);

    Config m_config;
    QHash<QString, Site> m_sites;
    std::map<int, Incident> m_incidents;
    int m_nextId = 1;
    std::vector<AlertMessage> m_out;
    std::vector<AlertMessage> m_held;
    QStringList m_log;
    QString m_heldQuiet; // the quiet hours the held messages were held for
    bool m_quiet = false;
    QDateTime m_lastTick; // the time of the latest Tick, for messages made between ticks
};
