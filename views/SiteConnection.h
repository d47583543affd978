#pragma once
// The seam between a site row and its per-site connection window. A grid row owns one connection
// object made by the factory in use. By default that is the real connection window (CORVENX); an
// empty factory leaves the rows without connection, and tests plug in their own.

#include "commands/SiteCommand.h"
#include "link/LinkHealth.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <memory>

class CSockORVENX;
class CViewListORVENX;
class CGridRow;

// What became of a command's controller write (see CSockORVENX::FateOfWrite).
enum class CommandWrite { Pending, Sent, Dropped };

// A command write as the link knows it: its fate and, once it left, the link's grants and the
// serial of its last status poll at that moment (`known` false when the link no longer remembers).
struct WriteEvidence
{
    CommandWrite fate = CommandWrite::Pending;
    bool known = false;
    quint32 grants = 0;
    quint32 pollSerial = 0;
};

// The status bytes of the last status reply; `valid` false before the first one.
struct SiteStatusBytes
{
    bool valid = false;
    quint8 err = 0, pwr = 0, ms = 0, mc = 0;
};

// A status reply the link kept: `reply` numbers the kept replies (from 1; 0: none yet); `poll` is
// the earliest poll it may answer (the one in flight, or an earlier one whose reply may come late).
struct TrustedStatus
{
    quint32 reply = 0;
    quint32 poll = 0;
    StatusBytes status;
};
using TrustedStatuses = std::array<TrustedStatus, 4>; // newest first

class ISiteConnection
{
public:
    // Tells the running command tallies that this connection is gone.
    virtual ~ISiteConnection();

    // Starts the link as a new row does: idle ticks 0, address stored, connect and, when that
    // succeeded, one connection request.
    virtual void Open(const QString &address) = 0;
    // After the site's address was edited: closes the link to the old address (with the
    // disconnect notice when connected) and opens it to the new one as Open does.
    virtual void ChangeAddress(const QString &address) = 0;

    // False when the window has no protocol object; such a row has no link.
    virtual bool HasProtocol() const = 0;
    // Closes the link (notice included when connected); the grid calls it before destroying.
    virtual void Disconnect() = 0;
    virtual void SetSystemPower(bool on) = 0;
    virtual QString Address() const = 0;

    // The protocol object behind the window, for the log pane; null when there is none.
    virtual CSockORVENX *Protocol() const { return nullptr; }

    // Queues one controller write of a site command and returns its ticket; 0 (nothing queued)
    // without a protocol object.
    virtual quint64 Send(SiteCommand command)
    {
        Q_UNUSED(command);
        return 0;
    }
    virtual CommandWrite FateOfWrite(quint64 ticket) const
    {
        Q_UNUSED(ticket);
        return CommandWrite::Sent;
    }
    virtual WriteEvidence EvidenceOfWrite(quint64 ticket) const { return {FateOfWrite(ticket), false, 0, 0}; }
    // Withdraws a write that has not left (it never leaves); false when it already left.
    virtual bool CancelWrite(quint64 ticket)
    {
        Q_UNUSED(ticket);
        return false;
    }
    // The latest status replies that answered a poll, newest first.
    virtual TrustedStatuses LatestTrusted() const { return {}; }
    // Link state read by the commands: connected, and the controller version of the connection reply.
    virtual bool IsConnected() const { return false; }
    // Round trips and unanswered share of a connected link; false (figures untouched) otherwise.
    virtual bool Health(LinkHealthFigures &figures) const
    {
        Q_UNUSED(figures);
        return false;
    }
    virtual quint32 ControllerVersion() const { return 0; }
    // Asks for one status poll for a command's verdict (it waits out an unanswered poll's late
    // window); counts every valid status reply received, matched to a poll or not (a command's
    // verdict reads only the matched ones: LatestTrusted).
    virtual void RequestStatus() {}
    virtual quint32 StatusReplyCount() const { return 0; }
    virtual SiteStatusBytes CurrentStatus() const { return {}; }
    // Times the link was granted again after it was down (a restart shows as this moving), and
    // times the controller answered a keep-alive with another link number (it forgot ours).
    virtual quint32 LinkUps() const { return 0; }
    virtual quint32 LinkForgets() const { return 0; }
    // Adds a pair to the site's event history (newest first).
    virtual void AddHistory(const QString &time, const QString &event) { Q_UNUSED(time); Q_UNUSED(event); }
};

using SiteConnectionFactory = std::function<std::unique_ptr<ISiteConnection>(CViewListORVENX *grid, CGridRow *row)>;

// The factory every grid uses for its new site rows; an empty one leaves rows without connection.
void SetSiteConnectionFactory(SiteConnectionFactory factory);
const SiteConnectionFactory &SiteConnectionFactoryInUse();
// The real one: a CORVENX window per row.
SiteConnectionFactory ORVENXConnectionFactory();
