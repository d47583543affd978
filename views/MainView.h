#pragma once
// The tab view: one tab per tab record of the site tree, each showing a site grid.

#include "sites/SiteData.h"
#include "views/SiteFilter.h"
#include "views/ViewListORVENX.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class CFilterBar;
class QMenu;
class QTabWidget;
class QTimer;

class CMainView : public QWidget
{
    Q_OBJECT
public:
    explicit CMainView(QWidget *parent = nullptr);
    ~CMainView() override;

    // The program-wide tab view; null while none exists.
    static CMainView *Instance();

    QTabWidget *tabWindow() const { return m_tabs; }
    // Grids created since the last ClearAllTabs that still exist, in creation order.
    QList<CViewListORVENX *> grids() const;
    CViewListORVENX *lastGrid() const { return m_lastGrid; }

    void ClearAllTabs();
    void CreateAllTabs();
    CViewListORVENX *AddModelTab(int tab, bool activate);
    void NewModel();
    void EditModel(int tab, CViewListORVENX *grid);
    void DeleteModel(CViewListORVENX *grid, int tab);
    // After the tree changed (an edit, a reload): the grids follow the tab records by identity,
    // renames in `changes` included; see CViewListORVENX::SyncRows.
    void SyncWithTree(const QList<ListChange> &changes = {});
    // Live grids in the order of their tabs.
    QList<CViewListORVENX *> gridsInTabOrder() const;
    // System power off to every site with a link, in one tally (the weekly schedule's order).
    CCommandTally *SystemOffAll(const CommandSource &source = {CommandSource::Kind::Schedule, 0, {}});
    void ShowSite(SiteKey key);

    // Find and filter: the bar above the tabs and the filter every grid shows. Tabs show their match
    // count while a filter is active.
    CFilterBar *filterBar() const { return m_filterBar; }
    const SiteFilter &filter() const { return m_filter; }
    void SetFilter(const SiteFilter &filter);
    // Runs the filter over every grid again (after rows or states changed).
    void ApplyFilter();
    // Ctrl+F.
    void ShowFilterBar();
    // A state filter asked for from outside the bar (the status bar's counts): set, and the first
    // tab with a match shown with the focus in its grid, so that Escape clears it again.
    void ShowStateFilter(SiteStateFilter state);
    // Sites of `grid` the filter lets through; every site while no filter is active.
    int MatchCount(CViewListORVENX *grid) const { return m_matches.value(grid, -1); }
    // What a grid says when the filter leaves none of its sites.
    static QString NoMatchText(const SiteFilter &filter);

    // The right-click menu of the view: the new-tab item while a list is open, else none.
    QMenu *CreateContextMenu(QWidget *parent);

public slots:
    // Commands 401 to 430; only 401 (new tab) acts here.
    void OnCommand(int command);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Shows the first tab, in tab order, where the filter lets a site through; null when none does.
    CViewListORVENX *showFirstTabWithMatch();
    void OnActiveTabChanged(int index);
    QList<CViewListORVENX *> liveGrids() const;
    void dropGrid(CViewListORVENX *grid);

    void watchGrid(CViewListORVENX *grid);

    QTabWidget *m_tabs;
    CFilterBar *m_filterBar;
    SiteFilter m_filter;
    QTimer *m_refilter; // coalesces status changes of a filtered grid
    class QShortcut *m_escape;
    QHash<CViewListORVENX *, int> m_matches;
    QList<QPointer<CViewListORVENX>> m_grids;
    QPointer<CViewListORVENX> m_lastGrid;
    QString m_shownTitle; // the tab shown before ClearAllTabs, shown again by CreateAllTabs
};
