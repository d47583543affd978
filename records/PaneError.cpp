/*
 * Keeps a tree of failing sites as tab, group and site rows, fed by showSite, removeSite, refeed
 * and clear. Listed sites live in m_entries by site id and their tree items in m_sites. list
 * records a site and when its state began, present places or redraws its row, and rebuild redraws
 * everything in grid order. Any pointer activity in the tree holds the rows: changes that would
 * add, move or remove a row only set m_stale and wait for release (pointer leaves, pane hides, or
 * m_rest times out), which then rebuilds. Since times are also remembered by names across restarts
 * through rememberSinces and sinces, and the free functions reach the one pane through g_pane.
 */
#include "records/PaneError.h"

#include "settings/AppFont.h"
#include "settings/Language.h"

#include <QApplication>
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
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Joins the three names with U+001F so that, for example, "A","BC" and "AB","C" give different
// keys; remembered since times are matched by these names, not by site id.
QString rememberedId(const QString &tab, const QString &group, const QString &site)
{
    return tab + QChar(0x1F) + group + QChar(0x1F) + site;
}

// Set by the constructor and cleared by the destructor only while it still points at that pane, so
// destroying an older pane does not unset a newer one.
CPaneError *g_pane = nullptr;

// The key stored at ValueRole: a site's own key, or for tabs and groups the key parentFor made for
// them; an item without one gives 0.
SiteKey valueOf(const QTreeWidgetItem *item)
{
    return item->data(0, CPaneError::ValueRole).toUInt();
}

// Grid order at OrderRole, which insertionPoint and parentFor compare to keep siblings sorted.
quint32 orderOf(const QTreeWidgetItem *item)
{
    return item->data(0, CPaneError::OrderRole).toUInt();
}

// Site entries are the third level (tab, group, site); tabs, groups and null give false.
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
    // Compared with today's date when the text is made; describe stores the result, so a row keeps
    // its short form until it is described again.
    return t.date() == QDate::currentDate() ? QLocale::c().toString(t.time(), QStringLiteral("HH:mm")) : timeText(t);
}

// Shorter still where room is short: an older time by its day alone.
QString briefTimeText(const QDateTime &t)
{
    // For example, a time on an earlier 3 March shows as "03/03".
    return t.date() == QDate::currentDate() ? QLocale::c().toString(t.time(), QStringLiteral("HH:mm"))
                                            : QLocale::c().toString(t.date(), QStringLiteral("MM/dd"));
}

// Paints a site entry in the longest of its forms that fits the row, so that a narrow pane cuts the
// details and keeps the name.
class CEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The room for the text in the row that `option` paints.
    static int textWidth(QStyleOptionViewItem option, const QWidget *view)
    {
        // The style's text rectangle minus the focus frame margin plus one pixel on each side; for
        // example a 200 px rectangle with a 2 px margin leaves 200 - 2 * (2 + 1) = 194 px.
        const QStyle *style = view ? view->style() : QApplication::style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
        return text.width() - 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Fits a copy, so the caller's option keeps its own text.
        QStyleOptionViewItem fitted = option;
        fit(&fitted, index);
        const QWidget *view = option.widget;
        (view ? view->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &fitted, painter, view);
    }

    // Takes the option by value and runs the same fit as paint, so CPaneError::shownText returns
    // the string that would be drawn.
    QString shownText(QStyleOptionViewItem option, const QModelIndex &index) const
    {
        fit(&option, index);
        return option.text;
    }

private:
    void fit(QStyleOptionViewItem *option, const QModelIndex &index) const
    {
        initStyleOption(option, index);
        const QStringList forms = index.data(CPaneError::FormsRole).toStringList();
        // Only items with two or more forms are fitted; tabs and groups carry none and keep their
        // text as the style elides it.
        if (forms.size() >= 2)
            option->text = ErrorPaneFit(forms, index.data(CPaneError::NameRole).toString(), option->fontMetrics,
                                        textWidth(*option, option->widget));
    }
};
} // namespace

