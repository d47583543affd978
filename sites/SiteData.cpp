/*
 * Implements the site tree: SiteKey packing, text clipping and escaping, and CData's edits,
 * lookups and name checks. Additions, renames and site updates check their positions and name,
 * clip texts to capacity, then go through Insert or Reposition. Removals go through Remove. These
 * helpers keep each level sorted by SiteNameLess with every id equal to its position. Getters copy
 * records out, and TheData owns the single process-wide instance.
 */
#include "sites/SiteData.h"

#include "settings/NameOrder.h"

#include <QFile>

#include <algorithm>

SiteKey MakeSiteKey(int m, int g, int s, int id)
{
    // -1 becomes the byte 255. For example, MakeSiteKey(2, 5) gives 0xDA<<24 | 2<<16 | 5<<8 | 0xFF
    // = 0xDA0205FF, a group key.
    auto byteOf = [](int pos) { return pos == -1 ? 255u : static_cast<quint32>(pos); };
    const auto inRange = [](int pos) { return pos >= -1 && pos <= 254; };
    // Position 255 is refused because its byte already means "none".
    if (id < 0 || id > 255 || !inRange(m) || !inRange(g) || !inRange(s))
        return kInvalidSiteKey;
    return static_cast<quint32>(id) << 24 | byteOf(m) << 16 | byteOf(g) << 8 | byteOf(s);
}

SiteKeyParts DecodeSiteKey(SiteKey key)
{
    auto posOf = [](quint32 byte) { return byte == 255u ? -1 : static_cast<int>(byte); };
    SiteKeyParts p;
    // Each field is shifted down and masked to one byte, so 0xDA0205FF decodes to _id 218, _m 2,
    // _g 5, _s -1.
    p._id = static_cast<int>(key >> 24 & 0xFFu);
    p._m = posOf(key >> 16 & 0xFFu);
    p._g = posOf(key >> 8 & 0xFFu);
    p._s = posOf(key & 0xFFu);
    return p;
}

bool SiteNameLess(const QString &a, const QString &b)
{
    return NameLess(a, b);
}

