#include "ControllerSim.h"

#include "link/OrvenFrame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

int64_t SimTickMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct CControllerSim::Controller
{
    int fd = -1;
    ControllerView v;
    uint8_t nextLink = 1;
};

struct CControllerSim::Pending
{
    int64_t due;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
};

CControllerSim::CControllerSim() = default;

CControllerSim::~CControllerSim()
{
    Stop();
    for (auto &c : m_controllers)
        ::close(c->fd);
}

int CControllerSim::Add(const std::string &address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    auto c = std::make_unique<Controller>();
    c->fd = fd;
    c->v.address = address;
    c->v.port = ntohs(a.sin_port);
    std::lock_guard<std::mutex> lock(m_lock);
    m_controllers.push_back(std::move(c));
    return int(m_controllers.size() - 1);
}

bool CControllerSim::Start()
{
    if (m_thread.joinable())
        return true;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0)
        return false;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = UINT64_MAX;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &e);
    for (size_t i = 0; i < m_controllers.size(); ++i) {
        e.data.u64 = i;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_controllers[i]->fd, &e);
    }
    m_stop = false;
    m_thread = std::thread(&CControllerSim::Loop, this);
    return true;
}

void CControllerSim::Stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
    ::close(m_epoll);
    ::close(m_wake);
    m_epoll = m_wake = -1;
}

size_t CControllerSim::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_controllers.size();
}

uint16_t CControllerSim::Port(int index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_controllers.at(size_t(index))->v.port;
}

std::string CControllerSim::Address(int index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto &v = m_controllers.at(size_t(index))->v;
    return v.address + ":" + std::to_string(v.port);
}

ControllerView CControllerSim::View(int index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_controllers.at(size_t(index))->v;
}

// Applies f to one controller, or to all of them for index -1.
template <class F>
void CControllerSim::Each(int index, F &&f)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (index < 0) {
        for (auto &c : m_controllers)
            f(*c);
    } else if (size_t(index) < m_controllers.size()) {
        f(*m_controllers[size_t(index)]);
    }
}

void CControllerSim::SetSilent(int i, bool on) { Each(i, [&](Controller &c) { c.v.silent = on; }); }
void CControllerSim::SetRefusing(int i, bool on) { Each(i, [&](Controller &c) { c.v.refusing = on; }); }
void CControllerSim::SetForgetful(int i, bool on) { Each(i, [&](Controller &c) { c.v.forgetful = on; }); }
void CControllerSim::SetIgnoring(int i, bool on) { Each(i, [&](Controller &c) { c.v.ignoring = on; }); }
void CControllerSim::SetSlow(int i, int ms) { Each(i, [&](Controller &c) { c.v.slowMs = std::max(0, ms); }); }
void CControllerSim::SetLossy(int i, int every)
{
    Each(i, [&](Controller &c) {
        c.v.lossEvery = std::max(0, every);
        c.v.lossCount = 0;
    });
}
void CControllerSim::SetBadChecksum(int i, bool on) { Each(i, [&](Controller &c) { c.v.badChecksum = on; }); }
void CControllerSim::RaiseFault(int i, uint8_t bits) { Each(i, [&](Controller &c) { c.v.err |= bits; }); }
void CControllerSim::ClearFault(int i, uint8_t bits) { Each(i, [&](Controller &c) { c.v.err &= uint8_t(~bits); }); }
void CControllerSim::DropLink(int i) { Each(i, [&](Controller &c) { c.v.link = -1; }); }
void CControllerSim::ResetCounters(int i)
{
    Each(i, [&](Controller &c) {
        c.v.requests.fill(0);
        c.v.recent.clear();
        c.v.writes.clear();
    });
}
void CControllerSim::SetStatus(int i, uint8_t err, uint8_t pwr, uint8_t ms, uint8_t mc)
{
    Each(i, [&](Controller &c) {
        c.v.err = err;
        c.v.pwr = pwr;
        c.v.ms = ms;
        c.v.mc = mc;
    });
}

void CControllerSim::Loop()
{
    epoll_event events[64];
    uint8_t buf[2048];
    while (!m_stop) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const int64_t now = SimTickMs();
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                Pending &p = **it;
                if (p.due <= now) {
                    ::sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr *>(&p.to), sizeof p.to);
                    it = m_pending.erase(it);
                } else {
                    const int64_t wait = p.due - now;
                    timeout = timeout < 0 ? int(wait) : std::min(timeout, int(wait));
                    ++it;
                }
            }
        }
        const int n = ::epoll_wait(m_epoll, events, 64, timeout);
        for (int k = 0; k < n; ++k) {
            if (events[k].data.u64 == UINT64_MAX) {
                uint64_t value;
                (void)!::read(m_wake, &value, sizeof value);
                continue;
            }
            const size_t index = size_t(events[k].data.u64);
            int fd;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                fd = m_controllers[index]->fd;
            }
            for (;;) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
                if (got <= 0)
                    break;
                std::lock_guard<std::mutex> lock(m_lock);
                Handle(*m_controllers[index], buf, size_t(got), &from, fromLength);
            }
        }
    }
}

