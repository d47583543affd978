// The site menu of a grid and its commands: power and motor writes to the scope of the selection,
// new, removed and edited tabs, groups and sites, and the configuration utility.

#include "views/CommandTally.h"
#include "views/MainView.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "settings/Registration.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>

namespace {
constexpr int kLaunchUtility = 411;
constexpr int kFirstPower = 412;
constexpr int kLastPower = 422;
constexpr int kNewModel = 423;
constexpr int kNewGroup = 424;
constexpr int kNewSite = 425;
constexpr int kRemove = 426;
constexpr int kProperties = 427;
constexpr int kLastCommand = 440;
// Controllers older than this have no configuration utility.
constexpr quint32 kUtilityMinVersion = 0x01040901;

const char *const kCommandKeys[] = {
    "IDM_VIEWLISTORVENX_SYSTEMON", "IDM_VIEWLISTORVENX_SYSTEMOFF", "IDM_VIEWLISTORVENX_PCON",
    "IDM_VIEWLISTORVENX_PCOFF",    "IDM_VIEWLISTORVENX_PROJON",    "IDM_VIEWLISTORVENX_PROJOFF",
    "IDM_VIEWLISTORVENX_SCRUP",    "IDM_VIEWLISTORVENX_SCRDN",     "IDM_VIEWLISTORVENX_EVUP",
    "IDM_VIEWLISTORVENX_EVDN",     "IDM_VIEWLISTORVENX_REBOOT",    "IDM_VIEWLISTORVENX_NEWMODEL",
    "IDM_VIEWLISTORVENX_NEWGROUP", "IDM_VIEWLISTORVENX_NEWSITE",   "IDM_VIEWLISTORVENX_REMOVE",
    "IDM_VIEWLISTORVENX_PROPERTIES"};

// Menu texts show names and language texts as they stand.
QString MenuText(const QString &text)
{
    QString t = text;
    return t.replace(u'&', QStringLiteral("&&"));
}

// A double-click that starts nothing says why: in a box the first time in a session, as a passing
// status text after that, so that an operator who never installed the utility is not nagged.
void TellUtilityNotStarted()
{
    static bool told = false;
    const QStringList places = OrvenUtilityPlaces();
    const bool present = std::any_of(places.begin(), places.end(), [](const QString &p) {
        const QFileInfo f(p);
        return f.isFile() && f.isExecutable();
    });
    QStringList shown;
    for (const QString &p : places)
        shown << QDir::toNativeSeparators(p);
    const QString text =
        present ? FormatLangStringOr(QStringLiteral("IDS_MSG_UTILITY_NOSTART"),
                                     QStringLiteral("The configuration utility could not be started (%s).\nConfiguration Utility"),
                                     {shown.join(QStringLiteral(", "))})
                : FormatLangStringOr(QStringLiteral("IDS_MSG_UTILITY_MISSING"),
                                     QStringLiteral("The configuration utility is not installed: it was looked for at "
                                                    "%s.\nConfiguration Utility"),
                                     {shown.join(QStringLiteral(", "))});
    if (!told && ViewHooks().showMessage) {
        told = true;
        ViewHooks().showMessage(PromptOf(text), TipOf(text));
    } else if (ViewHooks().showStatusText) {
        ViewHooks().showStatusText(PromptOf(text));
    }
}

bool Confirm(const QString &key, const QString &name)
{
    QString message = GetLangPrompt(key);
    message.replace(QStringLiteral("$NAME$"), name);
    return ViewHooks().askYesNo && ViewHooks().askYesNo(message, GetLangTip(key));
}

// The question before a tab or group goes: how many sites go with it, so that "Floor 10" with its
// fifteen rooms is not taken for an empty one. Empty ones keep the plain question.
bool ConfirmWithSites(bool tab, const QString &name, int sites)
{
    if (sites == 0)
        return Confirm(tab ? QStringLiteral("IDS_MSG_REMOVE_MODEL") : QStringLiteral("IDS_MSG_REMOVE_GROUP"), name);
    QString text;
    if (tab && sites == 1)
        text = FormatLangStringOr(QStringLiteral("IDS_MSG_REMOVE_MODEL_SITE"),
                                  QStringLiteral("Remove the tab \"%s\" and its one site?\nIts groups are removed as well.\nRemove Tab"),
                                  {name});
    else if (tab)
        text = FormatLangStringOr(QStringLiteral("IDS_MSG_REMOVE_MODEL_SITES"),
                                  QStringLiteral("Remove the tab \"%s\" and its %d sites?\nIts groups are removed as well.\nRemove Tab"),
                                  {name, sites});
    else if (sites == 1)
        text = FormatLangStringOr(QStringLiteral("IDS_MSG_REMOVE_GROUP_SITE"),
                                  QStringLiteral("Remove the group \"%s\" and its one site?\nRemove Group"), {name});
    else
        text = FormatLangStringOr(QStringLiteral("IDS_MSG_REMOVE_GROUP_SITES"),
                                  QStringLiteral("Remove the group \"%s\" and its %d sites?\nRemove Group"), {name, sites});
    return ViewHooks().askYesNo && ViewHooks().askYesNo(PromptOf(text), TipOf(text));
}
} // namespace

