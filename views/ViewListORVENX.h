#pragma once
// The site grid of one tab: site rows grouped by tab and group name, each row owning the connection
// of its site, and a placeholder row closing each group. Rows are addressed by SiteKey.

#include "sites/ListEdit.h"
#include "sites/SiteData.h"
#include "views/CommandTally.h"
#include "views/SiteGridModel.h"

#include <QStringList>
#include <QTreeView>

class QMenu;

class CViewListORVENX : public QTreeView
{
    Q_OBJECT
public:
    // Widths of the 16 columns as created; 0 marks a column that never shows.
    static const std::array<int, GridCol::Count> kColumnWidths;
    // The columns from left to right: after the site, what an operator acts on (faults, link
    // health, system information), then the address, the powers and the motors.
    static const std::array<int, GridCol::Count> kColumnOrder;

    explicit CViewListORVENX(QWidget *parent = nullptr);
    ~CViewListORVENX() override;

    // Control identifier; DEF_MODEL_ORVENX for every live grid.
    int controlId() const { return m_controlId; }
    void setControlId(int id) { m_controlId = id; }
    // Position of the grid's tab record in the tree.
    int modelIndex() const { return m_modelIndex; }
    void setModelIndex(int tab) { m_modelIndex = tab; }

    CSiteGridModel *gridModel() const { return m_model; }

    void FillRows(int tab);
    CGridRow *AddSiteRow(const QString &groupName, const QString &tabName, SiteKey key, const SiteRecord &site);
    CGridRow *AddGroupRow(int tab, int group, const QString &tabName, const QString &groupName);
    // After the tree changed: the rows follow the record of tab `tab` by identity (group and site
    // names). A row whose site is still there keeps its link (moved when the address changed), a new
    // site gets a row that opens its link, a site that went loses its row; every key is set anew.
    // True when a row kept before got another key or went (what shows them by key must follow).
    bool SyncRows(int tab);
    // A group or site rename of this grid's tab, applied to the rows before SyncRows, so that the
    // renamed site keeps its row and link instead of getting a new one.
    void FollowRename(const ListChange &change);
    void RemoveAllRows();
    bool SelectRowByKey(SiteKey key);
    SiteKey GetTargetKey() const;
    // Set by the site filter while it hides rows; a command's tally then says that its scope also
    // holds the hidden sites.
    void setFilterHidesSites(bool hides) { m_filterHidesSites = hides; }
    bool filterHidesSites() const { return m_filterHidesSites; }

    // Site commands (411 to 440). The menu is built anew for each right-click, its items carrying
    // their command id as data and enabled by IsCommandEnabled.
    QMenu *CreateContextMenu(QWidget *parent);
    bool IsCommandEnabled(int command) const;
    // Commands 412 to 422 to every site in the scope of the selection (nothing without a selection)
    // or of `target`. From the menu, a command to several sites asks first (unless switched off in
    // the options). Returns the confirmation tally (gone once final), null when no site with a link
    // is in scope or the operator said no.
    CCommandTally *SendPowerCommand(int command);
    CCommandTally *SendPowerCommandTo(int command, SiteKey target, const CommandSource &source = {});
    // The site rows with a link in the scope of `target`, in display order, and how many of them the
    // filter hides.
    struct CommandRows
    {
        std::vector<CGridRow *> rows;
        int hidden = 0;
    };
    CommandRows CommandRowsOf(SiteKey target) const;
    // A command's tally entry for a row, and a started tally over entries (of one grid or many).
    static CCommandTally::Target TargetOf(CGridRow *row);
    static CCommandTally *StartTally(SiteCommand what, const QString &label, std::vector<CCommandTally::Target> targets,
                                     const CommandScope &scope, const CommandSource &source);
    // New or edited records through their dialogs; -1 as the last position creates one.
    void EditGroup(int tab, int group);
    void EditSite(int tab, int group, int site);
    // Command 426: asks, then removes the tab, group or site of the selection.
    void RemoveSelected();
    // Language key of a site command's menu text; empty for other ids.
    static QString CommandKey(int command);