QString ClipSiteText(const QString &text, int max)
{
    if (text.size() <= max)
        return text;
    // text.at(n) is in range because size > max. With max 3 and a surrogate pair at units 2–3, n
    // drops to 2 and only the first two units are kept. A max of 0 or less yields an empty string.
    qsizetype n = max;
    if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

QString EscapeLineBreaks(const QString &text)
{
    QString out = text;
    out.replace(u'\r', QStringLiteral("\\r"));
    out.replace(u'\n', QStringLiteral("\\n"));
    return out;
}

QString UnescapeLineBreaks(const QString &text)
{
    QString out = text;
    // Every backslash-n and backslash-r pair is turned into a real line break, wherever it appears
    // in the text.
    out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    out.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
    return out;
}

namespace {

// Every level is kept sorted, so an edit only has to move the changed record to its place: the result
// is what a full sort and renumber would give. Equal names keep their relative order (any order would
// do; a fixed one keeps reads reproducible).
template <typename Record>
void Renumber(QList<Record> &level, qsizetype from, qsizetype to)
{
    // Only the moved span is renumbered; records outside [from, to) keep their positions and ids.
    for (qsizetype p = from; p < to; ++p)
        level[p].id = static_cast<int>(p);
}

// Moves the record at `pos` to where its name belongs and renumbers; returns its new position.
template <typename Record>
int Reposition(QList<Record> &level, qsizetype pos)
{
    const auto less = [](const Record &a, const Record &b) { return SiteNameLess(a.name, b.name); };
    const auto begin = level.begin();
    const auto at = begin + pos;
    qsizetype target;
    // The record moves up only when it sorts before its predecessor. For A,C,D,B with pos 3:
    // upper_bound over A,C,D finds index 1, rotate gives A,B,C,D, and ids 1..3 are rewritten.
    if (pos > 0 && less(*at, *(at - 1))) {
        // moves up: after the last smaller-or-equal name in front of it
        target = std::upper_bound(begin, at, *at, less) - begin;
        std::rotate(begin + target, at, at + 1);
        Renumber(level, target, pos + 1);
    } else {
        // moves down (or stays): before the first greater name behind it
        target = std::upper_bound(at + 1, level.end(), *at, less) - begin - 1;
        std::rotate(at, at + 1, begin + target + 1);
        Renumber(level, pos, target + 1);
    }
    return static_cast<int>(target);
}

template <typename Record>
int Insert(QList<Record> &level, Record &&record)
{
    // The new record starts at the end, so it can only move up. Because upper_bound is used, it
    // lands after any record with an equal name.
    level.append(std::move(record));
    return Reposition(level, level.size() - 1);
}

template <typename Record>
void Remove(QList<Record> &level, qsizetype pos)
{
    // Every later record shifts down by one. Keys built earlier for those records now address
    // their neighbours.
    level.removeAt(pos);
    Renumber(level, pos, level.size());
}

} // namespace

CData::~CData()
{
    // The local copy of a server list is deleted; the result of the removal is not checked.
    if (!downloadPath.isEmpty()) {
        QFile::remove(downloadPath);
        downloadPath.clear();
    }
}

bool CData::validGroup(int tab, int group) const
{
    return validTab(tab) && group >= 0 && group < m_models[tab].groups.size();
}

bool CData::validSite(int tab, int group, int site) const
{
    return validGroup(tab, group) && site >= 0 && site < m_models[tab].groups[group].sites.size();
}

int CData::AddModel(const QString &name)
{
    // The limit is checked before anything is built, so a full level returns -1 with no change.
    if (name.isEmpty() || m_models.size() >= kMaxRecordsPerLevel)
        return -1;
    ModelRecord r;
    r.type = DEF_MODEL_ORVENX;
    r.name = ClipSiteText(name, kSiteNameMax);
    return Insert(m_models, std::move(r));
}

int CData::AddGroup(int tab, const QString &name)
{
    if (!validTab(tab) || name.isEmpty())
        return -1;
    QList<GroupRecord> &groups = m_models[tab].groups;
    if (groups.size() >= kMaxRecordsPerLevel)
        return -1;
    GroupRecord r;
    r.name = ClipSiteText(name, kSiteNameMax);
    return Insert(groups, std::move(r));
}

int CData::AddSite(int tab, int group, const QString &name, const QString &addr, const QString &link,
                   const QString &desc)
{
    if (!validGroup(tab, group) || name.isEmpty())
        return -1;
    QList<SiteRecord> &sites = m_models[tab].groups[group].sites;
    if (sites.size() >= kMaxRecordsPerLevel)
        return -1;
    SiteRecord r;
    r.name = ClipSiteText(name, kSiteNameMax);
    r.addr = ClipSiteText(addr, kSiteAddrMax);
    r.link = ClipSiteText(link, kSiteLinkMax);
    r.desc = ClipSiteText(desc, kSiteDescMax);
    return Insert(sites, std::move(r));
}

int CData::RenameModel(int tab, const QString &name)
{
    if (!validTab(tab) || name.isEmpty())
        return -1;
    m_models[tab].name = ClipSiteText(name, kSiteNameMax);
    // The tab may move after a rename; callers must use the returned position, not the old one.
    return Reposition(m_models, tab);
}

int CData::RenameGroup(int tab, int group, const QString &name)
{
    if (!validGroup(tab, group) || name.isEmpty())
        return -1;
    QList<GroupRecord> &groups = m_models[tab].groups;
    groups[group].name = ClipSiteText(name, kSiteNameMax);
    return Reposition(groups, group);
}

int CData::UpdateSite(int tab, int group, int site, const QString &name, const QString &addr,
                      const QString &link, const QString &desc)
{
    if (!validSite(tab, group, site) || name.isEmpty())
        return -1;
    QList<SiteRecord> &sites = m_models[tab].groups[group].sites;
    SiteRecord &r = sites[site];
    // All four texts are overwritten and clipped, even those that did not change.
    r.name = ClipSiteText(name, kSiteNameMax);
    r.addr = ClipSiteText(addr, kSiteAddrMax);
    r.link = ClipSiteText(link, kSiteLinkMax);
    r.desc = ClipSiteText(desc, kSiteDescMax);
    return Reposition(sites, site);
}

bool CData::RemoveModel(int tab)
{
    if (!validTab(tab))
        return false;
    Remove(m_models, tab);
    return true;
}

bool CData::RemoveGroup(int tab, int group)
{
    if (!validGroup(tab, group))
        return false;
    QList<GroupRecord> &groups = m_models[tab].groups;
    Remove(groups, group);
    return true;
}

bool CData::RemoveSite(int tab, int group, int site)
{
    if (!validSite(tab, group, site))
        return false;
    QList<SiteRecord> &sites = m_models[tab].groups[group].sites;
    Remove(sites, site);
    return true;
}

bool CData::GetModel(int tab, ModelRecord &out) const
{
    if (!validTab(tab))
        return false;
    out = m_models[tab];
    return true;
}

bool CData::GetGroup(int tab, int group, GroupRecord &out) const
{
    if (!validGroup(tab, group))
        return false;
    out = m_models[tab].groups[group];
    return true;
}

bool CData::GetSite(int tab, int group, int site, SiteRecord &out) const
{
    if (!validSite(tab, group, site))
        return false;
    out = m_models[tab].groups[group].sites[site];
    return true;
}

int CData::GetGroupCount(int tab) const
{
    // -1 distinguishes a bad tab from a tab with no groups.
    return validTab(tab) ? static_cast<int>(m_models[tab].groups.size()) : -1;
}

int CData::GetSiteCount(int tab, int group) const
{
    return validGroup(tab, group) ? static_cast<int>(m_models[tab].groups[group].sites.size()) : -1;
}

namespace {
template <typename Record>
bool NameFree(const QList<Record> &level, const QString &name, int own)
{
    // Compare what the tree would store, so a long name cannot pass here and collide once cut.
    const QString stored = ClipSiteText(name, kSiteNameMax);
    // Names are compared for exact equality, not by SiteNameLess order. The position `own` is
    // skipped, and -1 skips nothing.
    for (qsizetype p = 0; p < level.size(); ++p) {
        if (p != own && level[p].name == stored)
            return false;
    }
    return true;
}
} // namespace

bool CData::IsModelNameFree(const QString &name, int own) const
{
    return NameFree(m_models, name, own);
}

bool CData::IsGroupNameFree(int type, int tab, const QString &name, int own) const
{
    // An invalid tab also answers true, so the check never blocks a name for a position that does
    // not exist.
    if (type != DEF_MODEL_ORVENX || !validTab(tab))
        return true;
    return NameFree(m_models[tab].groups, name, own);
}

bool CData::IsSiteNameFree(int type, int tab, int group, const QString &name, int own) const
{
    if (type != DEF_MODEL_ORVENX || !validGroup(tab, group))
        return true;
    return NameFree(m_models[tab].groups[group].sites, name, own);
}

CData &TheData()
{
    // The object is built on first use and destroyed at process exit, which is when its downloaded
    // copy is deleted.
    static CData instance;
    return instance;
}
