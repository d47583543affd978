/*
 * Gathers the dated log files of a folder that fall in a date range, reads each file's rows and
 * writes them as one CSV text. ExportTo drives the work: DayFiles picks and orders the files,
 * ReadDayRows loads each one from the workbook or its journal, CsvRecord encodes each kept row,
 * and the progress callback can stop the loop after any file. Export wraps ExportTo in a QSaveFile
 * so the target is replaced only after a complete, error-free run. CategoryTexts builds the
 * optional filter set from the category keys of every language file.
 */
#include "records/LogExport.h"

#include "records/Log.h"
#include "settings/IniFile.h"
#include "settings/SheetText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace LogExport {

using LogWorkbook::Row;

std::vector<DayFile> DayFiles(const QString &folder, const QDate &from, const QDate &to)
{
    // Accepts eight digits with an optional "_N" suffix of one to six digits before ".xls", in any
    // letter case.
    static const QRegularExpression name(QStringLiteral("^(\\d{8})(?:_(\\d{1,6}))?\\.xls$"),
                                         QRegularExpression::CaseInsensitiveOption);
    std::vector<DayFile> files;
    const QDir dir(folder);
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch())
            continue;
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd"));
        // No suffix means part 1, so "_3" gives 3 and "_0" fails the part check below.
        const int part = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
        // "_1" is never written: part 1 has no suffix.
        if (!day.isValid() || day < from || day > to || part < 1 || (part == 1 && !m.captured(2).isEmpty()))
            continue;
        files.push_back({day, part, dir.filePath(entry)});
    }
    std::sort(files.begin(), files.end(), [](const DayFile &a, const DayFile &b) {
        // Sorting by day and then part puts the roll-over parts of one day in the order they were
        // written.
        return a.day != b.day ? a.day < b.day : a.part < b.part;
    });
    return files;
}

QByteArray CsvRecord(const Row &row)
{
    QByteArray out;
    for (int c = 0; c < LogWorkbook::kColumns; ++c) {
        if (c)
            out += ',';
        // Tab, group and site names come from a shared list: none may reach a spreadsheet as a formula.
        const QByteArray field = SheetText::Guarded(row[std::size_t(c)]).toUtf8();
        // For example, the field a"b,c is written as "a""b,c".
        if (field.contains('"') || field.contains(',') || field.contains('\n') || field.contains('\r')) {
            QByteArray quoted = field;
            quoted.replace("\"", "\"\"");
            out += '"' + quoted + '"';
        } else {
            out += field;
        }
    }
    out += "\r\n";
    return out;
}

std::optional<std::vector<Row>> ReadDayRows(const QString &path)
{
    std::optional<std::vector<Row>> rows;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        rows = LogWorkbook::ReadRows(file.readAll());
    // The writer's journal holds every row of the part; the workbook follows it a moment later.
    std::vector<Row> journal = ReadLogJournal(path);
    // A non-empty journal replaces the workbook's rows when the workbook can't be read or has
    // fewer rows; at equal counts the workbook is kept.
    if (!journal.empty() && (!rows || journal.size() > rows->size()))
        rows = std::move(journal);
    return rows;
}

Result ExportTo(const Options &o, QIODevice &out)
{
    Result r;
    const std::vector<DayFile> files = DayFiles(o.folder, o.from, o.to);
    auto put = [&](const QByteArray &bytes) {
        // Only the first write error is kept, and a set error stops the loop before the next file.
        if (out.write(bytes) != bytes.size() && r.error.isEmpty())
            r.error = out.errorString();
    };
    put("\xEF\xBB\xBF");
    put(CsvRecord(LogWorkbook::HeaderRow()));
    const int total = int(files.size());
    for (int i = 0; i < total && r.error.isEmpty(); ++i) {
        const std::optional<std::vector<Row>> rows = ReadDayRows(files[std::size_t(i)].path);
        if (!rows) {
            r.skipped << QDir::toNativeSeparators(files[std::size_t(i)].path);
        } else {
            ++r.files;
            QByteArray chunk;
            for (const Row &row : *rows) {
                // Column 6 is SORT in the header row, so rows are kept by their category text.
                if (o.categories && !o.categories->contains(row[6]))
                    continue;
                chunk += CsvRecord(row);
                ++r.rows;
            }
            put(chunk);
        }
        // A cancel returns with ok still false, so Export discards the partial file.
        if (o.progress && !o.progress(i + 1, total)) {
            r.cancelled = true;
            return r;
        }
    }
    r.ok = r.error.isEmpty();
    return r;
}

Result Export(const Options &o)
{
    QSaveFile out(o.outPath);
    if (!out.open(QIODevice::WriteOnly)) {
        Result r;
        r.error = out.errorString();
        return r;
    }
    Result r = ExportTo(o, out);
    // cancelWriting drops the temporary file and leaves any existing file at outPath as it was.
    if (!r.ok) {
        out.cancelWriting();
        return r;
    }
    if (!out.commit()) {
        r.ok = false;
        r.error = out.errorString();
    }
    return r;
}

const QStringList &CategoryKeys()
{
    static const QStringList keys = {
        QStringLiteral("IDS_LOG_SORT_APPINFO"),    QStringLiteral("IDS_LOG_SORT_CONNINFO"),
        QStringLiteral("IDS_LOG_SORT_ERRORINFO"),  QStringLiteral("IDS_LOG_SORT_SYSTEMINFO"),
        QStringLiteral("IDS_LOG_SORT_PCINFO"),     QStringLiteral("IDS_LOG_SORT_PROJINFO"),
        QStringLiteral("IDS_LOG_SORT_MOTORINFO"),
    };
    return keys;
}

QSet<QString> CategoryTexts(const QString &languageFolder, const QStringList &keys)
{
    QSet<QString> texts;
    const QDir dir(languageFolder);
    for (const QString &file : dir.entryList({QStringLiteral("*.ini")}, QDir::Files))
        for (const QString &key : keys) {
            // Keys missing from a language file give empty text and are skipped; the set merges
            // texts that several languages share.
            const QString text = ReadProfileString(dir.filePath(file), QStringLiteral("STRING"), key);
            if (!text.isEmpty())
                texts.insert(text);
        }
    return texts;
}

} // namespace LogExport
