#include "views/MainView.h"

#include "views/FilterBar.h"

#include "settings/Language.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {
CMainView *g_view = nullptr;
constexpr int kNewModelCommand = 401;

// Tab labels show names as they stand: "&" is no shortcut marker.
QString TabLabel(const QString &name)
{
    QString label = name;
    return label.replace(u'&', QStringLiteral("&&"));
}

void TreeChanged()
{
    if (ViewHooks().treeChanged)
        ViewHooks().treeChanged();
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
    m_refilter->setSingleShot(true);
    m_refilter->setInterval(250);
    connect(m_refilter, &QTimer::timeout, this, &CMainView::ApplyFilter);
    // Escape anywhere in the tab view clears an active filter.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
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
    for (int p = 0; p < TheData().GetModelCount(); ++p)
        AddModelTab(p, false);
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
    if (type != DEF_MODEL_ORVENX || name.isEmpty() || !TheData().IsModelNameFree(name, -1))
        return;
    const int p = TheData().AddModel(name);
    if (p < 0)
        return;
    ResyncGrids(p);
    AddModelTab(p, true);
    TreeChanged();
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
    // Where every other grid's tab stands once the record has moved.
    std::vector<std::pair<CViewListORVENX *, int>> others;
    for (CViewListORVENX *g : liveGrids())
        if (g != grid)
            others.emplace_back(g, g->modelIndex());
    const int q = TheData().RenameModel(tab, name);
    if (q < 0)
        return;
    ModelRecord renamed;
    TheData().GetModel(q, renamed);
    for (auto &[g, position] : others) {
        if (position == tab)
            continue;
        // The record left `tab` and went to `q`: the ones in between moved by one.
        if (tab < q && position > tab && position <= q)
            g->setModelIndex(position - 1);
        else if (q < tab && position >= q && position < tab)
            g->setModelIndex(position + 1);
    }
    grid->setWindowTitle(renamed.name);
    grid->RetargetModelRows(q, tab);
    // The grid's own tab takes the new label (the command comes from the active one).
    const int index = m_tabs->indexOf(grid);
    m_tabs->setTabText(index >= 0 ? index : m_tabs->currentIndex(), TabLabel(renamed.name));
    if (m_filter.isActive())
        ApplyFilter(); // the label carries the match count
    ResyncGrids();
    grid->OnSelChanged(); // the log pane's caption shows the new name
    TreeChanged();
}

void CMainView::DeleteModel(CViewListORVENX *grid, int tab)
{
    if (!grid)
        return;
    grid->RemoveModelRows(tab);
    const int index = m_tabs->indexOf(grid);
    m_tabs->removeTab(index >= 0 ? index : m_tabs->currentIndex());
    m_grids.removeAll(grid);
    // The command that asked for this may still run inside the grid: it goes once that returns.
    grid->setControlId(0);
    grid->hide();
    grid->deleteLater();
    for (CViewListORVENX *g : liveGrids())
        if (g->modelIndex() > tab)
            g->setModelIndex(g->modelIndex() - 1);
    TheData().RemoveModel(tab);
    ResyncGrids();
    TreeChanged();
}

void CMainView::ResyncGrids(int inserted)
{
    // A grid keeps the record it stands for: its stored position, moved past an inserted record,
    // as long as the name there still matches. Only a grid whose record is no longer there looks
    // for one by name, taking the first of that name that no other grid holds, so two tabs of the
    // same name never end up on one record.
    const QList<ModelRecord> &models = TheData().models();
    const QList<CViewListORVENX *> grids = liveGrids();
    if (inserted >= 0)
        for (CViewListORVENX *g : grids)
            if (g->modelIndex() >= inserted)
                g->setModelIndex(g->modelIndex() + 1);
    std::vector<bool> taken(models.size(), false);
    std::vector<CViewListORVENX *> lost;
    for (CViewListORVENX *g : grids) {
        const int p = g->modelIndex();
        if (p >= 0 && p < models.size() && !taken[p] && models[p].name == g->windowTitle())
            taken[p] = true;
        else
            lost.push_back(g);
    }
    for (CViewListORVENX *g : lost) {
        for (int j = 0; j < models.size(); ++j) {
            if (!taken[j] && models[j].name == g->windowTitle()) {
                taken[j] = true;
                g->setModelIndex(j);
                break;
            }
        }
    }
    for (CViewListORVENX *g : grids)
        g->RekeyRows();
}

void CMainView::SystemOffAll()
{
    for (CViewListORVENX *g : liveGrids())
        g->SystemOffRows();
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
    ApplyFilter();
}

void CMainView::ApplyFilter()
{
    m_refilter->stop();
    const bool active = m_filter.isActive();
    for (CViewListORVENX *grid : liveGrids()) {
        const int matches = ApplySiteFilter(grid, m_filter);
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
