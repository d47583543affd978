/*
 * A QTreeView for the sites of one tab, built on CSiteGridModel. It fills the rows from TheData,
 * keeps them in step with later list edits, sizes the columns, keeps the header layout, and draws
 * the grouping rows and two frozen columns itself. FillRows and SyncRows add data rows through
 * AddSiteRow, which opens each row's link, and both end in LayoutRows, which rebuilds the model
 * while keeping the selection and the collapsed groups. m_settingWidths separates widths the code
 * sets from widths the operator drags. Once the operator sizes a column, ApplyColumnWidths does
 * nothing and the header state is saved. Selection, double-clicks, commands and the context menu
 * go out through ViewHooks.
 */
#include "views/ViewListORVENX.h"

#include "link/LinkTrace.h"
#include "link/StatusEvents.h"
#include "settings/AppFont.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "views/SiteImages.h"
#include "views/ViewHooks.h"

#include <QContextMenuEvent>
#include <QDataStream>
#include <QMenu>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QHash>
#include <QHelpEvent>
#include <QScopedValueRollback>
#include <QSet>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <set>
#include <unordered_set>

Q_LOGGING_CATEGORY(lcGrid, "orven.views.grid", QtWarningMsg)

const std::array<int, GridCol::Count> CViewListORVENX::kColumnWidths = {0, 0, 0, 0, 25, 150, 150, 100,
                                                                        100, 100, 100, 100, 150, 150, 0, 0, 100};
// This is the visual order of the sections by model column. Key, Tab, Group and ErrorState stand
// first, but they never show: their width in kColumnWidths is 0, as it is for Link and Desc, and
// ApplyListShow hides every column with a zero width.
const std::array<int, GridCol::Count> CViewListORVENX::kColumnOrder = {
    GridCol::Key,    GridCol::Tab,    GridCol::Group, GridCol::ErrorState, GridCol::Connection, GridCol::Name,
    GridCol::Error,  GridCol::Health, GridCol::Infor, GridCol::Addr,       GridCol::System,     GridCol::Pc,
    GridCol::Proj,   GridCol::Motor1, GridCol::Motor2, GridCol::Link,      GridCol::Desc};
// The stored value is a qint32 version followed by the QHeaderView state, read and written in that
// order.
const char *const CViewListORVENX::kHeaderStateKey = "Grid/HeaderState";

namespace {
QFont GridFont()
{
    // Without an application font, a named font at 9 points is used; the TypeWriter hint asks for
    // a monospace substitute if that family is missing.
    if (const std::optional<QFont> font = ApplicationFont())
        return *font;
    QFont f(QStringLiteral("나눔고딕코딩"), 9);
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

int ListShowFor(int column)
{
    // Columns with no [LISTSHOW] switch count as shown (1), so for them only kColumnWidths
    // decides.
    const AppSettings::ListShow &s = Settings().listShow;
    switch (column) {
    case GridCol::System: return s.system;
    case GridCol::Pc: return s.pc;
    case GridCol::Proj: return s.proj;
    case GridCol::Motor1: return s.motor1;
    case GridCol::Motor2: return s.motor2;
    case GridCol::Error: return s.error;
    case GridCol::Infor: return s.infor;
    case GridCol::Health: return s.health;
    default: return 1;
    }
}

// Keys are only formed from positions 0..254; a larger position has no row.
bool Addressable(int position)
{
    // For example, 254 passes and 255 does not; FillRows and SyncRows stop their loops at the
    // first position that fails.
    return position >= 0 && position < 255;
}

// The header of a grid: the frozen sections stay where they are while the others scroll beneath.
class CGridHeader : public QHeaderView
{
public:
    explicit CGridHeader(CViewListORVENX *grid)
        : QHeaderView(Qt::Horizontal, grid)
        , m_grid(grid)
    {
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter); // as a tree view's own header
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // After the normal paint, the frozen sections are painted again at their unscrolled
        // positions over whatever scrolled beneath them. A dividing line is then drawn at the
        // frozen edge.
        QHeaderView::paintEvent(event);
        const int frozen = m_grid->FrozenWidth();
        // There is no frozen part when the view is not scrolled sideways or the frozen columns are
        // too wide, so the plain header is enough.
        if (frozen <= 0)
            return;
        QPainter painter(viewport());
        for (int c = 0; c < count(); ++c) {
            if (!CViewListORVENX::IsFrozenColumn(c) || isSectionHidden(c))
                continue;
            // The painter state is saved around each section because paintSection may change it.
            painter.save();
            paintSection(&painter, QRect(sectionPosition(c), 0, sectionSize(c), viewport()->height()), c);
            painter.restore();
        }
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(frozen - 1, 0, frozen - 1, viewport()->height());
    }
    // While scrolled, the frozen part hides the edges of the sections beneath it: a press there
    // must not size one of them.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (overFrozen(event))
            return;
        QHeaderView::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (overFrozen(event))
            return;
        QHeaderView::mouseDoubleClickEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // This applies only while no button is held, so a drag that began elsewhere is still
        // handled by the base class. Unsetting the cursor drops a resize cursor the base class may
        // have set.
        if (event->buttons() == Qt::NoButton && overFrozen(event)) {
            viewport()->unsetCursor();
            return;
        }
        QHeaderView::mouseMoveEvent(event);
    }

private:
    bool overFrozen(const QMouseEvent *event) const
    {
        // The x position is in the header viewport's coordinates, the same frame as FrozenWidth.
        return event->position().x() < m_grid->FrozenWidth();
    }

    CViewListORVENX *m_grid;
};
} // namespace

