#pragma once
// Comma- or semicolon-separated text as spreadsheets read and write it, for importing and exporting
// the site list. Pure text handling: no files, no widgets.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

namespace Csv {

struct Table
{
    QStringList header;      // the first non-empty record, fields trimmed of blanks
    QList<QStringList> rows; // the following records, fields as they stand (not trimmed)
    QList<int> lines;        // for each row, the 1-based line of the file where it starts
    QChar separator;         // ',' or ';' as detected
};

// Decodes and splits a whole file. UTF-8 with or without byte order mark; a file without the mark
// that is not valid UTF-8 is read as code page 949 (what Korean spreadsheet programs write as plain
// "CSV"), or as Latin-1 when no code page 949 decoder is available. A file with the mark stays UTF-8
// (bad bytes become U+FFFD): the mark says what the writer meant.
// The separator is found on the header record: ',' or ';', whichever occurs more often outside
// quotes (',' on a tie or when neither occurs).
// A field is quoted when it begins with '"': inside quotes separators and line breaks (CRLF, LF, CR)
// are data, kept as they are, and '""' is one quote; blanks between the closing quote and the next
// separator are dropped. A '"' inside an unquoted field is an ordinary character.
// Records end at CRLF, LF or CR outside quotes. Records whose fields are all empty or blank (empty
// lines, only separators) are skipped.
// False, with a message naming the line, for a quote that is never closed, for text after a closing
// quote (`"ab"c`) and for a file without a header; `out` is then left alone.
bool Parse(const QByteArray &bytes, Table &out, QString *error = nullptr);

// One record: fields joined by `separator`, a field quoted (quotes doubled) when it holds ',' or ';',
// a quote, a CR or LF, or begins or ends with a blank; ends with CRLF. UTF-8.
// Both separators are quoted whichever is used, so Parse finds the same separator on a header
// written by Record.
QByteArray Record(const QStringList &fields, QChar separator = u',');

// The byte order mark to start a file with, so spreadsheets read UTF-8 (Korean) correctly.
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

} // namespace Csv
