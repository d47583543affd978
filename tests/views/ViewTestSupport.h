#pragma once
// Shared fixture of the view and document tests: a private data folder and language file, a fake
// connection that records what the grid asks of it, and helpers to build and inspect site trees.

#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/SiteData.h"
#include "views/SiteConnection.h"
#include "views/ViewListORVENX.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace viewtest {

inline QStringList &Calls()
{
    static QStringList calls;
    return calls;
}

// Records every call as "<address>:<what>" in Calls().
class CFakeConnection : public ISiteConnection
{
public:
    bool hasProtocol = true;

    ~CFakeConnection() override { Calls() << m_addr + ":destroyed"; }
    void Open(const QString &a) override
    {
        m_addr = a;
        Calls() << m_addr + ":open";
    }
    void ChangeAddress(const QString &a) override
    {
        Calls() << m_addr + ":change to " + a;
        m_addr = a;
    }
    bool HasProtocol() const override { return hasProtocol; }
    void Disconnect() override { Calls() << m_addr + ":disconnect"; }
    void SetSystemPower(bool on) override { Calls() << m_addr + (on ? ":power on" : ":power off"); }
    QString Address() const override { return m_addr; }
    quint64 Send(SiteCommand c) override;
    CommandWrite FateOfWrite(quint64 ticket) const override;
    // A write leaves at once: the last poll before it is the one answered so far.
    WriteEvidence EvidenceOfWrite(quint64 ticket) const override
    {
        return {FateOfWrite(ticket), true, 0, ticket == m_tickets ? m_pollAtSend : 0};
    }
    TrustedStatuses LatestTrusted() const override { return m_trusted; }
    bool CancelWrite(quint64 ticket) override;
    bool IsConnected() const override;
    quint32 ControllerVersion() const override;
    void RequestStatus() override;
    quint32 StatusReplyCount() const override { return m_replies; }
    SiteStatusBytes CurrentStatus() const override { return m_status; }
    void AddHistory(const QString &, const QString &event) override { Calls() << m_addr + ":history " + event; }

private:
    QString m_addr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    quint32 m_replies = 0;
    quint64 m_tickets = 0;
    SiteStatusBytes m_status{true, 0, 0, 0, 0};
    quint32 m_poll = 0; // every status "reply" answers a poll of its own
    quint32 m_pollAtSend = 0;
    quint64 m_cancelled = 0;
    TrustedStatuses m_trusted{};
    void Answered()
    {
        ++m_replies;
        std::move_backward(m_trusted.begin(), m_trusted.end() - 1, m_trusted.end());
        ++m_poll;
        m_trusted[0] = {m_poll, m_poll, StatusBytes{m_status.err, m_status.pwr, m_status.ms, m_status.mc}};
    }
};

// Behaviour of connections made from now on.
struct FakeLinkMode
{
    bool hasProtocol = true;
    // Read live by every fake connection.
    bool connected = false;
    quint32 version = 0;
    QStringList silent;   // addresses that never answer a status request
    QStringList ignoring; // addresses whose status never shows a command
    QStringList dropping; // addresses whose writes are thrown away, as by a reconnect
    // Addresses that apply a write half a second late: the first status after it shows otherwise,
    // and the link's own poll brings the applied state afterwards.
    QStringList late;
    QStringList ungranted; // addresses whose writes wait for a link that is never granted
};

inline FakeLinkMode &LinkMode()
{
    static FakeLinkMode mode;
    return mode;
}

inline bool CFakeConnection::IsConnected() const
{
    return LinkMode().connected;
}

inline quint32 CFakeConnection::ControllerVersion() const
{
    return LinkMode().version;
}

// Records the command; the status shows it unless the address ignores commands (system power only).
inline quint64 CFakeConnection::Send(SiteCommand c)
{
    Calls() << m_addr + QStringLiteral(":send %1").arg(int(c));
    if (LinkMode().late.contains(m_addr)) {
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(500, [this, alive, c] {
            if (alive.expired())
                return;
            if (c == SiteCommand::SystemOn)
                m_status.pwr |= 0x01;
            Answered();
        });
    } else if (!LinkMode().ignoring.contains(m_addr) && !LinkMode().dropping.contains(m_addr)) {
        if (c == SiteCommand::SystemOn)
            m_status.pwr |= 0x01;
        else if (c == SiteCommand::SystemOff)
            m_status.pwr &= quint8(~0x01);
    }
    m_pollAtSend = m_poll;
    return ++m_tickets;
}

inline bool CFakeConnection::CancelWrite(quint64 ticket)
{
    Calls() << m_addr + QStringLiteral(":cancel %1").arg(ticket);
    m_cancelled = ticket;
    return LinkMode().ungranted.contains(m_addr);
}

inline CommandWrite CFakeConnection::FateOfWrite(quint64 ticket) const
{
    if (LinkMode().ungranted.contains(m_addr))
        return ticket == m_cancelled ? CommandWrite::Dropped : CommandWrite::Pending;
    return LinkMode().dropping.contains(m_addr) ? CommandWrite::Dropped : CommandWrite::Sent;
}

inline void CFakeConnection::RequestStatus()
{
    Calls() << m_addr + ":status?";
    if (!LinkMode().silent.contains(m_addr))
        Answered();
}