CViewListORVENX::CViewListORVENX(QWidget *parent)
    : QTreeView(parent)
    , m_model(new CSiteGridModel(this))
{
    setHeader(new CGridHeader(this));
    setFont(GridFont());
    setFrameShape(QFrame::NoFrame);
    setModel(m_model);
    // The header names come from one language string split at '|'.
    m_model->setHeaderNames(HeaderNames(GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_HEADER"))));

    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    // Sorting stays off: the row order is the key order that rebuild produces.
    setSortingEnabled(false);
    // Grouping rows draw their own expander; data rows line up with the header.
    setRootIsDecorated(false);
    setIndentation(0);
    // Columns keep the width their texts need; a narrow window scrolls instead of cutting them.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    QHeaderView *h = header();
    h->setSectionsMovable(false);
    h->setSectionsClickable(false);
    h->setStretchLastSection(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setVisible(true);

    {
        // These calls fire sectionResized. The guard keeps them from counting as operator sizing
        // and sets the flag back to false when the block ends.
        const QScopedValueRollback guard(m_settingWidths, true);
        ApplyColumnOrder();
        ApplyListShow();
        // An accepted stored layout means the operator had sized columns, so automatic widths stay
        // off from the start.
        m_operatorWidths = RestoreHeaderState();
    }
    // This has an effect only when no stored layout was accepted, since it returns at once while
    // m_operatorWidths is set.
    ApplyColumnWidths();
    // The header repaints whole while it scrolls: what it shifted would carry the frozen part along.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, h->viewport(), qOverload<>(&QWidget::update));

    // A column the operator sizes keeps its width from then on; the layout is written once the
    // dragging has settled.
    auto *save = new QTimer(this);
    // The timer is single-shot and restarted on every resize, so a drag writes the layout once,
    // 500 ms after the last movement.
    save->setSingleShot(true);
    save->setInterval(500);
    connect(save, &QTimer::timeout, this, &CViewListORVENX::SaveHeaderState);
    connect(h, &QHeaderView::sectionResized, this, [this, save] {
        // Widths that the code sets do not count as the operator's.
        if (m_settingWidths)
            return;
        m_operatorWidths = true;
        save->start();
    });

    // Round trips move with every reply: the health cells in view are painted again now and then,
    // which reads them from the links (nothing is stored or sent for it).
    auto *health = new QTimer(this);
    health->setInterval(kHealthRefreshMs);
    connect(health, &QTimer::timeout, this, [this] {
        // The timer does nothing while the grid is hidden or the Health column is off.
        if (isVisible() && !isColumnHidden(GridCol::Health))
            viewport()->update();
    });
    health->start();
}

void CViewListORVENX::ShowHealthColumn(bool shown)
{
    // If the column already has the state asked for, nothing happens: hidden equals !shown.
    if (isColumnHidden(GridCol::Health) != shown)
        return;
    {
        const QScopedValueRollback guard(m_settingWidths, true);
        setColumnHidden(GridCol::Health, !shown);
    }
    // With operator widths kept, ApplyColumnWidths does nothing, so a Health column shown with
    // less than twice the minimum section width gets its needed width here.
    if (m_operatorWidths && shown && columnWidth(GridCol::Health) < header()->minimumSectionSize() * 2)
        setColumnWidth(GridCol::Health, NeededWidth(GridCol::Health));
    ApplyColumnWidths();
}

void CViewListORVENX::SetRowDegraded(CGridRow *row, bool degraded)
{
    // Only the model's Health cell is refreshed; the filter reads the flag through the row.
    m_model->setDegraded(row, degraded);
}

void CViewListORVENX::ApplyColumnOrder()
{
    // The operator cannot move the sections, so a stored layout of an older order gets this one.
    QHeaderView *h = header();
    // The loop works from left to right: after step `to`, the positions 0..to hold
    // kColumnOrder[0..to], and later moves only take sections from further right. For example,
    // Error at visual 12 moves to 6, and the sections at 6..11 shift one place right.
    for (int to = 0; to < GridCol::Count; ++to) {
        const int from = h->visualIndex(kColumnOrder[to]);
        if (from != to)
            h->moveSection(from, to);
    }
}

void CViewListORVENX::ApplyListShow()
{
    // Columns shown by [LISTSHOW] are decided once, when the grid is created.
    for (int c = 0; c < GridCol::Count; ++c) {
        // A column shows only when it has a nominal width and its option switch is not 0. This
        // also runs after a restore, so the options always override a stored layout.
        const bool shown = kColumnWidths[c] > 0 && ListShowFor(c) != 0;
        setColumnHidden(c, !shown);
    }
}

bool CViewListORVENX::RestoreHeaderState()
{
    // The result is true only when a stored state of the current version restores, gives 17
    // sections and leaves every shown column at least the minimum section width. Otherwise the
    // header state from before is put back and the result is false.
    const QByteArray stored = QSettings().value(QLatin1String(kHeaderStateKey)).toByteArray();
    if (stored.isEmpty())
        return false;
    QDataStream in(stored);
    qint32 version = 0;
    QByteArray state;
    in >> version >> state;
    // A stream error, another version or an empty state returns false without touching the header.
    if (in.status() != QDataStream::Ok || version != kHeaderStateVersion || state.isEmpty())
        return false;
    QHeaderView *h = header();
    const QByteArray before = h->saveState();
    bool ok = h->restoreState(state) && h->count() == GridCol::Count;
    ApplyColumnOrder();
    ApplyListShow(); // the options decide what shows, not the stored layout
    for (int c = 0; ok && c < GridCol::Count; ++c)
        ok = isColumnHidden(c) || columnWidth(c) >= h->minimumSectionSize();
    if (!ok) {
        // Going back to `before` also brings back its order and hidden columns, so both are
        // applied again.
        h->restoreState(before);
        ApplyColumnOrder();
        ApplyListShow();
    }
    return ok;
}

void CViewListORVENX::SaveHeaderState() const
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    // The version goes first, matching the order RestoreHeaderState reads.
    s << qint32(kHeaderStateVersion) << header()->saveState();
    QSettings().setValue(QLatin1String(kHeaderStateKey), out);
}

CViewListORVENX::~CViewListORVENX()
{
    // Every link is closed before its window goes.
    m_model->closeConnections();
}

QStringList CViewListORVENX::HeaderNames(const QString &headerText)
{
    QStringList names;
    // Each piece is trimmed, then the list is padded with empty names and cut to exactly Count.
    // For example, "A|B" gives A, B and 15 empty names.
    for (const QString &piece : headerText.split(u'|'))
        names.append(piece.trimmed());
    while (names.size() < GridCol::Count)
        names.append(QString());
    return names.mid(0, GridCol::Count);
}

int CViewListORVENX::NeededWidth(int column) const
{
    if (column < 0 || column >= GridCol::Count)
        return 0;
    // The header section as the style lays it out, in the header's own font.
    QHeaderView *h = header();
    QStyleOptionHeader opt;
    opt.initFrom(h);
    opt.section = column;
    opt.text = m_model->headerData(column, Qt::Horizontal).toString();
    opt.fontMetrics = h->fontMetrics();
    // The header need is the style's size for this section with its current title, plus a 4-pixel
    // margin.
    const int headerNeed = h->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), h).width() + 4;

    // Usual contents: the longest text the rows hold now (a long free text is not followed to its
    // end), after the status image where the column has one.
    const QFontMetrics fm = fontMetrics();
    // For a focus frame margin m, the padding is 2*(m+1)+8 pixels.
    const int cellPadding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 8;
    // The cap is 32 average characters, so one long free text cannot widen the column without
    // limit.
    const int longest = fm.averageCharWidth() * 32;
    int text = 0;
    // The address column always has room for the widest dotted IPv4 address.
    if (column == GridCol::Addr)
        text = fm.horizontalAdvance(QStringLiteral("255.255.255.255"));
    // The status columns get room for the words they show before any status has come.
    static const char *const kPower[] = {"IDS_VIEWLIST_ORVENX_PWR_ON", "IDS_VIEWLIST_ORVENX_PWR_OFF", nullptr};
    static const char *const kMotor[] = {"IDS_VIEWLIST_ORVENX_MOTOR_UP", "IDS_VIEWLIST_ORVENX_MOTOR_DOWN",
                                         "IDS_VIEWLIST_ORVENX_MOTOR_STOP", nullptr};
    static const char *const kFault[] = {"IDS_VIEWLIST_ORVENX_NO_ERROR", "IDS_VIEWLIST_ORVENX_PAD_ERROR",
                                         "IDS_VIEWLIST_ORVENX_PROJ_ERROR", "IDS_VIEWLIST_ORVENX_AMP_ERROR", nullptr};
    const char *const *usual = column == GridCol::System || column == GridCol::Pc || column == GridCol::Proj ? kPower
                             : column == GridCol::Motor1 || column == GridCol::Motor2                       ? kMotor
                             : column == GridCol::Error                                                     ? kFault
                                                                                                            : nullptr;
    // Each list is null-terminated; every language text in it is measured.
    for (; usual && *usual; ++usual)
        text = std::max(text, fm.horizontalAdvance(GetLangString(QLatin1String(*usual))));
    // Sample figures (100 requests, 25 % loss, 888 ms, degraded) give the Health column room for a
    // typical cell before any link reports.
    if (column == GridCol::Health) {
        LinkHealthFigures usualFigures;
        usualFigures.requests = 100;
        usualFigures.lossPct = 25;
        usualFigures.rttMs = 888;
        text = std::max(text, fm.horizontalAdvance(LinkHealthCellText(usualFigures, true)));
    }
    // A text is measured once however many rows hold it (a tab's or group's name is on each of
    // its rows), and not at all once the column has reached the cap.
    QSet<QString> measured;
    for (const CGridRow *row : m_model->dataRows()) {
        // Once the text width reaches the cap, no further row can change the result.
        if (text >= longest)
            break;
        const QString cell = row->text(column);
        if (cell.isEmpty() || measured.contains(cell))
            continue;
        measured.insert(cell);
        text = std::max(text, std::min(longest, fm.horizontalAdvance(cell)));
    }
    const bool image = column == GridCol::Connection || column == GridCol::Health ||
                       (column >= GridCol::System && column <= GridCol::Infor);
    // The status image adds its width plus 4. For example, with a 16-pixel icon, 80 pixels of text
    // and m = 1, the contents need 20 + 80 + 12 = 112 pixels.
    const int contents = (image ? iconSize().width() + 4 : 0) + text + cellPadding;
    return std::max(headerNeed, contents);
}