    // Sorts and lays the rows out again, keeping the selection and the collapsed groups.
    // `change` (a removal) runs inside the rebuild.
    void LayoutRows(const std::function<void()> &change = {});

    // Cells that the status evaluation writes: columns 3, 4 and 7 to 13 of a site row. An image of
    // -1 clears the cell's image. False for another column or when no row carries the key.
    bool SetCellImage(SiteKey key, int column, int image);
    bool SetCellText(SiteKey key, int column, const QString &text);
    bool SetCellImage(CGridRow *row, int column, int image);
    bool SetCellText(CGridRow *row, int column, const QString &text);
    bool SetErrorState(CGridRow *row, int state);
    void SetRowDegraded(CGridRow *row, bool degraded);

    // Shows or hides the link health column ([LISTSHOW] HEALTH), fitting the widths again.
    void ShowHealthColumn(bool shown);
    // How often the link health cells in view are read again.
    static constexpr int kHealthRefreshMs = 3000;

    // First data row carrying `key`; null when none does.
    CGridRow *FindRow(SiteKey key) const;
    CGridRow *SelectedRow() const;
    // Site and placeholder rows in display order.
    std::vector<CGridRow *> RowsInOrder() const;

    // Header pieces of IDS_VIEWLIST_ORVENX_HEADER: split at "|", trimmed, padded to the column count.
    static QStringList HeaderNames(const QString &headerText);

    // Said in the empty viewport while the filter hides every row; empty says nothing.
    void setEmptyText(const QString &text);
    QString emptyText() const { return m_emptyText; }

    // The width a shown column needs for its header text and its usual contents, in the current
    // fonts. Widths are fitted to these (the room left goes to the wide columns) until the operator
    // sizes a column; from then on the operator's widths are kept, across restarts as well.
    int NeededWidth(int column) const;
    bool operatorWidths() const { return m_operatorWidths; }
    // Header texts of the current language, and the widths fitted again.
    void RetranslateHeader();
    // Settings key of the stored header state; the value carries kHeaderStateVersion first.
    static const char *const kHeaderStateKey;
    static constexpr int kHeaderStateVersion = 1;

    // The site's connection and name stay in view while the other columns scroll sideways, so a
    // fault never shows without its site. The right edge of that frozen part in the viewport; 0
    // while nothing is frozen (not scrolled, or the part would take most of the width).
    static bool IsFrozenColumn(int column);
    int FrozenWidth() const;

    QModelIndex indexAt(const QPoint &point) const override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

    // The whole text of a cell that is shown cut; empty when it fits.
    QString CutCellText(const QModelIndex &index) const;
    // The tooltip of a cell: its whole text when cut, and a connected site's link health.
    QString CellToolTip(const QModelIndex &index) const;

public slots:
    // Refreshes the log pane for the current selection.
    void OnSelChanged();
    // A command addressed to this grid; the site commands handle them.
    void OnCommand(int command);

signals:
    void commandPosted(int command);

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    static bool IsStatusColumn(int column);
    void ApplyColumnWidths();
    void ApplyColumnOrder();
    void ApplyListShow();
    // The frozen cells of a site row, painted over the columns that scrolled beneath them.
    void DrawFrozenCells(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    bool RestoreHeaderState();
    void SaveHeaderState() const;
    // Grouping rows are drawn across the whole width: expander and label, indented by level.
    QRect GroupingExpanderRect(const CGridRow *row, const QRect &rowRect) const;
    void RemoveRowsWhere(const std::function<bool(const CGridRow *)> &which);
    void RunCommand(int command);
    // Commands 412 to 422 to the rows of a scope already looked up.
    CCommandTally *SendToRows(int command, SiteKey target, const CommandRows &scope, const CommandSource &source);

    CSiteGridModel *m_model;
    int m_controlId = DEF_MODEL_ORVENX;
    bool m_filterHidesSites = false;
    bool m_operatorWidths = false;
    bool m_settingWidths = false; // widths set by the grid itself, not the operator
    QString m_emptyText;
    int m_modelIndex = -1;
};
