/*
 * Holds the rows of one site grid for a Qt tree view and arranges them as three levels: tab
 * grouping rows, group grouping rows under them, and data rows beneath those. addRow and
 * removeRows change the owned data rows. rebuild, reached through layoutRows or removeRows inside
 * a model reset, sorts the data rows by key and makes the grouping rows anew, setting each row's
 * parent and position. Each model index carries its row pointer, so index, parent and indexOf read
 * the structure straight from the nodes. The cell setters change one value and signal dataChanged
 * only for rows that are already laid out.
 */
#include "views/SiteGridModel.h"

#include "link/StatusEvents.h"
#include "views/SiteImages.h"

#include <algorithm>

CSiteGridModel::CSiteGridModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

CSiteGridModel::~CSiteGridModel()
{
    // Each link is disconnected here, before m_rows is destroyed and its unique_ptrs release the
    // rows and their connections.
    closeConnections();
}

CGridRow *CSiteGridModel::addRow(const std::array<QVariant, GridCol::Count> &values)
{
    // The new row is not in the tree yet: m_rowInParent stays -1, so indexOf gives an invalid
    // index and the setters emit nothing until the next rebuild.
    auto row = std::make_unique<CGridRow>(CGridRow::Kind::Data);
    row->m_values = values;
    m_rows.push_back(std::move(row));
    return m_rows.back().get();
}

int CSiteGridModel::removeRows(const std::function<bool(const CGridRow *)> &which)
{
    // The whole model is reset rather than removing rows one by one, because rebuild replaces
    // every grouping row and so invalidates every index.
    beginResetModel();
    // The connection windows go with their rows.
    const auto first = std::stable_partition(m_rows.begin(), m_rows.end(),
                                             [&](const std::unique_ptr<CGridRow> &r) { return !which(r.get()); });
    // stable_partition has moved the rows to keep to the front, still in the order they were
    // added; everything from `first` on matched `which`. For example, 5 rows with 2 matching gives
    // removed = 2, and erase destroys those two rows and their connections.
    const int removed = static_cast<int>(std::distance(first, m_rows.end()));
    m_rows.erase(first, m_rows.end());
    rebuild();
    endResetModel();
    return removed;
}

void CSiteGridModel::layoutRows()
{
    beginResetModel();
    rebuild();
    endResetModel();
}

void CSiteGridModel::rebuild()
{
    // The grouping rows of the previous layout are destroyed here, so any pointer or index to them
    // goes stale; this is why rebuild only runs between beginResetModel and endResetModel.
    m_top.clear();
    m_grouping.clear();

    std::vector<CGridRow *> ordered;
    ordered.reserve(m_rows.size());
    for (const auto &r : m_rows)
        ordered.push_back(r.get());
    // stable_sort keeps rows with equal keys in the order they were added. Because rows are then
    // visited in key order, each tab and group node is created at its smallest key.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CGridRow *a, const CGridRow *b) { return a->key() < b->key(); });

    // Grouping rows appear in the order of their lowest key, so groups stand in tree order.
    auto findOrAdd = [this](std::vector<CGridRow *> &level, CGridRow *parent, CGridRow::Kind kind,
                            const QString &label) {
        // Nodes are matched by label within one level. Rows with the same tab text share one tab
        // node even when their keys differ, and an empty text still forms a node with an empty
        // label.
        for (CGridRow *g : level)
            if (g->m_label == label)
                return g;
        auto node = std::make_unique<CGridRow>(kind);
        node->m_label = label;
        node->m_parent = parent;
        // The position is the node's index in `level` when it is created, which is the same number
        // index() uses to look the node up again.
        node->m_rowInParent = static_cast<int>(level.size());
        level.push_back(node.get());
        m_grouping.push_back(std::move(node));
        return level.back();
    };
    for (CGridRow *row : ordered) {
        CGridRow *tab = findOrAdd(m_top, nullptr, CGridRow::Kind::TabGrouping, row->text(GridCol::Tab));
        CGridRow *group = findOrAdd(tab->m_children, tab, CGridRow::Kind::GroupGrouping, row->text(GridCol::Group));
        row->m_parent = group;
        // Data rows get their parent and position again on every rebuild; a row's number is its
        // place under its group in key order.
        row->m_rowInParent = static_cast<int>(group->m_children.size());
        group->m_children.push_back(row);
    }
}

// Rows come back in the order they were added, not in layout order, and placeholder rows are
// included.
std::vector<CGridRow *> CSiteGridModel::dataRows() const
{
    std::vector<CGridRow *> out;
    out.reserve(m_rows.size());
    for (const auto &r : m_rows)
        out.push_back(r.get());
    return out;
}

void CSiteGridModel::setValue(CGridRow *row, int column, const QVariant &value)
{
    // Grouping rows and columns outside 0..Count-1 are ignored without any signal.
    if (!row || row->isGrouping() || !CGridRow::inRange(column))
        return;
    row->m_values[column] = value;
    cellChanged(row, column);
}

