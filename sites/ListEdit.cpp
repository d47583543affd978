/*
 * Carries out edits of the site list on a CData and words them for display; each edit names its
 * tab, group and site by name. ApplyListEdit picks the handler by kind. Each handler finds its
 * targets with Locate and checks the new name, address and notes. It changes the data only after
 * those checks pass, and returns the changes made with an inverse edit that undoes them. Inverse
 * edits carry restore, so stored values come back as they were held, without being trimmed or
 * checked again. Batch applies its parts in order and builds one inverse whose parts run in
 * reverse.
 */
#include "sites/ListEdit.h"

#include "settings/Language.h"
#include "sites/SiteAddress.h"

#include <algorithm>

namespace {

// Looks up the language string for the key, falls back to the given English text, and fills its
// placeholders with args in order.
QString Text(const char *key, const char *fallback, std::initializer_list<QVariant> args = {})
{
    return FormatLangStringOr(QString::fromLatin1(key), QString::fromUtf8(fallback), args);
}

// The message part of a dialog message (its text holds message, line break, caption).
QString DialogMessage(const char *key, const char *fallback)
{
    // The fallback is used only when the key has no text. Otherwise PromptOf cuts the caption off.
    const QString text = GetLangString(QString::fromLatin1(key));
    return text.isEmpty() ? QString::fromUtf8(fallback) : PromptOf(text);
}

// The code defaults to Refused. Missing targets use NoTarget, so callers can tell "not there" from
// a rule that refused the edit.
ListEditResult Refused(const QString &reason, ListEditResult::Code code = ListEditResult::Code::Refused)
{
    ListEditResult r;
    r.code = code;
    r.reason = reason;
    return r;
}

ListEditResult NoTab(const QString &tab)
{
    return Refused(Text("IDS_EDIT_NOTAB", "There is no tab '%s'.", {tab}), ListEditResult::Code::NoTarget);
}

ListEditResult NoGroup(const QString &tab, const QString &group)
{
    return Refused(Text("IDS_EDIT_NOGROUP", "There is no group '%s > %s'.", {tab, group}),
                   ListEditResult::Code::NoTarget);
}

ListEditResult NoSite(const QString &tab, const QString &group, const QString &site)
{
    return Refused(Text("IDS_EDIT_NOSITE", "There is no site '%s > %s > %s'.", {tab, group, site}),
                   ListEditResult::Code::NoTarget);
}

// Used when an Add call on CData returns a negative index.
ListEditResult LevelFull()
{
    return Refused(Text("IDS_EDIT_LEVELFULL", "The list holds at most %d tabs, %d groups in a tab and %d sites in a group.",
                        {kMaxRecordsPerLevel, kMaxRecordsPerLevel, kMaxRecordsPerLevel}));
}

// The positions of what an edit names: its tab, and its group and site where it names them.
struct Target
{
    // Stay -1 for the levels Locate is not asked to find.
    int m = -1;
    int g = -1;
    int s = -1;
};

// Finds the tab (depth 1), group (2) and site (3) an edit names; the refusal naming the first one
// missing, or nothing when all are there.
std::optional<ListEditResult> Locate(const CData &data, const ListEdit &e, int depth, Target &t)
{
    // The assignments inside the conditions fill t level by level and stop at the first one
    // missing; depth 1 leaves g and s at -1.
    t.m = FindTab(data, e.tab);
    if (t.m < 0)
        return NoTab(e.tab);
    if (depth >= 2 && (t.g = FindGroup(data, t.m, e.group)) < 0)
        return NoGroup(e.tab, e.group);
    if (depth >= 3 && (t.s = FindSite(data, t.m, t.g, e.site)) < 0)
        return NoSite(e.tab, e.group, e.site);
    return std::nullopt;
}

// Example: with a level holding "Alpha" and "Beta", "Beta" gives 1. "Bet" lands on "Beta", is not
// equal to it, and gives -1. Only an exact match counts.
template <typename Record>
int FindIn(const QList<Record> &level, const QString &name)
{
    // Every level is sorted by name with SiteNameLess: the first of equal names is found in log time.
    const auto it = std::lower_bound(level.begin(), level.end(), name, [](const Record &r, const QString &n) {
        return SiteNameLess(r.name, n);
    });
    return it != level.end() && it->name == name ? int(it - level.begin()) : -1;
}

// Totals the sites of all groups, for the counts a tab change reports.
int SiteCount(const QList<GroupRecord> &groups)
{
    int n = 0;
    for (const GroupRecord &g : groups)
        n += int(g.sites.size());
    return n;
}

// The name an edit gives (GivenName), checked: not empty, within the field, of allowed characters.
// Empty result when it may be used. A record coming back keeps its name as it was stored, so that
// redoing finds it by that name; a record keeps the name it holds (`kept`), as a list written earlier
// may hold names that are refused today.
QString CheckedName(const ListEdit &e, QString &name, const QString &kept = QString())
{
    // Even a restored name must not be empty. A restored name, or one equal to `kept`, skips
    // NameProblem, so an unchanged stored name passes even when today's rules would refuse it.
    name = GivenName(e);
    if (!name.isEmpty() && (e.restore || name == kept))
        return {};
    return NameProblem(name);
}

QString DescProblem(const QString &desc)
{
    // Compares the notes' length as given against kSiteDescMax; the message shows that length.
    return desc.size() > kSiteDescMax ? PromptOf(DescTooLongText(int(desc.size()))) : QString();
}

ListEditResult AddTab(CData &data, const ListEdit &e)
{
    QString name;
    if (const QString problem = CheckedName(e, name); !problem.isEmpty())
        return Refused(problem);
    // The second argument is -1 here; RenameTab passes the tab's own index.
    if (!data.IsModelNameFree(name, -1))
        return Refused(DialogMessage("IDS_MSG_INVALID_MODELNAME", "A tab with this name already exists."));
    const int m = data.AddModel(name);
    if (m < 0)
        return LevelFull();
    // Groups and sites the edit carries are added as they stand. A group AddGroup refuses is
    // skipped with all its sites, and the result of each AddSite is not looked at.
    for (const GroupRecord &g : e.groups) {
        const int gi = data.AddGroup(m, g.name);
        if (gi < 0)
            continue;
        for (const SiteRecord &s : g.sites)
            data.AddSite(m, gi, s.name, s.addr, s.link, s.desc);
    }
    ListEditResult r;
    // The last two numbers are the counts of groups and sites the edit carried.
    r.changes.append({ListChange::What::TabAdded, name, {}, {}, {}, {}, {}, int(e.groups.size()), SiteCount(e.groups)});
    r.inverse = ListEdit::removeTab(name);
    return r;
}

ListEditResult RenameTab(CData &data, const ListEdit &e)
{
    Target t;
    if (auto missing = Locate(data, e, 1, t))
        return *missing;
    const int m = t.m;
    QString name;
    if (const QString problem = CheckedName(e, name, e.tab); !problem.isEmpty())
        return Refused(problem);
    ListEditResult r;
    // An unchanged name gives an empty result: no change and nothing to undo.
    if (name == e.tab)
        return r;
    if (!data.IsModelNameFree(name, m))
        return Refused(DialogMessage("IDS_MSG_INVALID_MODELNAME", "A tab with this name already exists."));
    data.RenameModel(m, name);
    ListChange c;
    c.what = ListChange::What::TabRenamed;
    c.tab = name;
    c.oldName = e.tab;
    r.changes.append(c);
    // The old name comes back as it was held, blanks at its ends included.
    r.inverse = ListEdit::renameTab(name, e.tab);
    // With restore, GivenName clips the old name instead of trimming it, and CheckedName skips its
    // checks.
    r.inverse.restore = true;
    return r;
}

ListEditResult RemoveTab(CData &data, const ListEdit &e)
{
    Target t;
    if (auto missing = Locate(data, e, 1, t))
        return *missing;
    const int m = t.m;
    ModelRecord old;
    // The whole tab is copied before removal, so the inverse can add it back with every group and
    // site.
    data.GetModel(m, old);
    data.RemoveModel(m);
    ListEditResult r;
    r.changes.append({ListChange::What::TabRemoved, old.name, {}, {}, {}, {}, {}, int(old.groups.size()), SiteCount(old.groups)});
    r.inverse = ListEdit::addTab(old.name);
    r.inverse.groups = old.groups;
    r.inverse.restore = true;
    return r;
}

ListEditResult AddGroup(CData &data, const ListEdit &e)
{
    Target t;
    if (auto missing = Locate(data, e, 1, t))
        return *missing;
    const int m = t.m;
    QString name;
    if (const QString problem = CheckedName(e, name); !problem.isEmpty())
        return Refused(problem);
    if (!data.IsGroupNameFree(DEF_MODEL_ORVENX, m, name, -1))
        return Refused(DialogMessage("IDS_MSG_INVALID_GROUPNAME", "This tab already has a group with this name."));
    const int g = data.AddGroup(m, name);
    if (g < 0)
        return LevelFull();
    // The sites go in unchecked, as in AddTab; their results are not looked at.
    for (const SiteRecord &s : e.sites)
        data.AddSite(m, g, s.name, s.addr, s.link, s.desc);
    ListEditResult r;
    // One group added, with the number of sites the edit carried.
    r.changes.append({ListChange::What::GroupAdded, e.tab, name, {}, {}, {}, {}, 1, int(e.sites.size())});
    r.inverse = ListEdit::removeGroup(e.tab, name);
    return r;
}

ListEditResult RenameGroup(CData &data, const ListEdit &e)
{
    Target t;
    if (auto missing = Locate(data, e, 2, t))
        return *missing;
    const int m = t.m;
    const int g = t.g;
    QString name;
    if (const QString problem = CheckedName(e, name, e.group); !problem.isEmpty())
        return Refused(problem);
    ListEditResult r;
    // Renaming to the same name changes nothing and leaves nothing to undo.
    if (name == e.group)
        return r;
    if (!data.IsGroupNameFree(DEF_MODEL_ORVENX, m, name, g))
        return Refused(DialogMessage("IDS_MSG_INVALID_GROUPNAME", "This tab already has a group with this name."));
    data.RenameGroup(m, g, name);
    ListChange c;
    c.what = ListChange::What::GroupRenamed;
    c.tab = e.tab;
    c.group = name;
    c.oldName = e.group;
    r.changes.append(c);
    r.inverse = ListEdit::renameGroup(e.tab, name, e.group);
    r.inverse.restore = true;
    return r;
}

ListEditResult RemoveGroup(CData &data, const ListEdit &e)
{
    Target t;
    if (auto missing = Locate(data, e, 2, t))
        return *missing;
    const int m = t.m;
    const int g = t.g;
    GroupRecord old;
    // Copied before removal, so the inverse re-adds the group with its sites.
    data.GetGroup(m, g, old);
    data.RemoveGroup(m, g);
    ListEditResult r;
    r.changes.append({ListChange::What::GroupRemoved, e.tab, old.name, {}, {}, {}, {}, 1, int(old.sites.size())});
    r.inverse = ListEdit::addGroup(e.tab, old.name);
    r.inverse.sites = old.sites;
    r.inverse.restore = true;
    return r;
}

ListEditResult AddSite(CData &data, const ListEdit &e)
{
    Target t;
    if (auto missing = Locate(data, e, 2, t))
        return *missing;
    const int m = t.m;
    const int g = t.g;
    QString name;
    if (const QString problem = CheckedName(e, name); !problem.isEmpty())
        return Refused(problem);
    if (!data.IsSiteNameFree(DEF_MODEL_ORVENX, m, g, name, -1))
        return Refused(DialogMessage("IDS_MSG_INVALID_SITENAME", "This group already has a site with this name."));
    const QString addr = e.restore ? e.addr.value_or(QString()) : e.addr.value_or(QString()).trimmed();
    if (!e.restore)
        if (const QString problem = SiteAddressRefusal(addr); !problem.isEmpty())
            return Refused(problem);
    // Notes are checked even on restore.
    const QString desc = e.desc.value_or(QString());
    if (const QString problem = DescProblem(desc); !problem.isEmpty())
        return Refused(problem);
    // The link goes in as given here, whereas SetSite clips it to kSiteLinkMax.
    if (data.AddSite(m, g, name, addr, e.link.value_or(QString()), desc) < 0)
        return LevelFull();
    ListEditResult r;
    r.changes.append({ListChange::What::SiteAdded, e.tab, e.group, name, {}, {}, addr, 0, 1});
    r.inverse = ListEdit::removeSite(e.tab, e.group, name);
    return r;
}

ListEditResult SetSite(CData &data, const ListEdit &e)
{
    Target t;
    if (auto missing = Locate(data, e, 3, t))
        return *missing;
    const int m = t.m;
    const int g = t.g;
    const int s = t.s;
    SiteRecord old;
    data.GetSite(m, g, s, old);
    // `now` starts as the stored site, so fields the edit leaves out keep their values.
    SiteRecord now = old;
    // An empty name means "no rename"; the address, notes and link are optionals instead.
    if (!e.name.isEmpty()) {
        if (const QString problem = CheckedName(e, now.name, old.name); !problem.isEmpty())
            return Refused(problem);
        // Uniqueness is tested only when the name really changes; the site's own index is passed,
        // so it does not clash with itself.
        if (now.name != old.name && !data.IsSiteNameFree(DEF_MODEL_ORVENX, m, g, now.name, s))
            return Refused(DialogMessage("IDS_MSG_INVALID_SITENAME", "This group already has a site with this name."));
    }
    if (e.addr) {
        now.addr = e.restore ? *e.addr : e.addr->trimmed();
        // An address the list already holds is kept as it is; only a new one has to pass.
        if (!e.restore && now.addr != old.addr)
            if (const QString problem = SiteAddressRefusal(now.addr); !problem.isEmpty())
                return Refused(problem);
    }
    if (e.desc) {
        now.desc = *e.desc;
        if (const QString problem = DescProblem(now.desc); !problem.isEmpty())
            return Refused(problem);
    }
    // A link that is too long is clipped, not refused.
    if (e.link)
        now.link = ClipSiteText(*e.link, kSiteLinkMax);

    ListEditResult r;
    const bool renamed = now.name != old.name;
    const bool moved = now.addr != old.addr;
    const bool notes = now.desc != old.desc || now.link != old.link;
    // Nothing differs, so the data is left as it is and nothing is left to undo.
    if (!renamed && !moved && !notes)
        return r;
    // One update after all checks, so a refusal above leaves the site untouched.
    data.UpdateSite(m, g, s, now.name, now.addr, now.link, now.desc);
    // Up to three changes are reported, each carrying the site's new address.
    if (renamed) {
        ListChange c{ListChange::What::SiteRenamed, e.tab, e.group, now.name, old.name, {}, now.addr, 0, 1};
        r.changes.append(c);
    }
    if (moved)
        r.changes.append({ListChange::What::SiteAddressChanged, e.tab, e.group, now.name, {}, old.addr, now.addr, 0, 1});
    if (notes)
        r.changes.append({ListChange::What::SiteNotesChanged, e.tab, e.group, now.name, {}, {}, now.addr, 0, 1});
    // The inverse names the site by its new name and sets only the fields that changed, with
    // restore so the old values return unchecked. Notes and link are compared one by one, so it
    // holds just the ones that differ.
    r.inverse = ListEdit::setSite(e.tab, e.group, now.name);
    r.inverse.restore = true;
    if (renamed)
        r.inverse.name = old.name;
    if (moved)
        r.inverse.addr = old.addr;
    if (now.desc != old.desc)
        r.inverse.desc = old.desc;
    if (now.link != old.link)
        r.inverse.link = old.link;
    return r;
}

ListEditResult RemoveSite(CData &data, const ListEdit &e)
{
    Target t;
    if (auto missing = Locate(data, e, 3, t))
        return *missing;
    const int m = t.m;
    const int g = t.g;
    const int s = t.s;
    SiteRecord old;
    // Copied before removal; addSite below takes every field from it.
    data.GetSite(m, g, s, old);
    data.RemoveSite(m, g, s);
    ListEditResult r;
    r.changes.append({ListChange::What::SiteRemoved, e.tab, e.group, old.name, {}, {}, old.addr, 0, 1});
    r.inverse = ListEdit::addSite(e.tab, e.group, old);
    r.inverse.restore = true;
    return r;
}

// Each part is applied on its own. A refused part neither stops the later parts nor undoes the
// earlier ones. Example: for parts A, B, C with B refused, applied is 2, refused is 1, the code is
// Refused with B's reason, and the inverse is a batch of C's inverse, then A's.
ListEditResult Batch(CData &data, const ListEdit &e)
{
    ListEditResult r;
    QList<ListEdit> inverses;
    for (const ListEdit &part : e.parts) {
        // A part may itself be a batch; it is applied through the same dispatch.
        ListEditResult p = ApplyListEdit(data, part);
        if (!p.ok()) {
            ++r.refused;
            r.refusals << p.reason;
            continue;
        }
        ++r.applied;
        r.changes += p.changes;
        if (!p.inverse.isNone())
            inverses.prepend(std::move(p.inverse));
    }
    if (r.refused > 0) {
        r.code = ListEditResult::Code::Refused;
        r.reason = r.refusals.first();
    }
    if (!inverses.isEmpty())
        r.inverse = ListEdit::batch(e.label, std::move(inverses));
    return r;
}

} // namespace

