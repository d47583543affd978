#include "sites/SiteImport.h"

#include "settings/Language.h"
#include "settings/SheetText.h"
#include "sites/Csv.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

enum Column { Tab, Group, Site, Address, Type, Notes, ColumnCount };

// Names a header may give a column, compared without regard to case.
const QList<QStringList> &ColumnNames()
{
    static const QList<QStringList> names = {
        {QStringLiteral("tab"), QStringLiteral("탭")},
        {QStringLiteral("group"), QStringLiteral("그룹")},
        {QStringLiteral("site"), QStringLiteral("name"), QStringLiteral("사이트")},
        {QStringLiteral("address"), QStringLiteral("addr"), QStringLiteral("주소")},
        {QStringLiteral("type"), QStringLiteral("유형")},
        {QStringLiteral("notes"), QStringLiteral("desc"), QStringLiteral("메모")},
    };
    return names;
}

const char *const kJsonKeys[ColumnCount] = {"tab", "group", "site", "address", "type", "notes"};
const QString kTypeName = QStringLiteral("ORVENX");

int ColumnOf(const QString &header)
{
    const QString h = header.trimmed();
    for (int c = 0; c < ColumnCount; ++c)
        for (const QString &name : ColumnNames()[c])
            if (h.compare(name, Qt::CaseInsensitive) == 0)
                return c;
    return -1;
}

// The language files are the GUI thread's: a table read elsewhere says its few errors in English.
QString Text(const char *key, const char *fallback, std::initializer_list<QVariant> args = {})
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return FormatLangStringOr(QString::fromLatin1(key), QString::fromUtf8(fallback), args);
    return FormatPrintf(QString::fromUtf8(fallback), QVariantList(args));
}


bool ReadJsonLines(const QByteArray &bytes, SiteTable &table, QString *error)
{
    table = SiteTable();
    for (int c = 0; c < ColumnCount; ++c)
        table.columns << QString::fromLatin1(kJsonKeys[c]);
    int lineNo = 0;
    for (QByteArray line : bytes.split('\n')) {
        ++lineNo;
        line = line.trimmed();
        if (lineNo == 1 && line.startsWith("\xEF\xBB\xBF"))
            line = line.mid(3).trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            if (error)
                *error = Text("IDS_IMPORT_BADJSON", "line %d: not a JSON object", {lineNo});
            return false;
        }
        const QJsonObject o = doc.object();
        SiteTable::Row row;
        row.line = lineNo;
        row.siteless = !o.contains(QLatin1String("site"));
        for (int c = 0; c < ColumnCount; ++c)
            row.fields << o.value(QLatin1String(kJsonKeys[c])).toString();
        // Keys of no column are data the import would drop: listed as columns of their own.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (ColumnOf(it.key()) >= 0)
                continue;
            qsizetype at = table.columns.indexOf(it.key());
            if (at < 0) {
                table.columns << it.key();
                at = table.columns.size() - 1;
            }
            while (row.fields.size() <= at)
                row.fields << QString();
            row.fields[at] = it.value().isString() ? it.value().toString() : QStringLiteral("?");
        }
        table.rows << row;
    }
    return true;
}

} // namespace

QString NotesShown(const QString &stored)
{
    return UnescapeLineBreaks(stored).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

QString NotesStored(const QString &shown)
{
    // Line breaks are stored as carriage return and line feed, as the property dialog stores them.
    QString text = shown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n').replace(u'\n', QStringLiteral("\r\n"));
    return EscapeLineBreaks(text);
}

bool IsKnownSiteType(const QString &type)
{
    const QString t = type.trimmed();
    return t.isEmpty() || t.compare(kTypeName, Qt::CaseInsensitive) == 0
        || t.compare(QLatin1String("ORVEN Controller"), Qt::CaseInsensitive) == 0;
}

bool ReadSiteTable(const QByteArray &bytes, SiteTable &table, QString *error)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    if (view.trimmed().startsWith('{'))
        return ReadJsonLines(bytes, table, error);
    Csv::Table csv;
    QString why;
    if (!Csv::Parse(bytes, csv, &why)) {
        if (error)
            *error = why;
        return false;
    }
    table = SiteTable();
    table.columns = csv.header;
    table.rows.reserve(csv.rows.size());
    for (qsizetype i = 0; i < csv.rows.size(); ++i) {
        // The apostrophe the export put before "=x" or "-B1" is not part of the name. The parsed row
        // is taken over, not copied: a file of a million rows is held once.
        QStringList fields = std::move(csv.rows[i]);
        for (QString &f : fields)
            f = SheetText::Unguarded(f);
        table.rows.append({csv.lines.value(i), std::move(fields), false});
    }
    return true;
}

