#pragma once
// The in-memory site tree: tabs (one per controller model entry), their groups and the groups' sites.
// Each level is kept sorted by name and every record's id equals its position, so positions can be
// packed into a SiteKey to address a record. Touched on the GUI thread only; nothing here locks.

#include "settings/AppSettings.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// The only model type: the tab type, the control id of every site grid and the top byte of a SiteKey.
inline constexpr int DEF_MODEL_ORVENX = 218;

// Text capacities in UTF-16 units, without the terminating zero of the stored form.
inline constexpr int kSiteNameMax = 63;
inline constexpr int kSiteAddrMax = 63;
inline constexpr int kSiteLinkMax = 1023;
inline constexpr int kSiteDescMax = 1023;

// Records per level. A SiteKey byte holds positions 0..254 (255 means none), so a level never grows
// past 255 records and no two records can share a key.
inline constexpr int kMaxRecordsPerLevel = 255;

struct SiteRecord
{
    int id = -1;
    QString name; // at most kSiteNameMax
    QString addr; // at most kSiteAddrMax: host or IPv4 address, optionally ":port"
    QString link; // at most kSiteLinkMax
    QString desc; // at most kSiteDescMax; line breaks stored escaped (EscapeLineBreaks)
};

struct GroupRecord
{
    int id = -1;
    QString name; // at most kSiteNameMax
    QList<SiteRecord> sites;
};

struct ModelRecord
{
    int id = -1;
    int type = DEF_MODEL_ORVENX;
    QString name; // at most kSiteNameMax
    QList<GroupRecord> groups;
};

// 32-bit address of a tab, group or site: bytes _id, _m, _g, _s from the most significant one.
// 255 in _m, _g or _s means none. A group is (218, m, g, 255), a whole tab (218, m, 255, 255).
using SiteKey = quint32;

// A key that addresses nothing: returned when a position cannot be packed into one byte.
inline constexpr SiteKey kInvalidSiteKey = 0xFFFFFFFFu;

struct SiteKeyParts
{
    int _id = DEF_MODEL_ORVENX;
    int _m = -1;
    int _g = -1;
    int _s = -1;
    friend bool operator==(const SiteKeyParts &, const SiteKeyParts &) = default;
};

// Packs positions into a key; -1 becomes the byte 255. A position outside -1..254 (or an id outside
// 0..255) yields kInvalidSiteKey rather than a key that would address some other record.
SiteKey MakeSiteKey(int m, int g = -1, int s = -1, int id = DEF_MODEL_ORVENX);
// Splits a key: _id as stored; _m, _g, _s with 255 turned into -1.
SiteKeyParts DecodeSiteKey(SiteKey key);

// The order of every level: names as people count, in the console's language (settings/NameOrder).
bool SiteNameLess(const QString &a, const QString &b);

// Cuts a text to at most `max` UTF-16 units, never leaving half of a surrogate pair at the end.
QString ClipSiteText(const QString &text, int max);

// Free text carries line breaks as the two-character sequences backslash-r and backslash-n.
QString EscapeLineBreaks(const QString &text);
QString UnescapeLineBreaks(const QString &text);

class CData
{
public:
    CData() = default;
    virtual ~CData();
    CData(const CData &) = delete;
    CData &operator=(const CData &) = delete;

    // The settings record of the process (the one Settings() instance, not a copy).
    AppSettings &settings() { return Settings(); }

    QString listPath;     // open list; "/" and a file name names a list on the shared server
    QString downloadPath; // local copy of a server list; deleted with this object when set
    QString fileStamp;    // stamp of the open server list as last returned by the server

    // The tree, read-only; change it through the operations below so the invariants hold.
    const QList<ModelRecord> &models() const { return m_models; }

    // Additions and edits return the record's new position, or -1 when a position does not exist,
    // the name is empty, or (additions) the level already holds kMaxRecordsPerLevel records.
    // Texts longer than their capacity are cut to it.
    int AddModel(const QString &name);
    int AddGroup(int tab, const QString &name);
    int AddSite(int tab, int group, const QString &name, const QString &addr, const QString &link,
                const QString &desc);
    int RenameModel(int tab, const QString &name);
    int RenameGroup(int tab, int group, const QString &name);
    int UpdateSite(int tab, int group, int site, const QString &name, const QString &addr,
                   const QString &link, const QString &desc);

    bool RemoveModel(int tab);
    bool RemoveGroup(int tab, int group);
    bool RemoveSite(int tab, int group, int site);

    // Full, independent copies; `out` is left alone on a bad position.
    bool GetModel(int tab, ModelRecord &out) const;
    bool GetGroup(int tab, int group, GroupRecord &out) const;
    bool GetSite(int tab, int group, int site, SiteRecord &out) const;

    int GetModelCount() const { return static_cast<int>(m_models.size()); }
    int GetGroupCount(int tab) const;          // -1 on a bad position
    int GetSiteCount(int tab, int group) const; // -1 on a bad position

    void ClearTree() { m_models.clear(); }
    // Exchanges the trees (a freshly read copy of the list takes the place of the one shown).
    void SwapTree(CData &other) { m_models.swap(other.m_models); }

    // False when a record other than the one at `own` (-1 for a new record) has exactly `name`.
    // The group and site queries only apply to DEF_MODEL_ORVENX tabs and answer true for other types.
    bool IsModelNameFree(const QString &name, int own) const;
    bool IsGroupNameFree(int type, int tab, const QString &name, int own) const;
    bool IsSiteNameFree(int type, int tab, int group, const QString &name, int own) const;

private:
    // The list file reader puts the tree back when a document turns out to be broken.
    friend bool ReadListFile(const QString &path, CData &data);

    bool validTab(int tab) const { return tab >= 0 && tab < m_models.size(); }
    bool validGroup(int tab, int group) const;
    bool validSite(int tab, int group, int site) const;

    QList<ModelRecord> m_models;
};

// The one site-list data object of the process.
CData &TheData();
