#include "views/MainView.h"

#include "views/FilterBar.h"

#include "link/LinkTrace.h"
#include "settings/Language.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {
CMainView *g_view = nullptr;
constexpr int kNewModelCommand = 401;

// Tab labels show names as they stand: "&" is no shortcut marker.
QString TabLabel(const QString &name)
{
    QString label = name;
    return label.replace(u'&', QStringLiteral("&&"));
}

} // namespace

CMainView::CMainView(QWidget *parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
    , m_filterBar(new CFilterBar(this))
    , m_refilter(new QTimer(this))
{
    g_view = this;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_filterBar);
    layout->addWidget(m_tabs);
    connect(m_filterBar, &CFilterBar::filterChanged, this, &CMainView::SetFilter);
    // A state chosen in the bar shows where its sites are, as the status bar's counts do: a tab
    // without any would show an empty grid while the sites wait behind another tab.
    connect(m_filterBar, &CFilterBar::stateChosen, this, [this](SiteStateFilter state) {
        if (state != SiteStateFilter::All)
            showFirstTabWithMatch();
    });
    m_refilter->setSingleShot(true);
    m_refilter->setInterval(250);
    connect(m_refilter, &QTimer::timeout, this, &CMainView::ApplyFilter);
    // Escape anywhere in the window clears an active filter (also one set from the status bar,
    // where the focus may be outside the tab view); while none is active the key stays free.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut);
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, [this] {
        if (m_filter.isActive())
            m_filterBar->clear();
    });
    m_tabs->setTabPosition(QTabWidget::North);
    m_tabs->setTabsClosable(false);
    m_tabs->setMovable(false);
    m_tabs->setDocumentMode(false);
    connect(m_tabs, &QTabWidget::currentChanged, this, &CMainView::OnActiveTabChanged);
}

CMainView::~CMainView()
{
    if (g_view == this)
        g_view = nullptr;
    // Grids go before the view: each closes its links.
    disconnect(m_tabs, nullptr, this, nullptr);
    for (const QPointer<CViewListORVENX> &g : m_grids)
        delete g.data();
}

CMainView *CMainView::Instance()
{
    return g_view;
}

bool RunViewEdit(const ListEdit &edit)
{
    return RunViewEdit(edit, EditOrigin::Operator);
}

bool RunViewEdit(const ListEdit &edit, EditOrigin origin)
{
    if (ViewHooks().runEdit)
        return ViewHooks().runEdit(edit, origin);
    const ListEditResult r = ApplyListEdit(TheData(), edit);
    if (!r.ok())
        return false;
    if (r.changes.isEmpty())
        return true;
    if (CMainView *view = CMainView::Instance())
        view->SyncWithTree(r.changes);
    if (ViewHooks().treeChanged)
        ViewHooks().treeChanged();
    return true;
}

QList<CViewListORVENX *> CMainView::grids() const
{
    return liveGrids();
}

QList<CViewListORVENX *> CMainView::liveGrids() const
{
    QList<CViewListORVENX *> out;
    for (const QPointer<CViewListORVENX> &g : m_grids)
        if (g && g->controlId() == DEF_MODEL_ORVENX)
            out.append(g.data());
    return out;
}

void CMainView::ClearAllTabs()
{
    // The tab shown stays shown when the list comes back (a reopen, a reload of a shared list).
    if (auto *shown = qobject_cast<CViewListORVENX *>(m_tabs->currentWidget()))
        m_shownTitle = shown->windowTitle();
    const bool block = m_tabs->blockSignals(true);
    m_tabs->clear();
    m_tabs->blockSignals(block);
    for (const QPointer<CViewListORVENX> &g : m_grids)
        delete g.data();
    m_grids.clear();
    m_lastGrid = nullptr;
    if (ViewHooks().clearErrorPane)
        ViewHooks().clearErrorPane();
    if (ViewHooks().clearLogPane)
        ViewHooks().clearLogPane();
}

