/*
 * Reads and writes INI text while keeping every line it does not touch exactly as read. parse()
 * turns each line into a Line record carrying its section, key and trimmed value. Lookups scan
 * those records, and writeString() rewrites or inserts a single record, so toText() and save()
 * reproduce the rest of the file unchanged. The one-shot helpers load the file anew on each call.
 */
#include "settings/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

QString CIniFile::decode(const QByteArray &bytes)
{
    // The two UTF-16 byte-order marks pick the decoder and are dropped, and the UTF-8 mark is
    // dropped too; anything else is read as UTF-8.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return dec.decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

int CIniFile::leadingInt(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        neg = t[i] == u'-';
        ++i;
    }
    // Digits accumulate in 64 bits, and past the int range the value is pinned at 2^31, so
    // negating gives INT_MIN and a positive result is cut back to INT_MAX below. For example, "
    // -12abc" gives -12, "99999999999" gives 2147483647, and text without leading digits gives 0.
    qint64 v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        v = v * 10 + (t[i].unicode() - u'0');
        if (v > 0x7FFFFFFFLL)
            v = 0x80000000LL; // saturate; wraps to INT_MIN only when negative
    }
    if (neg)
        v = -v;
    if (v > 0x7FFFFFFFLL)
        v = 0x7FFFFFFFLL;
    return static_cast<int>(v);
}

bool CIniFile::load(const QString &path)
{
    m_path = path;
    m_lines.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    parse(decode(f.readAll()));
    return true;
}

void CIniFile::parse(const QString &text)
{
    m_lines.clear();
    // The line ending used when saving is CRLF when the text has any carriage return or is empty,
    // and LF otherwise.
    m_eol = text.contains(u'\r') || text.isEmpty() ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString section;
    const QStringList rows = text.split(u'\n');
    for (qsizetype n = 0; n < rows.size(); ++n) {
        QString raw = rows[n];
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        // Splitting "a=1\nb=2\n" yields a third, empty row. Dropping it keeps a load-save round
        // trip from adding a blank line each time, since toText() ends every line with a break.
        if (n == rows.size() - 1 && raw.isEmpty())
            break; // the text ended with a line break
        Line line;
        line.raw = raw;
        const QString t = raw.trimmed();
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            // "[ Main ]" gives "main", and an unclosed "[Main" still opens a section named by the
            // rest of the line.
            section = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed().toLower();
            line.header = true;
        } else if (!t.startsWith(u';')) {
            const qsizetype eq = t.indexOf(u'=');
            // eq > 0 means a line starting with '=' carries no key. Comments starting with ';' and
            // blank lines also keep an empty key, which every lookup skips.
            if (eq > 0) {
                line.key = t.left(eq).trimmed();
                QString v = t.mid(eq + 1).trimmed();
                // One matching pair of single or double quotes around the whole value is stripped.
                if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
                    v = v.mid(1, v.size() - 2);
                line.value = v;
            }
        }
        line.section = section;
        m_lines.push_back(line);
    }
}

QString CIniFile::toText() const
{
    QString out;
    for (const Line &l : m_lines) {
        out += l.raw;
        out += m_eol;
    }
    return out;
}

bool CIniFile::save(const QString &path) const
{
    // QSaveFile writes to a temporary file and commit() replaces the target only when everything
    // was written, so a failed write leaves the old file in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(toText().toUtf8());
    return f.commit();
}

int CIniFile::findKey(const QString &section, const QString &key) const
{
    const QString s = section.trimmed().toLower();
    const QString k = key.trimmed();
    // When a key is repeated, the first matching line wins.
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &l = m_lines[i];
        if (!l.header && !l.key.isEmpty() && l.section == s && l.key.compare(k, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int CIniFile::findSectionEnd(const QString &section) const
{
    const QString s = section.trimmed().toLower();
    int last = -1;
    for (int i = 0; i < m_lines.size(); ++i) {
        // The result is the section's header or its last non-blank line, including lines under a
        // repeated header, and -1 when no header names it. Inserting after it puts a new key ahead
        // of the blank lines that separate sections.
        if (m_lines[i].section == s && (m_lines[i].header || last >= 0)) {
            if (m_lines[i].header && last >= 0)
                continue; // a second header of the same section: keep extending the first
            if (m_lines[i].header || !m_lines[i].raw.trimmed().isEmpty())
                last = i;
        }
    }
    return last;
}

bool CIniFile::hasKey(const QString &section, const QString &key) const
{
    return findKey(section, key) >= 0;
}

QString CIniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const int i = findKey(section, key);
    return i < 0 ? def : m_lines[i].value;
}

int CIniFile::readInt(const QString &section, const QString &key, int def) const
{
    const int i = findKey(section, key);
    return i < 0 ? def : leadingInt(m_lines[i].value);
}

QStringList CIniFile::keys(const QString &section) const
{
    QStringList out;
    const QString s = section.trimmed().toLower();
    for (const Line &l : m_lines)
        if (!l.header && !l.key.isEmpty() && l.section == s)
            out << l.key;
    return out;
}

void CIniFile::writeString(const QString &section, const QString &key, const QString &valueIn)
{
    // A line break cannot live in an INI value: it would split the line and corrupt the next key.
    QString value = valueIn;
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    Line line;
    line.key = key.trimmed();
    line.value = value;
    line.section = section.trimmed().toLower();
    line.raw = line.key + u'=' + value;
    const int i = findKey(section, key);
    if (i >= 0) {
        // An existing key keeps its own spelling, but its line is rebuilt as key=value, so the old
        // spacing and quotes of that line are lost.
        line.key = m_lines[i].key;
        line.raw = line.key + u'=' + value;
        m_lines[i] = line;
        return;
    }
    const int end = findSectionEnd(section);
    if (end >= 0) {
        m_lines.insert(end + 1, line);
        return;
    }
    Line header;
    header.header = true;
    header.section = line.section;
    // The new header shows the section as the caller wrote it, while lookups use the lowered name.
    header.raw = u'[' + section.trimmed() + u']';
    m_lines.push_back(header);
    m_lines.push_back(line);
}

QString ReadProfileString(const QString &path, const QString &section, const QString &key, const QString &def)
{
    return CIniFile(path).readString(section, key, def);
}

int ReadProfileInt(const QString &path, const QString &section, const QString &key, int def)
{
    return CIniFile(path).readInt(section, key, def);
}

bool WriteProfileString(const QString &path, const QString &section, const QString &key, const QString &value)
{
    CIniFile ini;
    // A file that cannot be read is not an error here: the key goes into empty content and save()
    // creates the file.
    ini.load(path);
    ini.writeString(section, key, value);
    return ini.save(path);
}