void CViewListORVENX::ApplyColumnWidths()
{
    // Once the operator has sized a column, every width stays as it is.
    if (m_operatorWidths)
        return;
    // Every shown column gets what it needs; the room left goes to the columns in the proportion
    // of their nominal widths, so that names, addresses and texts get most of it.
    std::array<int, GridCol::Count> need{};
    int needed = 0, nominal = 0;
    for (int c = 0; c < GridCol::Count; ++c) {
        if (isColumnHidden(c))
            continue;
        need[c] = NeededWidth(c);
        needed += need[c];
        nominal += kColumnWidths[c];
    }
    // When the needed widths exceed the viewport, spare is 0: the columns keep their needed widths
    // and the horizontal scroll bar takes over.
    const int spare = std::max(0, viewport()->width() - needed);
    const QScopedValueRollback guard(m_settingWidths, true);
    int given = 0;
    int last = -1;
    for (int c = 0; c < GridCol::Count; ++c) {
        if (isColumnHidden(c))
            continue;
        // Example: with 300 pixels spare and shown nominal widths of 25, 150 and 150 (325 in all),
        // the extras are 23, 138 and 138. That gives 299, so the last column gets the 1 pixel left
        // over.
        const int extra = nominal > 0 ? spare * kColumnWidths[c] / nominal : 0;
        setColumnWidth(c, need[c] + extra);
        given += extra;
        last = c;
    }
    if (last >= 0 && spare > given) // what the rounding left
        setColumnWidth(last, columnWidth(last) + spare - given);
}