QString CViewListORVENX::CommandKey(int command)
{
    if (command < kFirstPower || command > kProperties)
        return {};
    return QString::fromLatin1(kCommandKeys[command - kFirstPower]);
}

QMenu *CViewListORVENX::CreateContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    auto add = [this](QMenu *m, int id) {
        QAction *a = m->addAction(MenuText(GetLangString(CommandKey(id))));
        a->setData(id);
        a->setEnabled(IsCommandEnabled(id));
        // Posted to the grid: a command may remove the grid, and with it this menu.
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
    };
    QMenu *power = menu->addMenu(MenuText(GetLangString(QStringLiteral("IDM_VIEWLISTORVENX_POPUP_PWRCTRL"))));
    for (int id = kFirstPower; id <= kLastPower; ++id) {
        add(power, id);
        if (id % 2 == 1 && id < kLastPower)
            power->addSeparator(); // after each on/off or up/down pair
    }
    menu->addSeparator();
    QMenu *create = menu->addMenu(MenuText(GetLangString(QStringLiteral("IDM_VIEWLISTORVENX_POPUP_NEW"))));
    for (int id : {kNewModel, kNewGroup, kNewSite})
        add(create, id);
    add(menu, kRemove);
    menu->addSeparator();
    add(menu, kProperties);
    return menu;
}

bool CViewListORVENX::IsCommandEnabled(int command) const
{
    const CGridRow *r = SelectedRow();
    if (command == kLaunchUtility)
        return r && !r->isGrouping() && !r->text(GridCol::Addr).isEmpty();
    if ((command >= kFirstPower && command <= kLastPower) || command == kRemove || command == kProperties)
        return !r || r->isGrouping() || DecodeSiteKey(r->key())._s != -1;
    if (command == kNewModel || command == kNewGroup)
        return true;
    if (command == kNewSite)
        return DecodeSiteKey(GetTargetKey())._g != -1;
    return false;
}

void CViewListORVENX::RunCommand(int command)
{
    if (command < kLaunchUtility || command > kLastCommand || !IsCommandEnabled(command))
        return;
    const CGridRow *r = SelectedRow();
    const SiteKeyParts t = DecodeSiteKey(GetTargetKey());
    switch (command) {
    case kLaunchUtility: {
        const ISiteConnection *c = r->connection();
        if (!c || !c->HasProtocol() || !c->IsConnected() || c->ControllerVersion() < kUtilityMinVersion)
            break;
        const QString addr = r->text(GridCol::Addr);
        if (!(ViewHooks().launchUtility ? ViewHooks().launchUtility(addr) : LaunchOrvenUtility(addr)))
            TellUtilityNotStarted();
        break;
    }
    case kNewModel:
        if (CMainView *view = CMainView::Instance())
            view->NewModel();
        break;
    case kNewGroup:
        EditGroup(m_modelIndex, -1);
        break;
    case kNewSite:
        if (r && t._m != -1 && t._g != -1)
            EditSite(t._m, t._g, -1);
        break;
    case kRemove:
        RemoveSelected();
        break;
    case kProperties:
        if (t._g == -1) {
            if (CMainView *view = CMainView::Instance())
                view->EditModel(t._m, this);
        } else if (t._s == -1) {
            EditGroup(t._m, t._g);
        } else {
            EditSite(t._m, t._g, t._s);
        }
        break;
    default:
        if (command >= kFirstPower && command <= kLastPower)
            SendPowerCommand(command);
        break;
    }
}

