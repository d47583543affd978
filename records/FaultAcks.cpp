/*
 * Keeps operator acknowledgements of site faults in a hash keyed by SiteId, loaded from and
 * written whole to one JSON file. Each change (acknowledge, rename, or observe ending an
 * acknowledgement) saves the file at once. observe decides from a site's current state whether its
 * acknowledgement still holds. FaultKindOf maps a fault's wording, in any known language, to a
 * language-independent kind, so stored faults survive a language change.
 */
#include "records/FaultAcks.h"

#include "settings/Language.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

QString CFaultAcks::SiteId(const QString &tab, const QString &group, const QString &site)
{
    // A unit separator cannot be typed into a name, so no two sites share an id.
    return tab + QChar(0x1F) + group + QChar(0x1F) + site;
}

bool CFaultAcks::load(const QString &path)
{
    m_path = path;
    // The path is kept and the map cleared before reading, so on a failed read the
    // acknowledgements are empty and a later save writes to this same path.
    m_acks.clear();
    QFile f(path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonArray list = doc.object().value(QStringLiteral("acknowledged")).toArray();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        const QJsonArray names = o.value(QStringLiteral("site")).toArray();
        // Entries without exactly three names cannot form a site id and are dropped; a later entry
        // with the same id replaces an earlier one.
        if (names.size() != 3)
            continue;
        FaultAck a;
        a.time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODate);
        a.note = o.value(QStringLiteral("note")).toString();
        // A missing state reads as 1, and any value other than 0 is folded to 1, so errorState is
        // always 0 or 1.
        a.errorState = o.value(QStringLiteral("state")).toInt(1) == 0 ? 0 : 1;
        for (const QJsonValue &n : o.value(QStringLiteral("faults")).toArray())
            a.faults.insert(FaultKindOf(n.toString()));
        m_acks.insert(SiteId(names[0].toString(), names[1].toString(), names[2].toString()), a);
    }
    return true;
}

bool CFaultAcks::save() const
{
    if (m_path.isEmpty())
        return false;
    QJsonArray list;
    for (auto it = m_acks.cbegin(); it != m_acks.cend(); ++it) {
        const QStringList names = it.key().split(QChar(0x1F));
        QJsonArray faults;
        // Sorted because a QSet has no stable order; equal sets are then written the same way.
        QStringList sorted(it->faults.cbegin(), it->faults.cend());
        sorted.sort();
        for (const QString &n : sorted)
            faults.append(n);
        list.append(QJsonObject{{QStringLiteral("site"), QJsonArray::fromStringList(names)},
                                {QStringLiteral("time"), it->time.toString(Qt::ISODateWithMs)},
                                {QStringLiteral("note"), it->note},
                                {QStringLiteral("state"), it->errorState},
                                {QStringLiteral("faults"), faults}});
    }
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("acknowledged"), list}}).toJson());
    // QSaveFile replaces the old file only on a successful commit, so a failed write leaves the
    // previous file intact.
    return f.commit();
}

void CFaultAcks::acknowledge(const QString &site, const FaultAck &ack)
{
    // Replaces any earlier acknowledgement of the site; the save result is not reported to the
    // caller.
    m_acks.insert(site, ack);
    save();
}

bool CFaultAcks::rename(const QString &from, const QString &to)
{
    if (from == to || !m_acks.contains(from))
        return false;
    // An acknowledgement already stored under the new id is overwritten.
    m_acks.insert(to, m_acks.take(from));
    save();
    return true;
}

const FaultAck *CFaultAcks::find(const QString &site) const
{
    const auto it = m_acks.constFind(site);
    // The pointer refers into the hash and is only valid until the next change to it.
    return it == m_acks.cend() ? nullptr : &*it;
}

bool CFaultAcks::observe(const QString &site, int errorState, const QSet<QString> &faults, bool evaluated)
{
    const auto it = m_acks.constFind(site);
    // States below -1 are ignored and never end an acknowledgement.
    if (it == m_acks.cend() || errorState < -1)
        return false;
    bool ends;
    if (errorState == -1)
        ends = evaluated; // connected without a fault; a link that has not reported yet proves nothing
    else if (errorState != it->errorState)
        ends = true;
    else
        ends = errorState == 1 && !it->faults.contains(faults);
    if (!ends)
        return false;
    m_acks.remove(site);
    save();
    return true;
}

namespace {

struct KindText
{
    const char *kind;
    const char *key; // the grid's text of the fault
};

const KindText kKindTexts[] = {
    {FaultKind::Projector, "IDS_VIEWLIST_ORVENX_PROJ_ERROR"},
    {FaultKind::Keypad, "IDS_VIEWLIST_ORVENX_PAD_ERROR"},
    {FaultKind::Amplifier, "IDS_VIEWLIST_ORVENX_AMP_ERROR"},
    {FaultKind::Memory, "IDS_VIEWLIST_ORVENX_MEM_ERROR"},
};

} // namespace

QString FaultKindOf(const QString &text)
{
    // Tried in order: the kind name itself, the current language, every listed language; an
    // unknown text comes back trimmed.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return t;
    for (const KindText &k : kKindTexts)
        if (t == QLatin1String(k.kind))
            return t;
    // The grid words faults in the current language: that is asked first, and costs a cached lookup.
    for (const KindText &k : kKindTexts)
        if (t == GetLangString(QLatin1String(k.key)).trimmed())
            return QLatin1String(k.kind);
    // Written in another language (a file kept before a language change).
    for (const QString &language : ListLanguages())
        for (const KindText &k : kKindTexts) {
            const QString other = LanguageText(language, QLatin1String(k.key)).trimmed();
            if (!other.isEmpty() && t == other)
                return QLatin1String(k.kind);
        }
    return t;
}

QSet<QString> FaultKindsOf(const QString &faultCell, const QString &noFaultText)
{
    QSet<QString> kinds;
    if (faultCell == noFaultText)
        return kinds;
    // Splits on ", " and drops empty parts, so "A, B" gives up to two kinds, and equal kinds
    // collapse into one.
    for (const QString &n : faultCell.split(QStringLiteral(", "), Qt::SkipEmptyParts))
        if (const QString kind = FaultKindOf(n); !kind.isEmpty())
            kinds.insert(kind);
    return kinds;
}