inline void InstallFakeLinks()
{
    SetSiteConnectionFactory([](CViewListORVENX *, CGridRow *) -> std::unique_ptr<ISiteConnection> {
        auto c = std::make_unique<CFakeConnection>();
        c->hasProtocol = LinkMode().hasProtocol;
        return c;
    });
}

inline const char *kLanguageText =
    "[STRING]\n"
    "IDS_VIEWLIST_ORVENX_HEADER=Key|Tab|Group|State| | Site |Address|System|PC|Projector|Screen|Lift|Fault|Info|Link|Desc\n"
    "IDS_FILTER=Site lists (*.xml)\\n.xml\n"
    "IDS_LOG_FILEOPEN=Opened %s\n"
    "IDS_LOG_FILECLOSE=Closed %s\n"
    "IDS_LOG_SORT_APPINFO=Program\n"
    "IDM_VIEWLIST_NEWMODEL=New tab\n"
    "IDS_MSG_FILE_SAVEFAILED=Could not save %s\\nSave\n"
    "IDS_MSG_FILE_LOADFAILED=Could not open %s\\n%s\\nOpen\n"
    "IDS_MSG_FILE_REASON_MISSING=missing\n"
    "IDS_MSG_FILE_REASON_UNREADABLE=unreadable\n"
    "IDS_MSG_FILE_REASON_NOTLIST=not a list\n"
    "IDS_MSG_FILE_OVERWRITE=%s exists\\nReplace?\\nList\n"
    "IDM_VIEWLISTORVENX_POPUP_PWRCTRL=Power\n"
    "IDM_VIEWLISTORVENX_POPUP_NEW=New\n"
    "IDM_VIEWLISTORVENX_SYSTEMON=System on\n"
    "IDM_VIEWLISTORVENX_SYSTEMOFF=System off\n"
    "IDM_VIEWLISTORVENX_REMOVE=Remove\n"
    "IDS_MSG_EMPTY_FIELD=Enter a name.\\nProperties\n"
    "IDS_MSG_REMOVE_MODEL=Remove tab $NAME$?\\nRemove tab\n"
    "IDS_MSG_REMOVE_GROUP=Remove group $NAME$?\\nRemove group\n"
    "IDS_MSG_REMOVE_MODEL_SITES=Remove tab %s and its %d sites?\\nRemove tab\n"
    "IDS_MSG_REMOVE_GROUP_SITES=Remove group %s and its %d sites?\\nRemove group\n"
    "IDS_MSG_REMOVE_SITE=Remove $NAME$ ($NAME$)?\\nAll of it\\nRemove site\n"
    "IDS_MSG_TALLY_NOREPLY=%s: no reply\n";

// Points the data folder and the language lookup into `dir` and loads the settings from there.
inline void SetUpEnvironment(const QTemporaryDir &dir)
{
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg")).toUtf8());
    // Layouts and other QSettings values stay in the test's folder, not the user's.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("lang")));
    QFile f(dir.filePath(QStringLiteral("lang/Korean.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(kLanguageText);
    f.close();
    AppPaths::SetLanguageFolder(dir.filePath(QStringLiteral("lang")));
    AppPaths::CreateFolderPath(AppPaths::TempFolder());
    LoadSettings();
    Settings().def.language = QStringLiteral("Korean");
    LoadLanguage();
}

// Builds a tree from lines "tab/group/site@addr" ("tab/group" for an empty group, "tab" for an empty tab).
inline void BuildTree(const QStringList &lines)
{
    CData &d = TheData();
    d.ClearTree();
    auto findOrAddTab = [&](const QString &name) {
        for (int i = 0; i < d.GetModelCount(); ++i)
            if (d.models()[i].name == name)
                return i;
        return d.AddModel(name);
    };
    for (const QString &line : lines) {
        const QStringList parts = line.split(u'/');
        const int m = findOrAddTab(parts[0]);
        if (parts.size() < 2)
            continue;
        int g = -1;
        for (int i = 0; i < d.GetGroupCount(m); ++i)
            if (d.models()[m].groups[i].name == parts[1])
                g = i;
        if (g < 0)
            g = d.AddGroup(m, parts[1]);
        if (parts.size() < 3)
            continue;
        const QStringList site = parts[2].split(u'@');
        d.AddSite(m, g, site[0], site.value(1), QString(), QStringLiteral("desc of ") + site[0]);
    }
}

// "group/site" for every row of the grid in display order ("group/" for a placeholder row), with the
// names of the record its key addresses: rows that address the wrong record show up as a mismatch.
inline QStringList RowsAndTargets(const CViewListORVENX &grid)
{
    QStringList out;
    for (const CGridRow *row : grid.RowsInOrder()) {
        const SiteKeyParts k = DecodeSiteKey(row->key());
        ModelRecord m;
        QString target = QStringLiteral("?");
        if (TheData().GetModel(k._m, m) && k._g >= 0 && k._g < m.groups.size()) {
            const GroupRecord &g = m.groups[k._g];
            if (k._s == -1)
                target = m.name + u'/' + g.name + u'/';
            else if (k._s < g.sites.size())
                target = m.name + u'/' + g.name + u'/' + g.sites[k._s].name;
        }
        const QString shown = row->text(GridCol::Tab) + u'/' + row->text(GridCol::Group) + u'/' + row->text(GridCol::Name);
        out << (shown == target ? shown : shown + QStringLiteral(" -> ") + target);
    }
    return out;
}

} // namespace viewtest
