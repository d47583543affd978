#pragma once
// Language strings: every user-facing text is looked up by key in the current language file
// (language/manager/<name>.ini beside the executable, section STRING), with Korean as the fallback.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>

// With a name: makes it the current language and writes [DEFAULT] LANGUAGE at once.
// With or without: recomputes the current and fallback file paths.
void LoadLanguage(const QString &newLanguage = QString());
QString CurrentLanguageFile();
QString FallbackLanguageFile();

QString GetLangString(const QString &key);
// The text before the last line break (the whole text when there is none or it is the first character).
QString GetLangPrompt(const QString &key);
// The text after the last line break (empty when there is none or it is the first character).
QString GetLangTip(const QString &key);
QString PromptOf(const QString &text);
QString TipOf(const QString &text);

// printf-style formatting of a key's text with checked arguments: QString arguments serve %s,
// integers serve %d %i %u %x %X %c. A text whose conversions do not fit the arguments is never
// applied blindly: the fallback language's text is tried, else the text is returned unformatted.
QString FormatLangString(const QString &key, std::initializer_list<QVariant> args);
// FormatLangString, or the English `fallback` formatted with the same arguments when neither language
// file has the key (texts added since a translation was made still read sensibly).
QString FormatLangStringOr(const QString &key, const QString &fallback, std::initializer_list<QVariant> args = {});
// The formatting itself; `ok` tells whether the conversions matched the arguments.
QString FormatPrintf(const QString &format, const QVariantList &args, bool *ok = nullptr);

// The time of an event in a site's history: the year in full, in the order the language writes dates
// (its IDS_FORMAT_HISTORYTIME, a Qt date pattern; "yyyy/MM/dd HH:mm:ss" when it has none).
QString HistoryTimeText(const QDateTime &time);

// Language names (file names without ".ini") in the order the folder lists them.
QStringList ListLanguages();
// A key's text in the file of `language`, whichever language is current; empty when the file or the
// key is missing (no fallback).
QString LanguageText(const QString &language, const QString &key);
// How a language names itself ("한국어", "English"): its file's IDS_LANGUAGE_NAME, else the name.
QString LanguageDisplayName(const QString &language);
// The locale of the current language for Qt's own texts ("ko", "en"): its file's IDS_LANGUAGE_LOCALE,
// else empty.
QString LanguageLocaleName();
