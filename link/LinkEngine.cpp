#include "link/LinkEngine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

int64_t LinkTickMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t LinkTickUs()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {
uint64_t PeerKey(uint32_t address, uint16_t port)
{
    return (uint64_t(address) << 16) | port;
}

uint64_t PeerKey(const sockaddr_in &a)
{
    return PeerKey(a.sin_addr.s_addr, a.sin_port);
}

// Errors that an ICMP report leaves pending on a socket, so that the next call on it fails with
// them whatever datagram it carries.
bool MayBePending(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN ||
           error == ENONET || error == EPROTO || error == ENOPROTOOPT;
}

// The timer thread: its sends join the batch of the wake-up.
thread_local bool t_timerThread = false;

constexpr int kReadBatch = 64;
constexpr size_t kDatagramMax = 2048;
constexpr int kSendCallMax = 1024; // the kernel's limit for one sendmmsg
constexpr uint32_t kUnreachable = UINT32_MAX; // a backlog entry reporting the peer's port unreachable
// Leading bytes of a binding's last datagram kept for the reports that quote it (every request
// fits), and bytes of a report's quote read.
constexpr size_t kSentKept = 16;
constexpr size_t kQuoteRead = 64;

// Open bindings of a port by peer: an open-addressing table, since every datagram read is looked
// up in it and a node-based map would cost a cache miss or two each time.
template <class T>
class CPeerTable
{
public:
    T *Find(uint64_t key) const
    {
        if (m_slots.empty())
            return nullptr;
        for (size_t i = Home(key + 1);; i = (i + 1) & Mask()) {
            if (m_slots[i].key == 0)
                return nullptr;
            if (m_slots[i].key == key + 1)
                return m_slots[i].value;
        }
    }
    // False when key is taken.
    bool Insert(uint64_t key, T *value)
    {
        if (Find(key) != nullptr)
            return false;
        if ((m_count + 1) * 2 > m_slots.size())
            Grow();
        size_t i = Home(key + 1);
        while (m_slots[i].key != 0)
            i = (i + 1) & Mask();
        m_slots[i] = {key + 1, value};
        ++m_count;
        return true;
    }
    void Erase(uint64_t key, const T *value)
    {
        if (m_slots.empty())
            return;
        size_t i = Home(key + 1);
        while (m_slots[i].key != key + 1) {
            if (m_slots[i].key == 0)
                return;
            i = (i + 1) & Mask();
        }
        if (m_slots[i].value != value)
            return;
        // Backward shift: entries after the hole that may live there move into it.
        m_slots[i] = {};
        --m_count;
        for (size_t j = (i + 1) & Mask(); m_slots[j].key != 0; j = (j + 1) & Mask()) {
            const size_t home = Home(m_slots[j].key);
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                m_slots[i] = m_slots[j];
                m_slots[j] = {};
                i = j;
            }
        }
    }

private:
    struct Slot
    {
        uint64_t key = 0; // the peer's key plus one; 0 empty
        T *value = nullptr;
    };
    size_t Mask() const { return m_slots.size() - 1; }
    size_t Home(uint64_t stored) const
    {
        stored ^= stored >> 33;
        stored *= 0xff51afd7ed558ccdULL;
        stored ^= stored >> 33;
        return size_t(stored) & Mask();
    }
    void Grow()
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.resize(old.empty() ? 64 : old.size() * 2);
        m_count = 0;
        for (const Slot &slot : old)
            if (slot.key != 0)
                Insert(slot.key - 1, slot.value);
    }
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

// Buffers for one recvmmsg call, per thread (the receive thread, or the timer thread looking for
// an unread reply).
struct ReadScratch
{
    mmsghdr msgs[kReadBatch];
    iovec iov[kReadBatch];
    sockaddr_in names[kReadBatch];
    alignas(cmsghdr) uint8_t control[kReadBatch][CMSG_SPACE(sizeof(timeval))];
    uint8_t bytes[kReadBatch][kDatagramMax];
};

// When a datagram reached the socket, on the link's clock: the kernel stamps it with the wall
// clock, which is turned into the steady one by their difference at reading time.
uint32_t ArrivalUs(const msghdr &header, int64_t readRealUs, uint32_t readSteadyUs)
{
    auto *h = const_cast<msghdr *>(&header);
    for (cmsghdr *c = CMSG_FIRSTHDR(h); c != nullptr; c = CMSG_NXTHDR(h, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMP)
            continue;
        timeval stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        const int64_t waited = readRealUs - (int64_t(stamp.tv_sec) * 1000000 + stamp.tv_usec);
        // A wall clock set back meanwhile makes no arrival later than the reading.
        return readSteadyUs - uint32_t(std::clamp<int64_t>(waited, 0, 60'000'000));
    }
    return readSteadyUs;
}

