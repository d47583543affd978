#include "records/PaneError.h"

#include "settings/AppFont.h"
#include "settings/Language.h"

#include <QEvent>
#include <QLocale>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString rememberedId(const QString &tab, const QString &group, const QString &site)
{
    return tab + QChar(0x1F) + group + QChar(0x1F) + site;
}

CPaneError *g_pane = nullptr;

SiteKey valueOf(const QTreeWidgetItem *item)
{
    return item->data(0, CPaneError::ValueRole).toUInt();
}

quint32 orderOf(const QTreeWidgetItem *item)
{
    return item->data(0, CPaneError::OrderRole).toUInt();
}

bool isSiteEntry(const QTreeWidgetItem *item)
{
    return item && item->parent() && item->parent()->parent();
}

QString timeText(const QDateTime &t)
{
    return HistoryTimeText(t);
}

// An entry's own line is short: a time of today as "21:04", an older one in full. The tooltip
// always has the full date and time.
QString entryTimeText(const QDateTime &t)
{
    return t.date() == QDate::currentDate() ? QLocale::c().toString(t.time(), QStringLiteral("HH:mm")) : timeText(t);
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
    case 5:
        ball(QColor(230, 150, 20));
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

int ErrorPaneStateImage(int state)
{
    return state == 2 ? 5 : 2 + state;
}

QIcon ErrorPaneImage(int index)
{
    // Painted once: a new pixmap per entry would stay in the shared pixmap cache after the entry
    // is gone, and entries come and go with every flapping link.
    static const QList<QIcon> images = [] {
        QList<QIcon> out;
        for (int i = 0; i < 6; ++i)
            out.append(QIcon(PaintErrorPaneImage(i)));
        return out;
    }();
    return images[index >= 0 && index < 6 ? index : 4];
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

int CPaneError::usualEntryWidth() const
{
    ErrorPaneSite site;
    site.state = 1;
    site.site = QStringLiteral("Seminar Room");
    site.faults = GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_PAD_ERROR"));
    const QString text = ErrorPaneText(site, QDateTime(QDate::currentDate(), QTime(21, 4, 30)));
    const QStyle *style = m_tree->style();
    const int item = m_tree->fontMetrics().horizontalAdvance(text) + m_tree->iconSize().width()
                     + 4 * style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 8;
    const QMargins margins = layout()->contentsMargins();
    return 2 * m_tree->indentation() + item + 2 * m_tree->frameWidth() + margins.left() + margins.right()
           + style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_tree->verticalScrollBar());
}

void CPaneError::showContextMenu(const QPoint &pos)
{
    QTreeWidgetItem *hit = m_tree->itemAt(pos);
    if (!isSiteEntry(hit))
        return; // only site entries can be acknowledged
    const SiteKey key = valueOf(hit);
    QMenu menu(this);
    QAction *ack = menu.addAction(GetLangString(QStringLiteral("IDS_ACK_MENU")));
    connect(ack, &QAction::triggered, this, [this, key] { emit acknowledgeRequested(key); });
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
}

namespace {
// The tip of a site entry: what is wrong, and the acknowledgement when there is one.
void setTip(QTreeWidgetItem *site)
{
    QString tip = site->data(0, CPaneError::InfoTipRole).toString();
    const QString ack = site->data(0, CPaneError::AckTipRole).toString();
    if (!ack.isEmpty())
        tip = tip.isEmpty() ? ack : tip + QStringLiteral("\n\n") + ack;
    site->setToolTip(0, tip);
}
} // namespace

void CPaneError::setAcknowledged(SiteKey key, const QString &tooltip)
{
    QTreeWidgetItem *site = findEntry(key);
    if (!isSiteEntry(site))
        return;
    const bool acked = !tooltip.isEmpty();
    site->setData(0, AckRole, acked);
    site->setData(0, AckTipRole, tooltip);
    setTip(site);
    if (acked)
        site->setForeground(0, m_tree->palette().brush(QPalette::Disabled, QPalette::Text));
    else
        site->setData(0, Qt::ForegroundRole, QVariant());
}

bool CPaneError::isAcknowledged(SiteKey key) const
{
    const QTreeWidgetItem *site = findEntry(key);
    return site && site->data(0, AckRole).toBool();
}

bool CPaneError::isSiteAcknowledged(quint64 id) const
{
    const QTreeWidgetItem *site = m_sites.value(id);
    return site && site->data(0, AckRole).toBool();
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
        if (isSiteEntry(hit))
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

QString ErrorPaneText(const ErrorPaneSite &site, const QDateTime &since)
{
    if (site.state == 0) {
        const QString contact = site.lastContact.isValid()
                                    ? entryTimeText(site.lastContact)
                                    : FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_NO_CONTACT"), QStringLiteral("never"));
        return FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_UNREACHABLE"),
                                  QStringLiteral("%s - unreachable since %s, last contact %s"),
                                  {site.site, entryTimeText(since), contact});
    }
    const QString faults = site.faults.isEmpty()
                               ? FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_ANY_FAULT"), QStringLiteral("fault"))
                               : site.faults;
    return FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_FAULT"), QStringLiteral("%s - %s since %s"),
                              {site.site, faults, entryTimeText(since)});
}