void CViewListORVENX::RetranslateHeader()
{
    // New names need other widths; ApplyColumnWidths does nothing while operator widths are kept.
    m_model->setHeaderNames(HeaderNames(GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_HEADER"))));
    ApplyColumnWidths();
}

void CViewListORVENX::changeEvent(QEvent *event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        RetranslateHeader();
    else if (event->type() == QEvent::FontChange)
        ApplyColumnWidths();
}

void CViewListORVENX::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    // A new width changes the spare room that ApplyColumnWidths shares out.
    ApplyColumnWidths();
}

bool CViewListORVENX::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        // Also when only a scroll bar came or went.
        const bool handled = QTreeView::viewportEvent(event);
        ApplyColumnWidths();
        return handled;
    }
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString tip = CellToolTip(index);
        // Both branches return true. With no tip, any tip that is showing is hidden and the event
        // is ignored.
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // The cell rectangle is passed so the tip goes away once the pointer leaves the cell.
            QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
        }
        return true;
    }
    return QTreeView::viewportEvent(event);
}

QString CViewListORVENX::CellToolTip(const QModelIndex &index) const
{
    // The tip has up to two lines: the full text of a cut cell, then the link health. It is empty
    // when neither applies.
    QStringList parts;
    if (const QString cut = CutCellText(index); !cut.isEmpty())
        parts << cut;
    const CGridRow *row = CSiteGridModel::rowOf(index);
    LinkHealthFigures f;
    if (row && !row->isGrouping() && row->connection() && row->connection()->Health(f)) {
        QString health = FormatLangString(QStringLiteral("IDS_HEALTH_TIP"), {LinkHealthText(f)});
        if (row->degraded())
            health += QStringLiteral(" (") + GetLangString(QStringLiteral("IDS_FILTER_DEGRADED")) + u')';
        parts << health;
    }
    return parts.join(u'\n');
}

QString CViewListORVENX::CutCellText(const QModelIndex &index) const
{
    const CGridRow *row = CSiteGridModel::rowOf(index);
    if (!row || row->isGrouping() || index.column() == GridCol::Key)
        return QString();
    // The Health text is not stored in the row, so it is read through the model's display data.
    const QString text = index.column() == GridCol::Health ? index.data().toString() : row->text(index.column());
    if (text.isEmpty())
        return QString();
    const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const int image = !index.data(Qt::DecorationRole).isNull() ? iconSize().width() + 4 : 0;
    const int wanted = fontMetrics().horizontalAdvance(text) + image + padding;
    // Example: 120 pixels of text, a 20-pixel image and 6 pixels of padding want 146 pixels; a
    // cell 140 wide shows the tip, and a cell 150 wide does not.
    return wanted > visualRect(index).width() ? text : QString();
}

void CViewListORVENX::setEmptyText(const QString &text)
{
    // The viewport repaints only when the text actually changes.
    if (text == m_emptyText)
        return;
    m_emptyText = text;
    viewport()->update();
}

void CViewListORVENX::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    // The text is drawn over the view whenever it is non-empty, whatever rows are showing; an
    // empty text turns it off.
    if (m_emptyText.isEmpty())
        return;
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, m_emptyText);
}

void CViewListORVENX::FillRows(int tab)
{
    // The tab position is remembered even when no record is found; GetTargetKey builds the
    // whole-tab key from it.
    m_modelIndex = tab;
    ModelRecord rec;
    if (Addressable(tab) && TheData().GetModel(tab, rec)) {
        // Each group contributes its site rows, then one placeholder row with site index -1. Rows
        // are added to whatever the model already holds, and a single LayoutRows at the end lays
        // them all out.
        for (int g = 0; g < rec.groups.size() && Addressable(g); ++g) {
            const GroupRecord &group = rec.groups[g];
            for (int s = 0; s < group.sites.size() && Addressable(s); ++s)
                AddSiteRow(group.name, rec.name, MakeSiteKey(tab, g, s), group.sites[s]);
            AddGroupRow(tab, g, rec.name, group.name);
        }
    }
    LayoutRows();
}

