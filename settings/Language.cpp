/*
 * Looks up user-facing texts by key in the STRING section of the current language file, falling
 * back to the Korean file when the current one has no text. LoadLanguage() computes both file
 * paths and keeps them in globals. lookup() goes through a per-path cache that reloads a file when
 * its size or time stamp changes and memoizes each key's text. FormatPrintf() applies a checked
 * subset of printf conversions, which lets FormatLangString() reject a text whose conversions do
 * not fit the arguments.
 */
#include "settings/Language.h"

#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/IniFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

namespace {

QString g_currentFile;
QString g_fallbackFile;
// Every looked-up or formatted text is cut to this many characters.
constexpr int kMaxText = 8191;

// Language files are read on every lookup in principle; a parsed copy is kept per file and dropped as
// soon as the file's time stamp or size changes, so an edited file still takes effect at once.
struct CachedIni
{
    QDateTime modified;
    qint64 size = -1;
    CIniFile ini;
    // Texts looked up so far, by key as asked: every status update of every site asks for a few,
    // and a key search walks the whole file.
    QHash<QString, QString> texts;
};

CachedIni *languageIni(const QString &path)
{
    static QHash<QString, CachedIni> cache;
    const QFileInfo fi(path);
    // A file that disappears loses its cached copy, so a later file of the same name is read
    // afresh.
    if (!fi.exists()) {
        cache.remove(path);
        return nullptr;
    }
    CachedIni &c = cache[path];
    const QDateTime m = fi.lastModified();
    // A new entry starts with size -1, which never matches, so the first call always loads. Any
    // later change of size or time stamp reloads the file and forgets the memoized texts.
    if (c.size != fi.size() || c.modified != m) {
        c.ini.load(path);
        c.size = fi.size();
        c.modified = m;
        c.texts.clear();
    }
    return &c;
}

QString lookup(const QString &path, const QString &key)
{
    CachedIni *c = languageIni(path);
    if (!c)
        return {};
    if (const auto it = c->texts.constFind(key); it != c->texts.cend())
        return *it;
    // Texts are cut before the escapes are expanded. A missing key is stored as an empty text too,
    // so it is not searched again until the file changes.
    QString text = c->ini.readString(QStringLiteral("STRING"), key).left(kMaxText);
    // The two-character sequences \n and \r in a file become real line breaks, which PromptOf()
    // and TipOf() split on.
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
    c->texts.insert(key, text);
    return text;
}

// Language names match without regard to case, as they do on the systems the files come from.
QString languagePath(const QString &name)
{
    const QString folder = AppPaths::LanguageFolder();
    const QString exact = folder + name + QStringLiteral(".ini");
    if (QFileInfo::exists(exact))
        return exact;
    // The folder is listed only after the exact name fails, and names are compared without regard
    // to case. When nothing matches, the exact path is returned anyway, so lookups find no file
    // and give empty text.
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.ini")}, QDir::Files);
    for (const QString &f : files)
        if (f.compare(name + QStringLiteral(".ini"), Qt::CaseInsensitive) == 0)
            return folder + f;
    return exact;
}

} // namespace

void LoadLanguage(const QString &newLanguage)
{
    if (!newLanguage.isEmpty())
        WriteLanguageSetting(newLanguage);
    g_currentFile = languagePath(Settings().def.language);
    // The fallback is always the Korean file, whatever language is current.
    g_fallbackFile = languagePath(QStringLiteral("Korean"));
}

QString CurrentLanguageFile() { return g_currentFile; }
QString FallbackLanguageFile() { return g_fallbackFile; }

QString GetLangString(const QString &key)
{
    // Both paths being empty means LoadLanguage() has not run yet, so the first lookup loads the
    // language itself.
    if (g_currentFile.isEmpty() && g_fallbackFile.isEmpty())
        LoadLanguage();
    QString text = lookup(g_currentFile, key);
    // The fallback is searched only when the current text is empty and the two paths differ,
    // compared without regard to case.
    if (text.isEmpty() && g_currentFile.compare(g_fallbackFile, Qt::CaseInsensitive) != 0)
        text = lookup(g_fallbackFile, key);
    return text;
}

QString PromptOf(const QString &text)
{
    const qsizetype i = text.lastIndexOf(u'\n');
    // i <= 0 covers both no break (-1) and a break as the first character. "Name\nEnter a name"
    // gives "Name", and "a\nb\nc" gives "a\nb".
    return i <= 0 ? text : text.left(i);
}

QString TipOf(const QString &text)
{
    const qsizetype i = text.lastIndexOf(u'\n');
    return i <= 0 ? QString() : text.mid(i + 1);
}

QString GetLangPrompt(const QString &key) { return PromptOf(GetLangString(key)); }
QString GetLangTip(const QString &key) { return TipOf(GetLangString(key)); }

