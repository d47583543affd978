#pragma once
// The error pane: a tree of tabs, groups and sites listing every site that has no connection or
// reports a fault, with what is wrong and since when. Entries are kept by the site's identity, not by
// its SiteKey: keys are positions, and every edit of the list may move them.

#include "sites/SiteData.h"

#include <QDateTime>
#include <QHash>
#include <QWidget>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// One site as the pane lists it.
struct ErrorPaneSite
{
    quint64 id = 0;                // who the site is, unchanged by edits that move or rename it
    SiteKey key = kInvalidSiteKey; // where it is now: what a double click shows, what is acknowledged
    quint32 order = 0;             // its place in the grids: tab position, group, site (a byte each)
    QString tab, group, site;
    int state = -1;                // 0 no connection, 1 fault, 2 degraded link; anything else takes it out
    QString faults;                // the fault kinds as the grid shows them; for a degraded link its figures
    QDateTime lastContact;         // the last reply from the site; invalid when it never answered
};

// When a listed site's state began, by its names: what the next run needs to say the same "since".
struct ErrorPaneSince
{
    QString tab, group, site;
    int state = 0; // as ErrorPaneSite::state
    QDateTime since;
};

// A listed site whose names changed between two feeds (a rename of its tab, group or site).
struct ErrorPaneRename
{
    QString oldTab, oldGroup, oldSite;
    QString tab, group, site;
};

class CPaneError : public QWidget
{
    Q_OBJECT
public:
    // Item roles of the entries.
    enum Role { ValueRole = Qt::UserRole, ImageRole, AckRole, NameRole, OrderRole, IdRole, SinceRole, AckTipRole, InfoTipRole };

    explicit CPaneError(QWidget *parent = nullptr);
    ~CPaneError() override;

    // The one pane of the program, or null while none exists.
    static CPaneError *instance();

    // The clock that dates new entries.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Lists, updates or (state other than 0 or 1) removes one site, pruning empty groups and tabs.
    // A site already listed keeps the time its state began and moves when its names or place changed.
    void showSite(const ErrorPaneSite &site);
    void removeSite(quint64 id);
    // Lists exactly `sites` (in grid order) after an edit of the list. A site listed before in the
    // same state keeps the time that state began. Returns the listed sites whose names changed.
    QList<ErrorPaneRename> refeed(const QList<ErrorPaneSite> &sites);
    void clear();

    // The time each listed site's state began, and the times still remembered from an earlier run.
    QList<ErrorPaneSince> sinces() const;
    // Times an earlier run saw: a site listed again under the same names and in the same state keeps
    // its time; listed in another state it starts anew. Either way the remembered time is used up.
    void rememberSinces(const QList<ErrorPaneSince> &sinces);
    // The site was seen without trouble: what an earlier run remembered of it no longer holds.
    void forgetRemembered(const QString &tab, const QString &group, const QString &site);
    QList<ErrorPaneSince> remembered() const { return m_remembered.values(); }

    QTreeWidget *tree() const { return m_tree; }
    // The width that shows a usual entry whole ("Seminar Room - Keypad fault since ..." two levels
    // down, with its image) in the pane's font.
    int usualEntryWidth() const;
    // The entry whose item value is `value` (a site's current key, or a tab's or group's), tabs
    // first, then their groups and sites in order.
    QTreeWidgetItem *findEntry(SiteKey value) const;
    QTreeWidgetItem *findSite(quint64 id) const { return m_sites.value(id); }

    // Greys a site entry and adds `tooltip` to its tip (acknowledged), or restores it (empty tooltip).
    void setAcknowledged(SiteKey key, const QString &tooltip);
    bool isAcknowledged(SiteKey key) const;
    // The same for a listed site by its identity: a lookup, where the key needs a walk of the tree
    // (callers that sweep every row use this one).
    bool isSiteAcknowledged(quint64 id) const;

signals:
    // A site entry was double-clicked: the tab view shows that site.
    void showSiteRequested(SiteKey key);
    // "Acknowledge..." was chosen in a site entry's context menu.
    void acknowledgeRequested(SiteKey key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showContextMenu(const QPoint &pos);
    QTreeWidgetItem *parentFor(const ErrorPaneSite &site);
    void detach(QTreeWidgetItem *siteEntry);
    void describe(QTreeWidgetItem *entry, const ErrorPaneSite &site);

    QTreeWidget *m_tree;
    QHash<quint64, QTreeWidgetItem *> m_sites;
    QHash<QString, ErrorPaneSince> m_remembered; // by the site's names
};

// CPaneError::showSite on the one pane, when there is one.
void UpdateErrorPane(const ErrorPaneSite &site);
// Deletes every entry (the tab view does this when it removes all tabs).
void ClearErrorPane();

// What a site entry says: its name, the fault kinds or "unreachable", since when, and for an
// unreachable site its last contact. `tip` is the longer text of its tooltip.
QString ErrorPaneText(const ErrorPaneSite &site, const QDateTime &since);
QString ErrorPaneTip(const ErrorPaneSite &site, const QDateTime &since);

// Small images of the error pane: 0 tab, 1 group, 2 no connection, 3 fault, 4 check mark, 5 degraded.
QIcon ErrorPaneImage(int index);
int ErrorPaneStateImage(int state);
// The site states the pane lists.
inline bool ErrorPaneLists(int state)
{
    return state == 0 || state == 1 || state == 2;
}