CGridRow *CViewListORVENX::AddSiteRow(const QString &groupName, const QString &tabName, SiteKey key,
                                      const SiteRecord &site)
{
    // ErrorState -2 means the row has never been evaluated, and the grey connection square stays
    // until the link reports.
    std::array<QVariant, GridCol::Count> v;
    v[GridCol::Key] = QVariant::fromValue<quint32>(key);
    v[GridCol::Tab] = tabName;
    v[GridCol::Group] = groupName;
    v[GridCol::ErrorState] = -2;
    v[GridCol::Name] = site.name;
    v[GridCol::Addr] = site.addr;
    v[GridCol::Infor] = QString();
    v[GridCol::Link] = site.link;
    v[GridCol::Desc] = site.desc;
    CGridRow *row = m_model->addRow(v);
    m_model->setImage(row, GridCol::Connection, SiteImage::GreySquare);

    // With an empty factory, the row gets no link. Otherwise the factory receives the grid and the
    // row, and Open is called only if it returned a connection.
    if (const SiteConnectionFactory &make = SiteConnectionFactoryInUse()) {
        m_model->setConnection(row, make(this, row));
        if (ISiteConnection *c = row->connection())
            c->Open(site.addr);
    }
    return row;
}

CGridRow *CViewListORVENX::AddGroupRow(int tab, int group, const QString &tabName, const QString &groupName)
{
    std::array<QVariant, GridCol::Count> v;
    // The placeholder has site index -1 and an empty name, which is exactly what IsPlaceholder
    // checks.
    v[GridCol::Key] = QVariant::fromValue<quint32>(MakeSiteKey(tab, group, -1));
    v[GridCol::Tab] = tabName;
    v[GridCol::Group] = groupName;
    v[GridCol::Name] = QString();
    v[GridCol::Addr] = QString();
    return m_model->addRow(v);
}

namespace {
bool IsPlaceholder(const CGridRow *row)
{
    // A site row with an empty name but a real site index is not a placeholder.
    return row->text(GridCol::Name).isEmpty() && DecodeSiteKey(row->key())._s == -1;
}
} // namespace

void CViewListORVENX::FollowRename(const ListChange &c)
{
    // Every row of this grid whose group text equals the old name gets the new one, placeholders
    // included.
    if (c.what == ListChange::What::GroupRenamed) {
        for (CGridRow *row : m_model->dataRows())
            if (row->text(GridCol::Group) == c.oldName)
                m_model->setValue(row, GridCol::Group, c.group);
    } else if (c.what == ListChange::What::SiteRenamed) {
        for (CGridRow *row : m_model->dataRows()) {
            // Rows are searched in the order they were added.
            if (!IsPlaceholder(row) && row->text(GridCol::Group) == c.group && row->text(GridCol::Name) == c.oldName) {
                m_model->setValue(row, GridCol::Name, c.site);
                break; // with equal names the first one was renamed
            }
        }
    }
}

// Rows are paired with the records by (group name, site name), so a kept row keeps its link and
// serial. Records with no matching row get new rows, and rows with no record are removed. Because
// pairing is by name, a rename keeps its row only if FollowRename has already changed the row's
// names.
bool CViewListORVENX::SyncRows(int tab)
{
    m_modelIndex = tab;
    ModelRecord rec;
    // When the tab is gone or cannot be addressed, every row goes and the result is true.
    if (!Addressable(tab) || !TheData().GetModel(tab, rec)) {
        RemoveAllRows();
        return true;
    }
    // The rows as they stand, by identity; equal names pair up in order.
    QHash<QPair<QString, QString>, std::vector<CGridRow *>> sites;
    QHash<QString, std::vector<CGridRow *>> placeholders;
    for (CGridRow *row : m_model->dataRows()) {
        if (IsPlaceholder(row))
            placeholders[row->text(GridCol::Group)].push_back(row);
        else
            sites[{row->text(GridCol::Group), row->text(GridCol::Name)}].push_back(row);
    }
    // take removes the first of the rows sharing a name, so duplicates pair in the order they were
    // added. For example, two rows "A" in group G meet the first and second records "A" in turn.
    auto take = [](std::vector<CGridRow *> *rows) -> CGridRow * {
        if (!rows || rows->empty())
            return nullptr;
        CGridRow *row = rows->front();
        rows->erase(rows->begin());
        return row;
    };
    // Unchanged texts are not written, so no dataChanged is sent for them.
    auto set = [this](CGridRow *row, int column, const QString &text) {
        if (row->text(column) != text)
            m_model->setValue(row, column, text);
    };
    bool moved = false;
    // A different key means the site changed position; this sets `moved`, which counts toward the
    // result.
    auto setKey = [this, &moved](CGridRow *row, SiteKey key) {
        if (row->key() == key)
            return;
        m_model->setValue(row, GridCol::Key, QVariant::fromValue<quint32>(key));
        moved = true;
    };

    std::unordered_set<const CGridRow *> kept;
    for (int g = 0; g < rec.groups.size() && Addressable(g); ++g) {
        const GroupRecord &group = rec.groups[g];
        for (int s = 0; s < group.sites.size() && Addressable(s); ++s) {
            const SiteRecord &site = group.sites[s];
            const SiteKey key = MakeSiteKey(tab, g, s);
            CGridRow *row = take(sites.contains({group.name, site.name}) ? &sites[{group.name, site.name}] : nullptr);
            if (!row) {
                // A new row gets its key directly, so an addition alone does not make SyncRows
                // return true.
                kept.insert(AddSiteRow(group.name, rec.name, key, site)); // opens its link at once
                continue;
            }
            kept.insert(row);
            setKey(row, key);
            set(row, GridCol::Tab, rec.name);
            set(row, GridCol::Link, site.link);
            set(row, GridCol::Desc, site.desc);
            if (row->text(GridCol::Addr) != site.addr) {
                // The same link moves to the new address; its state is unknown until it answers.
                m_model->setValue(row, GridCol::Addr, site.addr);
                m_model->setImage(row, GridCol::Connection, SiteImage::GreySquare);
                // ErrorState 0 is the "no connection" state until the link answers at the new
                // address.
                m_model->setValue(row, GridCol::ErrorState, 0);
                if (ISiteConnection *c = row->connection())
                    c->ChangeAddress(site.addr);
            }
        }
        // Each group keeps one placeholder, matched by group name; a group without one gets a new
        // placeholder.
        CGridRow *closing = take(placeholders.contains(group.name) ? &placeholders[group.name] : nullptr);
        if (!closing)
            closing = AddGroupRow(tab, g, rec.name, group.name);
        kept.insert(closing);
        setKey(closing, MakeSiteKey(tab, g, -1));
        set(closing, GridCol::Tab, rec.name);
    }
    bool gone = false;
    for (const CGridRow *row : m_model->dataRows())
        gone = gone || !kept.count(row);
    // The removal path lays the rows out as well, so exactly one layout happens either way.
    if (gone)
        RemoveRowsWhere([&kept](const CGridRow *r) { return !kept.count(r); });
    else
        LayoutRows();
    return moved || gone;
}

