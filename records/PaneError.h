#pragma once
// The error pane: a tree of tabs, groups and sites listing every site that has no connection or
// reports a fault, with what is wrong and since when. Entries are kept by the site's identity, not by
// its SiteKey: keys are positions, and every edit of the list may move them.
// What is listed and what the tree shows are kept apart: while the pointer is over the pane the rows
// keep their places (a flapping site would otherwise move them under a click), and the tree catches up
// when the pointer leaves or rests.

#include "sites/SiteData.h"

#include <QDateTime>
#include <QHash>
#include <QTimer>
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
    QString brief;                 // the same in few words where there is a shorter form (a link's figures)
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
    enum Role { ValueRole = Qt::UserRole, ImageRole, AckRole, NameRole, OrderRole, IdRole, SinceRole, AckTipRole, InfoTipRole, FormsRole };

    // How long a resting pointer holds the rows in place.
    static constexpr int kRestMs = 2000;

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
    // The shown entry whose item value is `value` (a site's current key, or a tab's or group's), tabs
    // first, then their groups and sites in order.
    QTreeWidgetItem *findEntry(SiteKey value) const;
    // The shown entry of a site; while the rows are held it may be one that is no longer listed.
    QTreeWidgetItem *findSite(quint64 id) const { return m_sites.value(id); }
    // Whether the site is listed now, whatever the tree shows.
    bool lists(quint64 id) const { return m_entries.contains(id); }
    // What an entry's line shows at its width: the time, the state and the figures shortened before
    // the name, which is cut last.
    QString shownText(const QTreeWidgetItem *entry) const;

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
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // A listed site: what it is now, whether or not the tree shows it yet.
    struct Entry
    {
        ErrorPaneSite site;
        QDateTime since;
        bool acked = false;
        QString ackTip;
    };

    void showContextMenu(const QPoint &pos);
    void list(const ErrorPaneSite &site);
    void present(quint64 id);
    void rebuild();
    void hold();
    void release();
    Entry *entryByKey(SiteKey key);
    QTreeWidgetItem *parentFor(const ErrorPaneSite &site);
    void detach(QTreeWidgetItem *siteEntry);
    void describe(QTreeWidgetItem *item, const Entry &entry);

    QTreeWidget *m_tree;
    QHash<quint64, Entry> m_entries;           // what is listed
    QHash<quint64, QTreeWidgetItem *> m_sites; // what the tree shows, by identity
    QHash<QString, ErrorPaneSince> m_remembered; // by the site's names
    QTimer m_rest;
    bool m_held = false;
    bool m_stale = false; // held changes that move, add or remove rows
    bool m_menuOpen = false;
};

// CPaneError::showSite on the one pane, when there is one.
void UpdateErrorPane(const ErrorPaneSite &site);
// Deletes every entry (the tab view does this when it removes all tabs).
void ClearErrorPane();

// What a site entry says: its name, the fault kinds or "unreachable", since when, and for an
// unreachable site its last contact. `tip` is the longer text of its tooltip.
QString ErrorPaneText(const ErrorPaneSite &site, const QDateTime &since);
QString ErrorPaneTip(const ErrorPaneSite &site, const QDateTime &since);
// The same line from longest to shortest: a short time, then without the time, the figures and the
// state's details, last the name alone.
QStringList ErrorPaneForms(const ErrorPaneSite &site, const QDateTime &since);
// The first of `forms` that fits `width`; when only the name would, the last longer form cut short
// as long as the name stays whole; else the name, cut.
QString ErrorPaneFit(const QStringList &forms, const QString &name, const QFontMetrics &metrics, int width);

// Small images of the error pane: 0 tab, 1 group, 2 no connection, 3 fault, 4 check mark, 5 degraded.
QIcon ErrorPaneImage(int index);
int ErrorPaneStateImage(int state);
// The site states the pane lists.
inline bool ErrorPaneLists(int state)
{
    return state == 0 || state == 1 || state == 2;
}