int64_t RealUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
} // namespace

struct CLinkEngine::Binding : std::enable_shared_from_this<Binding>
{
    IReceiver *owner = nullptr;
    uint64_t generation = 0;
    Port *port = nullptr;
    uint64_t key = 0;
    sockaddr_in peer{};
    bool reportUnreachable = false;
    std::atomic<bool> closed{false};
    std::atomic<int> undelivered{0}; // read from the port, not yet handed over
    std::atomic<uint32_t> sentUs{0}; // LinkTickUs() as its last datagram was handed to the kernel
    // Its last datagram as handed over (leading bytes and length): a port-unreachable report must
    // quote it. Written under the port's outLock, read under its inLock, so a lock of its own.
    std::mutex sentLock;
    uint8_t lastSent[kSentKept] = {};
    uint32_t lastSentLength = 0;
    void NoteSent(const void *bytes, int count)
    {
        std::lock_guard<std::mutex> lock(sentLock);
        lastSentLength = uint32_t(count);
        std::memcpy(lastSent, bytes, std::min(size_t(count), kSentKept));
    }
    // Whether a report's quote (length bytes read, truncated: more were quoted) can be the start of
    // the last datagram. Reports that quote nothing are not believed: anyone can write them.
    bool Quotes(const uint8_t *quote, size_t length, bool truncated)
    {
        std::lock_guard<std::mutex> lock(sentLock);
        if (length == 0 || lastSentLength == 0 || length > lastSentLength || (truncated && length == lastSentLength))
            return false;
        return std::memcmp(quote, lastSent, std::min(length, kSentKept)) == 0;
    }
    // Under the port's outLock.
    bool held = false;       // while a batch is sent: an earlier datagram of this binding waits
    int64_t lagMs = 0;       // ticks its last batched datagram left after it was handed over
    int64_t lastQueuedMs = -1; // tick its last datagram was handed over
    int inBatch = 0;         // its datagrams in the port's batch
};

struct CLinkEngine::Port
{
    int fd = -1;
    size_t capacity = 0; // bindings it takes: every one may have a reply under way at once

    // Receive side, under inLock.
    std::mutex inLock;
    CPeerTable<Binding> peers;                        // open bindings by peer
    std::unordered_map<uint64_t, int64_t> quarantine; // peer -> when its last binding left (ms)
    size_t bindings = 0;
    struct In
    {
        BindingRef binding;
        uint32_t offset;
        uint32_t length; // kUnreachable: a report, no bytes
        uint32_t arrivedUs;
    };
    std::vector<In> backlog;     // read, not yet delivered, oldest first
    std::vector<uint8_t> arena;  // their bytes

    // Send side, under outLock.
    std::mutex outLock;
    struct Out
    {
        BindingRef binding;
        sockaddr_in peer;    // a copy: sending a batch reads no binding
        int64_t queuedMs;
        int64_t notBeforeMs;
        uint32_t offset;
        uint32_t length;
        bool after;   // an earlier datagram of the binding was in the batch when this one joined
        bool dropped; // its binding closed
        bool waiting; // left in the batch by its last send, for its gap
    };
    std::vector<Out> out;
    std::vector<uint8_t> outBytes;
    size_t held = 0;      // datagrams the last send of the batch left in it
    bool inRound = false; // listed in the timer thread's m_roundPorts

    ~Port() { ::close(fd); }
};

CLinkEngine &CLinkEngine::Instance()
{
    // Never destroyed: links of static objects may still go away after main returns, and the
    // threads only ever sleep once no link is left.
    static CLinkEngine *engine = new CLinkEngine();
    return *engine;
}

CLinkEngine::CLinkEngine() = default;

void CLinkEngine::Start()
{
    std::call_once(m_startOnce, [this] {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr; // the wake-up descriptor
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
        std::thread receive(&CLinkEngine::ReceiveLoop, this);
        m_receiveThread = receive.get_id();
        receive.detach();
        std::thread timer(&CLinkEngine::TimerLoop, this);
        m_timerThread = timer.get_id();
        timer.detach();
    });
}