void CViewListORVENX::RemoveAllRows()
{
    RemoveRowsWhere([](const CGridRow *) { return true; });
}

void CViewListORVENX::RemoveRowsWhere(const std::function<bool(const CGridRow *)> &which)
{
    // Removing inside LayoutRows keeps the selection and the collapsed groups across the removal.
    LayoutRows([&] { m_model->removeRows(which); });
}

CGridRow *CViewListORVENX::FindRow(SiteKey key) const
{
    // Only rows that are laid out are searched, in display order; with a duplicate key the first
    // one shown wins.
    for (CGridRow *row : RowsInOrder())
        if (row->key() == key)
            return row;
    return nullptr;
}

std::vector<CGridRow *> CViewListORVENX::RowsInOrder() const
{
    std::vector<CGridRow *> out;
    // The result follows display order: each tab, then its groups, then each group's rows.
    for (CGridRow *tab : m_model->topRows())
        for (CGridRow *group : tab->children())
            for (CGridRow *row : group->children())
                out.push_back(row);
    return out;
}

bool CViewListORVENX::SelectRowByKey(SiteKey key)
{
    // The result is false when no laid-out row has this key. Selection signals are not blocked
    // here, so selectionChanged updates the log pane.
    CGridRow *row = FindRow(key);
    if (!row)
        return false;
    const QModelIndex i = m_model->indexOf(row);
    setCurrentIndex(i);
    selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(i);
    return true;
}

CGridRow *CViewListORVENX::SelectedRow() const
{
    // selectedRows gives the column-0 index of each fully selected row.
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? nullptr : CSiteGridModel::rowOf(rows.first());
}

SiteKey CViewListORVENX::GetTargetKey() const
{
    const SiteKey wholeTab = MakeSiteKey(m_modelIndex, -1, -1);
    const CGridRow *r = SelectedRow();
    // With nothing selected, or a tab row selected (it has no parent), the command targets the
    // whole tab.
    if (!r || !r->parent())
        return wholeTab;
    // A group row has a parent but no grandparent. Its key is built from its first row's tab,
    // group and id, with site index -1.
    if (!r->parent()->parent()) {
        const CGridRow *first = r->firstChild();
        if (!first)
            return wholeTab;
        const SiteKeyParts k = DecodeSiteKey(first->key());
        return MakeSiteKey(k._m, k._g, -1, k._id);
    }
    return r->isGrouping() ? 0 : r->key();
}