namespace {
// Index 0 marks a tab and 1 a group; 2, 3 and 5 are the state balls chosen by ErrorPaneStateImage;
// 4 and any other index give the check mark.
QPixmap PaintErrorPaneImage(int index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient centre at (6,6) sits up and left of the circle's centre (8,8), so each ball
    // looks lit from that corner.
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
    // State 0 gives image 2 (grey), 1 gives 3 (red), 2 gives 5 (orange); any other state s gives 2
    // + s. list and refeed compare these images, so two states with the same image count as one
    // state for since times.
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
    // An index outside 0 to 5 falls back to image 4, the check mark.
    return images[index >= 0 && index < 6 ? index : 4];
}

CPaneError::CPaneError(QWidget *parent)
    : QWidget(parent)
    , m_tree(new QTreeWidget(this))
{
    // Registers this pane for UpdateErrorPane and ClearErrorPane; a second pane replaces the
    // first.
    g_pane = this;
    setObjectName(QStringLiteral("CPaneError"));
    m_tree->setObjectName(QStringLiteral("errorTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    // Tabs and groups are expanded by present and cannot be folded: no branch decoration, no
    // folding by click or double click.
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false); // a double click never folds a tab or group
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setIconSize(QSize(16, 16));
    if (const std::optional<QFont> font = ApplicationFont())
        m_tree->setFont(*font);
    // Owned by the tree; paints each site entry in the longest form that fits.
    m_tree->setItemDelegate(new CEntryDelegate(m_tree));
    m_tree->viewport()->setMouseTracking(true); // a moving pointer keeps the rows held
    // The filter turns pointer activity in the viewport into hold().
    m_tree->viewport()->installEventFilter(this);
    // hold restarts this timer on every move, so release fires only after kRestMs with no
    // activity.
    m_rest.setSingleShot(true);
    m_rest.setInterval(kRestMs);
    connect(&m_rest, &QTimer::timeout, this, &CPaneError::release);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(1, 1, 1, 1);
    box->addWidget(m_tree);
    setFocusProxy(m_tree);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &CPaneError::showContextMenu);
}

// Sizes the pane for a typical entry: a sample fault at 21:04 today in the tree's font, plus icon,
// four focus margins and 8 px, then two indentation steps for tab and group, both frame sides, the
// layout margins and a vertical scroll bar.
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
    // Held rows left behind by clear or refeed carry kInvalidSiteKey and offer no menu.
    if (!isSiteEntry(hit) || valueOf(hit) == kInvalidSiteKey)
        return; // only site entries can be acknowledged
    const SiteKey key = valueOf(hit);
    QMenu menu(this);
    QAction *ack = menu.addAction(GetLangString(QStringLiteral("IDS_ACK_MENU")));
    connect(ack, &QAction::triggered, this, [this, key] { emit acknowledgeRequested(key); });
    // The rows stay where they are while the menu is open; they may follow once the pointer rests.
    hold();
    // Opening the menu moves the pointer off the pane; this flag keeps leaveEvent from releasing
    // the rows meanwhile.
    m_menuOpen = true;
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
    m_menuOpen = false;
    // The rest timer starts again after the menu closes, so held rows follow only after kRestMs of
    // quiet.
    m_rest.start();
}

// A non-empty tooltip marks the site acknowledged and is added to its tip; an empty one clears
// both. Unknown or invalid keys are ignored, and only a site with a row is redrawn.
void CPaneError::setAcknowledged(SiteKey key, const QString &tooltip)
{
    Entry *entry = entryByKey(key);
    if (!entry)
        return;
    entry->acked = !tooltip.isEmpty();
    entry->ackTip = tooltip;
    if (QTreeWidgetItem *item = m_sites.value(entry->site.id))
        describe(item, *entry);
}

bool CPaneError::isAcknowledged(SiteKey key) const
{
    // entryByKey only searches, so the const_cast reuses it without changing state.
    const Entry *entry = const_cast<CPaneError *>(this)->entryByKey(key);
    return entry && entry->acked;
}

// Looks up by site id, the hash key, rather than by key as isAcknowledged does.
bool CPaneError::isSiteAcknowledged(quint64 id) const
{
    const auto it = m_entries.constFind(id);
    return it != m_entries.cend() && it->acked;
}

