/*
 * Drives CAlertRules for the console: it stamps each call with its clock, and after calls that can
 * make messages (settings, ignored faults, state file, ForgetAll, Tick) runs process, which writes
 * the incident state file, passes log rows on, and hands each message to messageMade and to
 * delivery. Site reports, forgets and renames only update the rules; whatever they cause goes out
 * on the next Tick or other processing call. Each delivery is one shared Delivery per way, retried
 * on a timer through attempt and finished. Test alerts take the same sending path but are never
 * retried or counted as pending. Every text logged is first masked with the kept mail secrets.
 */
#include "alerts/AlertService.h"

#include "alerts/AlertState.h"
#include "alerts/AlertWebhook.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace {

// Shorter ones would hide too much of a text; no real password is that short.
constexpr int kShortestSecret = 3;

} // namespace

CAlertService::CAlertService(QObject *parent)
    : QObject(parent)
    , m_mail(new CAlertMail(this))
    , m_webhook(new CAlertWebhook(this))
{
    // Registered so AlertWayResult can travel through queued signal connections.
    qRegisterMetaType<AlertWayResult>();
    // Default settings set up the rules and the usable ways before any real settings arrive.
    Configure(AlertSettings());
}

CAlertService::~CAlertService()
{
    // The mail worker is joined by its own destructor before this object's members go.
    delete m_mail;
    m_mail = nullptr;
}

QStringList CAlertService::Configure(const AlertSettings &settings)
{
    m_settings = settings;
    m_check = CheckAlertSettings(settings);
    // Errors and warnings together are what Configure returns.
    m_problems = m_check.problems + m_check.warnings;
    // The list is rebuilt, so a password dropped from the settings, or one added by SendTest, is
    // no longer masked after this call.
    m_secrets.clear();
    if (settings.smtpPassword.size() >= kShortestSecret)
        m_secrets << Secret{settings.smtpUser, settings.smtpPassword};
    CAlertRules::Config config = CAlertRules::ConfigOf(settings);
    // The ignored fault kinds are not taken from the settings but from SetIgnoredFaults, so they
    // are carried over on each Configure.
    config.ignoredFaults = m_ignoredFaults;
    // SetConfig may close incidents that no longer count; process sends those Closed messages at
    // once.
    m_rules.SetConfig(config, now());
    process();
    return m_problems;
}

void CAlertService::SetIgnoredFaults(const QSet<QString> &faults)
{
    // A repeated call with the same kinds changes nothing and writes no state.
    if (faults == m_ignoredFaults)
        return;
    m_ignoredFaults = faults;
    // Starts from the config in force, so only the ignored kinds change.
    CAlertRules::Config config = m_rules.config();
    config.ignoredFaults = faults;
    m_rules.SetConfig(config, now());
    process();
}

void CAlertService::SetStateFile(const QString &path)
{
    m_statePath = path;
    // Reset so saveState does not compare against what the old path held.
    m_savedState = QJsonObject();
    m_stateUnsaved = false;
    if (path.isEmpty())
        return;
    QJsonObject state;
    QString why;
    switch (ReadStateFile(path, &state, &why)) {
    case StateFileRead::Missing:
        say(AlertTr("IDS_ALERT_STATE_NONE", "No alert incidents were kept from an earlier run; numbering starts at 1"), false);
        break;
    // Nothing is restored; the file is moved aside below only if ReadStateFile gave a reason.
    case StateFileRead::Unusable:
        break;
    case StateFileRead::Read:
        if (m_rules.RestoreState(state, now())) {
            // Remembered as saved, so process writes back only what restoring changed.
            m_savedState = state;
            const int open = m_rules.OpenIncidentCount();
            if (open > 0)
                say(AlertTr("IDS_ALERT_STATE_TAKEN", "Open alert incidents continuing from the earlier run: %d", {open}), false);
        } else {
            // A file that reads but is refused by RestoreState is moved aside like an unreadable
            // one.
            why = QStringLiteral("not an alert state");
        }
        break;
    }
    if (!why.isEmpty()) {
        // Kept aside for whoever looks into it; the next write starts afresh.
        const QString aside = path + QStringLiteral(".unreadable");
        // An earlier aside copy is removed first, since QFile::rename does not overwrite an
        // existing file.
        QFile::remove(aside);
        QFile::rename(path, aside);
        say(AlertTr("IDS_ALERT_STATE_BAD", "The alert incidents of the earlier run could not be read (%s: %s); alerting starts afresh",
                    {path, why}),
            true);
    }
    // Sends whatever RestoreState closed under the current config and saves the state to the new
    // path.
    process();
}

