// Alerts against the truth: a seeded run of random outages, faults and recoveries of many sites over a
// fake clock, with random changes of the settings and restarts of the console (the service torn down
// and made again over the same state file), every message the service made checked against a record
// of what the sites really did. Deliveries go to a webhook receiver on 127.0.0.1, which must hear the
// same story. ALERT_SEED reproduces a run (the seed is printed, and named in every failure);
// ALERT_EVENTS sets its length.

#include "storage/HttpTestSupport.h"

#include "AlertTestSetup.h"
#include "alerts/AlertService.h"
#include "alerts/AlertText.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using httptest::CScriptedServer;

namespace {

const QStringList kKinds{QStringLiteral("lamp"), QStringLiteral("fan"), QStringLiteral("door"), QStringLiteral("power")};

// The seconds an alert duration text stands for ("45 s", "12 min", "2 h 5 min", "3 d 4 h 5 min"); -1 if none.
qint64 shownSeconds(const QString &text)
{
    static const QRegularExpression dh(QStringLiteral(R"((\d+) d (\d+) h (\d+) min)"));
    static const QRegularExpression hm(QStringLiteral(R"((\d+) h (\d+) min)"));
    static const QRegularExpression m(QStringLiteral(R"((\d+) min)"));
    static const QRegularExpression s(QStringLiteral(R"((\d+) s\b)"));
    if (const auto x = dh.match(text); x.hasMatch())
        return (x.captured(1).toLongLong() * 24 + x.captured(2).toLongLong()) * 3600 + x.captured(3).toLongLong() * 60;
    if (const auto x = hm.match(text); x.hasMatch())
        return x.captured(1).toLongLong() * 3600 + x.captured(2).toLongLong() * 60;
    if (const auto x = m.match(text); x.hasMatch())
        return x.captured(1).toLongLong() * 60;
    if (const auto x = s.match(text); x.hasMatch())
        return x.captured(1).toLongLong();
    return -1;
}

struct TrueSite
{
    AlertSiteKey key;
    bool unreachable = false;
    QSet<QString> faults; // as the controller has them, switched off or not

    // Bookkeeping of the checker, from the truth and the settings alone.
    QDateTime countedSince; // when it last began to count as in trouble (invalid while it does not)
    QDateTime backAt;       // when it last stopped counting through a change of its own state
    QDateTime dueFrom;      // counting with alerts on since then (invalid otherwise)
    bool covered = false;   // named by an "opened" since dueFrom
    int incident = 0;       // the incident an "opened" last named it in, while that is open
    QSet<QString> alerted;  // what counted while it was in that incident ("unreachable", kinds)
};

struct TrueIncident
{
    QDateTime opened;
    QDateTime since;
};

class Run
{
public:
    explicit Run(quint32 seed) : m_rng(seed), m_seed(seed) {}

    QString failure;
    int events = 0;
    int restarts = 0;
    int settingChanges = 0;
    QMap<QString, int> kinds;
    qint64 longestOutage = 0;