// Linear search, because m_entries is keyed by id and not by key; the first entry with the key
// wins.
CPaneError::Entry *CPaneError::entryByKey(SiteKey key)
{
    if (key == kInvalidSiteKey)
        return nullptr;
    for (Entry &e : m_entries)
        if (e.site.key == key)
            return &e;
    return nullptr;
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
    // Entering, moving, pressing or scrolling in the viewport holds the rows and restarts the rest
    // timer.
    if (watched == m_tree->viewport()) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            hold();
            break;
        case QEvent::MouseButtonDblClick: {
            hold();
            const auto *me = static_cast<QMouseEvent *>(event);
            // Only a site entry with a valid key asks to be shown; the event is consumed either
            // way.
            QTreeWidgetItem *hit = m_tree->itemAt(me->position().toPoint());
            if (isSiteEntry(hit) && valueOf(hit) != kInvalidSiteKey)
                emit showSiteRequested(valueOf(hit));
            return true; // handled: tabs and groups never toggle
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CPaneError::leaveEvent(QEvent *event)
{
    // Leaving releases at once unless the context menu is open.
    if (!m_menuOpen)
        release();
    QWidget::leaveEvent(event);
}

void CPaneError::hideEvent(QHideEvent *event)
{
    // A hidden pane releases too, so a stale tree is rebuilt and not left waiting on a pointer
    // that cannot come.
    release();
    QWidget::hideEvent(event);
}

void CPaneError::hold()
{
    // Restarting the timer on each call keeps the rows held while the pointer stays busy.
    m_held = true;
    m_rest.start();
}

void CPaneError::release()
{
    // Safe to reach from leave, hide and timeout alike: a release when not held only stops the
    // timer, and only stale rows are rebuilt.
    m_rest.stop();
    if (!m_held)
        return;
    m_held = false;
    if (m_stale)
        rebuild();
}

// Builds the option the view would paint with (viewport state, tree font, icon size, the row's
// rectangle) and asks the delegate; with another delegate the plain text is returned.
QString CPaneError::shownText(const QTreeWidgetItem *entry) const
{
    const QModelIndex index = m_tree->indexFromItem(entry);
    QStyleOptionViewItem option;
    option.initFrom(m_tree->viewport());
    option.font = m_tree->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.decorationSize = m_tree->iconSize();
    option.rect = m_tree->visualItemRect(entry);
    option.widget = m_tree;
    if (const auto *delegate = dynamic_cast<const CEntryDelegate *>(m_tree->itemDelegate()))
        return delegate->shownText(option, index);
    return entry->text(0);
}

QTreeWidgetItem *CPaneError::findEntry(SiteKey value) const
{
    // Searches tab by tab, then its groups, then their sites; the first item whose key matches
    // wins, a tab before its groups.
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

namespace {
// The tip of a site entry: what is wrong, and the acknowledgement when there is one.
void setTip(QTreeWidgetItem *site)
{
    QString tip = site->data(0, CPaneError::InfoTipRole).toString();
    const QString ack = site->data(0, CPaneError::AckTipRole).toString();
    // The acknowledgement follows the fault text after a blank line, or stands alone when there is
    // no fault text.
    if (!ack.isEmpty())
        tip = tip.isEmpty() ? ack : tip + QStringLiteral("\n\n") + ack;
    site->setToolTip(0, tip);
}
} // namespace

QString ErrorPaneText(const ErrorPaneSite &site, const QDateTime &since)
{
    // State 0 means the site cannot be reached; every other state is shown as a fault.
    if (site.state == 0) {
        const QString contact = site.lastContact.isValid()
                                    ? entryTimeText(site.lastContact)
                                    : FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_NO_CONTACT"), QStringLiteral("never"));
        return FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_UNREACHABLE"),
                                  QStringLiteral("%s - unreachable since %s, last contact %s"),
                                  {site.site, entryTimeText(since), contact});
    }
    // Without named faults the word "fault" stands in, e.g. "Seminar Room - fault since 21:04".
    const QString faults = site.faults.isEmpty()
                               ? FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_ANY_FAULT"), QStringLiteral("fault"))
                               : site.faults;
    return FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_FAULT"), QStringLiteral("%s - %s since %s"),
                              {site.site, faults, entryTimeText(since)});
}

// The tooltip names the full tab > group > site path and always uses full times, where the row
// text shortens today's times.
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

// Forms run from longest to shortest, with the full text first and the bare name last, and
// duplicates dropped. With faults "Keypad, Door" since an earlier day the forms are the full text,
// "Room - Keypad, Door since 03/03", "Room - Keypad, Door", "Room - Keypad +1" and "Room". For a
// time of today the second form equals the first and is dropped.
QStringList ErrorPaneForms(const ErrorPaneSite &site, const QDateTime &since)
{
    QStringList forms{ErrorPaneText(site, since)};
    auto add = [&forms](const QString &form) {
        if (!forms.contains(form))
            forms << form;
    };
    // The brief text, when set, replaces the faults in every form but the first.
    const QString brief = site.brief.isEmpty() ? site.faults : site.brief;
    if (site.state == 0) {
        const QString what = FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_UNREACHABLE_WORD"), QStringLiteral("unreachable"));
        add(FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_UNREACHABLE_SINCE"), QStringLiteral("%s - unreachable since %s"),
                               {site.site, briefTimeText(since)}));
        add(FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_BRIEF"), QStringLiteral("%s - %s"), {site.site, what}));
    } else {
        const QString what = brief.isEmpty()
                                 ? FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_ANY_FAULT"), QStringLiteral("fault"))
                                 : brief;
        add(FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_FAULT"), QStringLiteral("%s - %s since %s"),
                               {site.site, what, briefTimeText(since)}));
        add(FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_BRIEF"), QStringLiteral("%s - %s"), {site.site, what}));
        // Several fault kinds: the first, and how many more.
        if (const QStringList kinds = what.split(QStringLiteral(", "), Qt::SkipEmptyParts); kinds.size() > 1)
            add(FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_BRIEF"), QStringLiteral("%s - %s"),
                                   {site.site, FormatLangStringOr(QStringLiteral("IDS_ERRORPANE_MORE"), QStringLiteral("%s +%d"),
                                                                  {kinds.first(), int(kinds.size() - 1)})}));
    }
    add(site.site);
    return forms;
}

