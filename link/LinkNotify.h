#pragma once
// How a controller link reports to its owner. The link knows nothing of windows or Qt: the site
// window implements this interface and carries the messages over to the GUI thread.

#include <cstdint>

// The two registered messages of a controller link.
enum class LinkMessage : uint8_t
{
    RxData,    // RWM_SOCKORVENX__RXDATA: a reply arrived (wParam: request id)
    RxTimeout, // RWM_SOCKORVENX__RXTIMEOUT: a reply did not arrive (wParam: request id)
};

inline constexpr const char *RWM_SOCKORVENX__RXDATA = "RWM_SOCKORVENX__RXDATA";
inline constexpr const char *RWM_SOCKORVENX__RXTIMEOUT = "RWM_SOCKORVENX__RXTIMEOUT";

class ILinkNotify
{
public:
    virtual ~ILinkNotify() = default;
    // Returns once the message has been handled, or at once when delivery has been stopped. An
    // address given in lParam is valid only during the call.
    virtual void SendLinkMessage(LinkMessage message, uint32_t wParam, intptr_t lParam) = 0;
    // Queues the message; the caller goes on. lParam never carries an address here.
    virtual void PostLinkMessage(LinkMessage message, uint32_t wParam, intptr_t lParam) = 0;
    // Whether a keep-alive reply that confirms the link number (RxData 18 with lParam 1) is
    // posted at all: an owner that ignores them spares the receive thread thousands a second.
    // Asked once, when the link is made.
    virtual bool WantsConfirmedKeepAlives() const { return true; }
};
