#pragma once
// Calls from the site views into panes and dialogs that live elsewhere. Each hook is empty until its
// owner sets it; an empty hook does nothing (the dialog hook then answers "cancelled").

#include <QPoint>
#include <QString>

#include <functional>

class CGridRow;
class CSockORVENX;
class CViewListORVENX;
struct GroupRecord;
struct ListEdit;
enum class EditOrigin;
struct ModelRecord;
struct SiteRecord;

struct CViewHooks
{
    // Log pane: forget the shown site / show one site (caption, stored free text, protocol object).
    std::function<void()> clearLogPane;
    std::function<void(const QString &caption, const QString &desc, CSockORVENX *protocol)> showSiteInLogPane;
    // Error pane: delete every entry and lay the pane out again.
    std::function<void()> clearErrorPane;
    // Tab property dialog. `create` picks the creation mode; `own` is the edited tab's position (-1
    // when creating); `type` and `name` carry the record in and the operator's choice out. True when
    // the operator confirmed.
    std::function<bool(bool create, int own, int &type, QString &name)> modelProperties;
    // Group and site property dialogs on the caller's copies (a record id of -1 is a new record).
    std::function<bool(ModelRecord &tab, GroupRecord &group)> groupProperties;
    std::function<bool(ModelRecord &tab, GroupRecord &group, SiteRecord &site)> siteProperties;
    // A question with Yes and No (removals, a command to several sites); true for Yes.
    std::function<bool(const QString &message, const QString &caption)> askYesNo;
    // Runs an edit of the site list made in the views (a dialog's OK, a removal): the list operations
    // apply it to the newest copy of the list, save it, and make the views follow. True when it was
    // applied. Empty: the edit is applied to the tree here, the views follow and treeChanged is called.
    std::function<bool(const ListEdit &edit, EditOrigin origin)> runEdit;
    // The site tree was edited through the views without runEdit: the open list is to be saved.
    std::function<void()> treeChanged;
    // The grids followed a change of the tree: rows went, got other keys or were renamed.
    std::function<void()> rowsChanged;
    // Command 411: the configuration utility for one controller address; empty: LaunchOrvenUtility.
    // True when it was started.
    std::function<bool(const QString &address)> launchUtility;
    // A message box for the operator (message, caption).
    std::function<void(const QString &message, const QString &caption)> showMessage;
    // An audit row of the event log (a command sent, its outcome): written whatever the Program
    // category's switch says.
    std::function<void(const QString &tab, const QString &group, const QString &site, const QString &addr,
                       const QString &desc)>
        auditLog;
    // A passing text for the status bar (the tally of a command to several sites).
    std::function<void(const QString &text)> showStatusText;
    // Status evaluation of a site row after its link reported (runs on the GUI thread).
    std::function<void(CSockORVENX &link, CGridRow *row, CViewListORVENX *grid)> updateSiteRow;
    // Commands posted to a grid (411 on a double-click, the site menu's commands).
    std::function<void(CViewListORVENX *grid, int command)> gridCommand;
    // Right-click on a grid: the site menu at a global position.
    std::function<void(CViewListORVENX *grid, const QPoint &globalPos)> gridContextMenu;
};

CViewHooks &ViewHooks();

// An edit from the views, through runEdit when it is set. True when it was applied.
bool RunViewEdit(const ListEdit &edit, EditOrigin origin);
bool RunViewEdit(const ListEdit &edit);
