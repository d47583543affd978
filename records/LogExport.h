#pragma once
// Export of the event log: the rows of the day workbooks of a date range, as one CSV file
// (UTF-8 with a byte order mark, fields quoted as RFC 4180 asks, CR LF line ends).
// No user interface: the console's dialog and orvenctl both drive it.

#include "records/LogWorkbook.h"

#include <QDate>
#include <QIODevice>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace LogExport {

// One day file of the log folder: its day, its roll-over part (1 for "YYYYMMDD.xls") and path.
struct DayFile
{
    QDate day;
    int part = 1;
    QString path;
};

// The day files of `folder` from `from` to `to` (both included), by day and then part. Reading
// copies and other files are not day files.
std::vector<DayFile> DayFiles(const QString &folder, const QDate &from, const QDate &to);

// One CSV record, CR LF included; a field is quoted when it holds a quote, comma or line break. A
// field a spreadsheet would read as a formula or number gets a leading apostrophe (SheetText::Guarded).
QByteArray CsvRecord(const LogWorkbook::Row &row);

// The rows of one day file: its journal when that holds more rows than the workbook (rows not yet
// folded into it), else the workbook. nullopt when neither can be read as a log.
std::optional<std::vector<LogWorkbook::Row>> ReadDayRows(const QString &path);

struct Options
{
    QString folder;
    QDate from, to;
    // SORT texts to keep; nullopt keeps every row.
    std::optional<QSet<QString>> categories;
    QString outPath;
    // Called after each file with the files done and the total; false stops the export.
    std::function<bool(int done, int total)> progress;
};

struct Result
{
    bool ok = false;
    bool cancelled = false;
    int rows = 0;
    int files = 0;
    QStringList skipped; // day files that could not be read as a log
    QString error;       // why the CSV file could not be written
};

// Writes the CSV file (replacing it only once complete). A cancelled export leaves no file.
Result Export(const Options &options);
// Writes the CSV text to an open device (orvenctl's standard output); outPath is not used.
Result ExportTo(const Options &options, QIODevice &out);

// The SORT texts of the category keys in every language file of `languageFolder`, so that rows
// written under another language match too.
QSet<QString> CategoryTexts(const QString &languageFolder, const QStringList &keys);
// The seven category keys, in the log's order.
const QStringList &CategoryKeys();

} // namespace LogExport