// Returns the first form that fits the width, never testing the last one here. If none fits, the
// next-to-last form elided is kept when it still starts with the whole name; otherwise the last
// form, or the name when there are no forms, is elided.
QString ErrorPaneFit(const QStringList &forms, const QString &name, const QFontMetrics &metrics, int width)
{
    for (qsizetype i = 0; i + 1 < forms.size(); ++i)
        if (metrics.horizontalAdvance(forms[i]) <= width)
            return forms[i];
    if (forms.size() >= 2) {
        // "Seminar Room - Keypad fault +…" says more than the name alone, if the name stays whole.
        const QString cut = metrics.elidedText(forms[forms.size() - 2], Qt::ElideRight, width);
        // The cut must show more than four characters after the name: for "Room", "Room - …" is
        // exactly 4 + 4 characters and is refused.
        if (cut.startsWith(name) && cut.size() > name.size() + 4)
            return cut;
    }
    return metrics.elidedText(forms.isEmpty() ? name : forms.last(), Qt::ElideRight, width);
}

// Writes every role a site row carries from its entry; text and icon are replaced only when they
// differ.
void CPaneError::describe(QTreeWidgetItem *item, const Entry &entry)
{
    const ErrorPaneSite &site = entry.site;
    item->setData(0, IdRole, site.id);
    item->setData(0, ValueRole, site.key);
    item->setData(0, NameRole, site.site);
    item->setData(0, SinceRole, entry.since);
    const QString text = ErrorPaneText(site, entry.since);
    if (item->text(0) != text)
        item->setText(0, text);
    item->setData(0, FormsRole, ErrorPaneForms(site, entry.since));
    item->setData(0, InfoTipRole, ErrorPaneTip(site, entry.since));
    item->setData(0, AckRole, entry.acked);
    item->setData(0, AckTipRole, entry.ackTip);
    setTip(item);
    // Acknowledged rows take the disabled text colour; clearing the role restores the palette's
    // own colour.
    if (entry.acked)
        item->setForeground(0, m_tree->palette().brush(QPalette::Disabled, QPalette::Text));
    else
        item->setData(0, Qt::ForegroundRole, QVariant());
    const int image = ErrorPaneStateImage(site.state);
    // A QIcon cannot be compared, so the stored image index decides; isNull covers a row whose
    // index matches but has no icon yet.
    if (item->data(0, ImageRole).toInt() != image || item->icon(0).isNull()) {
        item->setIcon(0, ErrorPaneImage(image));
        item->setData(0, ImageRole, image);
    }
}