QString ErrorPaneTip(const ErrorPaneSite &site, const QDateTime &since)
{
    if (site.state == 0) {
        const QString contact = site.lastContact.isValid()
                                    ? timeText(site.lastContact)
                                    : FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_NO_CONTACT"), QStringLiteral("never"));
        return FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_TIP_UNREACHABLE"),
                                  QStringLiteral("%s > %s > %s\nUnreachable since %s\nLast contact %s"),
                                  {site.tab, site.group, site.site, timeText(since), contact});
    }
    const QString faults = site.faults.isEmpty()
                               ? FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_ANY_FAULT"), QStringLiteral("fault"))
                               : site.faults;
    return FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_TIP_FAULT"), QStringLiteral("%s > %s > %s\n%s\nSince %s"),
                              {site.tab, site.group, site.site, faults, timeText(since)});
}

void CPaneError::describe(QTreeWidgetItem *entry, const ErrorPaneSite &site)
{
    const QDateTime since = entry->data(0, SinceRole).toDateTime();
    const QString text = ErrorPaneText(site, since);
    if (entry->text(0) != text)
        entry->setText(0, text);
    entry->setData(0, InfoTipRole, ErrorPaneTip(site, since));
    setTip(entry);
    const int image = ErrorPaneStateImage(site.state);
    if (entry->data(0, ImageRole).toInt() != image) {
        entry->setIcon(0, ErrorPaneImage(image));
        entry->setData(0, ImageRole, image);
    }
}

namespace {
// Inserts `item` among `count` siblings (read by `at`) before the first one placed after it.
template <typename At>
int insertionPoint(int count, At at, quint32 order)
{
    int i = 0;
    while (i < count && orderOf(at(i)) <= order)
        ++i;
    return i;
}
} // namespace

QTreeWidgetItem *CPaneError::parentFor(const ErrorPaneSite &site)
{
    const SiteKeyParts k = DecodeSiteKey(site.key);
    const quint32 tabOrder = site.order & 0xFFFF0000u;
    const quint32 groupOrder = site.order & 0xFFFFFF00u;
    QTreeWidgetItem *tab = nullptr;
    for (int i = 0; i < m_tree->topLevelItemCount() && !tab; ++i) {
        QTreeWidgetItem *t = m_tree->topLevelItem(i);
        if (orderOf(t) == tabOrder && t->data(0, NameRole).toString() == site.tab)
            tab = t;
    }
    if (!tab) {
        tab = new QTreeWidgetItem;
        tab->setText(0, site.tab);
        tab->setIcon(0, ErrorPaneImage(0));
        tab->setData(0, ImageRole, 0);
        tab->setData(0, NameRole, site.tab);
        tab->setData(0, OrderRole, tabOrder);
        m_tree->insertTopLevelItem(
            insertionPoint(m_tree->topLevelItemCount(), [this](int i) { return m_tree->topLevelItem(i); }, tabOrder), tab);
    }
    tab->setData(0, ValueRole, MakeSiteKey(k._m, -1, -1, k._id));
    QTreeWidgetItem *group = nullptr;
    for (int i = 0; i < tab->childCount() && !group; ++i) {
        QTreeWidgetItem *g = tab->child(i);
        if (orderOf(g) == groupOrder && g->data(0, NameRole).toString() == site.group)
            group = g;
    }
    if (!group) {
        group = new QTreeWidgetItem;
        group->setText(0, site.group);
        group->setIcon(0, ErrorPaneImage(1));
        group->setData(0, ImageRole, 1);
        group->setData(0, NameRole, site.group);
        group->setData(0, OrderRole, groupOrder);
        tab->insertChild(insertionPoint(tab->childCount(), [tab](int i) { return tab->child(i); }, groupOrder), group);
    }
    group->setData(0, ValueRole, MakeSiteKey(k._m, k._g, -1, k._id));
    return group;
}

void CPaneError::detach(QTreeWidgetItem *site)
{
    QTreeWidgetItem *group = site->parent();
    QTreeWidgetItem *tab = group ? group->parent() : nullptr;
    if (group)
        group->removeChild(site);
    if (group && group->childCount() == 0) {
        delete group;
        if (tab && tab->childCount() == 0)
            delete tab;
    }
}

