#include "sites/ListFile.h"

#include "sites/SiteData.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

Q_LOGGING_CATEGORY(lcListFile, "orven.sites.listfile")

namespace {

bool IsNamed(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.name().compare(name, Qt::CaseInsensitive) == 0;
}

// A missing attribute reads as empty text; names are matched exactly.
QString Attr(const QXmlStreamAttributes &attrs, QLatin1StringView name)
{
    return attrs.value(name).toString();
}

// Reads one group's sites; the group is at `group` of tab `tab`.
void ReadGroup(QXmlStreamReader &xml, CData &data, int tab, int group)
{
    while (xml.readNextStartElement()) {
        if (IsNamed(xml, QLatin1StringView("site"))) {
            const QXmlStreamAttributes attrs = xml.attributes();
            // An empty name makes AddSite refuse the site, which is what the file format wants.
            const QString name = Attr(attrs, QLatin1StringView("name"));
            if (data.AddSite(tab, group, name, Attr(attrs, QLatin1StringView("addr")), Attr(attrs, QLatin1StringView("link")),
                             Attr(attrs, QLatin1StringView("desc"))) < 0 && !name.isEmpty())
                qCWarning(lcListFile) << "group full, site skipped:" << name;
        }
        xml.skipCurrentElement();
    }
}

void ReadModel(QXmlStreamReader &xml, CData &data, int tab)
{
    while (xml.readNextStartElement()) {
        if (IsNamed(xml, QLatin1StringView("group"))) {
            // Each add sorts its level, so the returned position is used before anything else is added.
            const QString name = Attr(xml.attributes(), QLatin1StringView("name"));
            const int group = data.AddGroup(tab, name);
            if (group >= 0) {
                ReadGroup(xml, data, tab, group);
                continue;
            }
            if (!name.isEmpty())
                qCWarning(lcListFile) << "tab full, group skipped:" << name;
        }
        xml.skipCurrentElement();
    }
}

// Walks the whole document into `data`; false unless it is well-formed with a `root` element.
bool Parse(QIODevice *device, CData &data)
{
    QXmlStreamReader xml(device);
    xml.setNamespaceProcessing(false);
    if (!xml.readNextStartElement())
        return false;
    // Another document element is not a list: taking it for an empty one would let the next save
    // replace somebody else's file.
    if (xml.name() != QLatin1StringView("root")) {
        qCDebug(lcListFile) << "document element is" << xml.name() << "not root";
        return false;
    }
    while (xml.readNextStartElement()) {
        if (IsNamed(xml, QLatin1StringView("model"))) {
            const QXmlStreamAttributes attrs = xml.attributes();
            if (attrs.value(QLatin1StringView("id")).compare(QLatin1StringView("ORVENX"), Qt::CaseInsensitive) == 0) {
                const QString name = Attr(attrs, QLatin1StringView("name"));
                const int tab = data.AddModel(name);
                if (tab >= 0) {
                    ReadModel(xml, data, tab);
                    continue;
                }
                if (!name.isEmpty())
                    qCWarning(lcListFile) << "too many tabs, tab skipped:" << name;
            }
        }
        xml.skipCurrentElement();
    }
    // Whatever follows the root element must be well-formed too.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (xml.hasError()) {
        qCDebug(lcListFile) << "not well-formed:" << xml.errorString() << "line" << xml.lineNumber();
        return false;
    }
    return true;
}

// Characters XML 1.0 cannot carry (most C0 controls, U+FFFE, U+FFFF, unpaired surrogates) would make
// the saved list unreadable; they are left out of the file.
QString XmlText(const QString &text)
{
    auto allowed = [](char16_t c) {
        return c >= 0x20 ? (c < 0xD800 || (c >= 0xE000 && c <= 0xFFFD)) : (c == 0x9 || c == 0xA || c == 0xD);
    };
    const qsizetype n = text.size();
    const auto *s = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (allowed(c))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            ++i;
            continue;
        }
        break;
    }
    if (i == n)
        return text;
    QString out;
    out.reserve(n);
    out.append(QStringView(s, i));
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (allowed(c)) {
            out.append(QChar(c));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            out.append(QChar(c));
            out.append(QChar(s[++i]));
        }
    }
    return out;
}

// Layout text before a child at `level`, or after the last child of an element at `level`.
const QString &Indent(int level)
{
    static const QString texts[] = {QStringLiteral("\n"), QStringLiteral("\n  "), QStringLiteral("\n    "),
                                    QStringLiteral("\n      ")};
    return texts[level];
}

} // namespace

bool ReadListFile(const QString &path, CData &data)
{
    // The parser pulls the file in small pieces: far fewer fresh pages than the whole file and its
    // decoded copy in memory, which is most of the cost of a large list.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCDebug(lcListFile) << "cannot open" << path << file.errorString();
        return false;
    }

    // Records are added while parsing; a document that turns out broken must add nothing, so the
    // tree is put back as it was (the saved copy shares its data until the first change).
    QList<ModelRecord> before = data.m_models;
    if (!Parse(&file, data) || file.error() != QFileDevice::NoError) {
        data.m_models = std::move(before);
        return false;
    }
    return true;
}

bool ReadListFile(const QString &path)
{
    return ReadListFile(path, TheData());
}

QByteArray ListFileBytes(const CData &data)
{
    QByteArray bytes;
    bytes.reserve(1024 + data.GetModelCount() * 128);
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(false);
    xml.writeProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"utf-8\""));
    xml.writeCharacters(Indent(0));
    xml.writeStartElement(QStringLiteral("root"));
    for (const ModelRecord &m : data.models()) {
        xml.writeCharacters(Indent(1));
        xml.writeStartElement(QStringLiteral("model"));
        xml.writeAttribute(QStringLiteral("id"), QStringLiteral("ORVENX"));
        xml.writeAttribute(QStringLiteral("name"), XmlText(m.name));
        for (const GroupRecord &g : m.groups) {
            xml.writeCharacters(Indent(2));
            xml.writeStartElement(QStringLiteral("group"));
            xml.writeAttribute(QStringLiteral("name"), XmlText(g.name));
            for (const SiteRecord &s : g.sites) {
                xml.writeCharacters(Indent(3));
                xml.writeEmptyElement(QStringLiteral("site"));
                xml.writeAttribute(QStringLiteral("name"), XmlText(s.name));
                xml.writeAttribute(QStringLiteral("addr"), XmlText(s.addr));
                xml.writeAttribute(QStringLiteral("link"), XmlText(s.link));
                xml.writeAttribute(QStringLiteral("desc"), XmlText(s.desc));
            }
            xml.writeCharacters(Indent(2));
            xml.writeEndElement();
        }
        xml.writeCharacters(Indent(1));
        xml.writeEndElement();
    }
    xml.writeCharacters(Indent(0));
    xml.writeEndElement();
    xml.writeEndDocument(); // ends the file with a line feed after the root end tag
    if (xml.hasError())
        return {};
    return bytes;
}

bool WriteListFile(const QString &path, const CData &data)
{
    const QByteArray bytes = ListFileBytes(data);
    if (bytes.isEmpty())
        return false;
    // QSaveFile writes a temporary file beside the target, syncs it and renames it over the old one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(lcListFile) << "cannot create" << path << file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCDebug(lcListFile) << "cannot save" << path << file.errorString();
        return false;
    }
    return true;
}

bool WriteListFile(const QString &path)
{
    return WriteListFile(path, TheData());
}