namespace {
ListEdit Make(ListEdit::Kind kind, const QString &tab, const QString &group, const QString &site, const QString &name)
{
    ListEdit e;
    e.kind = kind;
    e.tab = tab;
    e.group = group;
    e.site = site;
    e.name = name;
    return e;
}
} // namespace

ListEdit ListEdit::addTab(const QString &name)
{
    return Make(Kind::AddTab, {}, {}, {}, name);
}

ListEdit ListEdit::renameTab(const QString &tab, const QString &name)
{
    return Make(Kind::RenameTab, tab, {}, {}, name);
}

ListEdit ListEdit::removeTab(const QString &tab)
{
    return Make(Kind::RemoveTab, tab, {}, {}, {});
}

ListEdit ListEdit::addGroup(const QString &tab, const QString &name)
{
    return Make(Kind::AddGroup, tab, {}, {}, name);
}

ListEdit ListEdit::renameGroup(const QString &tab, const QString &group, const QString &name)
{
    return Make(Kind::RenameGroup, tab, group, {}, name);
}

ListEdit ListEdit::removeGroup(const QString &tab, const QString &group)
{
    return Make(Kind::RemoveGroup, tab, group, {}, {});
}

// Setting all three optionals makes AddSite use the stored address, link and notes.
ListEdit ListEdit::addSite(const QString &tab, const QString &group, const SiteRecord &site)
{
    ListEdit e = Make(Kind::AddSite, tab, group, {}, site.name);
    e.addr = site.addr;
    e.link = site.link;
    e.desc = site.desc;
    return e;
}