QString FormatPrintf(const QString &format, const QVariantList &args, bool *ok)
{
    QString out;
    int next = 0;
    bool good = true;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        if (i + 1 < n && format[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // %[flags][width][.precision][length]type
        qsizetype j = i + 1;
        bool left = false, zero = false, plus = false, space = false;
        for (; j < n; ++j) {
            const QChar f = format[j];
            if (f == u'-') left = true;
            else if (f == u'0') zero = true;
            else if (f == u'+') plus = true;
            else if (f == u' ') space = true;
            else if (f == u'#') {}
            else break;
        }
        int width = 0;
        for (; j < n && format[j].isDigit(); ++j)
            width = qMin(width * 10 + format[j].digitValue(), 1000);
        int precision = -1;
        if (j < n && format[j] == u'.') {
            precision = 0;
            for (++j; j < n && format[j].isDigit(); ++j)
                precision = qMin(precision * 10 + format[j].digitValue(), 8191);
        }
        while (j < n && QStringView(u"hlLqjztwI").contains(format[j]))
            ++j;
        // A conversion cut off at the end of the format, or with no argument left, fails; unused
        // extra arguments are not an error.
        if (j >= n || next >= args.size()) {
            good = false;
            break;
        }
        const QChar type = format[j];
        const QVariant &arg = args[next++];
        const bool isText = arg.typeId() == QMetaType::QString;
        QString piece;
        switch (type.unicode()) {
        case u's':
        case u'S':
            if (!isText) { good = false; break; }
            piece = arg.toString();
            if (precision >= 0)
                piece = piece.left(precision);
            break;
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'c': {
            if (isText || !arg.canConvert<qlonglong>()) { good = false; break; }
            const qlonglong v = arg.toLongLong();
            // Length modifiers were skipped above because every integer is cut to 32 bits here. So
            // %x of -1 prints ffffffff, and %d of 4294967296 prints 0.
            if (type == u'c') piece = QChar(static_cast<char16_t>(v));
            else if (type == u'x') piece = QString::number(static_cast<quint32>(v), 16);
            else if (type == u'X') piece = QString::number(static_cast<quint32>(v), 16).toUpper();
            else if (type == u'u') piece = QString::number(static_cast<quint32>(v));
            else piece = QString::number(static_cast<qint32>(v));
            // Precision zero-fills integers as in printf: %.3d of 7 gives 007.
            if (precision >= 0 && piece.size() < precision)
                piece = QString(precision - piece.size(), u'0') + piece;
            if ((type == u'd' || type == u'i') && v >= 0 && (plus || space))
                piece.prepend(plus ? u'+' : u' ');
            break;
        }
        default:
            good = false; // %f, %p, %n and anything unknown: never applied
        }
        if (!good)
            break;
        if (piece.size() < width) {
            // Zero padding applies only to right-aligned numbers with no precision, and it goes
            // after any sign: %05d of -42 gives -0042.
            const bool zeroPad = zero && !left && type != u's' && type != u'S' && precision < 0;
            if (left)
                piece += QString(width - piece.size(), u' ');
            else if (zeroPad) {
                const bool sign = piece.startsWith(u'-') || piece.startsWith(u'+');
                piece.insert(sign ? 1 : 0, QString(width - piece.size(), u'0'));
            } else
                piece.prepend(QString(width - piece.size(), u' '));
        }
        out += piece;
        i = j;
    }
    if (ok)
        *ok = good;
    // On failure the format itself is returned, never a half-filled text.
    return good ? out.left(kMaxText) : format.left(kMaxText);
}

QString FormatLangString(const QString &key, std::initializer_list<QVariant> args)
{
    const QVariantList list(args);
    bool ok = false;
    QString out = FormatPrintf(GetLangString(key), list, &ok);
    // The fallback's text is used only when it exists and formats cleanly; otherwise the current
    // language's unformatted text is returned.
    if (!ok) {
        const QString fallback = lookup(g_fallbackFile, key);
        bool fbOk = false;
        const QString fb = FormatPrintf(fallback, list, &fbOk);
        if (fbOk && !fallback.isEmpty())
            return fb;
    }
    return out;
}

QString FormatLangStringOr(const QString &key, const QString &fallback, std::initializer_list<QVariant> args)
{
    // GetLangString() already searches both files, so the caller's fallback is used only when
    // neither file has the key.
    if (!GetLangString(key).isEmpty())
        return FormatLangString(key, args);
    return FormatPrintf(fallback, QVariantList(args));
}

QString HistoryTimeText(const QDateTime &time)
{
    static const QString kDefault = QStringLiteral("yyyy/MM/dd HH:mm:ss");
    QString format = GetLangString(QStringLiteral("IDS_FORMAT_HISTORYTIME")).trimmed();
    // A pattern that would cut the year short is not taken: two-digit years read ambiguously.
    if (!format.contains(QLatin1String("yyyy")))
        format = kDefault;
    return time.toString(format);
}

QStringList ListLanguages()
{
    QStringList names;
    QDirIterator it(AppPaths::LanguageFolder(), {QStringLiteral("*.ini")}, QDir::Files);
    while (it.hasNext()) {
        it.next();
        const QString file = it.fileName();
        names << file.left(file.lastIndexOf(u'.'));
    }
    return names;
}

QString LanguageText(const QString &language, const QString &key)
{
    return lookup(languagePath(language), key);
}

QString LanguageDisplayName(const QString &language)
{
    const QString own = lookup(languagePath(language), QStringLiteral("IDS_LANGUAGE_NAME")).trimmed();
    return own.isEmpty() ? language : own;
}

QString LanguageLocaleName()
{
    // Reads the current file only, never the fallback.
    return lookup(g_currentFile, QStringLiteral("IDS_LANGUAGE_LOCALE")).trimmed();
}