void CViewListORVENX::RemoveSelected()
{
    const SiteKeyParts t = DecodeSiteKey(GetTargetKey());
    ModelRecord tab;
    if (!TheData().GetModel(t._m, tab))
        return;
    if (t._g == -1) {
        int sites = 0;
        for (const GroupRecord &g : tab.groups)
            sites += int(g.sites.size());
        if (!ConfirmWithSites(true, tab.name, sites))
            return;
        if (t._id == DEF_MODEL_ORVENX) {
            if (CMainView *view = CMainView::Instance())
                view->DeleteModel(this, t._m); // this grid goes once the command has returned
        }
        return;
    }
    // The names are read before the question: the edit names its target by them, so a list that was
    // reloaded while the question was open still removes the record the operator was asked about.
    GroupRecord group;
    if (!TheData().GetGroup(t._m, t._g, group))
        return;
    if (t._s == -1) {
        if (ConfirmWithSites(false, group.name, int(group.sites.size())))
            RunViewEdit(ListEdit::removeGroup(tab.name, group.name));
        return;
    }
    SiteRecord site;
    if (TheData().GetSite(t._m, t._g, t._s, site) && Confirm(QStringLiteral("IDS_MSG_REMOVE_SITE"), site.name))
        RunViewEdit(ListEdit::removeSite(tab.name, group.name, site.name));
}

CViewListORVENX::CommandRows CViewListORVENX::CommandRowsOf(SiteKey target) const
{
    CommandRows out;
    const SiteKeyParts t = DecodeSiteKey(target);
    for (CGridRow *row : RowsInOrder()) {
        const SiteKeyParts k = DecodeSiteKey(row->key());
        if (k._id != t._id || k._m != t._m || (t._g != -1 && k._g != t._g) || (t._s != -1 && k._s != t._s))
            continue;
        const ISiteConnection *c = row->connection();
        if (!c || !c->HasProtocol())
            continue;
        out.rows.push_back(row);
        // Hidden by the filter: the row itself or its group.
        for (QModelIndex i = m_model->indexOf(row); i.isValid(); i = i.parent()) {
            if (isRowHidden(i.row(), i.parent())) {
                ++out.hidden;
                break;
            }
        }
    }
    return out;
}