// Under m_portsLock.
CLinkEngine::Port *CLinkEngine::NewPortLocked(int &error)
{
    Start();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    auto port = std::make_unique<Port>();
    port->fd = fd;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        error = errno;
        return nullptr;
    }
    // Large buffers as far as the system allows: a port's bindings may all have a reply under way
    // at the same moment (every keep-alive falls due on the same second), and a batch leaves in
    // one call. The port takes as many bindings as half the replies its buffer holds.
    const int wanted = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
    int got = 0;
    socklen_t gotLength = sizeof got;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &gotLength);
    port->capacity = std::max<size_t>(16, size_t(got) / 2048); // a small reply takes some 830 bytes
    // Port-unreachable reports of the peers' hosts come as queued errors naming the peer, as a
    // connected socket would see them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    // Arrival stamps: a reply that waited unread while the receive thread was busy elsewhere
    // still shows the controller's own round trip.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = port.get();
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        error = errno;
        return nullptr;
    }
    m_ports.push_back(std::move(port));
    return m_ports.back().get();
}

int CLinkEngine::SpareSocket(int &error)
{
    std::lock_guard<std::mutex> lock(m_portsLock);
    if (m_ports.empty() && NewPortLocked(error) == nullptr)
        return -1;
    return m_ports[m_fillPort]->fd;
}

CLinkEngine::BindingRef CLinkEngine::Bind(IReceiver *owner, uint64_t generation, uint32_t address, uint16_t port,
                                          bool reportUnreachable, int &error)
{
    auto binding = std::make_shared<Binding>();
    binding->owner = owner;
    binding->generation = generation;
    binding->key = PeerKey(address, port);
    binding->peer.sin_family = AF_INET;
    binding->peer.sin_addr.s_addr = address;
    binding->peer.sin_port = port;
    binding->reportUnreachable = reportUnreachable;
    const int64_t now = LinkTickMs();
    // Whether port p can take the binding; takes it when it can. full: the port has no room left.
    bool full = false;
    auto take = [&](Port &p) {
        std::lock_guard<std::mutex> lock(p.inLock);
        if (p.bindings >= p.capacity || p.peers.Find(binding->key) != nullptr)
            return false;
        const auto left = p.quarantine.find(binding->key);
        if (left != p.quarantine.end()) {
            if (now - left->second < PortQuarantineMs)
                return false;
            p.quarantine.erase(left);
        }
        if (p.quarantine.size() > 2 * p.capacity) {
            for (auto it = p.quarantine.begin(); it != p.quarantine.end();)
                it = now - it->second >= PortQuarantineMs ? p.quarantine.erase(it) : std::next(it);
        }
        p.peers.Insert(binding->key, binding.get());
        ++p.bindings;
        full = p.bindings >= p.capacity;
        binding->port = &p;
        return true;
    };
    std::lock_guard<std::mutex> lock(m_portsLock);
    const size_t n = m_ports.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (m_fillPort + k) % n;
        if (take(*m_ports[i])) {
            if (full)
                m_fillPort = (i + 1) % n;
            return binding;
        }
    }
    Port *fresh = NewPortLocked(error);
    if (fresh == nullptr)
        return nullptr;
    m_fillPort = m_ports.size() - 1;
    take(*fresh);
    return binding;
}

void CLinkEngine::Unbind(const BindingRef &binding)
{
    if (!binding || binding->closed.exchange(true))
        return;
    Port &p = *binding->port;
    {
        std::lock_guard<std::mutex> lock(p.inLock);
        p.peers.Erase(binding->key, binding.get());
        p.quarantine[binding->key] = LinkTickMs();
        --p.bindings;
    }
    // A batch is sent under this lock: once it is taken here, nothing of the binding leaves.
    std::lock_guard<std::mutex> lock(p.outLock);
    if (binding->inBatch > 0)
        for (Port::Out &o : p.out)
            o.dropped = o.dropped || o.binding == binding;
}

int CLinkEngine::SocketOf(const BindingRef &binding)
{
    return binding ? binding->port->fd : -1;
}

// ---------------------------------------------------------------------------------------------
// Receiving