// Name empty and optionals unset: applied as it stands, this changes nothing.
ListEdit ListEdit::setSite(const QString &tab, const QString &group, const QString &site)
{
    return Make(Kind::SetSite, tab, group, site, {});
}

ListEdit ListEdit::removeSite(const QString &tab, const QString &group, const QString &site)
{
    return Make(Kind::RemoveSite, tab, group, site, {});
}

ListEdit ListEdit::batch(const QString &label, QList<ListEdit> parts)
{
    ListEdit e = Make(Kind::Batch, {}, {}, {}, {});
    e.label = label;
    e.parts = std::move(parts);
    return e;
}

QString DescTooLongText(int storedLength)
{
    // The text ends in a line break and a caption, which DescProblem drops with PromptOf.
    return FormatLangStringOr(QStringLiteral("IDS_MSG_DESC_TOOLONG"),
                              QStringLiteral("Notes may hold at most %d characters (a line break counts as 4); these "
                                             "have %d. Shorten them; nothing was saved.\nProperties"),
                              {kSiteDescMax, storedLength});
}

QString GivenName(const ListEdit &edit)
{
    // Restore keeps blanks at the ends and only clips the length; otherwise the name is trimmed.
    return edit.restore ? ClipSiteText(edit.name, kSiteNameMax) : TrimmedName(edit.name);
}