namespace {
// The question before a command to several sites, in the command's own words.
QString CommandQuestion(int command, int sites, const QString &where)
{
    static const char *const kFallbacks[] = {
        "Switch system power on for %d sites of %s?",   "Switch system power off for %d sites of %s?",
        "Switch computer power on for %d sites of %s?", "Switch computer power off for %d sites of %s?",
        "Switch the projectors on for %d sites of %s?", "Switch the projectors off for %d sites of %s?",
        "Raise the screens of %d sites of %s?",         "Lower the screens of %d sites of %s?",
        "Raise the elevation units of %d sites of %s?", "Lower the elevation units of %d sites of %s?",
        "Restart the devices of %d sites of %s?"};
    const QString key = CViewListORVENX::CommandKey(command).replace(QStringLiteral("IDM_VIEWLISTORVENX_"),
                                                                      QStringLiteral("IDS_ASK_"));
    return FormatLangStringOr(key, QLatin1String(kFallbacks[command - kFirstPower]), {sites, where});
}

// The names of a command's scope, down to the level of `target`, from the first row in it.
CommandScope ScopeNames(SiteKey target, const CGridRow *first)
{
    const SiteKeyParts t = DecodeSiteKey(target);
    CommandScope names;
    names.tab = first->text(GridCol::Tab);
    if (t._g != -1)
        names.group = first->text(GridCol::Group);
    if (t._s != -1) {
        names.site = first->text(GridCol::Name);
        names.addr = first->text(GridCol::Addr);
    }
    return names;
}

// The names of a scope with no site to send to, from the list itself.
CommandScope EmptyScopeNames(SiteKey target)
{
    const SiteKeyParts t = DecodeSiteKey(target);
    CommandScope names;
    if (ModelRecord tab; TheData().GetModel(t._m, tab))
        names.tab = tab.name;
    if (GroupRecord group; t._g != -1 && TheData().GetGroup(t._m, t._g, group))
        names.group = group.name;
    if (SiteRecord site; t._s != -1 && TheData().GetSite(t._m, t._g, t._s, site)) {
        names.site = site.name;
        names.addr = site.addr;
    }
    return names;
}

// A command from the menu that reaches no site (an empty group or tab): the operator is told, and
// the refusal is recorded as a sent command would be.
void RefuseEmptyScope(int command, SiteKey target)
{
    const QString label = GetLangString(CViewListORVENX::CommandKey(command));
    const CommandScope where = EmptyScopeNames(target);
    if (ViewHooks().showStatusText)
        ViewHooks().showStatusText(FormatLangStringOr(QStringLiteral("IDS_MSG_CMD_NO_SITE"),
                                                      QStringLiteral("No site in %s: %s was not sent"), {where.where(), label}));
    if (ViewHooks().auditLog) {
        const QString origin = FormatLangStringOr(QStringLiteral("IDS_CMD_FROM_MENU"), QStringLiteral("menu, by %s"),
                                                  {ConsoleAccountName()});
        ViewHooks().auditLog(where.tab, where.group, where.site, where.addr,
                             FormatLangStringOr(QStringLiteral("IDS_CMD_LOG_NO_SITE"),
                                                QStringLiteral("%s not sent: no site in %s (%s)"),
                                                {label, where.where(), origin}));
    }
}
} // namespace

CCommandTally *CViewListORVENX::SendPowerCommand(int command)
{
    if (command < kFirstPower || command > kLastPower)
        return nullptr;
    const SiteKey target = GetTargetKey();
    const CommandRows scope = CommandRowsOf(target);
    // Nothing chosen sends nothing; on a tab without a site (no row to choose) the operator is told.
    if (!SelectedRow() && !scope.rows.empty())
        return nullptr;
    if (scope.rows.empty()) {
        RefuseEmptyScope(command, target);
        return nullptr;
    }
    if (scope.rows.size() > 1 && Settings().def.askCommands) {
        QString question = CommandQuestion(command, int(scope.rows.size()), ScopeNames(target, scope.rows.front()).where());
        if (scope.hidden == 1)
            question += u'\n' + FormatLangStringOr(QStringLiteral("IDS_ASK_CMD_HIDDEN_ONE"),
                                                  QStringLiteral("One of them is hidden by the filter."), {});
        else if (scope.hidden > 1)
            question += u'\n' + FormatLangStringOr(QStringLiteral("IDS_ASK_CMD_HIDDEN"),
                                                  QStringLiteral("%d of them are hidden by the filter."), {scope.hidden});
        if (!ViewHooks().askYesNo || !ViewHooks().askYesNo(question, GetLangString(CommandKey(command))))
            return nullptr;
    }
    return SendToRows(command, target, scope, {});
}

CCommandTally *CViewListORVENX::SendPowerCommandTo(int command, SiteKey target, const CommandSource &source)
{
    if (command < kFirstPower || command > kLastPower)
        return nullptr;
    return SendToRows(command, target, CommandRowsOf(target), source);
}