QString ImportStatusText(ImportRow::Status status)
{
    switch (status) {
    case ImportRow::Status::Add: return Text("IDS_IMPORT_ADD", "add");
    case ImportRow::Status::Change: return Text("IDS_IMPORT_CHANGE", "change");
    case ImportRow::Status::Unchanged: return Text("IDS_IMPORT_UNCHANGED", "unchanged");
    case ImportRow::Status::Error: return Text("IDS_IMPORT_ERROR", "error");
    }
    return {};
}

namespace {
// The position of `name` in a level sorted with SiteNameLess (the first of equal names), or -1.
template <typename Record>
int FindIn(const QList<Record> &level, const QString &name)
{
    const auto it = std::lower_bound(level.begin(), level.end(), name, [](const Record &r, const QString &n) {
        return SiteNameLess(r.name, n);
    });
    return it != level.end() && it->name == name ? int(it - level.begin()) : -1;
}

QString Key3(const QString &t, const QString &g, const QString &s)
{
    return t + u'\n' + g + u'\n' + s;
}
} // namespace

struct CImportPlanner::State
{
    // Only read, never through a non-const access: it stays shared with the list's own tree for as
    // long as that is unchanged, which is how a caller tells that the plan still fits.
    QList<ModelRecord> tree;
    SiteTable table;
    qsizetype next = 0; // the next row of the table to plan
    bool done = false;
    ImportPlan plan;
    CImportPlanner::RowSink sink;

    // Where each column is, and what the header holds that is no column of ours.
    int at[ColumnCount];
    QList<QPair<int, QString>> unknown;
    QStringList missingColumns;
    QString limitText;

    // Additions per level, on top of what the list holds, to keep every level within its limit.
    QSet<QString> newTabs;
    QHash<QString, QSet<QString>> newGroups;
    QHash<QPair<QString, QString>, int> newSites;
    QHash<QString, int> firstLine; // "tab\ngroup\nsite" -> line of its first valid row
    QSet<QString> named;           // sites of the list that a row names, valid or not
    MissingSites missingSites = MissingSites::Keep;
    QList<ListEdit> parts;
    QSet<QString> tabsAdded, groupsAdded;