    bool run(int eventCount, const QString &stateFile, CScriptedServer &receiver);
    QStringList made; // "kind id" of every message, in order

private:
    bool check(bool ok, const QString &what)
    {
        if (!ok && failure.isEmpty())
            failure = QStringLiteral("seed %1, event %2 at %3 s: %4")
                          .arg(m_seed)
                          .arg(events)
                          .arg(m_t0.secsTo(m_now))
                          .arg(what);
        return ok;
    }
    bool counted(const TrueSite &s) const
    {
        if (s.unreachable)
            return true;
        if (!m_settings.faults)
            return false;
        for (const QString &f : s.faults)
            if (!m_ignored.contains(f))
                return true;
        return false;
    }
    QStringList shown(const TrueSite &s) const // what the row shows: switched-off kinds are masked
    {
        QStringList out;
        for (const QString &k : kKinds)
            if (s.faults.contains(k) && !m_ignored.contains(k))
                out << k;
        return s.unreachable ? QStringList() : out;
    }
    QSet<QString> countingNow(const TrueSite &s) const
    {
        QSet<QString> out;
        if (s.unreachable) {
            out.insert(QStringLiteral("unreachable"));
            return out;
        }
        if (m_settings.faults)
            for (const QString &f : s.faults)
                if (!m_ignored.contains(f))
                    out.insert(f);
        return out;
    }
    // After anything that may change what counts: the checker's times, and the lost-message check of
    // every stretch that ends.
    void follow(TrueSite &s, bool ownChange)
    {
        const bool now = counted(s);
        if (now && !s.countedSince.isValid())
            s.countedSince = m_now;
        if (!now && s.countedSince.isValid()) {
            s.countedSince = QDateTime();
            if (ownChange)
                s.backAt = m_now;
            else
                s.incident = 0; // its incident closed as switched off, or it left it quietly
        }
        const bool due = now && m_settings.used;
        if (due && !s.dueFrom.isValid()) {
            s.dueFrom = m_now;
            // Back in trouble while its incident goes on (others of it still in trouble): that one
            // speaks for it.
            s.covered = s.incident && m_open.count(s.incident);
        } else if (!due && s.dueFrom.isValid()) {
            endStretch(s);
        }
        if (s.incident && m_open.contains(s.incident))
            s.alerted |= countingNow(s);
    }
    void endStretch(TrueSite &s)
    {
        const qint64 length = s.dueFrom.secsTo(m_now);
        // Due after the delay, decided at the next tick of five seconds.
        check(s.covered || length <= m_afterSeconds + 5,
              QStringLiteral("%1 %2 counted for %3 s with alerts on (since %4 s; faults %5, unreachable %6, incident %7 open %8), "
                             "and no incident named it")
                  .arg(s.key.group, s.key.site)
                  .arg(length)
                  .arg(m_t0.secsTo(s.countedSince))
                  .arg(QStringList(s.faults.cbegin(), s.faults.cend()).join(u','))
                  .arg(s.unreachable)
                  .arg(s.incident)
                  .arg(m_open.count(s.incident)));
        s.dueFrom = QDateTime();
    }
    void feed(TrueSite &s)
    {
        if (m_trace)
            qInfo("%lld s: %s/%s/%s unreachable %d shows [%s]", m_t0.secsTo(m_now), qPrintable(s.key.tab), qPrintable(s.key.group), qPrintable(s.key.site),
                  s.unreachable, qPrintable(shown(s).join(u',')));
        m_service->SiteState(s.key, s.unreachable, shown(s), false);
    }
    void start();
    void stop();
    void changeSite(TrueSite &s);
    void changeSettings();
    void onMessage(const AlertMessage &m);
    TrueSite *siteOf(const AlertSiteInfo &info)
    {
        for (TrueSite &s : m_sites)
            if (s.key.tab == info.tab && s.key.group == info.group && s.key.site == info.site)
                return &s;
        return nullptr;
    }
    void tickTo(const QDateTime &until);

