#include "sites/SiteImport.h"

#include "settings/Language.h"
#include "settings/SheetText.h"
#include "sites/Csv.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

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

QString Text(const char *key, const char *fallback, std::initializer_list<QVariant> args = {})
{
    return FormatLangStringOr(QString::fromLatin1(key), QString::fromUtf8(fallback), args);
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
    for (qsizetype i = 0; i < csv.rows.size(); ++i) {
        // The apostrophe the export put before "=x" or "-B1" is not part of the name.
        QStringList fields = csv.rows[i];
        for (QString &f : fields)
            f = SheetText::Unguarded(f);
        table.rows.append({csv.lines.value(i), fields, false});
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

ImportPlan PlanImport(const CData &data, const SiteTable &table, bool removeMissing)
{
    ImportPlan plan;
    plan.removeMissing = removeMissing;

    // Where each column is, and what the header holds that is no column of ours.
    int at[ColumnCount];
    std::fill(std::begin(at), std::end(at), -1);
    QList<QPair<int, QString>> unknown;
    for (int i = 0; i < table.columns.size(); ++i) {
        const int c = ColumnOf(table.columns[i]);
        if (c >= 0 && at[c] < 0)
            at[c] = i;
        else
            unknown.append({i, table.columns[i].trimmed()});
    }
    QStringList missingColumns;
    for (int c : {Tab, Group, Site, Address})
        if (at[c] < 0)
            missingColumns << QString::fromLatin1(kJsonKeys[c]);

    // Additions per level, on top of what the list holds, to keep every level within its limit.
    QSet<QString> newTabs;
    QHash<QString, QSet<QString>> newGroups;
    QHash<QPair<QString, QString>, int> newSites;
    QHash<QString, int> firstLine; // "tab\ngroup\nsite" -> line of its first row
    QSet<QString> inFile;
    QList<ListEdit> parts;
    QSet<QString> tabsAdded, groupsAdded;

    auto key3 = [](const QString &t, const QString &g, const QString &s) { return t + u'\n' + g + u'\n' + s; };
    auto groupCount = [&](const QString &tab) {
        const int m = FindTab(data, tab);
        return (m >= 0 ? data.GetGroupCount(m) : 0) + int(newGroups.value(tab).size());
    };
    auto siteCount = [&](const QString &tab, const QString &group) {
        const int m = FindTab(data, tab);
        const int g = FindGroup(data, m, group);
        return (g >= 0 ? data.GetSiteCount(m, g) : 0) + newSites.value({tab, group});
    };
    // Adds the tab and group of a row to the batch the first time they are needed.
    auto ensureLevels = [&](const QString &tab, const QString &group) {
        if (FindTab(data, tab) < 0 && !tabsAdded.contains(tab)) {
            tabsAdded.insert(tab);
            parts.append(ListEdit::addTab(tab));
        }
        if (!group.isEmpty() && FindGroup(data, FindTab(data, tab), group) < 0 && !groupsAdded.contains(tab + u'\n' + group)) {
            groupsAdded.insert(tab + u'\n' + group);
            parts.append(ListEdit::addGroup(tab, group));
        }
    };

    // A name the list does not hold yet must be of allowed characters; one it holds (from a list
    // written before the rule) is taken as it is, so that its row still matches its site.
    auto forbiddenChar = [&](const QString &tab, const QString &group, const QString &site) -> char32_t {
        const int m = FindTab(data, tab);
        if (m < 0)
            if (const char32_t c = ForbiddenNameChar(tab))
                return c;
        const int g = group.isEmpty() ? -1 : FindGroup(data, m, group);
        if (!group.isEmpty() && g < 0)
            if (const char32_t c = ForbiddenNameChar(group))
                return c;
        if (!site.isEmpty() && (g < 0 || FindSite(data, m, g, site) < 0))
            return ForbiddenNameChar(site);
        return 0;
    };
    auto forbiddenText = [](char32_t c) {
        return Text("IDS_IMPORT_CONTROLCHAR", "a name holds an invisible or control character (U+%s)",
                    {QString::number(uint(c), 16).toUpper().rightJustified(4, u'0')});
    };

    for (const SiteTable::Row &in : table.rows) {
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
                extra = name.isEmpty() ? Text("IDS_IMPORT_EXTRAFIELD", "a value in column %d, which has no name", {index + 1})
                                       : name;
        for (qsizetype i = table.columns.size(); i < in.fields.size() && extra.isEmpty(); ++i)
            if (!in.fields[i].trimmed().isEmpty())
                extra = Text("IDS_IMPORT_EXTRAFIELD", "a value in column %d, which has no name", {int(i + 1)});

        const QString who = key3(row.tab, row.group, row.site);
        const QString limitText = Text("IDS_IMPORT_LIMIT", "more than %d entries in one level", {kMaxRecordsPerLevel});
        if (!missingColumns.isEmpty()) {
            refuse(Text("IDS_IMPORT_NOCOLUMN", "the file has no column %s", {missingColumns.join(QStringLiteral(", "))}));
        } else if (!extra.isEmpty()) {
            refuse(Text("IDS_IMPORT_UNKNOWNCOLUMN", "unknown column: %s", {extra}));
        } else if (in.siteless && !row.tab.isEmpty()) {
            // A tab or group alone (a JSON line of an empty one).
            const bool tabNew = FindTab(data, row.tab) < 0 && !tabsAdded.contains(row.tab);
            const bool groupNew = !row.group.isEmpty() && FindGroup(data, FindTab(data, row.tab), row.group) < 0
                               && !groupsAdded.contains(row.tab + u'\n' + row.group);
            if (row.tab.size() > kSiteNameMax || row.group.size() > kSiteNameMax)
                refuse(Text("IDS_IMPORT_LONGNAME", "a name is longer than %d characters", {kSiteNameMax}));
            else if (const char32_t c = forbiddenChar(row.tab, row.group, QString()))
                refuse(forbiddenText(c));
            else if ((tabNew && data.GetModelCount() + newTabs.size() >= kMaxRecordsPerLevel)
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
            refuse(Text("IDS_IMPORT_EMPTYNAME", "empty name"));
        } else if (row.tab.size() > kSiteNameMax || row.group.size() > kSiteNameMax || row.site.size() > kSiteNameMax) {
            refuse(Text("IDS_IMPORT_LONGNAME", "a name is longer than %d characters", {kSiteNameMax}));
        } else if (const char32_t c = forbiddenChar(row.tab, row.group, row.site)) {
            refuse(forbiddenText(c));
        } else if (firstLine.contains(who)) {
            refuse(Text("IDS_IMPORT_DUPLICATE", "the same site as line %d", {firstLine.value(who)}));
        } else if (!IsKnownSiteType(row.type)) {
            refuse(Text("IDS_IMPORT_BADTYPE", "unknown type '%s' (the only type is ORVENX)", {row.type}));
        } else if (const QString bad = SiteAddressRefusal(row.address); !bad.isEmpty()) {
            refuse(bad);
        } else if (at[Notes] >= 0 && NotesStored(row.notes).size() > kSiteDescMax) {
            refuse(Text("IDS_IMPORT_LONGNOTES", "the notes are longer than %d characters", {kSiteDescMax}));
        } else {
            firstLine.insert(who, row.line);
            inFile.insert(who);
            const int m = FindTab(data, row.tab);
            const int g = FindGroup(data, m, row.group);
            const int s = FindSite(data, m, g, row.site);
            if (s >= 0) {
                SiteRecord old;
                data.GetSite(m, g, s, old);
                ListEdit set = ListEdit::setSite(row.tab, row.group, row.site);
                QStringList what;
                if (old.addr != row.address) {
                    set.addr = row.address;
                    what << Text("IDS_IMPORT_NEWADDR", "address %s to %s", {old.addr, row.address});
                }
                // Notes compared as shown, so that line breaks of either stored form read alike.
                if (at[Notes] >= 0 && NotesShown(old.desc) != NotesShown(NotesStored(row.notes))) {
                    set.desc = NotesStored(row.notes);
                    what << Text("IDS_IMPORT_NEWNOTES", "notes");
                }
                row.status = what.isEmpty() ? ImportRow::Status::Unchanged : ImportRow::Status::Change;
                row.reason = what.join(QStringLiteral("; "));
                if (!what.isEmpty())
                    parts.append(set);
            } else {
                const bool tabNew = m < 0 && !newTabs.contains(row.tab);
                const bool groupNew = g < 0 && !newGroups.value(row.tab).contains(row.group);
                if ((tabNew && data.GetModelCount() + newTabs.size() >= kMaxRecordsPerLevel)
                    || (groupNew && groupCount(row.tab) >= kMaxRecordsPerLevel)
                    || siteCount(row.tab, row.group) >= kMaxRecordsPerLevel) {
                    refuse(limitText);
                    firstLine.remove(who);
                    inFile.remove(who);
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
        plan.rows.append(row);
    }

    for (const ModelRecord &m : data.models())
        for (const GroupRecord &g : m.groups)
            for (const SiteRecord &s : g.sites)
                if (!inFile.contains(key3(m.name, g.name, s.name)))
                    plan.missing.append({m.name, g.name, s.name});
    if (removeMissing)
        for (const QStringList &site : std::as_const(plan.missing))
            parts.append(ListEdit::removeSite(site[0], site[1], site[2]));

    if (!parts.isEmpty())
        plan.edit = ListEdit::batch(Text("IDS_EDIT_DO_IMPORT", "Import Sites"), std::move(parts));
    return plan;
}

QByteArray SitesCsv(const CData &data)
{
    QByteArray out(Csv::kUtf8Bom);
    QStringList header;
    for (const char *key : kJsonKeys)
        header << QString::fromLatin1(key);
    out += Csv::Record(header);
    for (const ModelRecord &m : data.models())
        for (const GroupRecord &g : m.groups)
            for (const SiteRecord &s : g.sites) {
                QStringList fields{m.name, g.name, s.name, s.addr, kTypeName, NotesShown(s.desc)};
                // Names come from a shared list: none may reach a spreadsheet as a formula.
                for (QString &f : fields)
                    f = SheetText::Guarded(f);
                out += Csv::Record(fields);
            }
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
    QList<QByteArray> lines;
    for (const ModelRecord &m : data.models()) {
        if (m.groups.isEmpty())
            lines << JsonLine({{"tab", m.name}, {"type", kTypeName}});
        for (const GroupRecord &g : m.groups) {
            if (g.sites.isEmpty())
                lines << JsonLine({{"tab", m.name}, {"group", g.name}, {"type", kTypeName}});
            for (const SiteRecord &s : g.sites)
                lines << JsonLine({{"tab", m.name},
                                   {"group", g.name},
                                   {"site", s.name},
                                   {"address", s.addr},
                                   {"type", kTypeName},
                                   {"notes", NotesShown(s.desc)}});
        }
    }
    return lines;
}