    int findTab(const QString &tab) const { return FindIn(tree, tab); }
    int findGroup(int m, const QString &group) const { return m < 0 ? -1 : FindIn(tree[m].groups, group); }
    int findSite(int m, int g, const QString &site) const
    {
        return m < 0 || g < 0 ? -1 : FindIn(tree[m].groups[g].sites, site);
    }
    // A name the list does not hold yet must be of allowed characters; one it holds (from a list
    // written before the rule) is taken as it is, so that its row still matches its site.
    char32_t forbiddenChar(const QString &tab, const QString &group, const QString &site) const
    {
        const int m = findTab(tab);
        if (m < 0)
            if (const char32_t c = ForbiddenNameChar(tab))
                return c;
        const int g = group.isEmpty() ? -1 : findGroup(m, group);
        if (!group.isEmpty() && g < 0)
            if (const char32_t c = ForbiddenNameChar(group))
                return c;
        if (!site.isEmpty() && (g < 0 || findSite(m, g, site) < 0))
            return ForbiddenNameChar(site);
        return 0;
    }
    QString forbiddenText(char32_t c)
    {
        return text("IDS_IMPORT_CONTROLCHAR", "a name holds an invisible or control character (U+%s)",
                    {QString::number(uint(c), 16).toUpper().rightJustified(4, u'0')});
    }
    int groupCount(const QString &tab) const
    {
        const int m = findTab(tab);
        return (m >= 0 ? int(tree[m].groups.size()) : 0) + int(newGroups.value(tab).size());
    }
    int siteCount(const QString &tab, const QString &group) const
    {
        const int m = findTab(tab);
        const int g = findGroup(m, group);
        return (g >= 0 ? int(tree[m].groups[g].sites.size()) : 0) + newSites.value({tab, group});
    }
    // Adds the tab and group of a row to the batch the first time they are needed.
    void ensureLevels(const QString &tab, const QString &group)
    {
        if (findTab(tab) < 0 && !tabsAdded.contains(tab)) {
            tabsAdded.insert(tab);
            parts.append(ListEdit::addTab(tab));
        }
        if (!group.isEmpty() && findGroup(findTab(tab), group) < 0 && !groupsAdded.contains(tab + u'\n' + group)) {
            groupsAdded.insert(tab + u'\n' + group);
            parts.append(ListEdit::addGroup(tab, group));
        }
    }
    // FormatLangStringOr with each key looked up once a planning: a lookup asks the file system
    // whether the language file changed, which a million rows would ask a million times.
    struct LangText
    {
        QString current, fallback;
    };
    QHash<QByteArray, LangText> texts;
    QString fallbackLanguage;
    QString text(const char *key, const char *fallback, std::initializer_list<QVariant> args = {})
    {
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread())
            return Text(key, fallback, args);
        auto it = texts.constFind(QByteArray(key));
        if (it == texts.cend()) {
            const QString k = QString::fromLatin1(key);
            LangText t;
            t.current = GetLangString(k);
            if (fallbackLanguage.isNull())
                fallbackLanguage = QFileInfo(FallbackLanguageFile()).completeBaseName();
            t.fallback = fallbackLanguage.isEmpty() ? QString() : LanguageText(fallbackLanguage, k);
            it = texts.insert(QByteArray(key), t);
        }
        const QVariantList list(args);
        if (it->current.isEmpty())
            return FormatPrintf(QString::fromUtf8(fallback), list);
        bool ok = false;
        const QString out = FormatPrintf(it->current, list, &ok);
        if (!ok && !it->fallback.isEmpty()) {
            bool fallbackOk = false;
            const QString other = FormatPrintf(it->fallback, list, &fallbackOk);
            if (fallbackOk)
                return other;
        }
        return out;
    }
    // Refused addresses of this file, each worded once.
    QHash<QString, QString> refusedAddresses;
    QString addressRefusal(const QString &address)
    {
        if (const auto it = refusedAddresses.constFind(address); it != refusedAddresses.cend())
            return *it;
        const QString why = SiteAddressRefusal(address);
        if (!why.isEmpty() && refusedAddresses.size() < 4096)
            refusedAddresses.insert(address, why);
        return why;
    }

    void planRow(const SiteTable::Row &in);
    void refuseRemoval();
    void finish();
};

CImportPlanner::CImportPlanner(const QList<ModelRecord> &tree, SiteTable table, MissingSites missing, RowSink sink)
    : m(new State)
{
    m->tree = tree;
    m->sink = std::move(sink);
    m->table = std::move(table);
    m->missingSites = missing;
    m->plan.removeMissing = missing != MissingSites::Keep;
    std::fill(std::begin(m->at), std::end(m->at), -1);
    for (int i = 0; i < m->table.columns.size(); ++i) {
        const int c = ColumnOf(m->table.columns[i]);
        if (c >= 0 && m->at[c] < 0)
            m->at[c] = i;
        else
            m->unknown.append({i, m->table.columns[i].trimmed()});
    }
    for (int c : {Tab, Group, Site, Address})
        if (m->at[c] < 0)
            m->missingColumns << QString::fromLatin1(kJsonKeys[c]);
    m->limitText = m->text("IDS_IMPORT_LIMIT", "more than %d entries in one level", {kMaxRecordsPerLevel});
    if (!m->sink)
        m->plan.rows.reserve(m->table.rows.size());
}

CImportPlanner::~CImportPlanner()
{
    delete m;
}

bool CImportPlanner::IsDone() const
{
    return m->done;
}

const QList<ModelRecord> &CImportPlanner::Tree() const
{
    return m->tree;
}

