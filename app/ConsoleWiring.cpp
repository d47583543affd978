#include "app/ConsoleWiring.h"

#include "app/AckController.h"
#include "app/AlertWiring.h"
#include "alerts/AlertRules.h"
#include "app/AppIcon.h"
#include "app/FleetSummary.h"
#include "views/FilterBar.h"

#include "app/ControlServer.h"
#include "app/ControlSocket.h"
#include "app/MainFrm.h"
#include "app/StatusPanes.h"
#include "app/TrayIcon.h"
#include "app/TrayNotifier.h"
#include "link/StatusEvents.h"
#include "records/PaneError.h"
#include "records/Log.h"
#include "records/PaneLog.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/FileDialogs.h"
#include "settings/Language.h"
#include "sites/SiteData.h"
#include "storage/InetFile.h"
#include "storage/InetServ.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "views/MainView.h"
#include "views/PropDialogs.h"
#include "views/SiteGridModel.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QApplication>
#include <QDockWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {

// The fault cell's text of each site as last written, for the tray's notices.
QHash<quint32, QString> &faultTexts()
{
    static QHash<quint32, QString> texts;
    return texts;
}

// A site row of a grid as the status evaluation sees it.
class CGridStatusRow : public IStatusRow
{
public:
    CGridStatusRow(CViewListORVENX *grid, CGridRow *row) : m_grid(grid), m_row(row) {}

    quint32 RowKey() const override { return m_row->key(); }
    QString TabName() const override { return m_row->text(GridCol::Tab); }
    QString GroupName() const override { return m_row->text(GridCol::Group); }
    QString SiteName() const override { return m_row->text(GridCol::Name); }
    QString SiteAddress() const override { return m_row->text(GridCol::Addr); }
    int ErrorState() const override { return m_row->value(GridCol::ErrorState).toInt(); }
    void SetErrorState(int state) override { m_grid->SetErrorState(m_row, state); }
    void SetStatusCells(const StatusCells &cells) override
    {
        m_grid->SetCellImage(m_row, GridCol::Connection, cells.connectionImage);
        for (int i = 0; i < int(cells.cells.size()); ++i) {
            m_grid->SetCellImage(m_row, GridCol::System + i, cells.cells[i].image);
            m_grid->SetCellText(m_row, GridCol::System + i, cells.cells[i].text);
        }
        m_grid->SetCellText(m_row, GridCol::Infor, cells.systemType);
        m_grid->SetRowDegraded(m_row, cells.degraded);
        faultTexts().insert(m_row->key(), cells.cells.back().text);
    }
    bool IsCurrentRow() const override { return m_grid->SelectedRow() == m_row; }

private:
    CViewListORVENX *m_grid;
    CGridRow *m_row;
};

