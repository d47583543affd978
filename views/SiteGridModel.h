#pragma once
// Item model of one site grid: plain row nodes. Data rows (site rows and the placeholder row that
// closes each group) are owned by the model in the order they were added; the grouping rows, one per
// tab name (column 1) and one per group name (column 2) under it, are rebuilt by Layout(), which
// also orders the data rows of each group by their key (column 0).

#include "sites/SiteData.h"
#include "views/SiteConnection.h"

#include <QAbstractItemModel>
#include <QVariant>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace GridCol {
enum : int {
    Key = 0,
    Tab = 1,
    Group = 2,
    ErrorState = 3,
    Connection = 4,
    Name = 5,
    Addr = 6,
    System = 7,
    Pc = 8,
    Proj = 9,
    Motor1 = 10,
    Motor2 = 11,
    Error = 12,
    Infor = 13,
    Link = 14,
    Desc = 15,
    Health = 16, // shown live from the link, not stored in the row
    Count = 17
};
} // namespace GridCol

class CGridRow
{
public:
    enum class Kind { TabGrouping, GroupGrouping, Data };

    explicit CGridRow(Kind kind) : m_kind(kind) { m_images.fill(-1); }

    Kind kind() const { return m_kind; }
    bool isGrouping() const { return m_kind != Kind::Data; }
    CGridRow *parent() const { return m_parent; }
    const std::vector<CGridRow *> &children() const { return m_children; }
    CGridRow *firstChild() const { return m_children.empty() ? nullptr : m_children.front(); }

    // Grouping rows: the grouped value (tab name or group name).
    QString label() const { return m_label; }

    QVariant value(int column) const { return inRange(column) ? m_values[column] : QVariant(); }
    QString text(int column) const { return value(column).toString(); }
    int image(int column) const { return inRange(column) ? m_images[column] : -1; }
    SiteKey key() const { return m_values[GridCol::Key].value<SiteKey>(); }

    ISiteConnection *connection() const { return m_connection.get(); }
    // Who the row stands for while it lives: unlike the key it stays through edits that move or
    // rename the site, and no later row gets the same number.
    quint64 serial() const { return m_serial; }
    // The site's link answers late or loses requests (as the status evaluation last saw it).
    bool degraded() const { return m_degraded; }

private:
    friend class CSiteGridModel;
    static bool inRange(int column) { return column >= 0 && column < GridCol::Count; }

    static quint64 nextSerial()
    {
        static std::atomic<quint64> last{0};
        return ++last;
    }

    Kind m_kind;
    quint64 m_serial = nextSerial();
    CGridRow *m_parent = nullptr;
    int m_rowInParent = -1; // -1 while not laid out
    std::vector<CGridRow *> m_children;
    QString m_label;
    std::array<QVariant, GridCol::Count> m_values;
    std::array<int, GridCol::Count> m_images{};
    bool m_degraded = false;
    std::unique_ptr<ISiteConnection> m_connection;
};

class CSiteGridModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1, ImageRole, KindRole };
    // Rows are tall enough for a 16 by 16 image with a little air.
    static constexpr int kRowHeight = 20;

    explicit CSiteGridModel(QObject *parent = nullptr);
    ~CSiteGridModel() override;

    // Adds a data row; it shows after the next Layout().
    CGridRow *addRow(const std::array<QVariant, GridCol::Count> &values);
    // Removes data rows (with their connections) and lays out. Returns how many were removed.
    int removeRows(const std::function<bool(const CGridRow *)> &which);
    // Orders and groups the rows again.
    void layoutRows();

    // Data rows in the order they were added.
    std::vector<CGridRow *> dataRows() const;
    std::vector<CGridRow *> topRows() const { return m_top; }

    void setValue(CGridRow *row, int column, const QVariant &value);
    void setImage(CGridRow *row, int column, int image);
    void setDegraded(CGridRow *row, bool degraded);
    void setConnection(CGridRow *row, std::unique_ptr<ISiteConnection> connection);
    // Drops every connection: Disconnect first on those with a protocol object.
    void closeConnections();

    void setHeaderNames(const QStringList &names) { m_header = names; }

    QModelIndex indexOf(const CGridRow *row, int column = 0) const;
    static CGridRow *rowOf(const QModelIndex &index);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void rebuild();
    void cellChanged(CGridRow *row, int column);

    std::vector<std::unique_ptr<CGridRow>> m_rows;     // data rows, in the order added
    std::vector<std::unique_ptr<CGridRow>> m_grouping; // grouping rows of the current layout
    std::vector<CGridRow *> m_top;                     // tab grouping rows
    QStringList m_header;
};