void CAlertService::saveState()
{
    if (m_statePath.isEmpty())
        return;
    const QJsonObject state = m_rules.SaveState();
    // Skips the write when nothing changed since the last successful one; after a failure every
    // call tries again, changed or not.
    if (state == m_savedState && !m_stateUnsaved)
        return;
    QString why;
    if (WriteStateFile(m_statePath, state, &why)) {
        m_savedState = state;
        m_stateUnsaved = false;
        return;
    }
    // A failure is reported once; later failures stay silent until a write succeeds.
    if (!m_stateUnsaved)
        say(AlertTr("IDS_ALERT_STATE_UNSAVED", "Alert incidents could not be kept for the next run (%s: %s)", {m_statePath, why}),
            true);
    m_stateUnsaved = true;
}

void CAlertService::SetClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

void CAlertService::SetRetryDelays(const QList<int> &milliseconds)
{
    m_retryDelays = milliseconds;
}

void CAlertService::SetMailTimeouts(int connectMs, int totalMs, int silenceMs)
{
    m_connectMs = connectMs;
    m_totalMs = totalMs;
    m_silenceMs = silenceMs;
}

void CAlertService::SetWebhookTimeout(int ms)
{
    m_webhookMs = ms;
}

void CAlertService::SetWebhookDeadline(int ms)
{
    m_webhookDeadlineMs = ms;
}