// The list operations as the main window serves them: path pane, timers, its dialogs and the tab view.
class CFrameDocumentHooks : public CListDocumentHooks
{
public:
    void ShowListPath(const QString &path) override
    {
        if (CMainFrm *f = CMainFrm::instance())
            f->ShowListPath(path);
    }
    void ClearListPath() override
    {
        if (CMainFrm *f = CMainFrm::instance())
            f->ShowListPath(QString());
    }
    void StartShutdownTimer() override
    {
        if (CMainFrm *f = CMainFrm::instance())
            f->StartShutdownTimer();
    }
    void StopShutdownTimer() override
    {
        if (CMainFrm *f = CMainFrm::instance())
            f->StopShutdownTimer();
    }
    void SetSyncTimer(int on) override
    {
        if (CMainFrm *f = CMainFrm::instance())
            f->SetSyncTimer(on);
    }
    QObject *DownloadNotifyWindow() override { return CMainFrm::instance(); }
    void ShowError(const QString &, const QString &message, const QString &caption) override
    {
        QMessageBox::critical(CMainFrm::instance(), caption, message);
    }
    QString AskOpenPath(const QString &filter) override
    {
        return AskOpenFile(CMainFrm::instance(), FileKind::List, QString(), CMainFrm::DialogFilter(filter));
    }
    QString AskSavePath(const QString &filter) override
    {
        // The dialog adds the list extension itself, so its own overwrite question names the real file.
        QString suffix = GetLangTip(QStringLiteral("IDS_FILTER"));
        if (suffix.startsWith(u'.'))
            suffix.remove(0, 1);
        return AskSaveFile(CMainFrm::instance(), FileKind::List, QString(), QString(), CMainFrm::DialogFilter(filter), suffix);
    }
    void ClearTabs() override
    {
        if (CMainView *v = CMainView::Instance())
            v->ClearAllTabs();
    }
    void CreateTabs() override
    {
        if (CMainView *v = CMainView::Instance())
            v->CreateAllTabs();
    }
    void TreeEdited(const QList<ListChange> &changes) override
    {
        if (CMainView *v = CMainView::Instance())
            v->SyncWithTree(changes);
    }
    void ShowSaveState(const QString &text) override
    {
        if (CMainFrm *f = CMainFrm::instance())
            f->mainStatusBar()->showSaveState(text);
    }
    void ShowNotice(const QString &text) override
    {
        if (CMainFrm *f = CMainFrm::instance()) {
            if (text.isEmpty())
                f->mainStatusBar()->clearNote();
            else
                f->mainStatusBar()->showNote(text, 60000);
        }
    }
};

// After the grids followed a change of the tree their rows may carry other keys, names and places:
// the error pane and the tray's fault texts are fed again from the rows in grid order, an entry
// keeps the time its state began, and acknowledgements follow renamed sites and keep their grey look.
void RefeedErrorPane(CAckController *acks)
{
    CMainView *view = CMainView::Instance();
    CPaneError *pane = CPaneError::instance();
    if (!view)
        return;
    faultTexts().clear();
    QList<ErrorPaneSite> listed;
    std::vector<const CGridRow *> rows;
    const QList<CViewListORVENX *> grids = view->gridsInTabOrder();
    for (int tab = 0; tab < grids.size(); ++tab) {
        for (CGridRow *row : grids[tab]->RowsInOrder()) {
            if (DecodeSiteKey(row->key())._s == -1)
                continue;
            faultTexts().insert(row->key(), row->text(GridCol::Error));
            const ErrorPaneSite site = ErrorPaneSiteOf(row, tab);
            if (ErrorPaneLists(site.state)) {
                listed.append(site);
                rows.push_back(row);
            }
        }
    }
    if (!pane)
        return;
    const QList<ErrorPaneRename> renamed = pane->refeed(listed);
    if (!acks)
        return;
    for (const ErrorPaneRename &r : renamed) {
        acks->siteRenamed(CFaultAcks::SiteId(r.oldTab, r.oldGroup, r.oldSite), CFaultAcks::SiteId(r.tab, r.group, r.site));
        RenameAlertSite({r.oldTab, r.oldGroup, r.oldSite, {}}, {r.tab, r.group, r.site, {}});
    }
    for (const CGridRow *row : rows)
        acks->rowUpdated(row);
}

// Lists, updates or takes out one site row after its status was evaluated.
void FeedErrorPane(CViewListORVENX *grid, const CGridRow *row)
{
    CMainView *view = CMainView::Instance();
    if (!CPaneError::instance() || !view)
        return;
    UpdateErrorPane(ErrorPaneSiteOf(row, int(view->gridsInTabOrder().indexOf(grid))));
}

// "본관 > 4층 > 406호 강의실": site names repeat from building to building, so a notice names the
// tab and the group as well.
QString SitePathOf(SiteKey key)
{
    const SiteKeyParts k = DecodeSiteKey(key);
    ModelRecord tab;
    GroupRecord group;
    SiteRecord site;
    if (k._m < 0 || k._g < 0 || k._s < 0 || !TheData().GetSite(k._m, k._g, k._s, site))
        return {};
    QStringList parts;
    if (TheData().GetModel(k._m, tab))
        parts << tab.name;
    if (TheData().GetGroup(k._m, k._g, group))
        parts << group.name;
    parts << site.name;
    return parts.join(QStringLiteral(" > "));
}