CCommandTally *CViewListORVENX::SendToRows(int command, SiteKey target, const CommandRows &scope,
                                           const CommandSource &source)
{
    if (scope.rows.empty())
        return nullptr;
    std::vector<CCommandTally::Target> targets;
    for (CGridRow *row : scope.rows)
        targets.push_back(TargetOf(row));
    QString label = GetLangString(CommandKey(command));
    // A group or tab command reaches every site of it, also those the filter hides.
    if (DecodeSiteKey(target)._s == -1 && scope.hidden > 0)
        label = FormatLangString(QStringLiteral("IDS_FILTER_TALLY_SCOPE"), {label});
    return StartTally(static_cast<SiteCommand>(command - kFirstPower), label, std::move(targets),
                      ScopeNames(target, scope.rows.front()), source);
}

CCommandTally::Target CViewListORVENX::TargetOf(CGridRow *row)
{
    CCommandTally::Target entry;
    entry.link = row->connection();
    entry.tab = row->text(GridCol::Tab);
    entry.group = row->text(GridCol::Group);
    entry.site = row->text(GridCol::Name);
    return entry;
}

CCommandTally *CViewListORVENX::StartTally(SiteCommand what, const QString &label,
                                           std::vector<CCommandTally::Target> targets, const CommandScope &scope,
                                           const CommandSource &source)
{
    const bool several = targets.size() > 1;
    // Owned by the view, not a grid: a tab removed meanwhile does not cut its record short.
    QObject *owner = CMainView::Instance() ? static_cast<QObject *>(CMainView::Instance()) : qApp;
    auto *tally = new CCommandTally(what, label, std::move(targets), scope, source, owner);
    if (several) {
        connect(tally, &CCommandTally::changed, tally, [](const QString &text) {
            if (ViewHooks().showStatusText)
                ViewHooks().showStatusText(text);
        });
    }
    connect(tally, &CCommandTally::finished, tally, &QObject::deleteLater);
    tally->Start();
    return tally;
}

void CViewListORVENX::EditGroup(int tab, int group)
{
    ModelRecord m;
    if (!TheData().GetModel(tab, m))
        return;
    GroupRecord g;
    if (group >= 0 && !TheData().GetGroup(tab, group, g))
        return;
    if (group < 0) {
        g.id = -1;
        g.name.clear();
    }
    const QString oldName = g.name;
    m.groups.clear(); // the dialog needs the tab's own fields only
    g.sites.clear();
    if (!ViewHooks().groupProperties || !ViewHooks().groupProperties(m, g))
        return;
    RunViewEdit(group < 0 ? ListEdit::addGroup(m.name, g.name) : ListEdit::renameGroup(m.name, oldName, g.name));
    OnSelChanged(); // the log pane's caption shows the new names
}

void CViewListORVENX::EditSite(int tab, int group, int site)
{
    ModelRecord m;
    GroupRecord g;
    if (!TheData().GetModel(tab, m) || !TheData().GetGroup(tab, group, g))
        return;
    SiteRecord s;
    if (site >= 0 && !TheData().GetSite(tab, group, site, s))
        return;
    m.groups.clear();
    g.sites.clear();
    const SiteRecord old = s;
    if (!ViewHooks().siteProperties || !ViewHooks().siteProperties(m, g, s))
        return;
    if (site < 0) {
        RunViewEdit(ListEdit::addSite(m.name, g.name, s));
    } else {
        // Only what the operator changed is sent: another desk's change of the other fields stays.
        ListEdit edit = ListEdit::setSite(m.name, g.name, old.name);
        if (s.name != old.name)
            edit.name = s.name;
        if (s.addr != old.addr)
            edit.addr = s.addr;
        if (s.desc != old.desc)
            edit.desc = s.desc;
        if (s.link != old.link)
            edit.link = s.link;
        RunViewEdit(edit);
    }
    OnSelChanged(); // the log pane's caption shows the new names
}