// Reads what waits in the port into its backlog, by peer. Returns the datagrams kept.
size_t CLinkEngine::ReadPortLocked(Port &p)
{
    static thread_local std::unique_ptr<ReadScratch> scratch;
    if (!scratch)
        scratch = std::make_unique<ReadScratch>();
    ReadScratch &s = *scratch;
    size_t kept = 0;
    for (int round = 0; round < 64; ++round) { // bounded: a port flooded without end cannot hold the thread
        for (int j = 0; j < kReadBatch; ++j) {
            s.iov[j] = {s.bytes[j], kDatagramMax};
            s.msgs[j].msg_hdr = {};
            s.msgs[j].msg_hdr.msg_name = &s.names[j];
            s.msgs[j].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            s.msgs[j].msg_hdr.msg_iov = &s.iov[j];
            s.msgs[j].msg_hdr.msg_iovlen = 1;
            s.msgs[j].msg_hdr.msg_control = s.control[j];
            s.msgs[j].msg_hdr.msg_controllen = sizeof s.control[j];
            s.msgs[j].msg_len = 0;
        }
        const int n = ::recvmmsg(p.fd, s.msgs, kReadBatch, MSG_DONTWAIT, nullptr);
        const uint32_t readSteadyUs = n > 0 ? LinkTickUs() : 0;
        const int64_t readRealUs = n > 0 ? RealUs() : 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // An error report pending on the port fails the call once: read the reports.
            kept += ReadErrorsLocked(p);
            continue;
        }
        for (int j = 0; j < n; ++j) {
            Binding *b = p.peers.Find(PeerKey(s.names[j]));
            if (b == nullptr || b->closed.load())
                continue; // from no open binding's peer: a stranger, or a link closed since
            const uint32_t length = std::min<uint32_t>(s.msgs[j].msg_len, kDatagramMax);
            const uint32_t offset = uint32_t(p.arena.size());
            p.arena.insert(p.arena.end(), s.bytes[j], s.bytes[j] + length);
            b->undelivered.fetch_add(1);
            // The binding lives while it is in the map: its owner unbinds (under this lock)
            // before it lets go.
            p.backlog.push_back(
                {b->shared_from_this(), offset, length, ArrivalUs(s.msgs[j].msg_hdr, readRealUs, readSteadyUs)});
            ++kept;
        }
        if (n < kReadBatch)
            break;
    }
    return kept;
}

// Reads the port's queued error reports; a port-unreachable report for a binding that asked for
// them joins the backlog when it is believed. Returns the reports kept.
//
// Any host can send such a report naming any address and port, and the ports are few and shared:
// a report is believed only when it comes from the peer's own address and quotes the binding's
// last datagram. Every other report is read and dropped.
size_t CLinkEngine::ReadErrorsLocked(Port &p)
{
    size_t kept = 0;
    for (int k = 0; k < 256; ++k) {
        sockaddr_in target{};
        uint8_t quote[kQuoteRead];
        iovec iov{quote, sizeof quote};
        alignas(cmsghdr) uint8_t control[256];
        msghdr msg{};
        msg.msg_name = &target;
        msg.msg_namelen = sizeof target;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t quoted = ::recvmsg(p.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (quoted < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR ||
                c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in)))
                continue;
            sock_extended_err report;
            std::memcpy(&report, CMSG_DATA(c), sizeof report);
            // The port-unreachable report only; others pass.
            if (report.ee_origin != SO_EE_ORIGIN_ICMP || report.ee_errno != ECONNREFUSED)
                continue;
            // The report names the destination of the datagram that caused it: the peer.
            Binding *b = p.peers.Find(PeerKey(target));
            if (b == nullptr || b->closed.load() || !b->reportUnreachable)
                continue;
            // The host that sent the report (SO_EE_OFFENDER) must be the peer's.
            sockaddr_in offender;
            std::memcpy(&offender, CMSG_DATA(c) + sizeof report, sizeof offender);
            if (offender.sin_family != AF_INET || offender.sin_addr.s_addr != b->peer.sin_addr.s_addr)
                continue;
            if (!b->Quotes(quote, size_t(quoted), (msg.msg_flags & MSG_TRUNC) != 0))
                continue;
            b->undelivered.fetch_add(1);
            p.backlog.push_back({b->shared_from_this(), 0, kUnreachable, 0});
            ++kept;
        }
    }
    return kept;
}

void CLinkEngine::WakeReceiver()
{
    const uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
}