void CMainView::CreateAllTabs()
{
    if (TheData().GetModelCount() == 0)
        return; // the list is being replaced: the tab to show again waits for its tabs
    for (int p = 0; p < TheData().GetModelCount(); ++p)
        AddModelTab(p, false);
    const QString shown = std::exchange(m_shownTitle, QString());
    for (CViewListORVENX *g : gridsInTabOrder()) {
        if (g->windowTitle() == shown) {
            m_tabs->setCurrentWidget(g);
            break;
        }
    }
}

CViewListORVENX *CMainView::AddModelTab(int tab, bool activate)
{
    const int n = m_tabs->count();
    ModelRecord rec;
    if (!TheData().GetModel(tab, rec))
        return nullptr;
    auto *grid = new CViewListORVENX(m_tabs);
    grid->setControlId(DEF_MODEL_ORVENX);
    grid->setWindowTitle(rec.name);
    grid->FillRows(tab);
    m_tabs->addTab(grid, TabLabel(rec.name));
    m_grids.append(grid);
    watchGrid(grid);
    m_lastGrid = grid;
    if (activate)
        m_tabs->setCurrentIndex(n);
    return grid;
}

void CMainView::NewModel()
{
    int type = DEF_MODEL_ORVENX;
    QString name;
    if (!ViewHooks().modelProperties || !ViewHooks().modelProperties(true, -1, type, name))
        return;
    if (type != DEF_MODEL_ORVENX)
        return;
    if (!RunViewEdit(ListEdit::addTab(name)))
        return;
    // The new tab is shown (its grid took its place by name when the views followed the tree).
    const QString added = TrimmedName(name);
    const QList<CViewListORVENX *> grids = liveGrids();
    for (auto it = grids.rbegin(); it != grids.rend(); ++it) {
        if ((*it)->windowTitle() == added) {
            m_tabs->setCurrentWidget(*it);
            break;
        }
    }
}

void CMainView::EditModel(int tab, CViewListORVENX *grid)
{
    ModelRecord rec;
    if (!grid || !TheData().GetModel(tab, rec))
        return;
    int type = rec.type;
    QString name = rec.name;
    if (!ViewHooks().modelProperties || !ViewHooks().modelProperties(false, tab, type, name))
        return;
    RunViewEdit(ListEdit::renameTab(rec.name, name));
    if (grid->controlId() == DEF_MODEL_ORVENX)
        grid->OnSelChanged(); // the log pane's caption shows the new name
}

void CMainView::DeleteModel(CViewListORVENX *grid, int tab)
{
    ModelRecord rec;
    if (!grid || !TheData().GetModel(tab, rec))
        return;
    RunViewEdit(ListEdit::removeTab(rec.name));
}

void CMainView::SyncWithTree(const QList<ListChange> &changes)
{
    // Renames first, in the order they happened, so that renamed records keep their grids, rows and
    // links: the grid of a tab is found by its title, a row by its group and site names.
    for (const ListChange &c : changes) {
        auto gridTitled = [this](const QString &title) -> CViewListORVENX * {
            for (CViewListORVENX *g : gridsInTabOrder())
                if (g->windowTitle() == title)
                    return g;
            return nullptr;
        };
        if (c.what == ListChange::What::TabRenamed) {
            if (CViewListORVENX *g = gridTitled(c.oldName))
                g->setWindowTitle(c.tab);
        } else if (c.what == ListChange::What::GroupRenamed || c.what == ListChange::What::SiteRenamed) {
            if (CViewListORVENX *g = gridTitled(c.tab))
                g->FollowRename(c);
        }
    }

    // Every tab record keeps the grid of its name (equal names pair up in tab order); a record
    // without one gets a new grid, a grid without a record goes.
    const QList<ModelRecord> &models = TheData().models();
    QHash<QString, std::vector<CViewListORVENX *>> byTitle;
    for (CViewListORVENX *g : gridsInTabOrder())
        byTitle[g->windowTitle()].push_back(g);
    bool rekeyed = false;
    QList<CViewListORVENX *> inTreeOrder;
    for (int m = 0; m < models.size(); ++m) {
        std::vector<CViewListORVENX *> &same = byTitle[models[m].name];
        if (same.empty()) {
            inTreeOrder.append(AddModelTab(m, false));
            continue;
        }
        CViewListORVENX *grid = same.front();
        same.erase(same.begin());
        rekeyed = grid->SyncRows(m) || rekeyed;
        inTreeOrder.append(grid);
    }
    for (const auto &[title, left] : byTitle.asKeyValueRange())
        for (CViewListORVENX *g : left) {
            dropGrid(g);
            rekeyed = true;
        }
    // Tabs stand in the order of their records, as they will when the list is opened again: a new
    // or renamed tab takes its place by name, and the tab shown stays shown.
    for (int i = 0; i < inTreeOrder.size(); ++i) {
        const int at = m_tabs->indexOf(inTreeOrder[i]);
        if (at >= 0 && at != i)
            m_tabs->tabBar()->moveTab(at, i);
    }

    for (CViewListORVENX *g : liveGrids()) {
        const int i = m_tabs->indexOf(g);
        if (i >= 0 && !m_filter.isActive())
            m_tabs->setTabText(i, TabLabel(g->windowTitle()));
    }
    if (m_filter.isActive())
        ApplyFilter(); // the labels carry the match counts
    // Also after a rename that moved no key: what shows rows by name follows.
    if ((rekeyed || !changes.isEmpty()) && ViewHooks().rowsChanged)
        ViewHooks().rowsChanged();
}