bool CImportPlanner::Step(int rows)
{
    if (m->done)
        return true;
    for (; rows > 0 && m->next < m->table.rows.size(); --rows) {
        m->planRow(m->table.rows.at(m->next));
        // The row's fields live on in the plan where it needs them; a table of the planner's own
        // lets its copy go.
        if (m->table.rows.isDetached())
            m->table.rows[m->next] = SiteTable::Row();
        ++m->next;
    }
    if (m->next < m->table.rows.size())
        return false;
    m->table = SiteTable();
    m->finish();
    m->done = true;
    return true;
}

ImportPlan CImportPlanner::TakePlan()
{
    return std::move(m->plan);
}

void CImportPlanner::State::planRow(const SiteTable::Row &in)
{
    ImportRow row;
    row.line = in.line;
    auto field = [&](int c) { return at[c] >= 0 ? in.fields.value(at[c]) : QString(); };
    row.tab = field(Tab).trimmed();
    row.group = field(Group).trimmed();
    row.site = field(Site).trimmed();
    row.address = field(Address).trimmed();
    row.type = field(Type).trimmed();
    row.notes = field(Notes);
    auto refuse = [&](const QString &why) {
        row.status = ImportRow::Status::Error;
        row.reason = why;
    };

    QString extra;
    for (const auto &[index, name] : unknown)
        if (!in.fields.value(index).trimmed().isEmpty())
            extra = name.isEmpty() ? text("IDS_IMPORT_EXTRAFIELD", "a value in column %d, which has no name", {index + 1})
                                   : name;
    for (qsizetype i = table.columns.size(); i < in.fields.size() && extra.isEmpty(); ++i)
        if (!in.fields[i].trimmed().isEmpty())
            extra = text("IDS_IMPORT_EXTRAFIELD", "a value in column %d, which has no name", {int(i + 1)});

    const QString who = Key3(row.tab, row.group, row.site);
    // Only a site the list holds can be missing: the rows naming one are all that is kept here.
    if (const int m = findTab(row.tab); findSite(m, findGroup(m, row.group), row.site) >= 0)
        named.insert(who);
    if (!missingColumns.isEmpty()) {
        refuse(text("IDS_IMPORT_NOCOLUMN", "the file has no column %s", {missingColumns.join(QStringLiteral(", "))}));
    } else if (!extra.isEmpty()) {
        refuse(text("IDS_IMPORT_UNKNOWNCOLUMN", "unknown column: %s", {extra}));
    } else if (in.siteless && !row.tab.isEmpty()) {
        // A tab or group alone (a JSON line of an empty one).
        const bool tabNew = findTab(row.tab) < 0 && !tabsAdded.contains(row.tab);
        const bool groupNew = !row.group.isEmpty() && findGroup(findTab(row.tab), row.group) < 0
                           && !groupsAdded.contains(row.tab + u'\n' + row.group);
        if (row.tab.size() > kSiteNameMax || row.group.size() > kSiteNameMax)
            refuse(text("IDS_IMPORT_LONGNAME", "a name is longer than %d characters", {kSiteNameMax}));
        else if (const char32_t c = forbiddenChar(row.tab, row.group, QString()))
            refuse(forbiddenText(c));
        else if ((tabNew && tree.size() + newTabs.size() >= kMaxRecordsPerLevel)
                 || (groupNew && groupCount(row.tab) >= kMaxRecordsPerLevel))
            refuse(limitText);
        else {
            row.status = tabNew || groupNew ? ImportRow::Status::Add : ImportRow::Status::Unchanged;
            if (tabNew)
                newTabs.insert(row.tab);
            if (groupNew)
                newGroups[row.tab].insert(row.group);
            ensureLevels(row.tab, row.group);
        }
    } else if (row.tab.isEmpty() || row.group.isEmpty() || row.site.isEmpty()) {
        refuse(text("IDS_IMPORT_EMPTYNAME", "empty name"));
    } else if (row.tab.size() > kSiteNameMax || row.group.size() > kSiteNameMax || row.site.size() > kSiteNameMax) {
        refuse(text("IDS_IMPORT_LONGNAME", "a name is longer than %d characters", {kSiteNameMax}));
    } else if (const char32_t c = forbiddenChar(row.tab, row.group, row.site)) {
        refuse(forbiddenText(c));
    } else if (firstLine.contains(who)) {
        refuse(text("IDS_IMPORT_DUPLICATE", "the same site as line %d", {firstLine.value(who)}));
    } else if (!IsKnownSiteType(row.type)) {
        refuse(text("IDS_IMPORT_BADTYPE", "unknown type '%s' (the only type is ORVENX)", {row.type}));
    } else if (const QString bad = addressRefusal(row.address); !bad.isEmpty()) {
        refuse(bad);
    } else if (at[Notes] >= 0 && NotesStored(row.notes).size() > kSiteDescMax) {
        refuse(text("IDS_IMPORT_LONGNOTES", "the notes are longer than %d characters", {kSiteDescMax}));
    } else {
        firstLine.insert(who, row.line);
        const int m = findTab(row.tab);
        const int g = findGroup(m, row.group);
        const int s = findSite(m, g, row.site);
        if (s >= 0) {
            const SiteRecord &old = tree.at(m).groups.at(g).sites.at(s);
            ListEdit set = ListEdit::setSite(row.tab, row.group, row.site);
            QStringList what;
            if (old.addr != row.address) {
                set.addr = row.address;
                what << text("IDS_IMPORT_NEWADDR", "address %s to %s", {old.addr, row.address});
            }
            // Notes compared as shown, so that line breaks of either stored form read alike.
            if (at[Notes] >= 0 && NotesShown(old.desc) != NotesShown(NotesStored(row.notes))) {
                set.desc = NotesStored(row.notes);
                what << text("IDS_IMPORT_NEWNOTES", "notes");
            }
            row.status = what.isEmpty() ? ImportRow::Status::Unchanged : ImportRow::Status::Change;
            row.reason = what.join(QStringLiteral("; "));
            if (!what.isEmpty())
                parts.append(set);
        } else {
            const bool tabNew = m < 0 && !newTabs.contains(row.tab);
            const bool groupNew = g < 0 && !newGroups.value(row.tab).contains(row.group);
            if ((tabNew && tree.size() + newTabs.size() >= kMaxRecordsPerLevel)
                || (groupNew && groupCount(row.tab) >= kMaxRecordsPerLevel)
                || siteCount(row.tab, row.group) >= kMaxRecordsPerLevel) {
                refuse(limitText);
                firstLine.remove(who);
            } else {
                if (tabNew)
                    newTabs.insert(row.tab);
                if (groupNew)
                    newGroups[row.tab].insert(row.group);
                newSites[{row.tab, row.group}] += 1;
                ensureLevels(row.tab, row.group);
                SiteRecord site;
                site.name = row.site;
                site.addr = row.address;
                site.desc = at[Notes] >= 0 ? NotesStored(row.notes) : QString();
                parts.append(ListEdit::addSite(row.tab, row.group, site));
                row.status = ImportRow::Status::Add;
            }
        }
    }
    switch (row.status) {
    case ImportRow::Status::Add: ++plan.added; break;
    case ImportRow::Status::Change: ++plan.changed; break;
    case ImportRow::Status::Unchanged: ++plan.unchanged; break;
    case ImportRow::Status::Error: ++plan.errors; break;
    }
    if (sink)
        sink(row);
    else
        plan.rows.append(row);
}