constexpr int kTrayLookMs = 2000;

void UpdateTrayLook(CMainFrm *frame)
{
    CTrayCtrl *tray = frame->trayCtrl();
    CMainView *view = frame->mainView();
    if (!tray || !view)
        return;
    const CPaneError *pane = CPaneError::instance();
    int faults = 0, unreachable = 0, open = 0;
    for (const CViewListORVENX *grid : view->grids())
        for (const CGridRow *row : grid->gridModel()->dataRows()) {
            const int state = row->value(GridCol::ErrorState).toInt();
            if (DecodeSiteKey(row->key())._s == -1 || (state != kErrorStateFault && state != kErrorStateDisconnected))
                continue;
            ++(state == kErrorStateFault ? faults : unreachable);
            if (!pane || !pane->isSiteAcknowledged(row->serial()))
                ++open;
        }
    const int incidents = TrayHooks().openIncidents ? TrayHooks().openIncidents() : 0;
    tray->SetLook(CTrayCtrl::TroubleTip(frame->windowTitle(), faults, unreachable, incidents),
                  open > 0 || incidents > 0 ? AppIconWithMark() : AppIcon());
}

} // namespace

void WriteProgramLog(const QString &tab, const QString &group, const QString &site, const QString &addr,
                     const QString &text)
{
    WriteProgramRow(tab, group, site, addr, text);
}

TrayLookHooks &TrayHooks()
{
    static TrayLookHooks hooks;
    return hooks;
}

ErrorPaneSite ErrorPaneSiteOf(const CGridRow *row, int tabPosition)
{
    ErrorPaneSite site;
    site.id = row->serial();
    site.key = row->key();
    const SiteKeyParts k = DecodeSiteKey(site.key);
    site.order = (quint32(qBound(0, tabPosition, 255)) << 16) | (quint32(k._g & 0xFF) << 8) | quint32(k._s & 0xFF);
    site.tab = row->text(GridCol::Tab);
    site.group = row->text(GridCol::Group);
    site.site = row->text(GridCol::Name);
    site.state = row->value(GridCol::ErrorState).toInt();
    if (site.state == 1)
        site.faults = row->text(GridCol::Error);
    ISiteConnection *c = row->connection();
    if (CSockORVENX *link = c ? c->Protocol() : nullptr)
        if (const qint64 ms = link->GetLastReplyTime())
            site.lastContact = QDateTime::fromMSecsSinceEpoch(ms);
    // A connected site without faults whose link answers late or loses requests is listed too.
    LinkHealthFigures health;
    if (site.state == kErrorStateConnected && row->degraded() && c && c->Health(health)) {
        site.state = 2;
        site.faults = FormatLangString(QStringLiteral("IDS_HEALTH_DEGRADED"), {LinkHealthText(health)});
        site.brief = LinkHealthCellText(health, true);
    }
    return site;
}

void InstallConsoleDocumentHooks()
{
    static CFrameDocumentHooks hooks;
    SetListDocumentHooks(&hooks);
}

void InstallTransferBusyHook(QStatusBar *bar)
{
    // While a request to the shared server waits, the window stays in use (the list itself refuses
    // to be opened, closed or saved meanwhile): the cursor says work goes on, and the status bar
    // offers to give the transfer up.
    auto *cancel = new QPushButton(InetText("IDS_INET_CANCEL", "Cancel transfer"), bar);
    cancel->setObjectName(QStringLiteral("cancelTransfer"));
    cancel->setFlat(true);
    cancel->hide();
    bar->addPermanentWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, cancel, [] { TheInetServ().Cancel(); });
    CInetFile::SetBusyHook([button = QPointer<QPushButton>(cancel)](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
        if (button)
            button->setVisible(busy);
    });
}

