#pragma once
// The error pane: a tree of tabs, groups and sites listing every site that has no connection or
// reports a fault. The status evaluation feeds it through UpdateErrorPane.

#include "sites/SiteData.h"

#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

class CPaneError : public QWidget
{
    Q_OBJECT
public:
    explicit CPaneError(QWidget *parent = nullptr);
    ~CPaneError() override;

    // The one pane of the program, or null while none exists.
    static CPaneError *instance();

    void update(SiteKey key, int errorState);
    void clear();
    QTreeWidget *tree() const { return m_tree; }
    // The entry whose item value is `value`, tabs first, then their groups and sites in order.
    QTreeWidgetItem *findEntry(SiteKey value) const;

    // Greys a site entry and gives it `tooltip` (acknowledged), or restores it (empty tooltip).
    void setAcknowledged(SiteKey key, const QString &tooltip);
    bool isAcknowledged(SiteKey key) const;

signals:
    // A site entry was double-clicked: the tab view shows that site.
    void showSiteRequested(SiteKey key);
    // "Acknowledge..." was chosen in a site entry's context menu.
    void acknowledgeRequested(SiteKey key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showContextMenu(const QPoint &pos);

    QTreeWidget *m_tree;
};

// Lists a site as disconnected (0) or faulty (1), or removes it (-1), pruning empty groups and tabs.
void UpdateErrorPane(SiteKey key, int errorState);
// Deletes every entry (the tab view does this when it removes all tabs).
void ClearErrorPane();

// Small images of the error pane: 0 tab, 1 group, 2 no connection, 3 fault, 4 check mark.
QIcon ErrorPaneImage(int index);
