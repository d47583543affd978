#include "app/AlertWiring.h"

#include "alerts/AlertService.h"
#include "alerts/AlertState.h"
#include "alerts/DlgAlerts.h"
#include "app/ConsoleWiring.h"
#include "app/MainFrm.h"
#include "app/StatusPanes.h"
#include "app/TrayIcon.h"
#include "link/StatusEvents.h"
#include "records/FaultAcks.h"
#include "records/Log.h"
#include "records/PaneError.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewListORVENX.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace {

// The sites handed over at the last feed, so that those gone from the list are forgotten.
QSet<QString> &fedSites()
{
    static QSet<QString> sites;
    return sites;
}

QString SiteId(const QString &tab, const QString &group, const QString &site)
{
    return tab + QChar(0x1F) + group + QChar(0x1F) + site;
}

// Alert texts are audit rows: written whatever the Program switch says.
void LogAlertRow(const QString &text)
{
    WriteAuditRow(QString(), QString(), QString(), QString(), text);
}

// The fault kinds and the words of the grid's fault cell for them.
struct FaultWord
{
    const char *kind;
    const char *key;
    int AppSettings::Error::*on;
};
constexpr FaultWord kFaultWords[] = {
    {FaultKind::Projector, "IDS_VIEWLIST_ORVENX_PROJ_ERROR", &AppSettings::Error::proj},
    {FaultKind::Keypad, "IDS_VIEWLIST_ORVENX_PAD_ERROR", &AppSettings::Error::pad},
    {FaultKind::Amplifier, "IDS_VIEWLIST_ORVENX_AMP_ERROR", &AppSettings::Error::amp},
    {FaultKind::Memory, "IDS_VIEWLIST_ORVENX_MEM_ERROR", &AppSettings::Error::mem},
};

// Faults whose [ERROR] switch is off no longer reach the rows; alerts learn it before the rows do,
// so that an incident they kept open closes as switched off rather than recovered.
void SyncIgnoredFaults(CAlertService *alerts)
{
    QSet<QString> ignored;
    for (const FaultWord &w : kFaultWords)
        if (!(Settings().error.*w.on))
            ignored.insert(GetLangString(QLatin1String(w.key)));
    alerts->SetIgnoredFaults(ignored);
}

// A fault as an earlier run worded it (perhaps in another language), as this run words it.
QString RewordFault(const QString &text)
{
    const QString kind = FaultKindOf(text);
    for (const FaultWord &w : kFaultWords)
        if (kind == QLatin1String(w.kind))
            return GetLangString(QLatin1String(w.key));
    return text;
}

// Hands one evaluated row to the service; false for a row that has nothing to say yet.
bool FeedRow(CAlertService *alerts, const CGridRow *row, const CPaneError *pane)
{
    if (DecodeSiteKey(row->key())._s == -1)
        return false;
    const int state = row->value(GridCol::ErrorState).toInt();
    if (state != kErrorStateConnected && state != kErrorStateFault && state != kErrorStateDisconnected)
        return false; // not evaluated yet: nothing to say about it
    // A link granted before its first status says nothing of faults yet.
    if (state == kErrorStateConnected && row->text(GridCol::Error).isEmpty())
        return false;
    const AlertSiteKey key{row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name),
                           row->text(GridCol::Addr)};
    QStringList faults;
    if (state == kErrorStateFault)
        faults = row->text(GridCol::Error).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    const bool acknowledged = state != kErrorStateConnected && pane && pane->isSiteAcknowledged(row->serial());
    alerts->SiteState(key, state == kErrorStateDisconnected, faults, acknowledged);
    return true;
}

QJsonObject FaultTimesJson(const QList<ErrorPaneSince> &sinces)
{
    QJsonArray list;
    for (const ErrorPaneSince &s : sinces)
        list.append(QJsonObject{{QStringLiteral("site"), QJsonArray{s.tab, s.group, s.site}},
                                {QStringLiteral("state"), s.state},
                                {QStringLiteral("since"), s.since.toMSecsSinceEpoch()}});
    return QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("sites"), list}};
}

