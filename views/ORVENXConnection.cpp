// The real connection of a site row: a CORVENX window, refreshed through its row.

#include "link/ORVENX.h"
#include "link/SiteRowHook.h"
#include "link/StatusEvents.h"
#include "views/SiteConnection.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QPointer>

namespace {

// What the window asks of its row: the names for its trace lines and the row refresh.
class CRowLink : public ISiteRowHook
{
public:
    // The grid is held through a QPointer, so UpdateRow and IsShown become no-ops once the grid is
    // destroyed. The row is held as a plain pointer.
    CRowLink(CViewListORVENX *grid, CGridRow *row) : m_grid(grid), m_row(row) {}

    // The cells are read at each call, so trace lines carry the row's current names. The method
    // always reports success.
    bool TraceNames(QString &tab, QString &group, QString &site) const override
    {
        tab = m_row->text(GridCol::Tab);
        group = m_row->text(GridCol::Group);
        site = m_row->text(GridCol::Name);
        return true;
    }

    // The refresh goes through the updateSiteRow hook with the link, row and grid. Nothing happens
    // when no hook is installed.
    void UpdateRow(CSockORVENX &link) override
    {
        // Skipped for a window without grid; the status evaluation fills the cells.
        if (m_grid && ViewHooks().updateSiteRow)
            ViewHooks().updateSiteRow(link, m_row, m_grid);
    }

    // The row is the grid's selected one: the log pane shows its history.
    bool IsShown() const { return m_grid && m_grid->SelectedRow() == m_row; }

private:
    // This pointer becomes null when the grid is destroyed; UpdateRow and IsShown check it.
    QPointer<CViewListORVENX> m_grid;
    CGridRow *m_row;
};

// Implements ISiteConnection by forwarding to the protocol object of its own CORVENX window. Every
// call that needs that object checks for null first and falls back to 0, false, Dropped or a
// default value when the window has none.
class CORVENXConnection : public ISiteConnection
{
public:
    // The window receives the address of m_rowLink, which is already built because it is declared
    // first.
    CORVENXConnection(CViewListORVENX *grid, CGridRow *row)
        : m_rowLink(grid, row)
        , m_window(&m_rowLink)
    {
    }

    void Open(const QString &address) override { m_window.Open(address); }
    void ChangeAddress(const QString &address) override { m_window.ChangeAddress(address); }
    // A window with no protocol object reports none.
    bool HasProtocol() const override { return m_window.Protocol() != nullptr; }
    void Disconnect() override
    {
        if (CSockORVENX *p = m_window.Protocol())
            p->Disconnect();
    }
    void SetSystemPower(bool on) override
    {
        if (CSockORVENX *p = m_window.Protocol())
            p->SetSystemPower(on);
    }
    QString Address() const override { return m_window.Address(); }
    CSockORVENX *Protocol() const override { return m_window.Protocol(); }

