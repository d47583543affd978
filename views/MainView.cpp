#include "views/MainView.h"

#include "settings/Language.h"
#include "storage/ListDocument.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
CMainView *g_view = nullptr;
constexpr int kNewModelCommand = 401;
} // namespace

CMainView::CMainView(QWidget *parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
{
    g_view = this;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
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
    m_tabs->addTab(grid, rec.name);
    m_grids.append(grid);
    m_lastGrid = grid;
    if (activate)
        m_tabs->setCurrentIndex(n);
    return grid;
}

void CMainView::NewModel()
{
    int type = DEF_MODEL_ORVENX;
    QString name;
    if (!ViewHooks().modelProperties || !ViewHooks().modelProperties(true, type, name))
        return;
    if (type != DEF_MODEL_ORVENX || name.isEmpty() || !TheData().IsModelNameFree(name, -1))
        return;
    const int p = TheData().AddModel(name);
    if (p < 0)
        return;
    ResyncGrids();
    AddModelTab(p, true);
    SaveList();
}

void CMainView::EditModel(int tab, CViewListORVENX *grid)
{
    ModelRecord rec;
    if (!grid || !TheData().GetModel(tab, rec))
        return;
    int type = rec.type;
    QString name = rec.name;
    if (!ViewHooks().modelProperties || !ViewHooks().modelProperties(false, type, name))
        return;
    const int q = TheData().RenameModel(tab, name);
    if (q < 0)
        return;
    ModelRecord renamed;
    TheData().GetModel(q, renamed);
    grid->setWindowTitle(renamed.name);
    grid->RetargetModelRows(q, tab);
    // The grid's own tab takes the new label (the command comes from the active one).
    const int index = m_tabs->indexOf(grid);
    m_tabs->setTabText(index >= 0 ? index : m_tabs->currentIndex(), renamed.name);
    ResyncGrids();
    SaveList();
}

void CMainView::DeleteModel(CViewListORVENX *grid, int tab)
{
    if (!grid)
        return;
    grid->RemoveModelRows(tab);
    const int index = m_tabs->indexOf(grid);
    m_tabs->removeTab(index >= 0 ? index : m_tabs->currentIndex());
    m_grids.removeAll(grid);
    delete grid;
    TheData().RemoveModel(tab);
    ResyncGrids();
    SaveList();
}

void CMainView::ResyncGrids()
{
    const QList<ModelRecord> &models = TheData().models();
    for (CViewListORVENX *g : liveGrids()) {
        const QString text = g->windowTitle();
        for (int j = 0; j < models.size(); ++j) {
            if (models[j].name == text) {
                g->setModelIndex(j);
                g->RekeyRows();
                break;
            }
        }
    }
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
        for (int i = 0; i < m_tabs->count(); ++i) {
            if (m_tabs->tabText(i) == g->windowTitle()) {
                m_tabs->setCurrentIndex(i);
                break;
            }
        }
        QMetaObject::invokeMethod(this, [this] { setFocus(); }, Qt::QueuedConnection);
        return;
    }
}

QMenu *CMainView::CreateContextMenu(QWidget *parent)
{
    if (!IsListOpen())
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