void CMainView::dropGrid(CViewListORVENX *grid)
{
    // Its links close now; the grid itself goes once the command that may run inside it returned.
    grid->RemoveAllRows();
    const int index = m_tabs->indexOf(grid);
    if (index >= 0)
        m_tabs->removeTab(index);
    m_grids.removeAll(grid);
    grid->setControlId(0);
    grid->hide();
    grid->deleteLater();
}

QList<CViewListORVENX *> CMainView::gridsInTabOrder() const
{
    QList<CViewListORVENX *> out;
    for (int i = 0; i < m_tabs->count(); ++i)
        if (auto *g = qobject_cast<CViewListORVENX *>(m_tabs->widget(i)))
            if (g->controlId() == DEF_MODEL_ORVENX)
                out.append(g);
    return out;
}

CCommandTally *CMainView::SystemOffAll(const CommandSource &source)
{
    std::vector<CCommandTally::Target> targets;
    for (CViewListORVENX *g : liveGrids()) {
        for (CGridRow *row : g->CommandRowsOf(MakeSiteKey(g->modelIndex(), -1, -1)).rows) {
            // Under the same "/debug" switch as the links' own trace.
            if (LinkTraceOn()) {
                const SiteKeyParts k = DecodeSiteKey(row->key());
                LinkTrace(QString::asprintf("전원제어 _id=%d, _m=%d, _g=%d, _s=%d\n", k._id, k._m, k._g, k._s));
            }
            targets.push_back(CViewListORVENX::TargetOf(row));
        }
    }
    if (targets.empty())
        return nullptr;
    CommandScope everyTab;
    everyTab.everyTab = true;
    return CViewListORVENX::StartTally(SiteCommand::SystemOff, GetLangString(QStringLiteral("IDM_VIEWLISTORVENX_SYSTEMOFF")),
                                       std::move(targets), everyTab, source);
}

void CMainView::ShowSite(SiteKey key)
{
    const int id = static_cast<int>(key >> 24);
    for (const QPointer<CViewListORVENX> &g : m_grids) {
        if (!g || g->controlId() != id)
            continue;
        if (!g->SelectRowByKey(key))
            continue;
        // The grid's own tab, not the first of the same label.
        const int i = m_tabs->indexOf(g.data());
        if (i >= 0)
            m_tabs->setCurrentIndex(i);
        QMetaObject::invokeMethod(this, [this] { setFocus(); }, Qt::QueuedConnection);
        return;
    }
}

void CMainView::watchGrid(CViewListORVENX *grid)
{
    CSiteGridModel *model = grid->gridModel();
    // A relayout shows every row again: filter at once, before it is painted.
    connect(model, &QAbstractItemModel::modelReset, this, [this, grid] {
        if (m_filter.isActive())
            ApplyFilter();
        else
            grid->setFilterHidesSites(false);
    });
    connect(model, &QAbstractItemModel::dataChanged, this, [this] {
        if (m_filter.isActive() && !m_refilter->isActive())
            m_refilter->start();
    });
    if (m_filter.isActive())
        ApplyFilter();
}

