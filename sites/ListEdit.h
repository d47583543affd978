#pragma once
// Changes of the site list as operations. Each one names its target by identity (tab, group and site
// names), never by a position that a reload may have moved, so it can be applied to whichever copy of
// the list is the newest, replayed later when the shared server could not take it, and undone by the
// inverse that applying it returns. Every way into the list (property dialogs, removals, orvenctl,
// an import, undo and redo) goes through ApplyListEdit, so all of them are checked by the same rules.

#include "sites/SiteData.h"

#include <QList>
#include <QString>

#include <optional>

struct ListEdit
{
    enum class Kind {
        None,
        AddTab,      // name; `groups` when it comes back with its content (undo of a removal)
        RenameTab,   // tab -> name
        RemoveTab,   // tab
        AddGroup,    // tab, name; `sites` when it comes back with its content
        RenameGroup, // tab, group -> name
        RemoveGroup, // tab, group
        AddSite,     // tab, group, name, addr, link, desc
        SetSite,     // tab, group, site; name (empty keeps it), and the fields that are set
        RemoveSite,  // tab, group, site
        Batch,       // parts, applied in order as one change (an import, an undo of one)
    };
    Kind kind = Kind::None;
    QString tab;
    QString group;
    QString site;
    QString name;
    std::optional<QString> addr;
    std::optional<QString> link;
    std::optional<QString> desc;
    QList<GroupRecord> groups;
    QList<SiteRecord> sites;
    QList<ListEdit> parts;
    // A record coming back as it was (undo, redo): its stored address is taken as it stands.
    bool restore = false;
    // What a batch is called in the menu and the event log ("Import 300 Sites").
    QString label;

    bool isNone() const { return kind == Kind::None; }

    static ListEdit addTab(const QString &name);
    static ListEdit renameTab(const QString &tab, const QString &name);
    static ListEdit removeTab(const QString &tab);
    static ListEdit addGroup(const QString &tab, const QString &name);
    static ListEdit renameGroup(const QString &tab, const QString &group, const QString &name);
    static ListEdit removeGroup(const QString &tab, const QString &group);
    static ListEdit addSite(const QString &tab, const QString &group, const SiteRecord &site);
    static ListEdit setSite(const QString &tab, const QString &group, const QString &site);
    static ListEdit removeSite(const QString &tab, const QString &group, const QString &site);
    static ListEdit batch(const QString &label, QList<ListEdit> parts);
};

// Where an edit came from, for the event log's "who".
enum class EditOrigin { Operator, Script, Import, Undo, Redo };

// One thing an edit changed, for the views (which follow renames instead of reopening links) and
// for the event log. Names are those after the change; a removal names what was removed.
struct ListChange
{
    enum class What {
        TabAdded,
        TabRenamed,
        TabRemoved,
        GroupAdded,
        GroupRenamed,
        GroupRemoved,
        SiteAdded,
        SiteRenamed,
        SiteAddressChanged,
        SiteNotesChanged,
        SiteRemoved,
    };
    What what = What::TabAdded;
    QString tab;
    QString group;
    QString site;
    QString oldName; // renames
    QString oldAddr; // address changes
    QString addr;    // the site's address (after the change)
    int groups = 0;  // removals and additions: what came or went along
    int sites = 0;
};

struct ListEditResult
{
    enum class Code {
        Applied,  // every part applied (perhaps changing nothing: see `changes`)
        NoTarget, // the tab, group or site named does not exist
        Refused,  // a rule refused it (or, for a batch, some of its parts)
    };
    Code code = Code::Applied;
    // Why it was not applied, for the operator (a batch: the first refusal).
    QString reason;
    // Undoes exactly what was applied.
    ListEdit inverse;
    QList<ListChange> changes;
    // Batches: parts applied and refused, with the reason of every refusal.
    int applied = 0;
    int refused = 0;
    QStringList refusals;

    bool ok() const { return code == Code::Applied; }
};

// Applies `edit` to `data`. A single edit that is refused changes nothing; a batch applies every part
// that passes and reports the others.
ListEditResult ApplyListEdit(CData &data, const ListEdit &edit);

// What the edit does, as the Edit menu names it: "Remove Group 'Floor 2'".
QString DescribeListEdit(const ListEdit &edit);

// Name rules shared with the dialogs: trimmed of blanks at both ends; the reason a trimmed name is
// refused (empty, longer than 63 characters, holding a character it may not hold), or empty when it
// may be used.
QString TrimmedName(const QString &name);
QString NameProblem(const QString &trimmedName);
// The name an add or a rename gives its record: trimmed, or, for a record coming back (undo, redo),
// exactly as it was held.
QString GivenName(const ListEdit &edit);
// A name may not hold characters that are invisible or that change how the text around them reads:
// every character of the Unicode categories Cc (controls: tab, line breaks, ...), Cf (format: the
// bidirectional marks, embeddings, overrides and isolates, zero-width characters, the byte order
// mark, ...), Zl and Zp (line and paragraph separators) and unpaired surrogates. Returns the first
// such character's code point, or 0 when the name holds none. Names a list file already holds are
// read as they are; only new names are checked.
char32_t ForbiddenNameChar(const QString &name);
// The reason a name holding `code` is refused, in the operator's language ("U+202E" and its kind).
QString ForbiddenNameCharText(char32_t code);
// Notes longer than the field are refused, never cut: the language text ("message\ncaption") that
// says so, with the length of the notes as stored (a line break stored as four characters).
QString DescTooLongText(int storedLength);
// The reason an address is refused, in the operator's language; empty when it may be used.
QString SiteAddressRefusal(const QString &trimmedAddress);

// Positions of records named by identity; -1 when there is none (the first of equal names wins).
int FindTab(const CData &data, const QString &tab);
int FindGroup(const CData &data, int tab, const QString &group);
int FindSite(const CData &data, int tab, int group, const QString &site);
