#pragma once
// Text fields of files that spreadsheets open (the CSV exports): a field that a spreadsheet would take
// for a formula or a number is written with a leading apostrophe, so it shows as the text it is.
// Names and notes come from a list anyone may edit, so "=HYPERLINK(...)" must not become a live link.

#include <QString>

namespace SheetText {

// True when a spreadsheet would not show `field` as plain text: its first character after any
// leading apostrophes is '=', '+', '-', '@', a tab or a carriage return. The apostrophes count so
// that Unguarded can tell a written prefix from one the text itself begins with.
bool NeedsGuard(QStringView field);

// `field` with an apostrophe in front when NeedsGuard, else unchanged.
QString Guarded(const QString &field);

// Undoes Guarded: drops the first apostrophe when what follows it NeedsGuard. For every text,
// Unguarded(Guarded(text)) == text.
QString Unguarded(const QString &field);

} // namespace SheetText