QList<ErrorPaneSince> FaultTimesOf(const QJsonObject &o)
{
    QList<ErrorPaneSince> out;
    if (o.value(QStringLiteral("version")).toInt() != 1)
        return out;
    for (const QJsonValue &v : o.value(QStringLiteral("sites")).toArray()) {
        const QJsonObject e = v.toObject();
        const QJsonArray names = e.value(QStringLiteral("site")).toArray();
        if (names.size() != 3 || !e.value(QStringLiteral("since")).isDouble())
            continue;
        out << ErrorPaneSince{names[0].toString(), names[1].toString(), names[2].toString(),
                              e.value(QStringLiteral("state")).toInt(-1),
                              QDateTime::fromMSecsSinceEpoch(qint64(e.value(QStringLiteral("since")).toDouble()))};
    }
    return out;
}

// Rows of the open list by their names; empty while no list is open.
QSet<QString> ListedSites()
{
    QSet<QString> out;
    if (CMainView *view = CMainView::Instance())
        for (const CViewListORVENX *grid : view->gridsInTabOrder())
            for (const CGridRow *row : grid->RowsInOrder())
                if (DecodeSiteKey(row->key())._s != -1)
                    out.insert(SiteId(row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name)));
    return out;
}

QJsonObject &savedFaultTimes()
{
    static QJsonObject saved;
    return saved;
}

} // namespace

QString FaultTimesFile()
{
    return AppPaths::DataFolder() + QStringLiteral("faulttimes.json");
}

namespace {

// `listed`: the sites of the open list by their names, empty while none is open.
void KeepState(CAlertService *alerts, const QSet<QString> &listed)
{
    if (alerts)
        alerts->KeepState();
    CPaneError *pane = CPaneError::instance();
    if (!pane)
        return;
    // Times remembered from an earlier run are kept for sites of the open list (or all of them while
    // none is open); a site gone from the list takes its time along.
    QList<ErrorPaneSince> sinces = pane->sinces();
    if (!listed.isEmpty())
        sinces.removeIf([&](const ErrorPaneSince &s) { return !listed.contains(SiteId(s.tab, s.group, s.site)); });
    const QJsonObject state = FaultTimesJson(sinces);
    if (state == savedFaultTimes())
        return;
    QString why;
    if (WriteStateFile(FaultTimesFile(), state, &why))
        savedFaultTimes() = state;
    else
        qWarning("fault times could not be kept in %s: %s", qUtf8Printable(FaultTimesFile()), qUtf8Printable(why));
}

} // namespace

void KeepAlertState(CAlertService *alerts)
{
    KeepState(alerts, ListedSites());
}

CAlertService *ConsoleAlerts()
{
    CMainFrm *frame = CMainFrm::instance();
    return frame ? frame->findChild<CAlertService *>(QStringLiteral("alertService")) : nullptr;
}

void FeedAlerts(CAlertService *alerts)
{
    CMainView *view = CMainView::Instance();
    if (!alerts || !view)
        return;
    SyncIgnoredFaults(alerts);
    const CPaneError *pane = CPaneError::instance();
    QSet<QString> seen;
    QSet<QString> listed;
    for (const CViewListORVENX *grid : view->gridsInTabOrder())
        for (const CGridRow *row : grid->RowsInOrder()) {
            if (DecodeSiteKey(row->key())._s == -1)
                continue;
            const QString id = SiteId(row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name));
            listed.insert(id);
            if (FeedRow(alerts, row, pane))
                seen.insert(id);
        }
    // A site whose row is gone left the list; one not evaluated at the moment (a link granted, its
    // first status on the way) keeps what it had.
    for (const QString &fed : fedSites())
        if (!listed.contains(fed)) {
            const QStringList parts = fed.split(QChar(0x1F));
            alerts->ForgetSite(parts.value(0), parts.value(1), parts.value(2));
        } else {
            seen.insert(fed);
        }
    fedSites() = seen;
    // Sites an earlier run left in trouble that the open list no longer has: their incidents close.
    // Until a list is open nothing is known of them.
    if (!listed.isEmpty())
        for (const AlertSiteKey &k : alerts->UnseenSites())
            if (!listed.contains(SiteId(k.tab, k.group, k.site)))
                alerts->ForgetSite(k.tab, k.group, k.site);
    alerts->Tick();
    KeepState(alerts, listed);
}