QString TrimmedName(const QString &name)
{
    return name.trimmed();
}

// The first problem found is reported, in this order: empty, too long, forbidden character. A name
// that is too long is shown cut to kSiteNameMax characters, followed by "...".
QString NameProblem(const QString &trimmedName)
{
    if (trimmedName.isEmpty())
        return DialogMessage("IDS_MSG_EMPTY_FIELD", "Please enter a name.");
    if (trimmedName.size() > kSiteNameMax)
        return Text("IDS_EDIT_NAME_TOOLONG", "The name '%s' is longer than %d characters.",
                    {trimmedName.left(kSiteNameMax) + QStringLiteral("..."), kSiteNameMax});
    if (const char32_t bad = ForbiddenNameChar(trimmedName))
        return ForbiddenNameCharText(bad);
    return {};
}

// Walks the UTF-16 text and returns the first forbidden code point. Beyond the first plane only
// control and format characters are refused.
char32_t ForbiddenNameChar(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, name[i + 1]);
            // Skips the low half of the pair just decoded.
            ++i;
            switch (QChar::category(code)) {
            case QChar::Other_Control:
            case QChar::Other_Format:
                return code; // the tag characters and other format characters beyond the first plane
            default: continue;
            }
        }
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate: // a surrogate without its pair
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return c.unicode();
        default: break;
        }
    }
    return 0;
}