void CControllerSim::ApplyWrite(Controller &c, uint32_t address, uint8_t value)
{
    c.v.writes.push_back({SimTickMs(), address, value});
    while (c.v.writes.size() > RecentKept)
        c.v.writes.pop_front();
    switch (address) {
    case DEF_ORVENX_ADDR_SYSTEM_POWER:
        c.v.pwr = value ? (c.v.pwr | DEF_ORVENX_PWR_SYSTEM) : (c.v.pwr & ~DEF_ORVENX_PWR_SYSTEM);
        break;
    case DEF_ORVENX_ADDR_PC_POWER:
        c.v.pwr = value ? (c.v.pwr | DEF_ORVENX_PWR_PC) : (c.v.pwr & ~DEF_ORVENX_PWR_PC);
        break;
    case DEF_ORVENX_ADDR_PROJECTOR_POWER:
        if (value == 0x01)
            c.v.pwr |= DEF_ORVENX_PWR_PROJECTOR;
        else if (value == 0x10)
            c.v.pwr &= uint8_t(~DEF_ORVENX_PWR_PROJECTOR);
        break;
    case DEF_ORVENX_ADDR_MOTOR: {
        // Command pattern 10 moves up (state 1), 01 moves down (state 2).
        auto state = [](uint8_t bits) -> uint8_t { return bits == 0x2 ? 1 : bits == 0x1 ? 2 : 0; };
        c.v.mc = value;
        c.v.ms = uint8_t(state(value & 0x3) | (state((value >> 2) & 0x3) << 4));
        break;
    }
    case DEF_ORVENX_ADDR_RESTART:
        if (value == 1) {
            c.v.link = -1;
            c.v.ms = 0;
            c.v.mc = 0;
            ++c.v.restarts;
        }
        break;
    default:
        break;
    }
}

void CControllerSim::Handle(Controller &c, const uint8_t *bytes, size_t n, const void *from, unsigned fromLength)
{
    const size_t length = CheckRequestFrame(bytes, n);
    if (length == 0)
        return;
    const uint8_t id = bytes[1];
    ++c.v.requests[id];
    c.v.recent.push_back({SimTickMs(), id});
    while (c.v.recent.size() > RecentKept)
        c.v.recent.pop_front();

    uint8_t out[DEF_ORVENX_MAX_FRAME];
    size_t outLength = 0;
    switch (id) {
    case DEF_ORVENX_TCPMSG_CONNECTION:
        if (c.v.refusing) {
            c.v.link = -1;
            outLength = BuildConnectReply(DEF_ORVENX_LINK_LIMIT, "ORVENX-SIM", std::array<uint8_t, 4>{1, 4, 9, 1}.data(), out);
        } else {
            c.v.link = c.nextLink;
            c.nextLink = uint8_t((c.nextLink + 1) % DEF_ORVENX_LINK_LIMIT);
            outLength = BuildConnectReply(uint8_t(c.v.link), "ORVENX-SIM", std::array<uint8_t, 4>{1, 4, 9, 1}.data(), out);
        }
        break;
    case DEF_ORVENX_TCPMSG_KEEPALIVE: {
        // Without a link (after a restart or disconnect) the controller knows no number.
        uint8_t known = c.v.link < 0 ? 0xFF : uint8_t(c.v.link);
        if (c.v.forgetful && c.v.link >= 0)
            known = uint8_t((c.v.link + 1) % DEF_ORVENX_LINK_LIMIT);
        outLength = BuildKeepAliveReply(known, out);
        break;
    }
    case DEF_ORVENX_TCPMSG_DISCONNECT:
        c.v.link = -1;
        outLength = BuildEmptyReply(id, out);
        break;
    case DEF_ORVENX_TCPMSG_STATDATA:
        outLength = BuildStatusReply(c.v.err, c.v.pwr, c.v.ms, c.v.mc, out);
        break;
    case DEF_ORVENX_TCPMSG_DMA: {
        const uint8_t *block = bytes + 3;
        const size_t blockLength = CheckDmaBlock(block, length - 5);
        if (blockLength == 0 || blockLength != length - 5)
            return;
        const uint32_t address = DmaBlockAddress(block);
        if (block[1] == DEF_ORVENX_DMA_WRITE && !c.v.ignoring)
            for (size_t k = 0; k < block[6]; ++k)
                ApplyWrite(c, address + uint32_t(k), block[7 + k]);
        outLength = BuildDmaReply(block, uint8_t(blockLength), out);
        break;
    }
    default:
        return;
    }
    if (c.v.silent || outLength == 0)
        return;
    // A lossy line: the link still comes up, then loses a share of what it asks.
    if (c.v.lossEvery > 0 && bytes[1] != DEF_ORVENX_TCPMSG_CONNECTION && ++c.v.lossCount % uint32_t(c.v.lossEvery) == 0)
        return;
    if (c.v.badChecksum)
        out[outLength - 2] = uint8_t((out[outLength - 2] + 1) & 0x7F);
    const auto *to = static_cast<const sockaddr_in *>(from);
    if (c.v.slowMs > 0) {
        auto p = std::make_unique<Pending>();
        p->due = SimTickMs() + c.v.slowMs;
        p->fd = c.fd;
        p->to = *to;
        p->bytes.assign(out, out + outLength);
        m_pending.push_back(std::move(p));
        return;
    }
    ::sendto(c.fd, out, outLength, 0, reinterpret_cast<const sockaddr *>(to), fromLength);
}