void FeedAlertRow(const CGridRow *row)
{
    CAlertService *alerts = ConsoleAlerts();
    if (!alerts || !row || row->isGrouping())
        return;
    SyncIgnoredFaults(alerts);
    CPaneError *pane = CPaneError::instance();
    if (FeedRow(alerts, row, pane)) {
        fedSites().insert(SiteId(row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name)));
        // Seen without trouble: a time an earlier run remembered for it no longer holds.
        if (pane && row->value(GridCol::ErrorState).toInt() == kErrorStateConnected)
            pane->forgetRemembered(row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name));
    }
}

void RenameAlertSite(const AlertSiteKey &from, const AlertSiteKey &to)
{
    if (CAlertService *alerts = ConsoleAlerts()) {
        alerts->RenameSite(from, to);
        fedSites().remove(SiteId(from.tab, from.group, from.site));
    }
}

CAlertService *WireAlerts(CMainFrm *frame)
{
    auto *alerts = new CAlertService(frame);
    alerts->setObjectName(QStringLiteral("alertService"));
    fedSites().clear(); // an earlier run in this process (before a language change) fed its own service

    QObject::connect(alerts, &CAlertService::logRow, frame, &LogAlertRow);
    QObject::connect(alerts, &CAlertService::statusNote, frame, [frame](const QString &text) {
        frame->mainStatusBar()->showNote(text, 60000);
    });
    // The notification beside the tray icon names the incident as the e-mail does.
    QObject::connect(alerts, &CAlertService::messageMade, frame, [frame](const AlertMessage &m) {
        if (CTrayCtrl *tray = frame->trayCtrl())
            tray->ShowMessage(m.subject, m.text);
    });
    TrayHooks().openIncidents = [alerts = QPointer<CAlertService>(alerts)] {
        return alerts ? alerts->UnacknowledgedIncidentCount() : 0;
    };

    // Settings the console cannot use are said once at start; that way of sending stays off.
    QStringList problems;
    const AlertSettings settings = LoadAlertSettings(AppPaths::SettingsFile(), &problems);
    SyncIgnoredFaults(alerts);
    problems += alerts->Configure(settings);
    // Incidents open at the last exit continue (after the settings, which decide what still counts);
    // the error pane's entries keep the times their states began. Taken once start-up is over, so
    // that what is said of them follows the start row in the event log; the list opens after that.
    savedFaultTimes() = QJsonObject();
    QMetaObject::invokeMethod(
        alerts,
        [alerts] {
            alerts->SetStateFile(AppPaths::DataFolder() + QStringLiteral("alerts.json"));
            alerts->RewordFaults(&RewordFault);
            CPaneError *pane = CPaneError::instance();
            if (!pane)
                return;
            QJsonObject times;
            QString why;
            switch (ReadStateFile(FaultTimesFile(), &times, &why)) {
            case StateFileRead::Read:
                pane->rememberSinces(FaultTimesOf(times));
                savedFaultTimes() = times;
                break;
            case StateFileRead::Missing:
                break;
            case StateFileRead::Unusable:
                LogAlertRow(AlertTr("IDS_ALERT_TIMES_BAD",
                                    "The fault times of the earlier run could not be read (%s: %s); they start anew",
                                    {FaultTimesFile(), why}));
                break;
            }
        },
        Qt::QueuedConnection);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, alerts, [alerts] { KeepAlertState(alerts); });
    problems.removeDuplicates();
    for (const QString &p : problems)
        LogAlertRow(p);
    if (!problems.isEmpty())
        frame->mainStatusBar()->showNote(problems.join(QStringLiteral("; ")), 60000);

    frame->SetAlertsOpener([alerts = QPointer<CAlertService>(alerts)](QWidget *parent) {
        if (!alerts)
            return;
        AlertSettings shown = alerts->settings();
        CDlgAlerts dlg(shown, parent);
        CDlgAlerts::Hooks hooks = dlg.hooks();
        hooks.applied = [alerts](const AlertSettings &s) {
            if (alerts)
                alerts->Configure(s);
        };
        hooks.sendTest = [alerts](const AlertSettings &trial, CAlertService::TestDone done) {
            if (alerts)
                alerts->SendTest(trial, std::move(done));
        };
        dlg.SetHooks(std::move(hooks));
        dlg.exec();
    });

    auto *tick = new QTimer(alerts);
    tick->setInterval(kAlertTickMs);
    QObject::connect(tick, &QTimer::timeout, alerts, [alerts] { FeedAlerts(alerts); });
    tick->start();
    return alerts;
}