// Example: 0x200E shows as "200E", a tab (0x9) as "0009".
QString ForbiddenNameCharText(char32_t code)
{
    // The name itself is not shown: the character it holds could turn the message around.
    return Text("IDS_EDIT_NAME_CONTROLCHAR",
                "The name holds an invisible or control character (U+%s). Names may not hold tabs, line breaks, "
                "direction marks or other invisible characters.",
                {QString::number(uint(code), 16).toUpper().rightJustified(4, u'0')});
}

QString SiteAddressRefusal(const QString &trimmedAddress)
{
    // Each problem has its own language key, with AddressProblemText as the fallback; the reason
    // is then set into one common message with the address.
    const AddressProblem problem = CheckSiteAddress(trimmedAddress);
    const char *key = nullptr;
    switch (problem) {
    case AddressProblem::None: return {};
    case AddressProblem::Empty: key = "IDS_EDIT_ADDR_EMPTY"; break;
    case AddressProblem::TooLong: key = "IDS_EDIT_ADDR_TOOLONG"; break;
    case AddressProblem::Blank: key = "IDS_EDIT_ADDR_BLANK"; break;
    case AddressProblem::BadPort: key = "IDS_EDIT_ADDR_BADPORT"; break;
    case AddressProblem::BadHost: key = "IDS_EDIT_ADDR_BADHOST"; break;
    }
    const QString why = FormatLangStringOr(QString::fromLatin1(key), AddressProblemText(problem));
    return Text("IDS_EDIT_BAD_ADDRESS",
                "The address '%s' is not valid: %s. Enter an IPv4 address or a host name, optionally with :port (1 to 65535).",
                {trimmedAddress, why});
}

