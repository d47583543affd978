#pragma once
// The site connection window: one per site row, on the GUI thread. Owns the site's protocol
// object, receives its notifications, retries the connection while the link is down, writes the
// link markers and asks the row to refresh.

#include "link/LinkDispatcher.h"
#include "link/SiteRowHook.h"
#include "link/SockORVENX.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

// The [ERROR] switches of the settings as a mask of DEF_ORVENX_ERR_* bits.
uint8_t ErrorSwitchesFromSettings();

class CORVENX : public QObject, private CLinkDispatcher::ITarget
{
    Q_OBJECT
public:
    static constexpr int TimerReconnect = 1;   // every second
    static constexpr int TimerStatusRetry = 21; // one shot, after a status time-out
    static constexpr int TimerPeriodMs = 1000;
    static constexpr int ReconnectTicks = 3;

    // row: the grid row the window stands for; null when the window has no grid (nothing refreshed).
    explicit CORVENX(ISiteRowHook *row, QObject *parent = nullptr);
    ~CORVENX() override;

    CSockORVENX *Protocol() const { return m_protocol.get(); }
    const QString &Address() const { return m_address; }
    int IdleTicks() const { return m_idleTicks; }
    bool StatusRetryPending() const { return m_statusTimer.isActive(); }
    // Timer 1 is the dispatcher's shared one-second tick; the window can leave it (tests that
    // drive the ticks by hand).
    void StopReconnectTimer();

    // Opens the link to the site's address, as the row does on creation: idle ticks 0, address
    // stored, connect and, when that succeeded, a connection request.
    void Open(const QString &address);
    // After the site's properties were edited: reopens the link when the address text changed.
    void ChangeAddress(const QString &address);

    // Handlers of the window's timers and of the two link messages (GUI thread).
    void OnReconnectTimer();
    void OnStatusRetryTimer();
    void OnRxData(uint32_t wParam, intptr_t lParam);
    void OnRxTimeout(uint32_t wParam, intptr_t lParam);

    // The DMA dump of the block of a DMA reply frame (the address that RXDATA 26 carries): its
    // length is block byte 6 + 9; empty when the block is invalid or longer than the frame.
    static QString DmaDump(const uint8_t *block);

private:
    // Leaves out what the window would ignore: a keep-alive reply that confirms the link number
    // asks nothing of it, and ten thousand links send thousands a second.
    class CMailbox : public CLinkMailbox
    {
    public:
        using CLinkMailbox::CLinkMailbox;
        bool WantsConfirmedKeepAlives() const override { return false; }
    };
    void OnLinkMessage(LinkMessage m, uint32_t w, intptr_t l) override;
    void OnLinkTick() override { OnReconnectTimer(); }
    void ConnectAndRequest();
    void UpdateRow();
    QString Label() const;

    ISiteRowHook *const m_row;
    CLinkDispatcher &m_dispatcher;
    const uint64_t m_target;
    CMailbox m_mailbox;
    std::unique_ptr<CSockORVENX> m_protocol;
    QString m_address;
    int m_idleTicks = 0;
    QTimer m_statusTimer;
};
