#include "app/ConsoleWiring.h"

#include "app/MainFrm.h"
#include "link/StatusEvents.h"
#include "records/PaneError.h"
#include "records/PaneLog.h"
#include "storage/InetFile.h"
#include "storage/ListDocument.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QApplication>
#include <QDockWidget>

namespace {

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
    }
    bool IsCurrentRow() const override { return m_grid->SelectedRow() == m_row; }

private:
    CViewListORVENX *m_grid;
    CGridRow *m_row;
};

} // namespace

void WireConsole(CMainFrm *frame)
{
    static CListDocumentState documentState;
    frame->SetDocumentState(&documentState);

    // A request to the shared server shows the busy cursor while it waits for the answer.
    CInetFile::SetBusyHook([](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });

    CViewHooks &views = ViewHooks();
    views.clearLogPane = &ClearLogPane;
    views.showSiteInLogPane = &ShowSiteInLogPane;
    views.clearErrorPane = &ClearErrorPane;
    views.updateSiteRow = [](CSockORVENX &link, CGridRow *row, CViewListORVENX *grid) {
        if (!row || !grid)
            return;
        CGridStatusRow status(grid, row);
        UpdateSiteRow(&link, &status);
    };

    StatusEventHooks &status = StatusHooks();
    status.updateErrorPane = &UpdateErrorPane;
    status.refreshLogPaneHistory = &RefreshLogPaneHistory;
    status.popUpMainWindow = [frame] {
        if (CMainFrm *f = CMainFrm::instance(); f == frame)
            f->PopUpForEvent();
    };

    if (auto *pane = qobject_cast<CPaneError *>(frame->errorPane()->widget()))
        QObject::connect(pane, &CPaneError::showSiteRequested, frame->mainView(), &CMainView::ShowSite);
}
