#include "app/ConsoleWiring.h"

#include "app/MainFrm.h"
#include "app/TrayNotifier.h"
#include "link/StatusEvents.h"
#include "records/PaneError.h"
#include "records/PaneLog.h"
#include "sites/SiteData.h"
#include "storage/ListDocument.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QDockWidget>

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
        faultTexts().insert(m_row->key(), cells.cells.back().text);
    }
    bool IsCurrentRow() const override { return m_grid->SelectedRow() == m_row; }

private:
    CViewListORVENX *m_grid;
    CGridRow *m_row;
};

QString SiteNameOf(SiteKey key)
{
    const SiteKeyParts k = DecodeSiteKey(key);
    SiteRecord site;
    if (k._m < 0 || k._g < 0 || k._s < 0 || !TheData().GetSite(k._m, k._g, k._s, site))
        return {};
    return site.name;
}

} // namespace

void WireConsole(CMainFrm *frame)
{
    static CListDocumentState documentState;
    frame->SetDocumentState(&documentState);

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
    views.updateSiteRow = [](CSockORVENX &link, CGridRow *row, CViewListORVENX *grid) {
        if (!row || !grid)
            return;
        CGridStatusRow status(grid, row);
        UpdateSiteRow(&link, &status);
    };

    StatusEventHooks &status = StatusHooks();
    status.updateErrorPane = [notifier](quint32 key, int errorState) {
        UpdateErrorPane(key, errorState);
        notifier->OnErrorState(key, SiteNameOf(key), errorState);
    };
    status.refreshLogPaneHistory = &RefreshLogPaneHistory;
    status.popUpMainWindow = [frame] {
        if (CMainFrm *f = CMainFrm::instance(); f == frame)
            f->PopUpForEvent();
    };

    if (auto *pane = qobject_cast<CPaneError *>(frame->errorPane()->widget()))
        QObject::connect(pane, &CPaneError::showSiteRequested, frame->mainView(), &CMainView::ShowSite);
}