void CPaneError::showSite(const ErrorPaneSite &site)
{
    if (!ErrorPaneLists(site.state)) {
        removeSite(site.id);
        return;
    }
    QTreeWidgetItem *entry = m_sites.value(site.id);
    if (entry && entry->data(0, ImageRole).toInt() != ErrorPaneStateImage(site.state))
        entry->setData(0, SinceRole, now()); // a fault that became a lost link, or back: a new state
    if (entry) {
        // A renamed or moved site takes its entry along.
        const bool moved = entry->data(0, OrderRole).toUInt() != site.order ||
                           entry->parent()->data(0, NameRole).toString() != site.group ||
                           entry->parent()->parent()->data(0, NameRole).toString() != site.tab;
        if (moved) {
            detach(entry);
            QTreeWidgetItem *group = parentFor(site);
            group->insertChild(
                insertionPoint(group->childCount(), [group](int i) { return group->child(i); }, site.order), entry);
        }
    } else {
        entry = new QTreeWidgetItem;
        entry->setData(0, IdRole, site.id);
        QDateTime since = now();
        // Listed again after a restart in the state it was in: it keeps the time that state began.
        if (const ErrorPaneSince was = m_remembered.take(rememberedId(site.tab, site.group, site.site));
            was.since.isValid() && ErrorPaneStateImage(was.state) == ErrorPaneStateImage(site.state))
            since = was.since;
        entry->setData(0, SinceRole, since);
        QTreeWidgetItem *group = parentFor(site);
        group->insertChild(insertionPoint(group->childCount(), [group](int i) { return group->child(i); }, site.order),
                           entry);
        m_sites.insert(site.id, entry);
    }
    entry->setData(0, ValueRole, site.key);
    entry->setData(0, NameRole, site.site);
    entry->setData(0, OrderRole, site.order);
    describe(entry, site);
    entry->parent()->setExpanded(true);
    entry->parent()->parent()->setExpanded(true);
}

void CPaneError::removeSite(quint64 id)
{
    QTreeWidgetItem *entry = m_sites.take(id);
    if (!entry)
        return;
    detach(entry);
    delete entry;
}

QList<ErrorPaneRename> CPaneError::refeed(const QList<ErrorPaneSite> &sites)
{
    struct Was
    {
        int image;
        QDateTime since;
        QString tab, group, site;
    };
    QHash<quint64, Was> was;
    for (auto it = m_sites.cbegin(); it != m_sites.cend(); ++it) {
        const QTreeWidgetItem *e = it.value();
        was.insert(it.key(), {e->data(0, ImageRole).toInt(), e->data(0, SinceRole).toDateTime(),
                              e->parent()->parent()->data(0, NameRole).toString(),
                              e->parent()->data(0, NameRole).toString(), e->data(0, NameRole).toString()});
    }
    clear();
    QList<ErrorPaneRename> renamed;
    for (const ErrorPaneSite &s : sites) {
        showSite(s);
        QTreeWidgetItem *entry = m_sites.value(s.id);
        const auto before = was.constFind(s.id);
        if (!entry || before == was.cend())
            continue;
        if (before->image == ErrorPaneStateImage(s.state)) {
            entry->setData(0, SinceRole, before->since);
            describe(entry, s);
        }
        if (before->tab != s.tab || before->group != s.group || before->site != s.site)
            renamed.append({before->tab, before->group, before->site, s.tab, s.group, s.site});
    }
    return renamed;
}

void CPaneError::clear()
{
    m_tree->clear();
    m_sites.clear();
}

QList<ErrorPaneSince> CPaneError::sinces() const
{
    QList<ErrorPaneSince> out;
    QSet<QString> listed;
    for (const QTreeWidgetItem *e : m_sites) {
        const QTreeWidgetItem *group = e->parent();
        const QTreeWidgetItem *tab = group ? group->parent() : nullptr;
        if (!tab)
            continue;
        ErrorPaneSince s;
        s.tab = tab->data(0, NameRole).toString();
        s.group = group->data(0, NameRole).toString();
        s.site = e->data(0, NameRole).toString();
        const int image = e->data(0, ImageRole).toInt();
        s.state = image == ErrorPaneStateImage(0) ? 0 : image == ErrorPaneStateImage(1) ? 1 : 2;
        s.since = e->data(0, SinceRole).toDateTime();
        listed.insert(rememberedId(s.tab, s.group, s.site));
        out << s;
    }
    for (auto it = m_remembered.cbegin(); it != m_remembered.cend(); ++it)
        if (!listed.contains(it.key()))
            out << it.value();
    return out;
}

void CPaneError::rememberSinces(const QList<ErrorPaneSince> &sinces)
{
    m_remembered.clear();
    for (const ErrorPaneSince &s : sinces)
        if (s.since.isValid() && ErrorPaneLists(s.state))
            m_remembered.insert(rememberedId(s.tab, s.group, s.site), s);
}

void CPaneError::forgetRemembered(const QString &tab, const QString &group, const QString &site)
{
    m_remembered.remove(rememberedId(tab, group, site));
}

void UpdateErrorPane(const ErrorPaneSite &site)
{
    if (g_pane)
        g_pane->showSite(site);
}

void ClearErrorPane()
{
    if (g_pane)
        g_pane->clear();
}
