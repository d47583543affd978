#include "sites/Csv.h"

#include <QStringDecoder>

namespace Csv {
namespace {

QString Decode(const QByteArray &bytes)
{
    const bool marked = bytes.startsWith(QByteArrayView(kUtf8Bom));
    // Stateless: a sequence cut off at the end counts as an error instead of being held back.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(marked ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes));
    if (marked || !utf8.hasError())
        return text;
    // "windows-949" first: ICU takes "CP949" for IBM's code page 949, which lacks the 8,822 extra
    // syllables of Microsoft's (the one Korean spreadsheets write).
    for (const char *name : {"windows-949", "CP949"}) {
        QStringDecoder cp949(name, QStringDecoder::Flag::Stateless);
        if (cp949.isValid())
            return cp949.decode(bytes);
    }
    return QString::fromLatin1(bytes);
}

bool IsBlankRecord(const QStringList &fields)
{
    for (const QString &f : fields) {
        if (!f.trimmed().isEmpty())
            return false;
    }
    return true;
}

QString LineError(int line, const char *what)
{
    return QStringLiteral("line %1: %2").arg(line).arg(QLatin1StringView(what));
}

// Splits records off a decoded text, counting lines as it goes (CRLF, LF and CR each end one).
class Scanner
{
public:
    explicit Scanner(const QString &text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    int line() const { return m_line; }
    const QString &error() const { return m_error; }

    struct Mark
    {
        qsizetype pos;
        int line;
    };
    Mark mark() const { return {m_pos, m_line}; }
    void rewind(Mark m)
    {
        m_pos = m.pos;
        m_line = m.line;
    }

    // Reads the record at the current position into `fields`; any character of `separators` splits
    // fields, and counts[i] is raised for each separators[i] found outside quotes.
    bool readRecord(QStringView separators, QStringList &fields, int *counts = nullptr)
    {
        fields.clear();
        const qsizetype n = m_text.size();
        for (;;) {
            QString field;
            if (m_pos < n && m_text.at(m_pos) == u'"') {
                if (!readQuoted(field))
                    return false;
                while (m_pos < n && isBlank(m_text.at(m_pos)))
                    ++m_pos;
                if (m_pos < n && !isBreak(m_text.at(m_pos)) && !separators.contains(m_text.at(m_pos))) {
                    m_error = LineError(m_line, "text after a closing quote");
                    return false;
                }
            } else {
                const qsizetype start = m_pos;
                while (m_pos < n && !isBreak(m_text.at(m_pos)) && !separators.contains(m_text.at(m_pos)))
                    ++m_pos;
                field = m_text.mid(start, m_pos - start);
            }
            fields << field;
            if (m_pos >= n)
                return true;
            const qsizetype which = separators.indexOf(m_text.at(m_pos));
            if (which < 0) {
                skipBreak();
                return true;
            }
            if (counts)
                ++counts[which];
            ++m_pos;
        }
    }

private:
    static bool isBreak(QChar c) { return c == u'\r' || c == u'\n'; }
    static bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

    // At a line break: steps over it (CRLF as one) and counts the line.
    void skipBreak()
    {
        if (m_text.at(m_pos) == u'\r' && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == u'\n')
            ++m_pos;
        ++m_pos;
        ++m_line;
    }

    // At an opening quote: reads up to and past the closing one. Line breaks inside are kept as data.
    bool readQuoted(QString &field)
    {
        const int opened = m_line;
        const qsizetype n = m_text.size();
        ++m_pos;
        for (;;) {
            qsizetype stop = m_pos;
            while (stop < n && m_text.at(stop) != u'"' && !isBreak(m_text.at(stop)))
                ++stop;
            field += QStringView(m_text).sliced(m_pos, stop - m_pos);
            m_pos = stop;
            if (m_pos >= n) {
                m_error = LineError(opened, "a quoted field is never closed");
                return false;
            }
            if (isBreak(m_text.at(m_pos))) {
                const qsizetype from = m_pos;
                skipBreak();
                field += QStringView(m_text).sliced(from, m_pos - from);
                continue;
            }
            if (m_pos + 1 < n && m_text.at(m_pos + 1) == u'"') {
                field += u'"';
                m_pos += 2;
                continue;
            }
            ++m_pos;
            return true;
        }
    }

    const QString &m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    QString m_error;
};

bool NeedsQuotes(const QString &field)
{
    if (field.isEmpty())
        return false;
    if (field.front().isSpace() || field.back().isSpace())
        return true;
    for (QChar c : field) {
        if (c == u',' || c == u';' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

} // namespace

bool Parse(const QByteArray &bytes, Table &out, QString *error)
{
    const QString text = Decode(bytes);
    Scanner scan(text);
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };

    Table table;
    QStringList fields;
    // The separator is not known before the header, so the header is first read splitting at both,
    // then read again with the one that won.
    for (;;) {
        if (scan.atEnd())
            return fail(QStringLiteral("the file has no header line"));
        const Scanner::Mark start = scan.mark();
        int counts[2] = {0, 0};
        if (!scan.readRecord(u",;", fields, counts))
            return fail(scan.error());
        if (IsBlankRecord(fields))
            continue;
        table.separator = counts[1] > counts[0] ? u';' : u',';
        scan.rewind(start);
        if (!scan.readRecord(QStringView(&table.separator, 1), fields))
            return fail(scan.error());
        for (QString &f : fields)
            f = f.trimmed();
        table.header = fields;
        break;
    }

    while (!scan.atEnd()) {
        const int line = scan.line();
        if (!scan.readRecord(QStringView(&table.separator, 1), fields))
            return fail(scan.error());
        if (IsBlankRecord(fields))
            continue;
        table.rows << fields;
        table.lines << line;
    }
    out = std::move(table);
    return true;
}

QByteArray Record(const QStringList &fields, QChar separator)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += separator;
        const QString &f = fields.at(i);
        if (NeedsQuotes(f) || f.contains(separator)) {
            QString quoted = f;
            quoted.replace(u'"', QStringLiteral("\"\""));
            line += u'"' + quoted + u'"';
        } else {
            line += f;
        }
    }
    line += QStringLiteral("\r\n");
    return line.toUtf8();
}

} // namespace Csv