int FindTab(const CData &data, const QString &tab)
{
    return FindIn(data.models(), tab);
}

int FindGroup(const CData &data, int tab, const QString &group)
{
    // The index is checked before it is used to index models().
    if (tab < 0 || tab >= data.GetModelCount())
        return -1;
    return FindIn(data.models()[tab].groups, group);
}

int FindSite(const CData &data, int tab, int group, const QString &site)
{
    // A negative count is taken as a tab or group that is not there, and gives -1 before any
    // indexing.
    if (data.GetSiteCount(tab, group) < 0)
        return -1;
    return FindIn(data.models()[tab].groups[group].sites, site);
}

ListEditResult ApplyListEdit(CData &data, const ListEdit &edit)
{
    switch (edit.kind) {
    case ListEdit::Kind::AddTab: return AddTab(data, edit);
    case ListEdit::Kind::RenameTab: return RenameTab(data, edit);
    case ListEdit::Kind::RemoveTab: return RemoveTab(data, edit);
    case ListEdit::Kind::AddGroup: return AddGroup(data, edit);
    case ListEdit::Kind::RenameGroup: return RenameGroup(data, edit);
    case ListEdit::Kind::RemoveGroup: return RemoveGroup(data, edit);
    case ListEdit::Kind::AddSite: return AddSite(data, edit);
    case ListEdit::Kind::SetSite: return SetSite(data, edit);
    case ListEdit::Kind::RemoveSite: return RemoveSite(data, edit);
    case ListEdit::Kind::Batch: return Batch(data, edit);
    case ListEdit::Kind::None: break;
    }
    // Kind None reaches here and returns a default result without touching the data.
    return {};
}

QString DescribeListEdit(const ListEdit &e)
{
    // Names of new records are shown trimmed, as they will be stored; other edits show the current
    // name of their target, and a batch shows its label.
    switch (e.kind) {
    case ListEdit::Kind::AddTab: return Text("IDS_EDIT_DO_ADDTAB", "New Tab '%s'", {e.name.trimmed()});
    case ListEdit::Kind::RenameTab: return Text("IDS_EDIT_DO_RENAMETAB", "Rename Tab '%s'", {e.tab});
    case ListEdit::Kind::RemoveTab: return Text("IDS_EDIT_DO_REMOVETAB", "Remove Tab '%s'", {e.tab});
    case ListEdit::Kind::AddGroup: return Text("IDS_EDIT_DO_ADDGROUP", "New Group '%s'", {e.name.trimmed()});
    case ListEdit::Kind::RenameGroup: return Text("IDS_EDIT_DO_RENAMEGROUP", "Rename Group '%s'", {e.group});
    case ListEdit::Kind::RemoveGroup: return Text("IDS_EDIT_DO_REMOVEGROUP", "Remove Group '%s'", {e.group});
    case ListEdit::Kind::AddSite: return Text("IDS_EDIT_DO_ADDSITE", "New Site '%s'", {e.name.trimmed()});
    case ListEdit::Kind::SetSite: return Text("IDS_EDIT_DO_SETSITE", "Change Site '%s'", {e.site});
    case ListEdit::Kind::RemoveSite: return Text("IDS_EDIT_DO_REMOVESITE", "Remove Site '%s'", {e.site});
    case ListEdit::Kind::Batch: return e.label;
    case ListEdit::Kind::None: break;
    }
    return {};
}
