// libFuzzer harness of the receive parser: every datagram goes through the reply check, the
// protocol object's parser and dispatch, and a listener that reads whatever an address in
// lParam points to (as the site window does), plus the controller side's request check.
#include "link/OrvenFrame.h"
#include "link/SockORVENX.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
volatile uint8_t g_sink;

class TouchingNotify : public ILinkNotify
{
public:
    void SendLinkMessage(LinkMessage m, uint32_t w, intptr_t l) override
    {
        if (m != LinkMessage::RxData || l == 0)
            return;
        const auto *p = reinterpret_cast<const uint8_t *>(l);
        size_t n = 0;
        if (w == 16)
            n = 55;
        else if (w == 48)
            n = 21;
        if (w == 26) // the DMA dump reads the block within the frame's announced length
            g_sink = uint8_t(FormatDmaDump(p, p[-1]).size());
        for (size_t i = 0; i < n; ++i)
            g_sink = g_sink ^ p[i];
    }
    void PostLinkMessage(LinkMessage, uint32_t, intptr_t) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TouchingNotify notify;
    static CSockORVENX link(&notify);
    link.ParseDatagram(data, size);
    (void)CheckRequestFrame(data, size);
    if (size >= 7)
        (void)CheckDmaBlock(data, size);
    return 0;
}
