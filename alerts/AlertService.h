#pragma once
// The alerting core the console wires in: the rules, the ways of sending (e-mail, webhook) and their
// retries, and the signals the window, the tray and the event log listen to. Lives on the GUI thread;
// the e-mail transfer runs on the mail sender's worker thread.
//
// Wiring: feed SiteState / ForgetSite / Rename* as the site states and the list change, call Tick
// every few seconds, show statusNote in the status bar, write logRow as a Program row, show the
// counts of incidentsChanged in the tray. Nothing here shows a modal box.

#include "alerts/AlertMail.h"
#include "alerts/AlertRules.h"
#include "alerts/AlertSettings.h"
#include "alerts/AlertText.h"

#include <QList>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CAlertWebhook;

struct AlertWayResult
{
    AlertWay way = AlertWay::Mail;
    bool ok = false;
    QString reason; // empty when sent
};
Q_DECLARE_METATYPE(AlertWayResult)

class CAlertService : public QObject
{
    Q_OBJECT
public:
    using TestDone = std::function<void(const QList<AlertWayResult> &results)>;

    explicit CAlertService(QObject *parent = nullptr);
    ~CAlertService() override;

    // Takes settings (at start and after the dialog's OK); returns what cannot be used, as
    // CheckAlertSettings words it (problems, then warnings). A way with a problem stays off.
    QStringList Configure(const AlertSettings &settings);
    const AlertSettings &settings() const { return m_settings; }
    QStringList Problems() const { return m_problems; }

    // Keeps the rules' state in `path` (a file of the data folder) across restarts: takes what an
    // earlier run left there (under the settings now in force, so Configure first), and writes it again
    // whenever it changed, before the messages of the change go out, so that no number is given twice.
    // A file that cannot be read starts afresh, said in the log; an empty path keeps nothing.
    void SetStateFile(const QString &path);
    // Writes the state file now if the state changed since it was last written (Tick does it too).
    void KeepState() { saveState(); }
    // Sites taken from the state file that no SiteState has reported yet; a caller that knows they
    // left the list forgets them.
    QList<AlertSiteKey> UnseenSites() const { return m_rules.UnseenSites(); }
    // The fault kinds of sites taken from the state file, worded as this run words them.
    void RewordFaults(const std::function<QString(const QString &)> &reword) { m_rules.RewordFaults(reword); }
    // Fault kinds that no longer count (their switch is off); an open incident that only they kept
    // open closes saying so.
    void SetIgnoredFaults(const QSet<QString> &faults);

    // Local time with its offset; for tests. Empty restores the system clock.
    void SetClock(std::function<QDateTime()> clock);
    // Waits before the first, second, ... retry of a message that was not sent (30 s, 2 min, 10 min).
    void SetRetryDelays(const QList<int> &milliseconds);
    // Connection, the whole attempt, and the longest wait for one reply of the mail server.
    void SetMailTimeouts(int connectMs, int totalMs, int silenceMs = 30000);
    // The longest silence of a webhook receiver, and the whole post however it drips its answer.
    void SetWebhookTimeout(int ms);
    void SetWebhookDeadline(int ms);

    // What the rules are fed (see CAlertRules). Decisions are taken by Tick.
    void SiteState(const AlertSiteKey &site, bool unreachable, const QStringList &faultKinds, bool acknowledged);
    void ForgetSite(const QString &tab, const QString &group, const QString &site);
    void RenameSite(const AlertSiteKey &from, const AlertSiteKey &to);
    void RenameGroup(const QString &tab, const QString &group, const QString &newTab, const QString &newGroup);
    void RenameTab(const QString &tab, const QString &newTab);
    void ForgetAll();
    void Tick();

    // One test message through every configured way (of the current settings, or of `trial`, the values
    // a dialog shows). Each result comes as testResult; then testFinished and `done` list them all
    // (a configured way that cannot be used is listed as not sent, with its problem). Nothing is retried.
    void SendTest(TestDone done = {});
    void SendTest(const AlertSettings &trial, TestDone done = {});

    int OpenIncidentCount() const { return m_rules.OpenIncidentCount(); }
    int UnacknowledgedIncidentCount() const { return m_rules.UnacknowledgedIncidentCount(); }
    QList<AlertIncidentInfo> OpenIncidents() const { return m_rules.OpenIncidents(); }
    // Messages being sent or waiting for a retry.
    int PendingDeliveries() const { return m_pending; }
    const CAlertRules &rules() const { return m_rules; }

signals:
    void logRow(const QString &text);
    // Each opened, repeated, recovered or summary message as the rules make it, before it is sent
    // (the tray shows it as a notification).
    void messageMade(const AlertMessage &message);
    void statusNote(const QString &text);
    void incidentsChanged(int open, int unacknowledged);
    // Every attempt's end: `final` when no retry follows.
    void deliveryFinished(AlertWay way, bool ok, const QString &reason, bool final);
    void testResult(const AlertWayResult &result);
    void testFinished(const QList<AlertWayResult> &results);

private:
    struct Delivery
    {
        AlertMessage message;
        AlertWay way = AlertWay::Mail;
        int attempt = 0;
        QByteArray mailId; // one Message-ID for every attempt, so a receiver can spot a double
    };

    QDateTime now() const;
    void process();
    void deliver(const AlertMessage &m);
    void attempt(std::shared_ptr<Delivery> d);
    void finished(std::shared_ptr<Delivery> d, const AlertSendResult &r);
    void sendOnce(const AlertSettings &s, AlertWay way, const AlertMessage &m, const QByteArray &mailId,
                  std::function<void(const AlertSendResult &)> done);
    QString scrub(QString text) const;
    void saveState();
    void say(const QString &text, bool status);

    CAlertRules m_rules;
    AlertSettings m_settings;
    AlertSettingsCheck m_check;
    QStringList m_problems;
    std::function<QDateTime()> m_clock;
    QList<int> m_retryDelays{30000, 120000, 600000};
    int m_connectMs = 10000;
    int m_totalMs = 60000;
    int m_silenceMs = 30000;
    int m_webhookMs = 15000;
    int m_webhookDeadlineMs = 30000;
    CAlertMail *m_mail = nullptr;
    CAlertWebhook *m_webhook = nullptr;
    int m_pending = 0;
    int m_lastOpen = 0;
    int m_lastUnacked = 0;
    struct Secret
    {
        QString user;
        QString password;
        bool operator==(const Secret &) const = default;
    };
    QList<Secret> m_secrets; // logins in use, their passwords kept out of every text that leaves
    QSet<QString> m_ignoredFaults;
    QString m_statePath;
    QJsonObject m_savedState; // as last written, so that an unchanged state is not written again
    bool m_stateUnsaved = false; // the last write failed (said once until one succeeds)
};