// On the receive thread: hands the port's backlog over, oldest first.
void CLinkEngine::DeliverBacklog(Port &p)
{
    static thread_local std::vector<Port::In> work;
    static thread_local std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(p.inLock);
        if (p.backlog.empty())
            return;
        work.swap(p.backlog);
        bytes.swap(p.arena);
        p.backlog.clear();
        p.arena.clear();
    }
    for (size_t i = 0; i < work.size(); ++i) {
        Port::In &in = work[i];
        if (i + 1 < work.size())
            __builtin_prefetch(work[i + 1].binding->owner); // fetched while this one is handed over
        Binding &b = *in.binding;
        const IReceiver *owner = b.owner;
        // Marked inside first, then checked: an owner that unbinds and then waits for this thread
        // either sees the mark or is seen closed here.
        m_receiving.store(owner);
        if (!b.closed.load()) {
            if (in.length == kUnreachable)
                b.owner->OnPeerUnreachable(b.generation);
            else
                b.owner->OnDatagram(b.generation, bytes.data() + in.offset, int(in.length),
                                    b.sentUs.load(std::memory_order_acquire), in.arrivedUs);
        }
        m_receiving.store(nullptr);
        b.undelivered.fetch_sub(1);
        if (m_receiveWaiters.load() > 0) {
            std::lock_guard<std::mutex> lock(m_receiveLock);
            m_receiveIdle.notify_all();
        }
        in.binding.reset(); // may be the last reference
    }
    work.clear();
    bytes.clear();
}

void CLinkEngine::WaitReceiveIdle(const IReceiver *owner)
{
    Start(); // the threads' ids are read after it
    if (std::this_thread::get_id() == m_receiveThread)
        return;
    m_receiveWaiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(m_receiveLock);
        m_receiveIdle.wait(lock, [&] { return m_receiving.load() != owner; });
    }
    m_receiveWaiters.fetch_sub(1);
}

void CLinkEngine::ReceiveLoop()
{
    pthread_setname_np(pthread_self(), "orvenx-recv");
    constexpr int kEvents = 64;
    epoll_event events[kEvents];
    for (;;) {
        const int n = ::epoll_wait(m_epoll, events, kEvents, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Replies come in bursts (every link's keep-alive falls due on the same second): a short
        // pause lets one round read dozens of them instead of waking once per reply. A reply is
        // handed over at most this much later.
        bool woken = false;
        for (int i = 0; i < n; ++i)
            woken = woken || events[i].data.ptr == nullptr;
        if (!woken)
            std::this_thread::sleep_for(std::chrono::microseconds(ReceivePauseUs));
        for (int i = 0; i < n; ++i) {
            Port *p = static_cast<Port *>(events[i].data.ptr);
            if (p == nullptr) {
                uint64_t value;
                (void)!::read(m_wakeFd, &value, sizeof value);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(p->inLock);
                if (events[i].events & EPOLLERR)
                    ReadErrorsLocked(*p);
                ReadPortLocked(*p);
            }
            DeliverBacklog(*p);
        }
        if (woken) {
            // Another thread read datagrams of some port into its backlog.
            std::vector<Port *> ports;
            {
                std::lock_guard<std::mutex> lock(m_portsLock);
                for (auto &p : m_ports)
                    ports.push_back(p.get());
            }
            for (Port *p : ports)
                DeliverBacklog(*p);
        }
    }
}

bool CLinkEngine::HasUnread(const BindingRef &binding)
{
    if (!binding || binding->closed.load())
        return false;
    if (binding->undelivered.load() > 0)
        return true;
    // The receive thread may be held inside another link: what waits in the port is read here
    // (in order, into the same backlog) to see whether it is this binding's.
    Port &p = *binding->port;
    size_t kept;
    {
        std::lock_guard<std::mutex> lock(p.inLock);
        kept = ReadPortLocked(p);
    }
    if (kept > 0)
        WakeReceiver();
    return binding->undelivered.load() > 0;
}

// ---------------------------------------------------------------------------------------------
// Sending

// Reads the port's pending error reports before a send is tried again. Under outLock.
bool CLinkEngine::DrainErrorsForSend(Port &p)
{
    size_t kept;
    {
        std::lock_guard<std::mutex> lock(p.inLock);
        kept = ReadErrorsLocked(p);
    }
    if (kept > 0)
        WakeReceiver();
    return kept > 0;
}

// Under outLock: one datagram now; returns 0 or the errno value.
int CLinkEngine::SendNow(Port &p, Binding &b, const void *bytes, int count)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        b.sentUs.store(LinkTickUs(), std::memory_order_release); // before the call: a reply may be read before it returns
        if (::sendto(p.fd, bytes, size_t(count), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&b.peer),
                     sizeof b.peer) >= 0)
            return 0;
        const int error = errno;
        if (error == EINTR)
            continue;
        // A report about another peer pending on the shared port failed the call, not this
        // datagram: once the reports are read, the datagram goes out or fails for itself.
        if (attempt < 2 && MayBePending(error)) {
            DrainErrorsForSend(p);
            continue;
        }
        return error;
    }
    return EINTR;
}