QDateTime CAlertService::now() const
{
    // A set clock replaces the system time for every stamp this service makes, the mail date
    // included.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void CAlertService::SiteState(const AlertSiteKey &site, bool unreachable, const QStringList &faultKinds, bool acknowledged)
{
    // Only recorded; the rules decide on the next Tick, since no process runs here.
    m_rules.SiteState(site, unreachable, faultKinds, acknowledged, now());
}

void CAlertService::ForgetSite(const QString &tab, const QString &group, const QString &site)
{
    m_rules.ForgetSite(tab, group, site);
}

void CAlertService::RenameSite(const AlertSiteKey &from, const AlertSiteKey &to)
{
    m_rules.RenameSite(from, to);
}

void CAlertService::RenameGroup(const QString &tab, const QString &group, const QString &newTab, const QString &newGroup)
{
    m_rules.RenameGroup(tab, group, newTab, newGroup);
}

void CAlertService::RenameTab(const QString &tab, const QString &newTab)
{
    m_rules.RenameTab(tab, newTab);
}

void CAlertService::ForgetAll()
{
    m_rules.ForgetAll();
    process();
}

void CAlertService::Tick()
{
    m_rules.Tick(now());
    process();
}

QString CAlertService::scrub(QString text) const
{
    for (const Secret &secret : m_secrets)
        text = MaskMailSecret(text, secret.user, secret.password);
    return text;
}

void CAlertService::say(const QString &text, bool status)
{
    // Masked with each kept user and password before either signal carries it.
    const QString clean = scrub(text);
    emit logRow(clean);
    if (status)
        emit statusNote(clean);
}

void CAlertService::process()
{
    // Kept before anything goes out: a number a receiver has seen is never given again, even when the
    // console ends right after.
    saveState();
    for (const QString &row : m_rules.TakeLogRows())
        say(row, false);
    // messageMade fires even for a message no way can send.
    for (const AlertMessage &m : m_rules.TakeMessages()) {
        emit messageMade(m);
        deliver(m);
    }
    const int open = m_rules.OpenIncidentCount();
    const int unacked = m_rules.UnacknowledgedIncidentCount();
    // Emitted only when either count changed since the last emission.
    if (open != m_lastOpen || unacked != m_lastUnacked) {
        m_lastOpen = open;
        m_lastUnacked = unacked;
        emit incidentsChanged(open, unacked);
    }
}

void CAlertService::deliver(const AlertMessage &m)
{
    QList<AlertWay> ways;
    if (m_check.mailUsable)
        ways << AlertWay::Mail;
    if (m_check.webhookUsable)
        ways << AlertWay::Webhook;
    if (ways.isEmpty()) {
        // The message is dropped with a status note, not kept for later.
        say(AlertTr("IDS_ALERT_NOTSENT_NOWAY", "alert not sent: no way of sending is set up: %s", {m.subject}), true);
        return;
    }
    for (AlertWay way : ways) {
        auto d = std::make_shared<Delivery>();
        d->message = m;
        d->way = way;
        if (way == AlertWay::Mail)
            d->mailId = NewMessageId(m_settings.mailFrom);
        ++m_pending;
        attempt(d);
    }
}

void CAlertService::sendOnce(const AlertSettings &s, AlertWay way, const AlertMessage &m, const QByteArray &mailId,
                             std::function<void(const AlertSendResult &)> done)
{
    if (way == AlertWay::Webhook) {
        // The webhook gets its own timeout and overall deadline; mail goes to the mail worker with
        // the three mail timeouts.
        m_webhook->Post(QUrl(s.webhookUrl.trimmed()), AlertWebhookJson(m), m_webhookMs, m_webhookDeadlineMs, std::move(done));
        return;
    }
    MailJob job;
    job.host = s.smtpHost.trimmed();
    job.port = s.smtpPort;
    job.security = s.smtpSecurity;
    job.user = s.smtpUser;
    job.password = s.smtpPassword;
    job.from = s.mailFrom.trimmed();
    job.to = s.mailTo;
    job.caFile = s.smtpCaFile;
    job.connectTimeoutMs = m_connectMs;
    job.totalTimeoutMs = m_totalMs;
    job.silenceTimeoutMs = m_silenceMs;
    // The date is taken at each attempt, while the id stays that of the delivery.
    job.message = BuildMailMessage(m.subject, m.text, job.from, job.to, now(), mailId);
    m_mail->Send(std::move(job), std::move(done));
}

void CAlertService::attempt(std::shared_ptr<Delivery> d)
{
    // The settings may have changed since the first attempt: the way must still be usable.
    const bool usable = d->way == AlertWay::Mail ? m_check.mailUsable : m_check.webhookUsable;
    if (!usable) {
        AlertSendResult off;
        off.reason = d->way == AlertWay::Mail ? AlertTr("IDS_ALERT_MAIL_OFF", "e-mail alerts are switched off")
                                              : AlertTr("IDS_ALERT_WEBHOOK_OFF", "webhook alerts are switched off");
        // With delays {5000, 30000} attempt becomes 2, and 2 < 2 fails in finished, so it gives up
        // at once, decrements m_pending and reports the off reason.
        d->attempt = int(m_retryDelays.size()); // no retry
        finished(d, off);
        return;
    }
    // A result arriving after this service is gone is dropped; the shared pointer keeps the
    // Delivery alive until then.
    QPointer<CAlertService> self(this);
    sendOnce(m_settings, d->way, d->message, d->mailId, [self, d](const AlertSendResult &r) {
        if (self)
            self->finished(d, r);
    });
}

void CAlertService::finished(std::shared_ptr<Delivery> d, const AlertSendResult &r)
{
    const QString way = AlertWayName(d->way);
    if (r.ok) {
        --m_pending;
        if (d->way == AlertWay::Mail)
            say(AlertTr("IDS_ALERT_LOG_SENT_MAIL", "Alert sent by e-mail to %d recipients: %s",
                        {int(m_settings.mailTo.size()), d->message.subject}),
                false);
        else
            say(AlertTr("IDS_ALERT_LOG_SENT_HOOK", "Alert sent by webhook: %s", {d->message.subject}), false);
        emit deliveryFinished(d->way, true, QString(), true);
        return;
    }
    const QString reason = scrub(r.reason);
    // If attempt starts at 0, delays {1000, 5000} give three tries: waits of 1000 ms and 5000 ms
    // after the first two failures, then the third failure is final and logged as "gave up after 3
    // attempts".
    if (d->attempt < m_retryDelays.size()) {
        const int delay = m_retryDelays[d->attempt];
        ++d->attempt;
        say(AlertTr("IDS_ALERT_NOTSENT_RETRY", "alert not sent: %s: %s (retry in %s)", {way, reason, AlertDelayText(delay)}), true);
        // The last argument is false while a retry is still to come.
        emit deliveryFinished(d->way, false, reason, false);
        // Parented to this service, so a pending retry is dropped with it; the retry reads the
        // settings in force then.
        QTimer::singleShot(delay, this, [this, d] { attempt(d); });
        return;
    }
    --m_pending;
    say(AlertTr("IDS_ALERT_NOTSENT_FINAL", "alert not sent: %s: %s (gave up after %d attempts)", {way, reason, d->attempt + 1}),
        true);
    emit deliveryFinished(d->way, false, reason, true);
}

void CAlertService::SendTest(TestDone done)
{
    SendTest(m_settings, std::move(done));
}

void CAlertService::SendTest(const AlertSettings &trial, TestDone done)
{
    const AlertSettingsCheck check = CheckAlertSettings(trial);
    const AlertMessage m = CAlertRules::TestMessage(now());
    // The trial password joins the masked secrets, so test failure reasons do not show it, until
    // the next Configure rebuilds the list.
    const Secret tried{trial.smtpUser, trial.smtpPassword};
    if (tried.password.size() >= kShortestSecret && !m_secrets.contains(tried))
        m_secrets << tried;

    struct Run
    {
        QList<AlertWayResult> results;
        int waiting = 0;
        TestDone done;
    };
    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    QPointer<CAlertService> self(this);
    // Runs once every way has reported, and only while the service still exists.
    auto complete = [self, run] {
        if (!self)
            return;
        emit self->testFinished(run->results);
        if (run->done)
            run->done(run->results);
    };
    auto report = [self, run, complete](AlertWayResult result) {
        if (!self)
            return;
        result.reason = self->scrub(result.reason);
        const QString way = AlertWayName(result.way);
        if (result.ok)
            self->say(AlertTr("IDS_ALERT_LOG_TEST_SENT", "Test alert sent by %s", {way}), false);
        else
            self->say(AlertTr("IDS_ALERT_NOTSENT_TEST", "alert not sent: %s: %s (test, not retried)", {way, result.reason}), true);
        run->results << result;
        emit self->testResult(result);
        if (--run->waiting == 0)
            complete();
    };

    // A way that is configured but cannot be used is reported with its first problem.
    QList<AlertWayResult> refused;
    QList<AlertWay> ways;
    if (check.mailUsable)
        ways << AlertWay::Mail;
    else if (check.mailConfigured)
        refused << AlertWayResult{AlertWay::Mail, false, check.mailProblems.join(QStringLiteral("; "))};
    if (check.webhookUsable)
        ways << AlertWay::Webhook;
    else if (check.webhookConfigured)
        refused << AlertWayResult{AlertWay::Webhook, false, check.webhookProblems.join(QStringLiteral("; "))};
    // Refused ways count too; each report decrements waiting and the last one completes the run.
    run->waiting = int(ways.size() + refused.size());
    if (run->waiting == 0) {
        say(AlertTr("IDS_ALERT_TEST_NOWAY", "Test alert not sent: neither e-mail nor a webhook is set up."), true);
        // Queued, so the callback runs after SendTest returns even when nothing can be sent.
        QMetaObject::invokeMethod(this, complete, Qt::QueuedConnection);
        return;
    }
    for (const AlertWayResult &r : refused)
        QMetaObject::invokeMethod(this, [report, r] { report(r); }, Qt::QueuedConnection);
    for (AlertWay way : ways) {
        // A test mail gets a fresh message id and the webhook none; test sends do not touch
        // m_pending and report straight to the run, without retry.
        sendOnce(trial, way, m, way == AlertWay::Mail ? NewMessageId(trial.mailFrom) : QByteArray(),
                 [report, way](const AlertSendResult &r) { report(AlertWayResult{way, r.ok, r.reason}); });
    }
}