void CSiteGridModel::setImage(CGridRow *row, int column, int image)
{
    if (!row || row->isGrouping() || !CGridRow::inRange(column))
        return;
    // An image index outside 0..SiteImage::Count-1 is stored as -1, which data() shows as no
    // decoration. For example, 18 becomes -1.
    row->m_images[column] = (image >= 0 && image < SiteImage::Count) ? image : -1;
    cellChanged(row, column);
}

void CSiteGridModel::setDegraded(CGridRow *row, bool degraded)
{
    // An unchanged flag returns early, so no repaint is signalled.
    if (!row || row->isGrouping() || row->m_degraded == degraded)
        return;
    row->m_degraded = degraded;
    // The Health cell repaints because both its text and its decoration depend on m_degraded.
    cellChanged(row, GridCol::Health);
}

void CSiteGridModel::cellChanged(CGridRow *row, int column)
{
    // A row that has not been laid out yet gives an invalid index, so no signal is sent.
    const QModelIndex i = indexOf(row, column);
    if (i.isValid())
        emit dataChanged(i, i);
}

void CSiteGridModel::setConnection(CGridRow *row, std::unique_ptr<ISiteConnection> connection)
{
    // Any previous connection is released by the unique_ptr when it is replaced.
    if (row && !row->isGrouping())
        row->m_connection = std::move(connection);
}

void CSiteGridModel::closeConnections()
{
    for (const auto &r : m_rows) {
        if (!r->m_connection)
            continue;
        // Disconnect is called only on connections that have a protocol object. After reset, a
        // second call finds nothing to close.
        if (r->m_connection->HasProtocol())
            r->m_connection->Disconnect();
        r->m_connection.reset();
    }
}

QModelIndex CSiteGridModel::indexOf(const CGridRow *row, int column) const
{
    // A row that has not been laid out yet (m_rowInParent == -1) has no index.
    if (!row || row->m_rowInParent < 0 || !CGridRow::inRange(column))
        return {};
    // The index's internal pointer is the row itself, which rowOf reads back.
    return createIndex(row->m_rowInParent, column, const_cast<CGridRow *>(row));
}

CGridRow *CSiteGridModel::rowOf(const QModelIndex &index)
{
    return index.isValid() ? static_cast<CGridRow *>(index.internalPointer()) : nullptr;
}

QModelIndex CSiteGridModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= GridCol::Count)
        return {};
    // Data rows have no children, so the rows beneath a data row always come out empty.
    const std::vector<CGridRow *> &level = parent.isValid() ? rowOf(parent)->m_children : m_top;
    // Only column 0 carries children, in line with rowCount.
    if (parent.isValid() && parent.column() != 0)
        return {};
    if (row >= static_cast<int>(level.size()))
        return {};
    return createIndex(row, column, level[row]);
}

QModelIndex CSiteGridModel::parent(const QModelIndex &child) const
{
    const CGridRow *row = rowOf(child);
    if (!row || !row->m_parent)
        return {};
    // A parent index always points to column 0 of the parent's row.
    return createIndex(row->m_parent->m_rowInParent, 0, row->m_parent);
}

int CSiteGridModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_top.size());
    if (parent.column() != 0)
        return 0;
    return static_cast<int>(rowOf(parent)->m_children.size());
}

int CSiteGridModel::columnCount(const QModelIndex &) const
{
    return GridCol::Count;
}

QVariant CSiteGridModel::data(const QModelIndex &index, int role) const
{
    const CGridRow *row = rowOf(index);
    if (!row)
        return {};
    const int col = index.column();
    // KindRole is answered for every row and column, before any grouping check, so a caller can
    // tell grouping rows from data rows.
    if (role == KindRole)
        return static_cast<int>(row->kind());
    // Every row has the same fixed height, which fits the view's uniform row heights.
    if (role == Qt::SizeHintRole)
        return QSize(0, kRowHeight);
    if (row->isGrouping()) {
        // The grouping label spans the row from its first column.
        if (col == 0 && role == Qt::DisplayRole)
            return row->m_label;
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        if (col == GridCol::Key)
            return QVariant::fromValue<quint32>(row->key());
        // The Health text is worked out live from the connection on every paint. It is empty when
        // there is no connection or when Health() returns false.
        if (col == GridCol::Health) {
            LinkHealthFigures f;
            if (row->m_connection && row->m_connection->Health(f))
                return LinkHealthCellText(f, row->m_degraded);
            return {};
        }
        return row->m_values[col];
    case Qt::DecorationRole: {
        if (col == GridCol::Health)
            return row->m_degraded ? QVariant(SiteStatusImage(SiteImage::OrangeCircle)) : QVariant();
        const int img = row->m_images[col];
        return img >= 0 ? QVariant(SiteStatusImage(img)) : QVariant();
    }
    case KeyRole:
        return QVariant::fromValue<quint32>(row->key());
    case ImageRole:
        // ImageRole gives the raw image index, or -1 for none.
        return row->m_images[col];
    default:
        return {};
    }
}

QVariant CSiteGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= GridCol::Count)
        return {};
    // QStringList::value gives an empty string when fewer names were set than there are columns.
    return m_header.value(section);
}

Qt::ItemFlags CSiteGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid item is enabled and selectable; none can be edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