    bool m_trace = qEnvironmentVariableIsSet("ALERT_TRACE"); // every feed and message, for a failing seed
    QRandomGenerator m_rng;
    quint32 m_seed;
    QDateTime m_t0{QDate(2024, 5, 1), QTime(8, 0), Qt::OffsetFromUTC, 9 * 3600};
    QDateTime m_now = m_t0;
    QDateTime m_lastTick = m_t0;
    QList<TrueSite> m_sites;
    AlertSettings m_settings;
    QSet<QString> m_ignored;
    int m_afterSeconds = 180;
    int m_lastId = 0;
    QSet<int> m_used; // every number seen
    std::map<int, TrueIncident> m_open;
    QDateTime m_lastConfigChange;
    std::unique_ptr<CAlertService> m_service;
    QString m_stateFile;
    QString m_webhook;
};

void Run::start()
{
    m_service = std::make_unique<CAlertService>();
    m_service->SetClock([this] { return m_now; });
    m_service->SetRetryDelays({});
    QObject::connect(m_service.get(), &CAlertService::messageMade, [this](const AlertMessage &m) { onMessage(m); });
    // Before the settings, as the console's wiring does: the rows are masked by the switches in force.
    m_service->SetIgnoredFaults(m_ignored);
    m_service->Configure(m_settings);
    m_service->SetStateFile(m_stateFile);
    // The rows are evaluated again: every site as it is now.
    for (TrueSite &s : m_sites)
        feed(s);
    m_service->Tick();
    m_lastTick = m_now;
}

void Run::stop()
{
    // As the console ends: what changed since the last tick is kept, deliveries under way finish.
    m_service->KeepState();
    // Nothing can be told while the console is off: the stretches count from its start again.
    for (TrueSite &s : m_sites)
        if (s.dueFrom.isValid())
            endStretch(s);
    QTest::qWaitFor([this] { return m_service->PendingDeliveries() == 0; }, 30000);
    check(m_service->PendingDeliveries() == 0, QStringLiteral("deliveries still pending at exit"));
    m_service.reset();
}

void Run::tickTo(const QDateTime &until)
{
    while (m_lastTick.addSecs(5) <= until) {
        m_lastTick = m_lastTick.addSecs(5);
        m_now = m_lastTick;
        m_service->Tick();
    }
    m_now = until;
}

void Run::changeSite(TrueSite &s)
{
    const quint32 r = m_rng.bounded(100);
    if (s.unreachable) {
        if (r < 70)
            s.unreachable = false; // back, perhaps with the faults it had
    } else if (!s.faults.isEmpty() && r < 50) {
        // Mended, one kind at a time (in a fixed order: a set's order changes from run to run).
        for (const QString &k : kKinds)
            if (s.faults.remove(k))
                break;
    } else if (r < 80) {
        s.faults.insert(kKinds[m_rng.bounded(int(kKinds.size()))]);
    } else {
        s.unreachable = true;
    }
}

void Run::changeSettings()
{
    ++settingChanges;
    m_lastConfigChange = m_now;
    if (m_trace)
        qInfo("%lld s: settings change (fault alerts %d, switched off %s)", m_t0.secsTo(m_now), m_settings.faults,
              qPrintable(QStringList(m_ignored.cbegin(), m_ignored.cend()).join(u',')));
    const quint32 r = m_rng.bounded(100);
    if (r < 40) {
        // An [ERROR] switch: the service hears it before the rows stop (or start) showing that kind.
        const QString kind = kKinds[m_rng.bounded(int(kKinds.size()))];
        if (m_ignored.contains(kind))
            m_ignored.remove(kind);
        else
            m_ignored.insert(kind);
        m_service->SetIgnoredFaults(m_ignored);
        for (TrueSite &s : m_sites)
            feed(s);
    } else if (r < 75) {
        m_settings.faults = !m_settings.faults;
        m_service->Configure(m_settings);
    } else if (r < 85) {
        m_settings.used = !m_settings.used;
        m_service->Configure(m_settings);
    } else {
        m_settings.repeatMinutes = m_settings.repeatMinutes ? 0 : 60;
        m_service->Configure(m_settings);
    }
    for (TrueSite &s : m_sites)
        follow(s, false);
}

void Run::onMessage(const AlertMessage &m)
{
    ++kinds[AlertKindName(m.kind)];
    if (m_trace) {
        QStringList names;
        for (const AlertSiteInfo &info : m.sites)
            names << info.tab + u'/' + info.group + u'/' + info.site;
        qInfo("%lld s: %s %d [%s]", m_t0.secsTo(m_now), qPrintable(AlertKindName(m.kind)), m.incidentId, qPrintable(names.join(u' ')));
    }
    made << QStringLiteral("%1 %2").arg(AlertKindName(m.kind)).arg(m.incidentId);
    check(m.time == m_now, QStringLiteral("a message made at another time than now"));
    switch (m.kind) {
    case AlertKind::Opened: {
        check(m.incidentId > m_lastId && !m_used.contains(m.incidentId),
              QStringLiteral("incident number %1 given again (last %2)").arg(m.incidentId).arg(m_lastId));
        m_lastId = std::max(m_lastId, m.incidentId);
        m_used.insert(m.incidentId);
        check(m_settings.used, QStringLiteral("opened while alerts are off"));
        QDateTime earliest;
        for (const AlertSiteInfo &info : m.sites) {
            TrueSite *s = siteOf(info);
            if (!check(s, QStringLiteral("opened names an unknown site")))
                return;
            check(counted(*s), QStringLiteral("opened names %1, which is not in trouble").arg(s->key.site));
            // One incident per outage: a site still in an open incident joins another only when it began
            // to count anew after that one opened (it left the old one quietly when it stopped counting).
            if (s->incident && m_open.count(s->incident))
                check(s->countedSince > m_open[s->incident].opened,
                      QStringLiteral("%1 named by incident %2 while its incident %3 goes on")
                          .arg(s->key.site)
                          .arg(m.incidentId)
                          .arg(s->incident));
            if (!earliest.isValid() || s->countedSince < earliest)
                earliest = s->countedSince;
            s->incident = m.incidentId;
            s->alerted = countingNow(*s);
            s->covered = true;
        }
        check(m.since == earliest, QStringLiteral("incident %1 since %2, truly since %3")
                                       .arg(m.incidentId)
                                       .arg(m.since.toString(Qt::ISODate), earliest.toString(Qt::ISODate)));
        check(earliest.secsTo(m_now) >= m_afterSeconds,
              QStringLiteral("incident %1 opened %2 s after its first site went bad").arg(m.incidentId).arg(earliest.secsTo(m_now)));
        m_open[m.incidentId] = TrueIncident{m_now, m.since};
        break;
    }
    case AlertKind::Recovered: {
        const auto inc = m_open.find(m.incidentId);
        if (!check(inc != m_open.end(), QStringLiteral("recovered %1, which is not open").arg(m.incidentId)))
            return;
        QDateTime end;
        for (const AlertSiteInfo &info : m.sites) {
            TrueSite *s = siteOf(info);
            if (!check(s, QStringLiteral("recovered names an unknown site")))
                return;
            // Never while it is in trouble, nor while it still has what was alerted for it.
            check(!s->unreachable && shown(*s).isEmpty() && !s->faults.intersects(s->alerted),
                  QStringLiteral("incident %1 recovered while %2 is in trouble (unreachable %3, faults %4; alerted for %5; "
                                 "fault alerts %6, switched off %7)")
                      .arg(m.incidentId)
                      .arg(s->key.site)
                      .arg(s->unreachable)
                      .arg(QStringList(s->faults.cbegin(), s->faults.cend()).join(u','),
                           QStringList(s->alerted.cbegin(), s->alerted.cend()).join(u','))
                      .arg(m_settings.faults)
                      .arg(QStringList(m_ignored.cbegin(), m_ignored.cend()).join(u',')));
            if (!end.isValid() || s->backAt > end)
                end = s->backAt;
        }
        const qint64 truth = inc->second.since.secsTo(end);
        check(m.durationSeconds == truth,
              QStringLiteral("incident %1 lasted %2 s, said %3 s").arg(m.incidentId).arg(truth).arg(m.durationSeconds));
        const qint64 said = shownSeconds(m.subject);
        check(said >= truth && said < truth + 60,
              QStringLiteral("incident %1 lasted %2 s, reads \"%3\"").arg(m.incidentId).arg(truth).arg(m.subject));
        longestOutage = std::max(longestOutage, truth);
        m_open.erase(inc);
        break;
    }
    case AlertKind::Closed: {
        check(m_open.erase(m.incidentId) == 1, QStringLiteral("closed %1, which is not open").arg(m.incidentId));
        // Only when the settings changed, or a site of it is still in trouble that no longer counts.
        bool troubled = false;
        for (const AlertSiteInfo &info : m.sites)
            if (const TrueSite *s = siteOf(info))
                // (or it was alerted for a kind switched off since, which the rows no longer show)
                troubled = troubled || s->unreachable || !s->faults.isEmpty() || s->alerted.intersects(m_ignored);
        check(m_lastConfigChange == m_now || troubled,
              QStringLiteral("incident %1 closed without a change of the settings, its sites mended").arg(m.incidentId));
        break;
    }
    case AlertKind::Repeat: {
        check(m_open.count(m.incidentId) == 1, QStringLiteral("repeat of %1, which is not open").arg(m.incidentId));
        bool any = false;
        for (const AlertSiteInfo &info : m.sites)
            if (const TrueSite *s = siteOf(info))
                any = any || counted(*s);
        check(any, QStringLiteral("repeat of %1 while none of its sites is in trouble").arg(m.incidentId));
        break;
    }
    case AlertKind::Summary:
    case AlertKind::Test:
        check(false, QStringLiteral("unexpected message %1").arg(AlertKindName(m.kind)));
        break;
    }
}

bool Run::run(int eventCount, const QString &stateFile, CScriptedServer &receiver)
{
    m_stateFile = stateFile;
    m_settings.used = true;
    m_settings.afterMinutes = 1 + int(m_rng.bounded(3));
    m_afterSeconds = m_settings.afterMinutes * 60;
    m_settings.webhookUrl = QStringLiteral("http://%1/hook").arg(receiver.Host());
    const int tabs = 2, groups = 3, perGroup = 7;
    for (int t = 0; t < tabs; ++t)
        for (int g = 0; g < groups; ++g)
            for (int i = 0; i < perGroup; ++i) {
                TrueSite s;
                s.key = {QStringLiteral("Tab %1").arg(t), QStringLiteral("Group %1").arg(g), QStringLiteral("Site %1").arg(i),
                         QStringLiteral("10.%1.%2.%3").arg(t).arg(g).arg(i)};
                m_sites << s;
            }
    start();
    for (events = 0; events < eventCount && failure.isEmpty(); ++events) {
        // Now and then a long still stretch, so that some outages last days.
        tickTo(m_now.addSecs(m_rng.bounded(1000) < 3 ? 3600 + m_rng.bounded(26 * 3600) : 1 + m_rng.bounded(60)));
        const quint32 r = m_rng.bounded(1000);
        if (r < 8) {
            // A restart: perhaps after a while, with sites changed and the settings edited meanwhile.
            ++restarts;
            if (m_trace)
                qInfo("%lld s: restart", m_t0.secsTo(m_now));
            stop();
            m_now = m_now.addSecs(m_rng.bounded(120));
            m_lastTick = m_now;
            if (m_rng.bounded(4) == 0) {
                if (m_trace)
                    qInfo("%lld s: fault alerts switched while off", m_t0.secsTo(m_now));
                m_settings.faults = !m_settings.faults;
                ++settingChanges;
                m_lastConfigChange = m_now;
                for (TrueSite &s : m_sites)
                    follow(s, false);
            }
            for (int i = int(m_rng.bounded(4)); i > 0; --i) {
                TrueSite &s = m_sites[m_rng.bounded(int(m_sites.size()))];
                changeSite(s);
                follow(s, true);
            }
            for (TrueSite &s : m_sites)
                follow(s, true);
            start();
        } else if (r < 40) {
            changeSettings();
            m_service->Tick();
        } else {
            // A burst sometimes: several sites of one group at once (a switch lost).
            const int n = r < 100 ? 1 + int(m_rng.bounded(perGroup)) : 1;
            const int first = int(m_rng.bounded(int(m_sites.size())));
            for (int i = 0; i < n; ++i) {
                TrueSite &s = m_sites[(first + i) % m_sites.size()];
                changeSite(s);
                follow(s, true);
                feed(s);
            }
            m_service->Tick();
        }
        // Deliveries go on beside the run; the receiver is waited for before each restart and at the end.
        QCoreApplication::processEvents();
    }
    tickTo(m_now.addSecs(10));
    // Stretches still going: each long enough must have been named.
    for (TrueSite &s : m_sites)
        if (s.dueFrom.isValid())
            endStretch(s);
    stop();
    return failure.isEmpty();
}

} // namespace