int CLinkEngine::Send(const BindingRef &binding, const void *bytes, int count, int &error)
{
    if (!binding || count <= 0) {
        error = !binding ? ENOTCONN : EFAULT;
        return -1;
    }
    Binding &b = *binding;
    Port &p = *b.port;
    std::lock_guard<std::mutex> lock(p.outLock);
    if (b.closed.load()) {
        error = ENOTCONN;
        return -1;
    }
    b.NoteSent(bytes, count); // before it can leave: a report about it may be read at once
    const int64_t now = LinkTickMs();
    if (t_timerThread) {
        // Batched. A datagram that left a tick later than it was handed over (its batch was sent
        // across a millisecond) holds the binding's next one back by as much: the gaps the link
        // keeps between its requests, in ticks, hold on the wire too. Links pace their requests
        // by much less than HoldWindowMs; datagrams handed over further apart need no hold.
        const int64_t lag = now - b.lastQueuedMs < HoldWindowMs ? b.lagMs : 0;
        b.lagMs = 0;
        b.lastQueuedMs = now;
        const uint32_t offset = uint32_t(p.outBytes.size());
        const auto *data = static_cast<const uint8_t *>(bytes);
        p.outBytes.insert(p.outBytes.end(), data, data + count);
        p.out.push_back({binding, b.peer, now, now + lag, offset, uint32_t(count), b.inBatch > 0, false, false});
        ++b.inBatch;
        if (!p.inRound) {
            p.inRound = true;
            m_roundPorts.push_back(&p);
        }
        if (p.out.size() - p.held >= BatchLimit)
            FlushPort(p, false);
        return count;
    }
    // At once, after what the binding has in the batch.
    if (b.inBatch > 0)
        FlushPort(p, true);
    const int failed = SendNow(p, b, bytes, count);
    b.lagMs = 0;
    b.lastQueuedMs = now;
    if (failed != 0) {
        error = failed;
        return -1;
    }
    return count;
}