// Sites the file lacks are removed only when every row surely names its site: a row with an error
// may mean one of them under another name, and without a name column no row names one for sure.
void CImportPlanner::State::refuseRemoval()
{
    if (!plan.removeMissing || plan.missing.isEmpty())
        return;
    if (!missingColumns.isEmpty()) {
        plan.removalRefused = ImportPlan::Refusal::NoColumns;
        plan.removalReason = text("IDS_IMPORT_NOCOLUMN", "the file has no column %s", {missingColumns.join(QStringLiteral(", "))});
    } else if (plan.errors > 0 && missingSites == MissingSites::Remove) {
        plan.removalRefused = ImportPlan::Refusal::RowErrors;
        plan.removalReason = text("IDS_IMPORT_ROWERRORS", "%d rows have errors, and a wrong row may mean a site under another name",
                                  {plan.errors});
    }
}

void CImportPlanner::State::finish()
{
    for (const ModelRecord &m : std::as_const(tree))
        for (const GroupRecord &g : m.groups)
            for (const SiteRecord &s : g.sites)
                if (!named.contains(Key3(m.name, g.name, s.name)))
                    plan.missing.append({m.name, g.name, s.name});
    refuseRemoval();
    // A refused removal imports nothing: half of what was asked would read as done.
    if (plan.removalRefused != ImportPlan::Refusal::None)
        parts.clear();
    else if (plan.removeMissing)
        for (const QStringList &site : std::as_const(plan.missing))
            parts.append(ListEdit::removeSite(site[0], site[1], site[2]));
    if (!parts.isEmpty())
        plan.edit = ListEdit::batch(text("IDS_EDIT_DO_IMPORT", "Import Sites"), std::move(parts));
    // The bookkeeping of a large file is let go at once, not when the planner goes.
    newTabs.clear();
    newGroups.clear();
    newSites.clear();
    firstLine.clear();
    named.clear();
    tabsAdded.clear();
    groupsAdded.clear();
}