void CMainView::SetFilter(const SiteFilter &filter)
{
    m_filter = filter;
    m_escape->setEnabled(filter.isActive());
    ApplyFilter();
}

void CMainView::ShowStateFilter(SiteStateFilter state)
{
    m_filterBar->setState(state); // filters at once
    if (CViewListORVENX *grid = showFirstTabWithMatch())
        grid->setFocus(Qt::OtherFocusReason);
    else if (QWidget *current = m_tabs->currentWidget())
        current->setFocus(Qt::OtherFocusReason);
}

CViewListORVENX *CMainView::showFirstTabWithMatch()
{
    for (CViewListORVENX *grid : gridsInTabOrder()) {
        if (MatchCount(grid) > 0) {
            m_tabs->setCurrentWidget(grid);
            return grid;
        }
    }
    return nullptr;
}

QString CMainView::NoMatchText(const SiteFilter &filter)
{
    const QString needle = filter.needle();
    if (!needle.isEmpty())
        return FormatLangStringOr(QStringLiteral("IDS_FILTER_NOMATCH"), QStringLiteral("No site matches '%s'"), {needle});
    switch (filter.state) {
    case SiteStateFilter::Faults:
        return FormatLangStringOr(QStringLiteral("IDS_FILTER_NONE_FAULTS"), QStringLiteral("No site has a fault"));
    case SiteStateFilter::Unreachable:
        return FormatLangStringOr(QStringLiteral("IDS_FILTER_NONE_UNREACHABLE"), QStringLiteral("No site is unreachable"));
    case SiteStateFilter::PoweredOn:
        return FormatLangStringOr(QStringLiteral("IDS_FILTER_NONE_ON"), QStringLiteral("No site is powered on"));
    case SiteStateFilter::PoweredOff:
        return FormatLangStringOr(QStringLiteral("IDS_FILTER_NONE_OFF"), QStringLiteral("No site is powered off"));
    case SiteStateFilter::Degraded:
        return FormatLangStringOr(QStringLiteral("IDS_FILTER_NONE_DEGRADED"), QStringLiteral("No site has a degraded link"));
    case SiteStateFilter::All:
        break;
    }
    return QString();
}

void CMainView::ApplyFilter()
{
    m_refilter->stop();
    const bool active = m_filter.isActive();
    const QString none = active ? NoMatchText(m_filter) : QString();
    m_matches.clear();
    for (CViewListORVENX *grid : liveGrids()) {
        const int matches = ApplySiteFilter(grid, m_filter);
        m_matches.insert(grid, matches);
        grid->setEmptyText(active && matches == 0 ? none : QString());
        const int i = m_tabs->indexOf(grid);
        if (i < 0)
            continue;
        const QString label = TabLabel(grid->windowTitle());
        m_tabs->setTabText(i, active ? FormatLangString(QStringLiteral("IDS_FILTER_TABCOUNT"), {label, matches}) : label);
    }
}

void CMainView::ShowFilterBar()
{
    m_filterBar->activate();
}

QMenu *CMainView::CreateContextMenu(QWidget *parent)
{
    if (TheData().listPath.isEmpty()) // no list open
        return nullptr;
    auto *menu = new QMenu(parent);
    QAction *a = menu->addAction(GetLangString(QStringLiteral("IDM_VIEWLIST_NEWMODEL")));
    a->setData(kNewModelCommand);
    connect(a, &QAction::triggered, this, [this] { OnCommand(kNewModelCommand); });
    return menu;
}

void CMainView::contextMenuEvent(QContextMenuEvent *event)
{
    // Right-clicks over the tab strip and the empty view land here; the grids keep their own.
    if (QMenu *menu = CreateContextMenu(this)) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
    event->accept();
}

void CMainView::OnCommand(int command)
{
    if (command == kNewModelCommand)
        NewModel();
}

void CMainView::OnActiveTabChanged(int index)
{
    if (auto *grid = qobject_cast<CViewListORVENX *>(m_tabs->widget(index)))
        grid->OnSelChanged();
    else if (ViewHooks().clearLogPane)
        ViewHooks().clearLogPane();
}