// Under outLock: sends the port's batch in as few calls as it takes, oldest first; all: also the
// datagrams held back for their gap. A datagram that fails stops the call at that message: its
// link is told and the rest go on.
void CLinkEngine::FlushPort(Port &p, bool all)
{
    static thread_local std::vector<mmsghdr> msgs;
    static thread_local std::vector<iovec> iov;
    static thread_local std::vector<size_t> sendIndex;
    static thread_local std::vector<Port::Out> kept;
    const int64_t now = LinkTickMs();
    sendIndex.clear();
    bool anyHeld = false;
    for (size_t i = 0; i < p.out.size(); ++i) {
        Port::Out &o = p.out[i];
        if (o.dropped)
            continue;
        // Held: not yet due, or behind a held datagram of the same binding.
        o.waiting = !all && (o.notBeforeMs > now || (o.after && o.binding->held));
        if (o.waiting) {
            o.binding->held = true;
            anyHeld = true;
            continue;
        }
        sendIndex.push_back(i);
    }
    iov.resize(sendIndex.size());
    msgs.resize(sendIndex.size());
    for (size_t k = 0; k < sendIndex.size(); ++k) {
        Port::Out &o = p.out[sendIndex[k]];
        iov[k] = {p.outBytes.data() + o.offset, o.length};
        msgs[k] = {};
        msgs[k].msg_hdr.msg_name = &o.peer;
        msgs[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
    }
    size_t next = 0;
    int retries = 0;
    while (next < msgs.size()) {
        // Stamped before the call: on loopback a reply may be read before it returns.
        const uint32_t leavingUs = LinkTickUs();
        const size_t callEnd = std::min(msgs.size(), next + size_t(kSendCallMax));
        for (size_t k = next; k < callEnd; ++k)
            p.out[sendIndex[k]].binding->sentUs.store(leavingUs, std::memory_order_release);
        const int n = ::sendmmsg(p.fd, msgs.data() + next, unsigned(std::min<size_t>(msgs.size() - next, kSendCallMax)),
                                 MSG_NOSIGNAL);
        if (n > 0) {
            // Only a datagram that left in a later tick than it was handed over touches its
            // binding: it holds the next one back by as much.
            const int64_t left = LinkTickMs();
            for (size_t k = next; k < next + size_t(n); ++k) {
                Port::Out &o = p.out[sendIndex[k]];
                if (left > o.queuedMs)
                    o.binding->lagMs = left - o.queuedMs;
            }
            next += size_t(n);
            retries = 0;
            continue;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (retries < 2 && MayBePending(error)) {
            ++retries;
            DrainErrorsForSend(p);
            continue;
        }
        Binding &b = *p.out[sendIndex[next]].binding;
        if (!b.closed.load())
            b.owner->OnSendFailed(b.generation, error);
        ++next;
        retries = 0;
    }
    for (size_t k = 0; k < sendIndex.size(); ++k)
        --p.out[sendIndex[k]].binding->inBatch;
    if (!anyHeld) {
        for (const Port::Out &o : p.out)
            if (o.dropped)
                --o.binding->inBatch;
        p.out.clear();
        p.outBytes.clear();
        p.held = 0;
        return;
    }
    // What waits for its gap stays, in order, its bytes moved to the front.
    kept.clear();
    uint32_t offset = 0;
    for (Port::Out &o : p.out) {
        if (o.dropped || !o.waiting)
            continue;
        std::memmove(p.outBytes.data() + offset, p.outBytes.data() + o.offset, o.length);
        kept.push_back(std::move(o));
        kept.back().offset = offset;
        offset += kept.back().length;
    }
    for (const Port::Out &o : p.out)
        if (o.dropped)
            --o.binding->inBatch;
    p.out.clear();
    for (const Port::Out &o : kept)
        o.binding->held = false;
    p.out.swap(kept);
    p.held = p.out.size();
    p.outBytes.resize(offset);
    kept.clear();
}

// On the timer thread after a wake-up's work: every port's batch leaves, except datagrams held
// for their gap, which the thread wakes for.
void CLinkEngine::FlushRound()
{
    int64_t heldUntil = -1;
    size_t keep = 0;
    for (size_t i = 0; i < m_roundPorts.size(); ++i) {
        Port &p = *m_roundPorts[i];
        std::lock_guard<std::mutex> lock(p.outLock);
        FlushPort(p, false);
        if (p.out.empty()) {
            p.inRound = false;
            continue;
        }
        for (const Port::Out &o : p.out)
            heldUntil = heldUntil < 0 ? o.notBeforeMs : std::min(heldUntil, o.notBeforeMs);
        m_roundPorts[keep++] = &p;
    }
    m_roundPorts.resize(keep);
    m_heldUntilMs = heldUntil;
}

// ---------------------------------------------------------------------------------------------
// Timing

uint64_t CLinkEngine::Add(IScheduled *link)
{
    Start();
    std::lock_guard<std::mutex> lock(m_lock);
    const uint32_t slot = TakeSlot(m_links, m_freeLinks);
    LinkEntry &e = m_links[slot];
    ++e.uses;
    e.link = link;
    e.due = -1;
    e.used = true;
    return SlotId(slot, e.uses);
}

void CLinkEngine::Remove(uint64_t id)
{
    Start(); // the threads' ids are read after it
    std::unique_lock<std::mutex> lock(m_lock);
    if (LinkEntry *e = Find(m_links, id)) {
        const uint32_t slot = SlotOfId(id);
        ClearDueLocked(slot);
        e->used = false;
        e->link = nullptr;
        m_freeLinks.push_back(slot);
    }
    if (std::this_thread::get_id() == m_timerThread)
        return;
    m_idle.wait(lock, [&] { return m_serving != id; });
}

// Four children a node: half the levels of a binary heap, so a moved deadline touches half as many
// links' entries (scattered over megabytes at fifty thousand links), and siblings share a line.
constexpr size_t kHeapArity = 4;

void CLinkEngine::HeapPlace(size_t pos, const HeapNode &node)
{
    m_heap[pos] = node;
    m_links[node.slot].heapPos = int32_t(pos);
}

void CLinkEngine::SiftUp(size_t pos)
{
    const HeapNode node = m_heap[pos];
    while (pos > 0) {
        const size_t parent = (pos - 1) / kHeapArity;
        if (m_heap[parent].due <= node.due)
            break;
        HeapPlace(pos, m_heap[parent]);
        pos = parent;
    }
    HeapPlace(pos, node);
}

void CLinkEngine::SiftDown(size_t pos)
{
    const HeapNode node = m_heap[pos];
    const size_t n = m_heap.size();
    for (;;) {
        const size_t first = kHeapArity * pos + 1;
        if (first >= n)
            break;
        size_t child = first;
        const size_t end = std::min(n, first + kHeapArity);
        for (size_t c = first + 1; c < end; ++c)
            if (m_heap[c].due < m_heap[child].due)
                child = c;
        if (m_heap[child].due >= node.due)
            break;
        HeapPlace(pos, m_heap[child]);
        pos = child;
    }
    HeapPlace(pos, node);
}

void CLinkEngine::SetDueLocked(uint32_t slot, int64_t atMs)
{
    LinkEntry &e = m_links[slot];
    const int64_t before = e.due;
    e.due = atMs;
    if (e.heapPos < 0) {
        m_heap.push_back({atMs, slot});
        SiftUp(m_heap.size() - 1);
    } else {
        const size_t pos = size_t(e.heapPos);
        m_heap[pos].due = atMs;
        if (atMs < before)
            SiftUp(pos);
        else
            SiftDown(pos);
    }
    if (m_waitingUntil < 0 || atMs < m_waitingUntil)
        m_timer.notify_one();
}

void CLinkEngine::ClearDueLocked(uint32_t slot)
{
    LinkEntry &e = m_links[slot];
    e.due = -1;
    if (e.heapPos < 0)
        return;
    const size_t pos = size_t(e.heapPos);
    e.heapPos = -1;
    const HeapNode last = m_heap.back();
    m_heap.pop_back();
    if (last.slot == slot)
        return;
    HeapPlace(pos, last);
    SiftUp(pos);
    SiftDown(size_t(m_links[last.slot].heapPos));
}

void CLinkEngine::Schedule(uint64_t id, int64_t atMs)
{
    Reschedule(id, -1, atMs); // -1 is never a set deadline: only an earlier one is taken
}

void CLinkEngine::Reschedule(uint64_t id, int64_t fromMs, int64_t atMs)
{
    if (atMs < 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    LinkEntry *e = Find(m_links, id);
    if (e == nullptr)
        return;
    // Any other deadline was asked for by someone else (a command queued meanwhile): it stays,
    // unless this one is earlier.
    if (e->due != fromMs && e->due >= 0 && e->due <= atMs)
        return;
    SetDueLocked(SlotOfId(id), atMs);
}

void CLinkEngine::TimerLoop()
{
    pthread_setname_np(pthread_self(), "orvenx-timer");
    t_timerThread = true;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        const int64_t held = m_heldUntilMs.load();
        if (m_heap.empty() && held < 0) {
            m_waitingUntil = -1;
            m_timer.wait(lock);
            continue;
        }
        const int64_t now = LinkTickMs();
        const bool linkDue = !m_heap.empty() && m_heap.front().due <= now;
        if (!linkDue && (held < 0 || held > now)) {
            int64_t wake = m_heap.empty() ? -1 : m_heap.front().due + SlackMs;
            if (held >= 0 && (wake < 0 || held < wake))
                wake = held;
            m_waitingUntil = wake;
            m_timer.wait_for(lock, std::chrono::milliseconds(wake - now));
            continue; // the heap's front is looked at again: it may be an earlier deadline now
        }
        m_waitingUntil = -1;
        // One round: every link due by now, their datagrams sent together at the end (a port
        // whose batch fills up goes out before).
        while (!m_heap.empty() && m_heap.front().due <= now) {
            const uint32_t slot = m_heap.front().slot;
            ClearDueLocked(slot); // deadlines asked for while it is served are kept below
            LinkEntry &e = m_links[slot];
            const uint64_t id = SlotId(slot, e.uses);
            IScheduled *link = e.link;
            m_serving = id;
            // Thousands of links fall due together: the next one's object is fetched into the
            // cache while this one is served.
            if (!m_heap.empty() && m_heap.front().due <= now)
                __builtin_prefetch(m_links[m_heap.front().slot].link);
            lock.unlock();
            const int64_t next = link->OnDue();
            lock.lock();
            m_serving = 0;
            m_idle.notify_all();
            LinkEntry *after = Find(m_links, id); // the table may have grown meanwhile
            if (after != nullptr && next >= 0 && (after->due < 0 || next < after->due))
                SetDueLocked(slot, next);
        }
        lock.unlock();
        FlushRound();
        lock.lock();
    }
}
