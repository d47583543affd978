#include "app/AlertWiring.h"

#include "alerts/AlertService.h"
#include "alerts/DlgAlerts.h"
#include "app/ConsoleWiring.h"
#include "app/MainFrm.h"
#include "app/StatusPanes.h"
#include "app/TrayIcon.h"
#include "link/StatusEvents.h"
#include "records/Log.h"
#include "records/PaneError.h"
#include "settings/AppPaths.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewListORVENX.h"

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

} // namespace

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
    const CPaneError *pane = CPaneError::instance();
    QSet<QString> seen;
    for (const CViewListORVENX *grid : view->gridsInTabOrder())
        for (const CGridRow *row : grid->RowsInOrder()) {
            if (DecodeSiteKey(row->key())._s == -1)
                continue;
            const int state = row->value(GridCol::ErrorState).toInt();
            if (state != kErrorStateConnected && state != kErrorStateFault && state != kErrorStateDisconnected)
                continue; // not evaluated yet: nothing to say about it
            const AlertSiteKey key{row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name),
                                   row->text(GridCol::Addr)};
            QStringList faults;
            if (state == kErrorStateFault)
                faults = row->text(GridCol::Error).split(QStringLiteral(", "), Qt::SkipEmptyParts);
            const bool acknowledged = state != kErrorStateConnected && pane && pane->isSiteAcknowledged(row->serial());
            alerts->SiteState(key, state == kErrorStateDisconnected, faults, acknowledged);
            seen.insert(SiteId(key.tab, key.group, key.site));
        }
    for (const QString &gone : fedSites())
        if (!seen.contains(gone)) {
            const QStringList parts = gone.split(QChar(0x1F));
            alerts->ForgetSite(parts.value(0), parts.value(1), parts.value(2));
        }
    fedSites() = seen;
    alerts->Tick();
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
    problems += alerts->Configure(settings);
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