std::string CControllerSim::Command(const std::string &line)
{
    std::istringstream in(line);
    std::string verb, target;
    in >> verb;
    if (verb.empty() || verb[0] == '#')
        return "";
    if (verb == "help")
        return "silent|refuse|forget|ignore|badck I on|off; slow I MS; lossy I N; fault|clear I BITS; status I ERR PWR M_S M_C;"
               " drop I; show I; count; quit (I: index or all; numbers decimal or 0x hex)";
    if (verb == "count")
        return std::to_string(Count());
    in >> target;
    int index = -1;
    if (target != "all") {
        char *end = nullptr;
        const long value = std::strtol(target.c_str(), &end, 10);
        if (target.empty() || *end != '\0' || value < 0 || size_t(value) >= Count())
            return "error: no controller " + target;
        index = int(value);
    }
    auto number = [&](long &out) {
        std::string t;
        in >> t;
        char *end = nullptr;
        out = std::strtol(t.c_str(), &end, 0);
        return !t.empty() && *end == '\0';
    };
    auto onOff = [&](bool &out) {
        std::string t;
        in >> t;
        out = t == "on" || t == "1";
        return t == "on" || t == "off" || t == "1" || t == "0";
    };
    bool flag = false;
    long a = 0, b = 0, c = 0, d = 0;
    if (verb == "silent" && onOff(flag))
        SetSilent(index, flag);
    else if (verb == "refuse" && onOff(flag))
        SetRefusing(index, flag);
    else if (verb == "forget" && onOff(flag))
        SetForgetful(index, flag);
    else if (verb == "ignore" && onOff(flag))
        SetIgnoring(index, flag);
    else if (verb == "badck" && onOff(flag))
        SetBadChecksum(index, flag);
    else if (verb == "slow" && number(a))
        SetSlow(index, int(a));
    else if (verb == "lossy" && number(a))
        SetLossy(index, int(a));
    else if (verb == "fault" && number(a))
        RaiseFault(index, uint8_t(a));
    else if (verb == "clear" && number(a))
        ClearFault(index, uint8_t(a));
    else if (verb == "status" && number(a) && number(b) && number(c) && number(d))
        SetStatus(index, uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d));
    else if (verb == "drop")
        DropLink(index);
    else if (verb == "show") {
        std::ostringstream out;
        const size_t first = index < 0 ? 0 : size_t(index);
        const size_t last = index < 0 ? Count() : first + 1;
        for (size_t i = first; i < last; ++i) {
            const ControllerView v = View(int(i));
            char text[200];
            std::snprintf(text, sizeof text,
                          "%zu %s:%u link=%d ERR=0x%02X PWR=0x%02X M_S=0x%02X M_C=0x%02X conn=%u ka=%u stat=%u dma=%u%s%s%s%s%s",
                          i, v.address.c_str(), v.port, v.link, v.err, v.pwr, v.ms, v.mc, v.requests[0x13],
                          v.requests[0x12], v.requests[0x15], v.requests[0x1A], v.silent ? " silent" : "",
                          v.refusing ? " refusing" : "", v.forgetful ? " forgetful" : "", v.badChecksum ? " badck" : "",
                          v.ignoring ? " ignoring" : "");
            out << (i > first ? "\n" : "") << text;
        }
        return out.str();
    } else
        return "error: " + line;
    return "ok";
}

} // namespace sim