ImportPlan PlanImport(const CData &data, const SiteTable &table, MissingSites missing)
{
    CImportPlanner planner(data.models(), table, missing);
    while (!planner.Step(std::numeric_limits<int>::max())) {
    }
    return planner.TakePlan();
}

QByteArray SitesCsv(const CData &data)
{
    QByteArray out;
    CSiteLines lines(data.models(), CSiteLines::Form::Csv);
    for (QByteArray line; lines.Next(line);)
        out += line;
    return out;
}

QByteArray JsonLine(const QList<QPair<const char *, QJsonValue>> &fields)
{
    // One value as text: the element of a one-element array.
    auto encoded = [](const QJsonValue &value) {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    QByteArray out = "{";
    for (const auto &[key, value] : fields) {
        if (out.size() > 1)
            out += ',';
        out += encoded(QString::fromLatin1(key)) + ':' + encoded(value);
    }
    return out + '}';
}

QList<QByteArray> SitesJsonLines(const CData &data)
{
    QList<QByteArray> out;
    CSiteLines lines(data.models(), CSiteLines::Form::Json);
    for (QByteArray line; lines.Next(line);)
        out << line;
    return out;
}

CSiteLines::CSiteLines(const QList<ModelRecord> &tree, Form form)
    : m_tree(tree)
    , m_form(form)
{
}

bool CSiteLines::Next(QByteArray &line)
{
    if (m_header && m_form == Form::Csv) {
        m_header = false;
        QStringList header;
        for (const char *key : kJsonKeys)
            header << QString::fromLatin1(key);
        line = QByteArray(Csv::kUtf8Bom) + Csv::Record(header);
        return true;
    }
    // m_group and m_site are the last ones given within the current tab and group; -1: none yet.
    while (m_tab < m_tree.size()) {
        const ModelRecord &m = m_tree.at(m_tab);
        if (m_group < 0 && m.groups.isEmpty()) {
            ++m_tab;
            if (m_form == Form::Json) {
                line = JsonLine({{"tab", m.name}, {"type", kTypeName}});
                return true;
            }
            continue;
        }
        if (m_group < 0)
            m_group = 0;
        if (m_group >= m.groups.size()) {
            ++m_tab;
            m_group = -1;
            m_site = -1;
            continue;
        }
        const GroupRecord &g = m.groups.at(m_group);
        if (m_site < 0 && g.sites.isEmpty()) {
            ++m_group;
            if (m_form == Form::Json) {
                line = JsonLine({{"tab", m.name}, {"group", g.name}, {"type", kTypeName}});
                return true;
            }
            continue;
        }
        ++m_site;
        if (m_site >= g.sites.size()) {
            ++m_group;
            m_site = -1;
            continue;
        }
        const SiteRecord &site = g.sites.at(m_site);
        if (m_form == Form::Json) {
            line = JsonLine({{"tab", m.name},
                             {"group", g.name},
                             {"site", site.name},
                             {"address", site.addr},
                             {"type", kTypeName},
                             {"notes", NotesShown(site.desc)}});
        } else {
            QStringList fields{m.name, g.name, site.name, site.addr, kTypeName, NotesShown(site.desc)};
            // Names come from a shared list: none may reach a spreadsheet as a formula.
            for (QString &f : fields)
                f = SheetText::Guarded(f);
            line = Csv::Record(fields);
        }
        return true;
    }
    return false;
}