void WireConsole(CMainFrm *frame)
{
    static CListDocumentState documentState;
    frame->SetDocumentState(&documentState);
    InstallConsoleDocumentHooks();

    InstallTransferBusyHook(frame->mainStatusBar());

    CViewHooks &views = ViewHooks();
    views.clearLogPane = &ClearLogPane;
    views.showSiteInLogPane = &ShowSiteInLogPane;
    CTrayNotifier *notifier = frame->trayNotifier();
    notifier->SetFaultTextLookup([](quint32 key) { return faultTexts().value(key); });
    views.clearErrorPane = [notifier] {
        ClearErrorPane();
        notifier->Reset();
        faultTexts().clear();
    };
    views.modelProperties = [](bool create, int own, int &type, QString &name) {
        return RunModelProperties(CMainFrm::instance(), create, own, type, name);
    };
    views.groupProperties = [](ModelRecord &tab, GroupRecord &group) {
        return RunGroupProperties(CMainFrm::instance(), tab, group);
    };
    views.siteProperties = [](ModelRecord &tab, GroupRecord &group, SiteRecord &site) {
        return RunSiteProperties(CMainFrm::instance(), tab, group, site);
    };
    views.askYesNo = [](const QString &message, const QString &caption) {
        return QMessageBox::question(CMainFrm::instance(), caption, message, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
            == QMessageBox::Yes;
    };
    views.auditLog = &WriteAuditRow;
    // Every edit of the tree through the views runs as an operation on the open list (saved at once,
    // on the newest copy of a shared list). A refusal is told to the operator who made the edit.
    views.runEdit = [](const ListEdit &edit, EditOrigin origin) {
        auto applied = std::make_shared<bool>(true);
        TheListEditor().Submit(edit, origin, [applied](const EditOutcome &o) {
            *applied = o.code == EditOutcome::Code::Saved || o.code == EditOutcome::Code::NotSaved;
            if (CMainFrm *f = CMainFrm::instance())
                f->reportEdit(o);
        });
        return *applied;
    };
    views.showMessage = [](const QString &message, const QString &caption) {
        QMessageBox::information(CMainFrm::instance(), caption, message);
    };
    views.showStatusText = [](const QString &text) {
        if (CMainFrm *f = CMainFrm::instance())
            f->mainStatusBar()->showNote(text, 30000);
    };
    // Acknowledged faults of the error pane, kept in the data folder across restarts.
    auto *errorPane = qobject_cast<CPaneError *>(frame->errorPane()->widget());
    QPointer<CAckController> acks =
        new CAckController(errorPane, AppPaths::DataFolder() + QStringLiteral("acknowledged.json"), frame);
    acks->setObjectName(QStringLiteral("ackController"));
    views.rowsChanged = [acks] { RefeedErrorPane(acks); };
    views.updateSiteRow = [acks](CSockORVENX &link, CGridRow *row, CViewListORVENX *grid) {
        if (!row || !grid)
            return;
        CGridStatusRow status(grid, row);
        UpdateSiteRow(&link, &status);
        FeedErrorPane(grid, row); // also when only the fault kinds changed
        if (acks)
            acks->rowUpdated(row);
        FeedAlertRow(row);
    };

    // A log folder that cannot be used stays in the status bar until it can again (the writer
    // started before the window, so a problem it already has is shown at once).
    auto showLogFolder = [](const QString &problem) {
        static QString shown;
        CMainFrm *f = CMainFrm::instance();
        if (!f)
            return;
        if (!problem.isEmpty())
            f->mainStatusBar()->showNote(problem, 0);
        else if (!shown.isEmpty() && f->mainStatusBar()->notePane()->text() == shown)
            f->mainStatusBar()->clearNote();
        shown = problem;
    };
    SetLogFolderReporter(showLogFolder);
    if (const QString problem = LogFolderProblem(); !problem.isEmpty())
        QMetaObject::invokeMethod(frame, [showLogFolder, problem] { showLogFolder(problem); }, Qt::QueuedConnection);

    StatusEventHooks &status = StatusHooks();
    status.writeLog = [](const StatusLogRow &r) { WriteLog(r.tab, r.group, r.site, r.addr, r.sort, r.text); };
    // The error pane itself is fed with the whole row once it was evaluated (updateSiteRow above).
    status.updateErrorPane = [notifier](quint32 key, int errorState) {
        notifier->OnErrorState(key, SitePathOf(key), errorState);
    };
    status.refreshLogPaneHistory = &RefreshLogPaneHistory;
    status.popUpMainWindow = [frame] {
        if (CMainFrm *f = CMainFrm::instance(); f == frame)
            f->PopUpForEvent();
    };

    // The tray icon carries a mark while a fault or a lost link is not acknowledged, and its tooltip
    // counts them.
    auto *trayLook = new QTimer(frame);
    trayLook->setInterval(kTrayLookMs);
    QObject::connect(trayLook, &QTimer::timeout, frame, [frame] { UpdateTrayLook(frame); });
    trayLook->start();

    // The log pane's header adds the shown site's link health, read again now and then.
    if (auto *logPane = qobject_cast<CPaneLog *>(frame->logPane()->widget())) {
        QDockWidget *dock = frame->logPane();
        auto title = [logPane, dock] {
            QString text = logPane->caption();
            const CSockORVENX *site = logPane->shownSite();
            if (!text.isEmpty() && site && site->IsConnected())
                text += QStringLiteral(" — ") + LinkHealthText(site->GetHealth());
            if (dock->windowTitle() != text)
                dock->setWindowTitle(text);
        };
        QObject::connect(logPane, &CPaneLog::captionChanged, dock, title);
        auto *timer = new QTimer(dock);
        timer->setInterval(CViewListORVENX::kHealthRefreshMs);
        QObject::connect(timer, &QTimer::timeout, dock, title);
        timer->start();
    }

    WireAlerts(frame);

    // orvenctl reaches this console through its own socket.
    auto *control = new CControlServer(frame);
    control->setObjectName(QStringLiteral("controlServer"));
    CControlServer::Limits limits;
    limits.maxImportBytes = qint64(Settings().control.maxImportMiB) * 1024 * 1024;
    control->SetLimits(limits);
    const QString controlSocket = ControlSocketPath(AppPaths::ExecutableName(), AppPaths::DataFolder());
    if (QString problem; !MakePrivateFolder(QFileInfo(controlSocket).absolutePath(), &problem))
        qWarning() << "orvenctl cannot reach this console: the folder of" << controlSocket << problem;
    else
        control->Listen(controlSocket);

    if (auto *pane = qobject_cast<CPaneError *>(frame->errorPane()->widget())) {
        CMainView *view = frame->mainView();
        QObject::connect(pane, &CPaneError::showSiteRequested, view, [view](SiteKey key) {
            // A site the filter hides is shown by clearing the filter first.
            for (CViewListORVENX *g : view->grids())
                if (CGridRow *row = g->FindRow(key)) {
                    const QModelIndex i = g->gridModel()->indexOf(row);
                    if (g->isRowHidden(i.row(), i.parent()))
                        view->filterBar()->clear();
                }
            view->ShowSite(key);
        });
    }

    // The fleet summary in the status bar; its "faults" and "unreachable" set the filter.
    auto *summary = new CFleetSummary(frame->mainStatusBar());
    frame->mainStatusBar()->addPermanentWidget(summary);
    QObject::connect(summary, &CFleetSummary::stateFilterRequested, frame->mainView(), [frame](SiteStateFilter state) {
        frame->mainView()->ShowStateFilter(state);
    });
}