    // Each command maps to its protocol call, with true for on and up and false for off and down.
    // The value returned is what the protocol call gives, and 0 when there is no protocol or the
    // command matches no case.
    quint64 Send(SiteCommand command) override
    {
        CSockORVENX *p = m_window.Protocol();
        if (!p)
            return 0;
        switch (command) {
        case SiteCommand::SystemOn: return p->SetSystemPower(true);
        case SiteCommand::SystemOff: return p->SetSystemPower(false);
        case SiteCommand::PcOn: return p->SetPcPower(true);
        case SiteCommand::PcOff: return p->SetPcPower(false);
        case SiteCommand::ProjectorOn: return p->SetProjectorPower(true);
        case SiteCommand::ProjectorOff: return p->SetProjectorPower(false);
        case SiteCommand::ScreenUp: return p->MoveScreen(true);
        case SiteCommand::ScreenDown: return p->MoveScreen(false);
        case SiteCommand::ElevationUp: return p->MoveElevation(true);
        case SiteCommand::ElevationDown: return p->MoveElevation(false);
        case SiteCommand::Reboot: return p->RebootController();
        }
        return 0;
    }
    // A missing protocol counts as Dropped. Otherwise each WriteFate maps to the CommandWrite of
    // the same name.
    CommandWrite FateOfWrite(quint64 ticket) const override
    {
        const CSockORVENX *p = m_window.Protocol();
        switch (p ? p->FateOfWrite(ticket) : WriteFate::Dropped) {
        case WriteFate::Pending: return CommandWrite::Pending;
        case WriteFate::Sent: return CommandWrite::Sent;
        case WriteFate::Dropped: break;
        }
        return CommandWrite::Dropped;
    }
    // `known` stays false unless the write was sent and the protocol can still report its sent
    // state; only then are the grants and poll serial copied.
    WriteEvidence EvidenceOfWrite(quint64 ticket) const override
    {
        WriteEvidence out;
        out.fate = FateOfWrite(ticket);
        CSockORVENX::SentWrite sent;
        if (out.fate == CommandWrite::Sent && m_window.Protocol() && m_window.Protocol()->WriteSentState(ticket, sent)) {
            out.known = true;
            out.grants = sent.grants;
            out.pollSerial = sent.pollSerial;
        }
        return out;
    }
    bool CancelWrite(quint64 ticket) override
    {
        CSockORVENX *p = m_window.Protocol();
        return p && p->CancelWrite(ticket);
    }
    // Entries are copied up to the smaller of the two sizes; the rest stay value-initialized. Each
    // entry holds the reply, the poll and the four status bytes err, pwr, ms and mc.
    TrustedStatuses LatestTrusted() const override
    {
        TrustedStatuses out{};
        if (const CSockORVENX *p = m_window.Protocol()) {
            const auto seen = p->GetTrustedStatuses();
            for (size_t i = 0; i < out.size() && i < seen.size(); ++i)
                out[i] = {seen[i].reply, seen[i].poll, {seen[i].err, seen[i].pwr, seen[i].ms, seen[i].mc}};
        }
        return out;
    }
    bool IsConnected() const override { return m_window.Protocol() && m_window.Protocol()->IsConnected(); }
    // With no protocol or no connection, this returns false and leaves `figures` untouched.
    bool Health(LinkHealthFigures &figures) const override
    {
        const CSockORVENX *p = m_window.Protocol();
        if (!p || !p->IsConnected())
            return false;
        figures = p->GetHealth();
        return true;
    }
    quint32 ControllerVersion() const override
    {
        return m_window.Protocol() ? m_window.Protocol()->GetControllerVersion() : 0;
    }
    void RequestStatus() override
    {
        if (CSockORVENX *p = m_window.Protocol())
            p->RequestVerdictStatus();
    }
    quint32 StatusReplyCount() const override
    {
        return m_window.Protocol() ? m_window.Protocol()->GetStatusReplyCount() : 0;
    }
    SiteStatusBytes CurrentStatus() const override
    {
        // Without a protocol the default value is returned. Bytes 2 to 5 fill err, pwr, ms and mc.
        SiteStatusBytes out;
        if (const CSockORVENX *p = m_window.Protocol()) {
            const StatusImage s = p->GetCurrentStatus();
            // Byte 0 carries the window's link markers; byte 1 is the reply id of a real status
            // and zero once the link closed and the image was cleared.
            out.valid = s[1] == DEF_ORVENX_TCPMSG_STATDATA + DEF_ORVENX_REPLY_OFFSET;
            out.err = s[2];
            out.pwr = s[3];
            out.ms = s[4];
            out.mc = s[5];
        }
        return out;
    }
    quint32 LinkUps() const override { return m_window.Protocol() ? m_window.Protocol()->GetLinkUps() : 0; }
    quint32 LinkForgets() const override { return m_window.Protocol() ? m_window.Protocol()->GetLinkForgets() : 0; }
    // History is kept by the protocol object, so nothing is recorded without one. When the row is
    // the selected one, the log pane hook redraws the pane at once.
    void AddHistory(const QString &time, const QString &event) override
    {
        CSockORVENX *p = m_window.Protocol();
        if (!p)
            return;
        p->AddHistory(time, event);
        if (m_rowLink.IsShown() && StatusHooks().refreshLogPaneHistory)
            StatusHooks().refreshLogPaneHistory(*p);
    }

private:
    CRowLink m_rowLink; // outlives the window, which refers to it
    CORVENX m_window;
};

} // namespace

// Returns a factory that builds one connection per grid row, each owning its own window; the
// caller owns the returned pointer.
SiteConnectionFactory ORVENXConnectionFactory()
{
    return [](CViewListORVENX *grid, CGridRow *row) -> std::unique_ptr<ISiteConnection> {
        return std::make_unique<CORVENXConnection>(grid, row);
    };
}