namespace {
// Inserts `item` among `count` siblings (read by `at`) before the first one placed after it.
template <typename At>
int insertionPoint(int count, At at, quint32 order)
{
    // Skips siblings with an order not above the new one, so equal orders keep their arrival
    // order: orders 1, 3, 3, 7 and a new 3 give index 3.
    int i = 0;
    while (i < count && orderOf(at(i)) <= order)
        ++i;
    return i;
}
} // namespace

QTreeWidgetItem *CPaneError::parentFor(const ErrorPaneSite &site)
{
    const SiteKeyParts k = DecodeSiteKey(site.key);
    // For example order 0x00030205 gives tab order 0x00030000 and group order 0x00030200.
    const quint32 tabOrder = site.order & 0xFFFF0000u;
    const quint32 groupOrder = site.order & 0xFFFFFF00u;
    QTreeWidgetItem *tab = nullptr;
    // A tab matches only by order and name together, so a tab renamed in place gets a new row.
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
    // Reset on every call from the site's decoded key, so the tab's key follows the latest site
    // placed in it.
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

// Takes the site out of its group without deleting it, then deletes the group if that left it
// empty and the tab if that left it empty; the caller then owns the site item.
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
    // Sites in a state that ErrorPaneLists rejects leave the pane.
    if (!ErrorPaneLists(site.state)) {
        removeSite(site.id);
        return;
    }
    list(site);
    present(site.id);
}

// Records the site without touching the tree. since marks when the state (by its image) began: a
// new entry takes now() or a remembered time with the same image, a change of image restarts it,
// and other updates keep it.
void CPaneError::list(const ErrorPaneSite &site)
{
    auto it = m_entries.find(site.id);
    if (it == m_entries.end()) {
        Entry entry;
        entry.since = now();
        // Listed again after a restart in the state it was in: it keeps the time that state began.
        if (const ErrorPaneSince was = m_remembered.take(rememberedId(site.tab, site.group, site.site));
            was.since.isValid() && ErrorPaneStateImage(was.state) == ErrorPaneStateImage(site.state))
            entry.since = was.since;
        it = m_entries.insert(site.id, entry);
    } else if (ErrorPaneStateImage(it->site.state) != ErrorPaneStateImage(site.state)) {
        it->since = now(); // a fault that became a lost link, or back: a new state
    }
    it->site = site;
}

// Shows a listed site in its place. While the rows are held, an entry already shown says what is
// new where it stands; one that would be added or moved waits.
void CPaneError::present(quint64 id)
{
    // Callers list the site first; operator[] would otherwise add an empty entry.
    const Entry &entry = m_entries[id];
    const ErrorPaneSite &site = entry.site;
    QTreeWidgetItem *item = m_sites.value(id);
    // A row counts as placed when its order and its group's and tab's names still match the site.
    const bool placed = item && orderOf(item) == site.order && item->parent()->data(0, NameRole).toString() == site.group
                        && item->parent()->parent()->data(0, NameRole).toString() == site.tab;
    if (m_held && !placed) {
        // Set so that release rebuilds and the waiting change appears then.
        m_stale = true;
        if (item)
            describe(item, entry);
        return;
    }
    if (!item) {
        item = new QTreeWidgetItem;
        // New items are stored in m_sites before insertion, so later calls find and describe them.
        m_sites.insert(id, item);
    } else if (!placed) {
        detach(item); // a renamed or moved site takes its entry along
    }
    if (!placed) {
        item->setData(0, OrderRole, site.order);
        QTreeWidgetItem *group = parentFor(site);
        group->insertChild(insertionPoint(group->childCount(), [group](int i) { return group->child(i); }, site.order),
                           item);
    }
    describe(item, entry);
    // Set on every call because the tree offers no folding and a new tab or group starts folded.
    item->parent()->setExpanded(true);
    item->parent()->parent()->setExpanded(true);
}

void CPaneError::removeSite(quint64 id)
{
    // The entry goes at once, so the site stops counting as acknowledged even while its row stays.
    m_entries.remove(id);
    if (!m_sites.contains(id))
        return;
    if (m_held) {
        m_stale = true; // its row stays, and its key still names it, until the pointer goes
        return;
    }
    QTreeWidgetItem *item = m_sites.take(id);
    detach(item);
    delete item;
}

