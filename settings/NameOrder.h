#pragma once
// The order of names as people count: "2층" before "10층", "Room 9" before "Room 10", in the order
// of the console's language (Korean puts Hangul before Latin letters, English after). The site tree
// keeps every level in this order, so the file, the views, the panes and the exports all agree.
//
// The locale is taken once at start-up, before a list is read: the tree's binary searches rely on
// the order staying the same while the process runs (a language switch restarts the console).

#include <QLocale>
#include <QString>

// Takes the locale of the current language (its IDS_LANGUAGE_LOCALE), English when it names none.
void UseNameOrderOfLanguage();
void SetNameOrderLocale(const QLocale &locale);
QLocale NameOrderLocale();

// Negative, zero or positive. Numbers inside names compare by value; names the collator holds equal
// ("1층" and "01층") fall back to their UTF-16 code units, so zero means the very same text.
// Safe from any thread: each thread keeps a collator of its own.
int CompareNames(const QString &a, const QString &b);
inline bool NameLess(const QString &a, const QString &b)
{
    return CompareNames(a, b) < 0;
}
