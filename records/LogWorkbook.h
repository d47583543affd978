#pragma once
// The day workbook of the event log as an Excel 97-2003 file (BIFF8 in a compound file).
// Pure: rows in, file bytes out. No file system, no threads.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace LogWorkbook {

constexpr int kColumns = 8;
// A BIFF8 sheet holds 65,536 rows; the first is the header.
constexpr int kMaxDataRows = 65535;
// Longest text a cell may hold.
constexpr int kMaxCellChars = 32767;

using Row = std::array<QString, kColumns>;

// TIME, MODEL, TAB, GROUP, SITE, ADDR, SORT, DESC.
const Row &HeaderRow();

// Rows with every distinct text kept once, in the order the shared string table lists them.
class Table
{
public:
    Table();
    void addRow(const Row &row);
    int rowCount() const { return int(m_rows.size()); }
    int stringCount() const { return int(m_strings.size()); }
    const QString &string(std::uint32_t index) const { return m_strings[index]; }
    const std::array<std::uint32_t, kColumns> &row(int index) const { return m_rows[std::size_t(index)]; }
    // Number of cells, the header included (the total count of the shared string table).
    std::uint32_t cellCount() const { return std::uint32_t(m_rows.size() + 1) * kColumns; }

private:
    std::uint32_t intern(const QString &text);

    std::vector<QString> m_strings;
    QHash<QString, std::uint32_t> m_index;
    std::vector<std::array<std::uint32_t, kColumns>> m_rows;
};

// The whole file: sheet LOG with the header, the rows, the filter, the name LOG and the frozen pane.
QByteArray Build(const Table &table);

// Compound file holding one stream named "Workbook" (padded to 4096 bytes when shorter).
QByteArray BuildCompoundFile(const QByteArray &workbookStream);

// Reads back the data rows of a log workbook (any BIFF8 workbook whose first sheet starts with the
// header row). Empty when the bytes are no such workbook.
std::optional<std::vector<Row>> ReadRows(const QByteArray &file);

} // namespace LogWorkbook