void CViewListORVENX::LayoutRows(const std::function<void()> &change)
{
    // The model is rebuilt: grouping rows are made anew, so the selection and the collapsed groups
    // are remembered by row (site rows) or by label (grouping rows) and restored afterwards.
    const CGridRow *sel = SelectedRow();
    CGridRow *selData = (sel && !sel->isGrouping()) ? const_cast<CGridRow *>(sel) : nullptr;
    const bool selGrouping = sel && sel->isGrouping();
    const bool hadSelection = sel != nullptr;
    QString selTab, selGroup;
    if (selGrouping) {
        // For a tab row, selTab is its own label and selGroup stays empty; for a group row, they
        // are its parent's label and its own.
        selTab = sel->parent() ? sel->parent()->label() : sel->label();
        selGroup = sel->parent() ? sel->label() : QString();
    }
    std::set<std::pair<QString, QString>> collapsed;
    for (CGridRow *tab : m_model->topRows()) {
        if (!isExpanded(m_model->indexOf(tab)))
            collapsed.insert({tab->label(), QString()});
        for (CGridRow *group : tab->children())
            if (!isExpanded(m_model->indexOf(group)))
                collapsed.insert({tab->label(), group->label()});
    }
    // On the first fill every node expands. Afterwards only nodes that were collapsed before stay
    // collapsed, and new tabs or groups open.
    const bool hadRows = !m_model->topRows().empty();
    sel = nullptr; // grouping rows do not survive the rebuild

    // Signals are blocked so the selection lost during the rebuild does not reach OnSelChanged
    // half way through.
    const bool block = selectionModel()->blockSignals(true);
    if (change)
        change();
    else
        m_model->layoutRows();
    selectionModel()->blockSignals(block);
    if (selData) {
        const std::vector<CGridRow *> rows = m_model->dataRows();
        // The old pointer is only compared, never read, so a removed row is detected without
        // touching freed memory.
        if (std::find(rows.begin(), rows.end(), selData) == rows.end())
            selData = nullptr; // removed with its rows
    }

    QModelIndex reselect = selData ? m_model->indexOf(selData) : QModelIndex();
    for (CGridRow *tab : m_model->topRows()) {
        const QModelIndex ti = m_model->indexOf(tab);
        setExpanded(ti, !(hadRows && collapsed.count({tab->label(), QString()})));
        if (selGrouping && selGroup.isEmpty() && tab->label() == selTab)
            reselect = ti;
        for (CGridRow *group : tab->children()) {
            const QModelIndex gi = m_model->indexOf(group);
            setExpanded(gi, !(hadRows && collapsed.count({tab->label(), group->label()})));
            if (selGrouping && !selGroup.isEmpty() && tab->label() == selTab && group->label() == selGroup)
                reselect = gi;
        }
    }
    if (reselect.isValid()) {
        // Reselecting the same row or label does not need to reach the log pane, so signals stay
        // blocked.
        const bool b = selectionModel()->blockSignals(true);
        selectionModel()->setCurrentIndex(reselect, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selectionModel()->blockSignals(b);
    }
    // The log pane follows when the selected row went away or changed identity.
    if (hadSelection && !reselect.isValid())
        OnSelChanged();
    ApplyColumnWidths(); // the rows' texts may need other widths
}

QRect CViewListORVENX::GroupingExpanderRect(const CGridRow *row, const QRect &rowRect) const
{
    const int level = row->parent() ? 1 : 0;
    // The box is 12 by 12, indented 16 per level and centred vertically. For example, in a row 20
    // high at top 40, a tab's box is at x+4, y 44, and a group's box is at x+20.
    return QRect(rowRect.left() + 4 + level * 16, rowRect.top() + (rowRect.height() - 12) / 2, 12, 12);
}

bool CViewListORVENX::IsFrozenColumn(int column)
{
    // These two columns stay in place while the others scroll sideways.
    return column == GridCol::Connection || column == GridCol::Name;
}

int CViewListORVENX::FrozenWidth() const
{
    // Nothing is frozen until the view is scrolled right.
    if (horizontalOffset() <= 0)
        return 0;
    const QHeaderView *h = header();
    int right = 0;
    // This takes the right edge of the rightmost shown frozen section in unscrolled coordinates.
    for (int c = 0; c < GridCol::Count; ++c)
        if (IsFrozenColumn(c) && !h->isSectionHidden(c))
            right = std::max(right, h->sectionPosition(c) + h->sectionSize(c));
    // A name column sized wider than most of the grid would leave nothing to scroll through.
    return right * 3 <= viewport()->width() * 2 ? right : 0;
}

QModelIndex CViewListORVENX::indexAt(const QPoint &point) const
{
    // Over the frozen part, the cell is the one drawn there: found where it stands unscrolled.
    if (point.x() >= 0 && point.x() < FrozenWidth())
        return QTreeView::indexAt(QPoint(point.x() - horizontalOffset(), point.y()));
    return QTreeView::indexAt(point);
}

QRect CViewListORVENX::visualRect(const QModelIndex &index) const
{
    QRect rect = QTreeView::visualRect(index);
    // Frozen cells report the place where they are drawn, which tooltips and the cut-text check
    // rely on.
    if (rect.isValid() && IsFrozenColumn(index.column()) && FrozenWidth() > 0)
        rect.moveLeft(header()->sectionPosition(index.column()));
    return rect;
}

void CViewListORVENX::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    QScrollBar *bar = horizontalScrollBar();
    const int before = bar->value();
    QTreeView::scrollTo(index, hint);
    if (!index.isValid())
        return;
    // A row is chosen through its first (hidden) column or a frozen cell: only the rows move, the
    // columns stay where the operator scrolled them.
    if (isColumnHidden(index.column()) || IsFrozenColumn(index.column())) {
        // The horizontal scroll value from before the call is put back, so only the vertical move
        // stays.
        bar->setValue(before);
        return;
    }
    // A cell that scrolls into view must not end beneath the frozen part.
    const int frozen = FrozenWidth();
    const int left = columnViewportPosition(index.column());
    // Example: a frozen part of 175 pixels and a cell starting at 100 scroll back by 75, so the
    // cell starts at the frozen edge.
    if (frozen > 0 && left < frozen)
        bar->setValue(bar->value() - (frozen - left));
}

void CViewListORVENX::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // Shifting the painted rows sideways would carry the frozen cells along: paint them anew.
    if (dx != 0)
        viewport()->update();
}

void CViewListORVENX::DrawFrozenCells(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    // The frozen cells are painted again over the scrolled row, at the header's unscrolled
    // positions.
    const int frozen = FrozenWidth();
    if (frozen <= 0)
        return;
    const QHeaderView *h = header();
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    painter->save();
    for (int c = 0; c < GridCol::Count; ++c) {
        if (!IsFrozenColumn(c) || h->isSectionHidden(c))
            continue;
        const QModelIndex cell = index.siblingAtColumn(c);
        QStyleOptionViewItem opt = option;
        opt.rect = QRect(h->sectionPosition(c), option.rect.top(), h->sectionSize(c), option.rect.height());
        opt.showDecorationSelected = true;
        opt.state.setFlag(QStyle::State_Selected, selected);
        // Focus and hover marks are dropped, so the repainted cells show only selection.
        opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        opt.palette.setCurrentColorGroup(opt.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive);
        // The background is filled first so the scrolled cells beneath do not show through.
        painter->fillRect(opt.rect, palette().brush(viewport()->backgroundRole()));
        QStyleOptionViewItem background = opt;
        // The row panel is drawn without the selected state; the delegate then paints the cell
        // with it.
        background.state &= ~QStyle::State_Selected;
        style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &background, painter, this);
        itemDelegateForIndex(cell)->paint(painter, opt, cell);
    }
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawLine(frozen - 1, option.rect.top(), frozen - 1, option.rect.bottom());
    painter->restore();
}

