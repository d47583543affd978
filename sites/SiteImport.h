#pragma once
// The site list as a table, for spreadsheets and scripts: exported as CSV (columns tab, group, site,
// address, type, notes) or as JSON lines, and imported from either. An import is planned first:
// every row is classified against the list ("add", "change", "unchanged", "error" with the reason),
// and the valid rows become one batch edit, applied as one change.

#include "sites/ListEdit.h"
#include "sites/SiteData.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// A table read from a file: column names as the header gave them, rows of fields.
struct SiteTable
{
    struct Row
    {
        int line = 0;
        QStringList fields;
        // A JSON line without "site": the tab or group alone (an empty one).
        bool siteless = false;
    };
    QStringList columns;
    QList<Row> rows;
};

struct ImportRow
{
    enum class Status { Add, Change, Unchanged, Error };
    int line = 0;
    QString tab;
    QString group;
    QString site;
    QString address;
    QString type;
    QString notes;
    Status status = Status::Error;
    // An error: why; a change: what changes.
    QString reason;
};

// What an import does with the sites of the list that no row of the file names.
enum class MissingSites {
    Keep,
    // Refused while the file has rows with errors: a wrong row may mean a site under another name.
    Remove,
    // Refused only when the file lacks a column: then no row can name a site for sure.
    RemoveEvenWithErrors,
};

struct ImportPlan
{
    QList<ImportRow> rows;
    int added = 0;
    int changed = 0;
    int unchanged = 0;
    int errors = 0;
    // Sites of the list that no row of the file names ({tab, group, site}), whether the row is valid
    // or not; removed only when asked.
    QList<QStringList> missing;
    bool removeMissing = false;
    // Asked to remove them and refused (there were some to remove): nothing is imported then, and
    // `removalReason` says why.
    enum class Refusal { None, RowErrors, NoColumns };
    Refusal removalRefused = Refusal::None;
    QString removalReason;
    // The valid rows (and the removals, when asked) as one batch; None when there is nothing to do
    // or the removal was refused.
    ListEdit edit;
};

// JSON lines when the first character that is not blank is "{", else CSV. False with the reason
// (and the line) when the bytes cannot be read as either. CSV fields lose the apostrophe SitesCsv
// puts before a formula-like text (SheetText::Unguarded); JSON values are taken as they are.
bool ReadSiteTable(const QByteArray &bytes, SiteTable &table, QString *error);
ImportPlan PlanImport(const CData &data, const SiteTable &table, MissingSites missing);
QString ImportStatusText(ImportRow::Status status);

// PlanImport a slice at a time, so that a file of a million rows never holds the GUI thread for
// long. It plans against a copy of the tree taken when it is made (copies share the records until
// the tree changes), so the tree may change meanwhile: Planned() says whether the plan still fits
// the tree it was made for.
class CImportPlanner
{
public:
    // Each planned row goes to `sink`, when one is given, instead of into the plan's rows: a caller
    // that keeps only what it shows of a row holds far less than a million ImportRows.
    using RowSink = std::function<void(const ImportRow &row)>;
    CImportPlanner(const QList<ModelRecord> &tree, SiteTable table, MissingSites missing, RowSink sink = {});
    ~CImportPlanner();
    CImportPlanner(const CImportPlanner &) = delete;
    CImportPlanner &operator=(const CImportPlanner &) = delete;

    // Plans up to `rows` more rows; true once the plan is complete.
    bool Step(int rows);
    bool IsDone() const;
    // The tree the plan was made against.
    const QList<ModelRecord> &Tree() const;
    // The plan, once complete (taken: the planner is spent afterwards).
    ImportPlan TakePlan();

private:
    struct State;
    State *m;
};

// The lines of SitesJsonLines, or the records of SitesCsv (the first with the byte order mark and
// the header, each with its line end), one at a time from a copy of the tree.
class CSiteLines
{
public:
    enum class Form { Json, Csv };
    CSiteLines(const QList<ModelRecord> &tree, Form form);
    // The next line; false when there is none left.
    bool Next(QByteArray &line);

private:
    QList<ModelRecord> m_tree;
    Form m_form;
    bool m_header = true;
    int m_tab = 0, m_group = -1, m_site = -1;
};

// The list as CSV (byte order mark, header, one row per site): an import of it changes nothing.
// Texts a spreadsheet would read as a formula or number start with an apostrophe (SheetText::Guarded).
QByteArray SitesCsv(const CData &data);
// The list as JSON lines: one per site, one per empty group or tab (without "site").
QList<QByteArray> SitesJsonLines(const CData &data);

// Notes as the operator reads and types them (plain line breaks) and as the list stores them.
QString NotesShown(const QString &stored);
QString NotesStored(const QString &shown);
// The one tab type, as files and scripts name it: empty, "ORVENX" or "ORVEN Controller".
bool IsKnownSiteType(const QString &type);

// One JSON object on one line with its keys in the given order (a QJsonObject sorts them).
QByteArray JsonLine(const QList<QPair<const char *, QJsonValue>> &fields);