class TestAlertTruth : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(alerttest::UseEnglishIn(m_dir)); }
    void messagesMatchTheTruth();

private:
    QTemporaryDir m_dir;
};

void TestAlertTruth::messagesMatchTheTruth()
{
    bool ok = false;
    quint32 seed = qEnvironmentVariableIntValue("ALERT_SEED", &ok);
    if (!ok)
        seed = quint32(QDateTime::currentMSecsSinceEpoch());
    int eventCount = qEnvironmentVariableIntValue("ALERT_EVENTS", &ok);
    if (!ok || eventCount <= 0)
        eventCount = 3000;
    qInfo("ALERT_SEED=%u ALERT_EVENTS=%d", seed, eventCount);

    CScriptedServer receiver;
    receiver.response = CScriptedServer::Ok("ok");
    QVERIFY(receiver.Listen());
    QTemporaryDir data;
    Run run(seed);
    QElapsedTimer clock;
    clock.start();
    const bool passed = run.run(eventCount, data.filePath(QStringLiteral("alerts.json")), receiver);
    QVERIFY2(passed, qPrintable(run.failure));
    const QString tally = QStringLiteral("opened %1, recovered %2, closed %3, repeat %4")
                              .arg(run.kinds.value(QStringLiteral("opened")))
                              .arg(run.kinds.value(QStringLiteral("recovered")))
                              .arg(run.kinds.value(QStringLiteral("closed")))
                              .arg(run.kinds.value(QStringLiteral("repeat")));
    qInfo("%d events, %d restarts, %d settings changes, messages %s, longest incident %lld s, %lld ms", run.events,
          run.restarts, run.settingChanges, qPrintable(tally), run.longestOutage, clock.elapsed());
    // Enough of every kind for the run to mean something.
    QVERIFY2(run.kinds.value(QStringLiteral("opened")) > 0 && run.kinds.value(QStringLiteral("recovered")) > 0,
             qPrintable(QStringLiteral("seed %1").arg(seed)));

    // The receiver heard every message, in order, under the same numbers.
    QStringList heard;
    for (const QByteArray &r : receiver.requests) {
        const QJsonObject o = QJsonDocument::fromJson(CScriptedServer::BodyOf(r)).object();
        heard << QStringLiteral("%1 %2").arg(o.value(QStringLiteral("state")).toString()).arg(o.value(QStringLiteral("incident")).toInt());
    }
    std::sort(heard.begin(), heard.end());
    QStringList made = run.made;
    std::sort(made.begin(), made.end());
    QVERIFY2(heard == made, qPrintable(QStringLiteral("seed %1: the receiver heard %2 messages of %3").arg(seed).arg(heard.size()).arg(made.size())));
}

QTEST_MAIN(TestAlertTruth)
#include "tst_alert_truth.moc"
