#include "records/PaneError.h"

#include "settings/AppFont.h"
#include "settings/Language.h"

#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
CPaneError *g_pane = nullptr;
constexpr int kValueRole = Qt::UserRole;
constexpr int kAckRole = Qt::UserRole + 2;

SiteKey valueOf(const QTreeWidgetItem *item)
{
    return item->data(0, kValueRole).toUInt();
}
} // namespace

namespace {
QPixmap PaintErrorPaneImage(int index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    auto ball = [&](QColor c) {
        QRadialGradient g(QPointF(6, 6), 7);
        g.setColorAt(0, c.lighter(170));
        g.setColorAt(1, c);
        p.setPen(c.darker(150));
        p.setBrush(g);
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    };
    switch (index) {
    case 0: // ringed dot: a tab
        p.setPen(QPen(QColor(40, 90, 170), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        p.setBrush(QColor(40, 90, 170));
        p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
        break;
    case 1: { // small diamond: a group
        QPainterPath d;
        d.moveTo(8, 3);
        d.lineTo(13, 8);
        d.lineTo(8, 13);
        d.lineTo(3, 8);
        d.closeSubpath();
        p.setPen(QColor(150, 100, 20));
        p.setBrush(QColor(240, 180, 60));
        p.drawPath(d);
        break;
    }
    case 2:
        ball(QColor(140, 140, 140));
        break;
    case 3:
        ball(QColor(210, 30, 30));
        break;
    default: // check mark
        p.setPen(QPen(QColor(120, 120, 120), 2));
        p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(7, 12), QPointF(13, 4)}));
        break;
    }
    p.end();
    return pm;
}
} // namespace

QIcon ErrorPaneImage(int index)
{
    // Painted once: a new pixmap per entry would stay in the shared pixmap cache after the entry
    // is gone, and entries come and go with every flapping link.
    static const QList<QIcon> images = [] {
        QList<QIcon> out;
        for (int i = 0; i < 5; ++i)
            out.append(QIcon(PaintErrorPaneImage(i)));
        return out;
    }();
    return images[index >= 0 && index < 4 ? index : 4];
}

CPaneError::CPaneError(QWidget *parent)
    : QWidget(parent)
    , m_tree(new QTreeWidget(this))
{
    g_pane = this;
    setObjectName(QStringLiteral("CPaneError"));
    m_tree->setObjectName(QStringLiteral("errorTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false); // a double click never folds a tab or group
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setIconSize(QSize(16, 16));
    if (const std::optional<QFont> font = ApplicationFont())
        m_tree->setFont(*font);
    m_tree->viewport()->installEventFilter(this);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(1, 1, 1, 1);
    box->addWidget(m_tree);
    setFocusProxy(m_tree);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &CPaneError::showContextMenu);
}

void CPaneError::showContextMenu(const QPoint &pos)
{
    QTreeWidgetItem *hit = m_tree->itemAt(pos);
    if (!hit || !hit->parent() || !hit->parent()->parent())
        return; // only site entries can be acknowledged
    const SiteKey key = valueOf(hit);
    QMenu menu(this);
    QAction *ack = menu.addAction(GetLangString(QStringLiteral("IDS_ACK_MENU")));
    connect(ack, &QAction::triggered, this, [this, key] { emit acknowledgeRequested(key); });
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
}

void CPaneError::setAcknowledged(SiteKey key, const QString &tooltip)
{
    QTreeWidgetItem *site = findEntry(key);
    if (!site || !site->parent() || !site->parent()->parent())
        return;
    const bool acked = !tooltip.isEmpty();
    site->setData(0, kAckRole, acked);
    site->setToolTip(0, tooltip);
    if (acked)
        site->setForeground(0, m_tree->palette().brush(QPalette::Disabled, QPalette::Text));
    else
        site->setData(0, Qt::ForegroundRole, QVariant());
}

bool CPaneError::isAcknowledged(SiteKey key) const
{
    const QTreeWidgetItem *site = findEntry(key);
    return site && site->data(0, kAckRole).toBool();
}

CPaneError::~CPaneError()
{
    if (g_pane == this)
        g_pane = nullptr;
}

CPaneError *CPaneError::instance()
{
    return g_pane;
}

bool CPaneError::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tree->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto *me = static_cast<QMouseEvent *>(event);
        QTreeWidgetItem *hit = m_tree->itemAt(me->position().toPoint());
        if (hit && hit->childCount() == 0 && hit->parent() && hit->parent()->parent())
            emit showSiteRequested(valueOf(hit));
        return true; // handled: tabs and groups never toggle
    }
    return QWidget::eventFilter(watched, event);
}

QTreeWidgetItem *CPaneError::findEntry(SiteKey value) const
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *tab = m_tree->topLevelItem(i);
        if (valueOf(tab) == value)
            return tab;
        for (int j = 0; j < tab->childCount(); ++j) {
            QTreeWidgetItem *group = tab->child(j);
            if (valueOf(group) == value)
                return group;
            for (int k = 0; k < group->childCount(); ++k)
                if (valueOf(group->child(k)) == value)
                    return group->child(k);
        }
    }
    return nullptr;
}

void CPaneError::update(SiteKey key, int errorState)
{
    if (errorState < 0) {
        QTreeWidgetItem *site = findEntry(key);
        if (!site || !site->parent())
            return;
        QTreeWidgetItem *group = site->parent();
        QTreeWidgetItem *tab = group->parent();
        delete site;
        if (group->childCount() == 0) {
            delete group;
            if (tab && tab->childCount() == 0)
                delete tab;
        }
        return;
    }
    errorState = qMin(errorState, 1);
    const SiteKeyParts k = DecodeSiteKey(key);
    const CData &data = TheData();
    if (k._m < 0 || k._g < 0 || k._s < 0 || k._m >= data.GetModelCount())
        return;
    const ModelRecord &m = data.models()[k._m];
    if (k._g >= m.groups.size() || k._s >= m.groups[k._g].sites.size())
        return;
    const GroupRecord &g = m.groups[k._g];
    const SiteRecord &s = g.sites[k._s];

    auto entry = [&](QTreeWidgetItem *parent, SiteKey value, const QString &name, int image) {
        QTreeWidgetItem *item = findEntry(value);
        if (!item) {
            item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
            item->setText(0, name);
            item->setIcon(0, ErrorPaneImage(image));
            item->setData(0, kValueRole, value);
            item->setData(0, Qt::UserRole + 1, image);
        }
        return item;
    };
    QTreeWidgetItem *tab = entry(nullptr, MakeSiteKey(k._m, -1, -1, k._id), m.name, 0);
    QTreeWidgetItem *group = entry(tab, MakeSiteKey(k._m, k._g, -1, k._id), g.name, 1);
    QTreeWidgetItem *site = entry(group, key, s.name, 2 + errorState);
    // An existing entry follows the site's current state: a site that lost its link after a fault
    // shows as unreachable, not as faulty.
    if (site->data(0, Qt::UserRole + 1).toInt() != 2 + errorState) {
        site->setIcon(0, ErrorPaneImage(2 + errorState));
        site->setData(0, Qt::UserRole + 1, 2 + errorState);
    }
    group->setExpanded(true);
    tab->setExpanded(true);
}

void CPaneError::clear()
{
    m_tree->clear();
}

void UpdateErrorPane(SiteKey key, int errorState)
{
    if (g_pane)
        g_pane->update(key, errorState);
}

void ClearErrorPane()
{
    if (g_pane)
        g_pane->clear();
}