void CViewListORVENX::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const CGridRow *row = CSiteGridModel::rowOf(index);
    // Data rows are painted by the base class, with the frozen cells painted on top.
    if (!row || !row->isGrouping()) {
        QTreeView::drawRow(painter, option, index);
        DrawFrozenCells(painter, option, index);
        return;
    }
    // A grouping row is one band across the full viewport rather than separate cells, with the
    // label elided to fit after the arrow.
    const QRect rect(0, option.rect.top(), viewport()->width(), option.rect.height());
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    const QPalette &pal = palette();
    painter->save();
    painter->fillRect(rect, selected ? pal.highlight() : pal.button());
    painter->setPen(pal.mid().color());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    QStyleOption arrow;
    arrow.rect = GroupingExpanderRect(row, rect);
    arrow.palette = pal;
    arrow.state = QStyle::State_Enabled;
    style()->drawPrimitive(isExpanded(index) ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &arrow,
                           painter, this);

    QFont f = font();
    f.setBold(true);
    painter->setFont(f);
    painter->setPen(selected ? pal.highlightedText().color() : pal.buttonText().color());
    const QRect text = rect.adjusted(arrow.rect.right() + 6, 0, -4, 0);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      QFontMetrics(f).elidedText(row->label(), Qt::ElideRight, text.width()));
    painter->restore();
}

void CViewListORVENX::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const CGridRow *row = CSiteGridModel::rowOf(index);
    if (row && row->isGrouping() && event->button() == Qt::LeftButton) {
        // The rectangle is built the same way as in drawRow, so the hit box lines up with the
        // drawn arrow.
        const QRect rect(0, visualRect(index).top(), viewport()->width(), visualRect(index).height());
        // The box is enlarged by 3 pixels on each side, making it 18 by 18. A press there toggles
        // the node without changing the selection.
        if (GroupingExpanderRect(row, rect).adjusted(-3, -3, 3, 3).contains(event->position().toPoint())) {
            setExpanded(index, !isExpanded(index));
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

bool CViewListORVENX::IsStatusColumn(int column)
{
    // The status columns are ErrorState, Connection and System through Infor (7..13). The setters
    // below refuse every other column, so names, addresses and keys cannot change through them.
    return column == GridCol::ErrorState || column == GridCol::Connection
        || (column >= GridCol::System && column <= GridCol::Infor);
}

bool CViewListORVENX::SetCellImage(CGridRow *row, int column, int image)
{
    if (!row || row->isGrouping() || !IsStatusColumn(column))
        return false;
    m_model->setImage(row, column, image);
    return true;
}

bool CViewListORVENX::SetCellText(CGridRow *row, int column, const QString &text)
{
    if (!row || row->isGrouping() || !IsStatusColumn(column))
        return false;
    m_model->setValue(row, column, text);
    return true;
}

bool CViewListORVENX::SetErrorState(CGridRow *row, int state)
{
    if (!row || row->isGrouping())
        return false;
    // Any integer is stored; the filter reads -2, -1, 0 and 1.
    m_model->setValue(row, GridCol::ErrorState, state);
    return true;
}

bool CViewListORVENX::SetCellImage(SiteKey key, int column, int image)
{
    // The result is false when no laid-out row has the key.
    return SetCellImage(FindRow(key), column, image);
}

bool CViewListORVENX::SetCellText(SiteKey key, int column, const QString &text)
{
    return SetCellText(FindRow(key), column, text);
}

void CViewListORVENX::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    // Each selection change refreshes the log pane.
    OnSelChanged();
}

void CViewListORVENX::OnSelChanged()
{
    const CViewHooks &hooks = ViewHooks();
    const CGridRow *row = SelectedRow();
    // Grouping rows and placeholders, which have empty names, clear the log pane instead.
    if (!row || row->isGrouping() || row->text(GridCol::Name).isEmpty()) {
        if (hooks.clearLogPane)
            hooks.clearLogPane();
        return;
    }
    if (!hooks.showSiteInLogPane)
        return;
    // The caption reads "tab :: group - name"; a row without a connection passes a null protocol.
    const QString caption = QStringLiteral("%1 :: %2 - %3")
                                .arg(row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name));
    hooks.showSiteInLogPane(caption, row->text(GridCol::Desc), row->connection() ? row->connection()->Protocol() : nullptr);
}

void CViewListORVENX::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        QMetaObject::invokeMethod(this, [this] { OnCommand(411); }, Qt::QueuedConnection);
}

void CViewListORVENX::OnCommand(int command)
{
    // The signal goes out first, then the hook, then RunCommand.
    emit commandPosted(command);
    if (ViewHooks().gridCommand)
        ViewHooks().gridCommand(this, command);
    RunCommand(command);
}

void CViewListORVENX::contextMenuEvent(QContextMenuEvent *event)
{
    // What users expect: the row under the pointer is the one the menu acts on. Over empty space
    // the selection stays as it was.
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
        // Column 0 of the clicked row is selected so that the whole row is selected.
        const QModelIndex first = m_model->index(index.row(), 0, index.parent());
        setCurrentIndex(first);
        selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The site menu belongs to the grid; the tab view's own menu must not open over it.
    if (ViewHooks().gridContextMenu) {
        // When a hook is set, it replaces the built-in menu.
        ViewHooks().gridContextMenu(this, event->globalPos());
    } else if (QMenu *menu = CreateContextMenu(this)) {
        // popup does not block; the menu deletes itself once it is closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
    event->accept();
}