// Replaces all entries with the given full list and returns, for sites listed both before and now,
// the names each had and has when any differs. A site whose image is unchanged keeps its old since
// time; the rows are rebuilt now, or marked stale if held.
QList<ErrorPaneRename> CPaneError::refeed(const QList<ErrorPaneSite> &sites)
{
    // Emptying m_entries first means list treats every site as new; the old times are restored
    // from `was` below.
    const QHash<quint64, Entry> was = std::exchange(m_entries, {});
    QList<ErrorPaneRename> renamed;
    for (const ErrorPaneSite &s : sites) {
        if (!ErrorPaneLists(s.state))
            continue;
        list(s);
        const auto before = was.constFind(s.id);
        if (before == was.cend())
            continue;
        if (ErrorPaneStateImage(before->site.state) == ErrorPaneStateImage(s.state))
            m_entries[s.id].since = before->since;
        if (before->site.tab != s.tab || before->site.group != s.group || before->site.site != s.site)
            renamed.append({before->site.tab, before->site.group, before->site.site, s.tab, s.group, s.site});
    }
    if (!m_held) {
        rebuild();
        return renamed;
    }
    // Held rows stay; those of sites still listed follow their new keys, the others no longer
    // name anything for sure (keys are places, and the edit may have moved them).
    m_stale = true;
    for (auto it = m_sites.cbegin(); it != m_sites.cend(); ++it) {
        if (m_entries.contains(it.key()))
            describe(it.value(), m_entries[it.key()]);
        else
            it.value()->setData(0, ValueRole, kInvalidSiteKey);
    }
    return renamed;
}

// Empties the tree at once, or while held keeps the rows, marks them stale and blanks their keys
// so no action targets them.
void CPaneError::clear()
{
    m_entries.clear();
    if (!m_held) {
        m_tree->clear();
        m_sites.clear();
        return;
    }
    m_stale = !m_sites.isEmpty();
    for (QTreeWidgetItem *item : std::as_const(m_sites))
        item->setData(0, ValueRole, kInvalidSiteKey);
}

// The tree shown anew from what is listed, in grid order; the current entry and the scroll stay.
void CPaneError::rebuild()
{
    m_stale = false;
    const QTreeWidgetItem *current = m_tree->currentItem();
    // Id 0 stands for no current site entry.
    const quint64 currentId = isSiteEntry(current) ? current->data(0, IdRole).toULongLong() : 0;
    const int scrolled = m_tree->verticalScrollBar()->value();
    m_tree->clear();
    m_sites.clear();
    QList<const Entry *> order;
    order.reserve(m_entries.size());
    for (const Entry &e : std::as_const(m_entries))
        order << &e;
    std::sort(order.begin(), order.end(), [](const Entry *a, const Entry *b) {
        return a->site.order != b->site.order ? a->site.order < b->site.order : a->site.id < b->site.id;
    });
    for (const Entry *e : order)
        present(e->site.id);
    if (QTreeWidgetItem *item = m_sites.value(currentId))
        m_tree->setCurrentItem(item);
    m_tree->verticalScrollBar()->setValue(scrolled);
}

// Listed entries first, then remembered ones not listed now, so a saved list keeps the times of
// sites not seen again since the last restart.
QList<ErrorPaneSince> CPaneError::sinces() const
{
    QList<ErrorPaneSince> out;
    QSet<QString> listed;
    for (const Entry &e : m_entries) {
        ErrorPaneSince s;
        s.tab = e.site.tab;
        s.group = e.site.group;
        s.site = e.site.site;
        s.state = e.site.state;
        s.since = e.since;
        listed.insert(rememberedId(s.tab, s.group, s.site));
        out << s;
    }
    for (auto it = m_remembered.cbegin(); it != m_remembered.cend(); ++it)
        if (!listed.contains(it.key()))
            out << it.value();
    return out;
}


// Replaces the remembered times; only valid times of states that list are kept, and list takes
// each one at most once.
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
    // Does nothing when no pane exists.
    if (g_pane)
        g_pane->showSite(site);
}

void ClearErrorPane()
{
    if (g_pane)
        g_pane->clear();
}
