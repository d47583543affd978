#pragma once
// The seam between a site row and the per-site connection window. A grid row owns one connection
// object made by the factory set here; with no factory the rows have no connection at all.

#include <QString>

#include <functional>
#include <memory>

class CSockORVENX;
class CViewListORVENX;
class CGridRow;

class ISiteConnection
{
public:
    virtual ~ISiteConnection() = default;

    // False when the window could not create its protocol object; such a row has no link.
    virtual bool HasProtocol() const = 0;
    virtual bool IsConnected() const = 0;
    // Opens the socket towards `address` (host or host:port); false when that failed.
    virtual bool ConnectTo(const QString &address) = 0;
    // Queues one connection request on an open socket.
    virtual void RequestConnection() = 0;
    // Sends the disconnect notice straight through the transport (used before an address change).
    virtual void SendDisconnectNotice() = 0;
    // Closes the link (notice included when connected) before the window goes.
    virtual void Disconnect() = 0;
    virtual void SetSystemPower(bool on) = 0;

    virtual void SetIdleTicks(int ticks) = 0;
    virtual void SetAddress(const QString &address) = 0;
    virtual QString Address() const = 0;

    // The protocol object behind the window, for the log pane; null when there is none.
    virtual CSockORVENX *Protocol() const { return nullptr; }
};

using SiteConnectionFactory = std::function<std::unique_ptr<ISiteConnection>(CViewListORVENX *grid, CGridRow *row)>;

// The factory every grid uses for its new site rows; an empty one leaves rows without connection.
void SetSiteConnectionFactory(SiteConnectionFactory factory);
const SiteConnectionFactory &SiteConnectionFactoryInUse();
