#pragma once
// INI file with the rules of the classic profile functions: section and key names match without
// regard to case, blanks around keys and values are ignored, integers use their leading digits.
// Reads UTF-8 (with or without BOM) and UTF-16 with BOM; writes UTF-8 and replaces the file whole.

#include <QString>
#include <QStringList>
#include <QVector>

class CIniFile
{
public:
    CIniFile() = default;
    explicit CIniFile(const QString &path) { load(path); }

    // Reads the file; false when it does not exist or cannot be read (the content is then empty).
    bool load(const QString &path);
    // Parses text already in memory (what load() does after decoding).
    void parse(const QString &text);
    // Writes the whole file atomically, readable and writable by its owner only.
    bool save(const QString &path) const;

    QString path() const { return m_path; }
    bool hasKey(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &def = QString()) const;
    int readInt(const QString &section, const QString &key, int def) const;
    // Changes or appends a key in memory; save() writes it.
    void writeString(const QString &section, const QString &key, const QString &value);
    QStringList keys(const QString &section) const;
    QString toText() const;

    static QString decode(const QByteArray &bytes);
    // Integer value of a text as the profile functions read it: optional sign, then the leading digits.
    static int leadingInt(const QString &text);

private:
    struct Line
    {
        QString raw;     // the line as read (used when the line is untouched)
        QString section; // section this line belongs to (lower case); the header line itself belongs to its section
        QString key;     // key as written, empty for headers, comments and blanks
        QString value;   // value, trimmed and unquoted
        bool header = false;
    };
    int findKey(const QString &section, const QString &key) const;
    int findSectionEnd(const QString &section) const;

    QVector<Line> m_lines;
    QString m_path;
    QString m_eol = QStringLiteral("\r\n");
};

// One-shot helpers with the profile functions' signatures: each reads (or rewrites) the file.
QString ReadProfileString(const QString &path, const QString &section, const QString &key, const QString &def = QString());
int ReadProfileInt(const QString &path, const QString &section, const QString &key, int def);
bool WriteProfileString(const QString &path, const QString &section, const QString &key, const QString &value);
