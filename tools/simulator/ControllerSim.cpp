/*
 * Simulates a set of UDP controllers that speak the Orvenx frame protocol, each on its own bound
 * socket, so a client can be tested against a device that misbehaves on command. A single worker
 * thread started by Start waits on epoll for datagrams and for an eventfd wake. Under m_lock it
 * runs timed work (delayed replies, late writes, scheduled restarts and forgets, held reorder
 * replies, silence edges) and then handles each request through Handle, Emit, Dispatch and
 * SendNow, where the fault switches take effect. Setters and the text Command interface change
 * controllers under the same lock and call Wake when the loop's next timeout may change. Requests,
 * replies, writes and restarts are logged as TruthEvents in a bounded per-controller record that
 * tests read back through Truth.
 */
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

// Monotonic milliseconds from steady_clock, so due times and truth ticks all compare on one clock
// that wall-clock changes cannot move; its zero point is unspecified, so values only mean
// something relative to each other.
int64_t SimTickMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A reply on its way: the frame, and what the record says of it.
struct CControllerSim::Outgoing
{
    // The whole encoded reply frame, copied out of Handle's stack buffer so it can outlive that
    // call while held or pending.
    std::vector<uint8_t> bytes;
    // The sender of the request; every copy of the reply goes back there.
    sockaddr_in to{};
    uint8_t id = 0; // of the request answered
    // The controller's request count at arrival, which ties Reply, Dropped, Delayed and similar
    // events back to their Request event.
    uint64_t seq = 0;
    int64_t requestMs = 0;
    uint8_t value = 0; // keep-alive: the link number named
    // For status replies the four bytes err, pwr, ms and mc as sent, so the truth record shows
    // what the client was told.
    std::array<uint8_t, 4> status{};
};

// One simulated device: its socket, the view that View copies out, and private schedule state that
// RunDue advances.
struct CControllerSim::Controller
{
    int fd = -1;
    ControllerView v;
    // Next link number to grant; it wraps modulo DEF_ORVENX_LINK_LIMIT, so with a limit of 4 the
    // grants run 1, 2, 3, 0, 1.
    uint8_t nextLink = 1;
    // Ground truth, bounded.
    std::deque<TruthEvent> truth;
    // Number of events evicted from truth once it exceeded TruthKept.
    uint64_t truthLost = 0;
    // Counts every well-formed request, including ones that get no reply.
    uint64_t seq = 0; // requests received
    // Behaviour over time.
    struct LateWrite
    {
        int64_t due;
        uint32_t address;
        uint8_t value;
    };
    // Queued in arrival order; RunDue only ever inspects the front entry.
    std::deque<LateWrite> lateWrites;
    // Absolute ticks, kept unsorted; RunDue scans each list whole and removes the entries that
    // have fired.
    std::vector<int64_t> restartsAt, forgetsAt;
    // The controller stays silent until this tick after a restart when boot silence is set.
    int64_t bootUntilMs = 0;
    // Silence state seen on the previous RunDue pass, so each start and end is recorded exactly
    // once.
    bool wasSilent = false;
    uint32_t duplicateCount = 0;
    std::optional<Outgoing> held; // reordering: the reply waiting for the next one
    int64_t heldSinceMs = 0;
};

// A reply copy waiting out slowMs; controller points at an object owned through unique_ptr, so it
// stays put when m_controllers grows.
struct CControllerSim::Pending
{
    int64_t due;
    Controller *controller;
    Outgoing reply;
};

CControllerSim::CControllerSim() = default;

CControllerSim::~CControllerSim()
{
    // Stopping first ensures the loop thread no longer reads the sockets before they are closed.
    Stop();
    for (auto &c : m_controllers)
        ::close(c->fd);
}

int CControllerSim::Add(const std::string &address, uint16_t port)
{
    // Non-blocking, so Loop's receive loop ends when the queue is empty instead of blocking the
    // only thread.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // A port of 0 lets the kernel choose one.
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
    // The returned index is what every other method takes; -1 means the socket could not be made
    // or bound.
    return int(m_controllers.size() - 1);
}

bool CControllerSim::Start()
{
    // A second Start is a successful no-op.
    if (m_thread.joinable())
        return true;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0)
        return false;
    epoll_event e{};
    e.events = EPOLLIN;
    // UINT64_MAX tags the eventfd so Loop can tell it apart from controller indexes, which are
    // registered as the event data.
    e.data.u64 = UINT64_MAX;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &e);
    // Only controllers present at this point are registered with epoll, so Add must come before
    // Start.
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
    // The flag alone would only be seen after epoll_wait times out, which can take up to 60 s, so
    // the eventfd write wakes the loop at once.
    m_stop = true;
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
    ::close(m_epoll);
    ::close(m_wake);
    // Resetting to -1 makes a later Wake a no-op and lets Start create fresh descriptors.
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
    // at throws std::out_of_range for a bad index, unlike Each, which ignores it.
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
    // Copied under the lock, so the caller gets a consistent snapshot while the loop keeps
    // running.
    return m_controllers.at(size_t(index))->v;
}

// Applies f to one controller, or to all of them for index -1.
template <class F>
void CControllerSim::Each(int index, F &&f)
{
    // f runs with m_lock held, so it must not call anything that takes the lock again; any
    // negative index means all controllers, and an index past the end does nothing.
    std::lock_guard<std::mutex> lock(m_lock);
    if (index < 0) {
        for (auto &c : m_controllers)
            f(*c);
    } else if (size_t(index) < m_controllers.size()) {
        f(*m_controllers[size_t(index)]);
    }
}

void CControllerSim::SetSilent(int i, bool on)
{
    Each(i, [&](Controller &c) { c.v.silent = on; });
    // Waking lets RunDue record the silence edge now rather than at the next deadline or packet.
    Wake();
}
// Switches without Wake only matter when the next request arrives, so the loop's timing does not
// change.
void CControllerSim::SetRefusing(int i, bool on) { Each(i, [&](Controller &c) { c.v.refusing = on; }); }
void CControllerSim::SetForgetful(int i, bool on) { Each(i, [&](Controller &c) { c.v.forgetful = on; }); }
void CControllerSim::SetIgnoring(int i, bool on) { Each(i, [&](Controller &c) { c.v.ignoring = on; }); }
// Negative values clamp to 0, which turns the delay off.
void CControllerSim::SetSlow(int i, int ms) { Each(i, [&](Controller &c) { c.v.slowMs = std::max(0, ms); }); }
void CControllerSim::SetLossy(int i, int every)
{
    Each(i, [&](Controller &c) {
        c.v.lossEvery = std::max(0, every);
        // Resetting the count restarts the cycle: with every set to 3, the third, sixth and ninth
        // counted replies after this call are dropped.
        c.v.lossCount = 0;
    });
}
void CControllerSim::SetBadChecksum(int i, bool on) { Each(i, [&](Controller &c) { c.v.badChecksum = on; }); }
// RaiseFault ORs bits into ERR and ClearFault masks them out, leaving the other bits as they were.
void CControllerSim::RaiseFault(int i, uint8_t bits) { Each(i, [&](Controller &c) { c.v.err |= bits; }); }
void CControllerSim::ClearFault(int i, uint8_t bits) { Each(i, [&](Controller &c) { c.v.err &= uint8_t(~bits); }); }
void CControllerSim::DropLink(int i)
{
    Each(i, [&](Controller &c) {
        // With no link, keep-alive replies report 0xFF until a new connection request is granted.
        c.v.link = -1;
        TruthEvent e;
        e.kind = TruthEvent::Kind::LinkForgotten;
        Record(c, e);
    });
}
void CControllerSim::ResetCounters(int i)
{
    Each(i, [&](Controller &c) {
        // Only the request counters and recent logs are cleared; the truth record is untouched.
        c.v.requests.fill(0);
        c.v.recent.clear();
        c.v.writes.clear();
    });
}
void CControllerSim::Wake()
{
    const uint64_t one = 1;
    // Before Start and after Stop there is no eventfd, so this does nothing; repeated writes just
    // add to the eventfd counter, which one read in Loop drains.
    if (m_wake >= 0)
        (void)!::write(m_wake, &one, sizeof one);
}

void CControllerSim::SetApplyDelay(int i, int ms) { Each(i, [&](Controller &c) { c.v.applyDelayMs = std::max(0, ms); }); }
void CControllerSim::SetSilentBetween(int i, int64_t from, int64_t until)
{
    // Both are absolute ticks; an until of 0 turns the window off in SilentNow.
    Each(i, [&](Controller &c) {
        c.v.silentFromMs = from;
        c.v.silentUntilMs = until;
    });
    Wake();
}
void CControllerSim::SetRestartOnWrite(int i, bool on) { Each(i, [&](Controller &c) { c.v.restartOnWrite = on; }); }
// Only used by the next Restart, which sets bootUntilMs from it.
void CControllerSim::SetBootSilence(int i, int ms) { Each(i, [&](Controller &c) { c.v.bootSilenceMs = std::max(0, ms); }); }
void CControllerSim::RestartAt(int i, int64_t at)
{
    // The time is absolute; Wake makes the loop recompute its timeout so the restart fires on
    // time.
    Each(i, [&](Controller &c) { c.restartsAt.push_back(at); });
    Wake();
}
void CControllerSim::ForgetAt(int i, int64_t at)
{
    Each(i, [&](Controller &c) { c.forgetsAt.push_back(at); });
    Wake();
}
void CControllerSim::SetDuplicating(int i, int every)
{
    Each(i, [&](Controller &c) {
        c.v.duplicateEvery = std::max(0, every);
        c.duplicateCount = 0;
    });
}
void CControllerSim::SetReordering(int i, bool on) { Each(i, [&](Controller &c) { c.v.reordering = on; }); }
void CControllerSim::SetPlain(int i)
{
    // Clears every fault switch and the scheduled restarts and forgets, but leaves ERR, PWR, motor
    // state, the link, queued late writes, pending delayed replies and a held reply to run their
    // course.
    Each(i, [&](Controller &c) {
        ControllerView &v = c.v;
        v.silent = v.refusing = v.forgetful = v.badChecksum = v.ignoring = false;
        v.slowMs = v.lossEvery = 0;
        v.applyDelayMs = v.bootSilenceMs = v.duplicateEvery = 0;
        v.restartOnWrite = v.reordering = false;
        v.silentFromMs = v.silentUntilMs = 0;
        c.restartsAt.clear();
        c.forgetsAt.clear();
        c.bootUntilMs = 0;
    });
    Wake();
}

std::vector<TruthEvent> CControllerSim::Truth(int i) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto &t = m_controllers.at(size_t(i))->truth;
    // Returns a copy, so the caller can read it without holding the lock.
    return {t.begin(), t.end()};
}

std::vector<TruthEvent> CControllerSim::Truth(int i, int64_t since) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto &t = m_controllers.at(size_t(i))->truth;
    // Binary search that relies on events being appended in tick order; with since = 100 it
    // returns every event whose tick is 100 or later.
    auto first = std::partition_point(t.begin(), t.end(), [&](const TruthEvent &e) { return e.tickMs < since; });
    return {first, t.end()};
}

uint64_t CControllerSim::TruthLost(int i) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_controllers.at(size_t(i))->truthLost;
}

void CControllerSim::ClearTruth(int i)
{
    Each(i, [&](Controller &c) {
        c.truth.clear();
        c.truthLost = 0;
    });
}

void CControllerSim::Record(Controller &c, TruthEvent e)
{
    // A tick of 0 means the caller left it unset, so it is stamped now.
    if (e.tickMs == 0)
        e.tickMs = SimTickMs();
    c.truth.push_back(e);
    // Keeps at most TruthKept events, dropping the oldest and counting each one in truthLost.
    while (c.truth.size() > TruthKept) {
        c.truth.pop_front();
        ++c.truthLost;
    }
}

bool CControllerSim::SilentNow(const Controller &c, int64_t now) const
{
    // Silent when switched on, during boot silence, or inside a mute window; with from 1000 and
    // until 1500 the window covers ticks 1000 to 1499.
    return c.v.silent || now < c.bootUntilMs || (c.v.silentUntilMs > 0 && c.v.silentFromMs <= now && now < c.v.silentUntilMs);
}

// Models a reboot: the link and motor state are cleared, while ERR and PWR keep their values.
void CControllerSim::Restart(Controller &c)
{
    c.v.link = -1;
    c.v.ms = 0;
    c.v.mc = 0;
    ++c.v.restarts;
    const int64_t now = SimTickMs();
    // Without boot silence bootUntilMs keeps its old, already passed value, so no new silence
    // starts.
    if (c.v.bootSilenceMs > 0)
        c.bootUntilMs = now + c.v.bootSilenceMs;
    TruthEvent e;
    e.tickMs = now;
    e.kind = TruthEvent::Kind::Restart;
    Record(c, e);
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

// Runs with m_lock held by Loop and returns the epoll timeout: -1 when nothing is scheduled,
// otherwise the milliseconds to the earliest deadline plus one, capped at 60000, so a deadline 250
// ms ahead gives 251.
int CControllerSim::RunDue()
{
    const int64_t now = SimTickMs();
    int64_t next = -1;
    // Keeps the earliest future deadline seen during this pass.
    auto until = [&](int64_t due) { next = next < 0 ? due : std::min(next, due); };
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        Pending &p = **it;
        if (p.due <= now) {
            SendNow(*p.controller, p.reply);
            it = m_pending.erase(it);
        } else {
            until(p.due);
            ++it;
        }
    }
    for (auto &owned : m_controllers) {
        Controller &c = *owned;
        // Due late writes are recorded as applied and then change the view, oldest first.
        while (!c.lateWrites.empty() && c.lateWrites.front().due <= now) {
            const Controller::LateWrite w = c.lateWrites.front();
            c.lateWrites.pop_front();
            TruthEvent e;
            e.kind = TruthEvent::Kind::WriteApplied;
            e.address = w.address;
            e.value = w.value;
            Record(c, e);
            ApplyWrite(c, w.address, w.value);
        }
        if (!c.lateWrites.empty())
            until(c.lateWrites.front().due);
        // Entries in the past fire and are erased; future ones only contribute their deadline.
        for (auto *times : {&c.restartsAt, &c.forgetsAt}) {
            for (auto t = times->begin(); t != times->end();) {
                if (*t > now) {
                    until(*t);
                    ++t;
                    continue;
                }
                if (times == &c.restartsAt) {
                    Restart(c);
                } else {
                    c.v.link = -1;
                    TruthEvent e;
                    e.kind = TruthEvent::Kind::LinkForgotten;
                    Record(c, e);
                }
                t = times->erase(t);
            }
        }
        // A held reply goes out on its own once kReorderHoldMs passes with no later reply to
        // overtake it.
        if (c.held && now - c.heldSinceMs >= kReorderHoldMs) {
            const Outgoing o = *c.held;
            c.held.reset();
            Dispatch(c, o);
        } else if (c.held) {
            until(c.heldSinceMs + kReorderHoldMs);
        }
        // Silence begins and ends on its own: recorded at the edges.
        const bool silent = SilentNow(c, now);
        if (silent != c.wasSilent) {
            c.wasSilent = silent;
            TruthEvent e;
            e.kind = silent ? TruthEvent::Kind::SilenceStart : TruthEvent::Kind::SilenceEnd;
            // SilenceStart carries the later of the mute window end and the boot end, or 0 when
            // neither lies ahead, as with plain silent on; with a window ending at 5000, boot
            // ending at 3000 and now at 2000 it is 5000.
            e.atMs = silent ? std::max(c.v.silentUntilMs > now ? c.v.silentUntilMs : 0, c.bootUntilMs) : 0;
            Record(c, e);
        }
        // Future edges become deadlines, so silence is recorded near its real start and end even
        // when no packets arrive.
        for (int64_t edge : {c.bootUntilMs, c.v.silentFromMs, c.v.silentUntilMs})
            if (edge > now)
                until(edge);
    }
    return next < 0 ? -1 : int(std::min<int64_t>(next - now + 1, 60000));
}

void CControllerSim::Loop()
{
    epoll_event events[64];
    uint8_t buf[2048];
    // The lock is held for RunDue and for each Handle but released around epoll_wait and recvfrom,
    // so setters can run in between.
    while (!m_stop) {
        int timeout;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            timeout = RunDue();
        }
        // A failed wait, such as one interrupted by a signal, gives a negative n and just starts
        // another pass.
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
            // Reads until the socket is empty, since one epoll event can stand for several queued
            // datagrams; a zero-length datagram also ends the loop.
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
    // Every write is logged, even to addresses no case below handles, and the log keeps at most
    // RecentKept entries.
    c.v.writes.push_back({SimTickMs(), address, value});
    while (c.v.writes.size() > RecentKept)
        c.v.writes.pop_front();
    switch (address) {
    case DEF_ORVENX_ADDR_SYSTEM_POWER:
        // Any nonzero value turns the system power bit on, and zero turns it off.
        c.v.pwr = value ? (c.v.pwr | DEF_ORVENX_PWR_SYSTEM) : (c.v.pwr & ~DEF_ORVENX_PWR_SYSTEM);
        break;
    case DEF_ORVENX_ADDR_PC_POWER:
        c.v.pwr = value ? (c.v.pwr | DEF_ORVENX_PWR_PC) : (c.v.pwr & ~DEF_ORVENX_PWR_PC);
        break;
    case DEF_ORVENX_ADDR_PROJECTOR_POWER:
        // Only 0x01 sets and 0x10 clears the projector bit; any other value leaves it as it is.
        if (value == 0x01)
            c.v.pwr |= DEF_ORVENX_PWR_PROJECTOR;
        else if (value == 0x10)
            c.v.pwr &= uint8_t(~DEF_ORVENX_PWR_PROJECTOR);
        break;
    case DEF_ORVENX_ADDR_MOTOR: {
        // Command pattern 10 moves up (state 1), 01 moves down (state 2).
        auto state = [](uint8_t bits) -> uint8_t { return bits == 0x2 ? 1 : bits == 0x1 ? 2 : 0; };
        c.v.mc = value;
        // The low two bits drive the first motor into the low nibble and the next two bits the
        // second into the high nibble; value 0x9 gives states 2 and 1, so M_S becomes 0x12.
        c.v.ms = uint8_t(state(value & 0x3) | (state((value >> 2) & 0x3) << 4));
        break;
    }
    case DEF_ORVENX_ADDR_RESTART:
        // Only the value 1 restarts; other values are logged and ignored.
        if (value == 1)
            Restart(c);
        break;
    default:
        break;
    }
}

void CControllerSim::Handle(Controller &c, const uint8_t *bytes, size_t n, const void *from, unsigned fromLength)
{
    // CheckRequestFrame gives the frame length, or 0 to drop the datagram without any counting or
    // record.
    const size_t length = CheckRequestFrame(bytes, n);
    if (length == 0)
        return;
    (void)fromLength;
    const uint8_t id = bytes[1];
    const int64_t now = SimTickMs();
    // Counted and recorded before the id is examined, so unknown ids and malformed DMA requests
    // still appear in the counters and truth.
    ++c.v.requests[id];
    c.v.recent.push_back({now, id});
    while (c.v.recent.size() > RecentKept)
        c.v.recent.pop_front();
    Outgoing o;
    o.id = id;
    o.seq = ++c.seq;
    o.requestMs = now;
    o.to = *static_cast<const sockaddr_in *>(from);
    {
        TruthEvent e;
        e.tickMs = now;
        e.kind = TruthEvent::Kind::Request;
        e.id = id;
        e.seq = o.seq;
        Record(c, e);
    }

    uint8_t out[DEF_ORVENX_MAX_FRAME];
    size_t outLength = 0;
    bool restartAfterReply = false;
    switch (id) {
    case DEF_ORVENX_TCPMSG_CONNECTION:
        // A silent controller sends no reply and leaves the link unchanged.
        if (SilentNow(c, now))
            break; // a silent controller grants nothing
        if (c.v.refusing) {
            c.v.link = -1;
            // A refusal answers with DEF_ORVENX_LINK_LIMIT in place of a link number and clears
            // any existing link.
            outLength = BuildConnectReply(DEF_ORVENX_LINK_LIMIT, "ORVENX-SIM", std::array<uint8_t, 4>{1, 4, 9, 1}.data(), out);
        } else {
            c.v.link = c.nextLink;
            c.nextLink = uint8_t((c.nextLink + 1) % DEF_ORVENX_LINK_LIMIT);
            outLength = BuildConnectReply(uint8_t(c.v.link), "ORVENX-SIM", std::array<uint8_t, 4>{1, 4, 9, 1}.data(), out);
            TruthEvent e;
            e.tickMs = now;
            e.kind = TruthEvent::Kind::LinkGranted;
            e.value = uint8_t(c.v.link);
            e.seq = o.seq;
            Record(c, e);
        }
        break;
    case DEF_ORVENX_TCPMSG_KEEPALIVE: {
        // Without a link (after a restart or disconnect) the controller knows no number.
        uint8_t known = c.v.link < 0 ? 0xFF : uint8_t(c.v.link);
        // A forgetful controller answers with the next number instead of its own, so the client
        // sees a mismatch; without a link the answer stays 0xFF.
        if (c.v.forgetful && c.v.link >= 0)
            known = uint8_t((c.v.link + 1) % DEF_ORVENX_LINK_LIMIT);
        o.value = known;
        outLength = BuildKeepAliveReply(known, out);
        break;
    }
    case DEF_ORVENX_TCPMSG_DISCONNECT:
        c.v.link = -1;
        outLength = BuildEmptyReply(id, out);
        break;
    case DEF_ORVENX_TCPMSG_STATDATA:
        o.status = {c.v.err, c.v.pwr, c.v.ms, c.v.mc};
        outLength = BuildStatusReply(c.v.err, c.v.pwr, c.v.ms, c.v.mc, out);
        break;
    case DEF_ORVENX_TCPMSG_DMA: {
        const uint8_t *block = bytes + 3;
        // The block follows three header bytes and must fill the frame exactly, except for three
        // leading and two trailing bytes, or no reply is sent at all.
        const size_t blockLength = CheckDmaBlock(block, length - 5);
        if (blockLength == 0 || blockLength != length - 5)
            return;
        const uint32_t address = DmaBlockAddress(block);
        // Only writes create Write events; other DMA blocks are simply echoed by BuildDmaReply.
        if (block[1] == DEF_ORVENX_DMA_WRITE) {
            using Fate = TruthEvent::Fate;
            // Restart-on-write takes precedence over ignoring, and ignoring over a late apply.
            const Fate fate = c.v.restartOnWrite ? Fate::Restart
                              : c.v.ignoring     ? Fate::Ignored
                              : c.v.applyDelayMs > 0 ? Fate::Late
                                                     : Fate::Applied;
            // block[6] is the byte count and data starts at block[7] for consecutive addresses, so
            // a write of 2 bytes at 0x100 touches 0x100 and 0x101.
            for (size_t k = 0; k < block[6]; ++k) {
                TruthEvent e;
                e.tickMs = now;
                e.kind = TruthEvent::Kind::Write;
                e.fate = fate;
                e.address = address + uint32_t(k);
                e.value = block[7 + k];
                e.seq = o.seq;
                if (fate == Fate::Late) {
                    e.atMs = now + c.v.applyDelayMs;
                    c.lateWrites.push_back({e.atMs, e.address, e.value});
                }
                Record(c, e);
                if (fate == Fate::Applied)
                    ApplyWrite(c, e.address, e.value);
            }
            if (fate == Fate::Restart) {
                // One-shot: only the first write after the switch is set restarts the controller.
                c.v.restartOnWrite = false;
                restartAfterReply = true;
            }
        }
        outLength = BuildDmaReply(block, uint8_t(blockLength), out);
        break;
    }
    default:
        return;
    }
    if (outLength > 0) {
        o.bytes.assign(out, out + outLength);
        // A lossy line: the link still comes up, then loses a share of what it asks.
        const bool lost = c.v.lossEvery > 0 && id != DEF_ORVENX_TCPMSG_CONNECTION &&
                          ++c.v.lossCount % uint32_t(c.v.lossEvery) == 0;
        // Keep-alive, status and DMA replies are built even while silent and are dropped here.
        if (SilentNow(c, now) || lost) {
            TruthEvent e;
            e.tickMs = now;
            e.kind = TruthEvent::Kind::ReplyDropped;
            e.id = id;
            e.seq = o.seq;
            e.requestMs = now;
            Record(c, e);
        } else {
            if (c.v.badChecksum)
                o.bytes[outLength - 2] = uint8_t((o.bytes[outLength - 2] + 1) & 0x7F);
            Emit(c, std::move(o));
        }
    }
    // Restarting after Emit lets the write's reply go out, unless it is delayed or held, before
    // the link and motor state are cleared.
    if (restartAfterReply)
        Restart(c);
}

// Reordering: a reply is held until the next one has gone (connection replies are never held).
void CControllerSim::Emit(Controller &c, Outgoing o)
{
    // The first eligible reply is held; the next one goes out before it, which swaps the pair;
    // Wake lets the loop set a timeout for the hold to expire.
    if (c.v.reordering && o.id != DEF_ORVENX_TCPMSG_CONNECTION) {
        if (!c.held) {
            TruthEvent e;
            e.kind = TruthEvent::Kind::ReplyReordered;
            e.id = o.id;
            e.seq = o.seq;
            e.requestMs = o.requestMs;
            Record(c, e);
            c.held = std::move(o);
            c.heldSinceMs = SimTickMs();
            Wake();
            return;
        }
        Dispatch(c, o);
        // Copied before reset, since reset destroys the held value.
        const Outgoing held = *c.held;
        c.held.reset();
        Dispatch(c, held);
        return;
    }
    Dispatch(c, o);
}

// Duplication and delay.
void CControllerSim::Dispatch(Controller &c, const Outgoing &o)
{
    int copies = 1;
    // Every Nth dispatched reply goes out twice, counting across all ids; both copies are delayed
    // alike when slowMs is set.
    if (c.v.duplicateEvery > 0 && ++c.duplicateCount % uint32_t(c.v.duplicateEvery) == 0) {
        copies = 2;
        TruthEvent e;
        e.kind = TruthEvent::Kind::ReplyDuplicated;
        e.id = o.id;
        e.seq = o.seq;
        e.requestMs = o.requestMs;
        Record(c, e);
    }
    for (int k = 0; k < copies; ++k) {
        if (c.v.slowMs > 0) {
            auto p = std::make_unique<Pending>();
            p->due = SimTickMs() + c.v.slowMs;
            p->controller = &c;
            p->reply = o;
            TruthEvent e;
            e.kind = TruthEvent::Kind::ReplyDelayed;
            e.id = o.id;
            e.seq = o.seq;
            e.requestMs = o.requestMs;
            e.atMs = p->due;
            Record(c, e);
            m_pending.push_back(std::move(p));
            // Waking makes the loop shorten its timeout to this new due time.
            Wake();
        } else {
            SendNow(c, o);
        }
    }
}

void CControllerSim::SendNow(Controller &c, const Outgoing &o)
{
    ::sendto(c.fd, o.bytes.data(), o.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&o.to), sizeof o.to);
    TruthEvent e;
    e.kind = TruthEvent::Kind::Reply;
    e.id = o.id;
    e.seq = o.seq;
    e.requestMs = o.requestMs;
    e.value = o.value;
    e.status = o.status;
    Record(c, e);
}

// Parses one text command: it returns an empty string for a blank or # line, "ok" on success, or
// an error text; option numbers go through strtol with base 0, so 0x hex and leading-zero octal
// are accepted.
std::string CControllerSim::Command(const std::string &line)
{
    std::istringstream in(line);
    std::string verb, target;
    in >> verb;
    if (verb.empty() || verb[0] == '#')
        return "";
    if (verb == "help")
        return "silent|refuse|forget|ignore|badck|reorder|rebootonwrite I on|off; slow|late|boot I MS; lossy|dup I N;"
               " mute I AFTER_MS FOR_MS; restart I [AFTER_MS]; drop I [AFTER_MS]; plain I; fault|clear I BITS;"
               " status I ERR PWR M_S M_C; show I; truth I; count; quit (I: index or all; numbers decimal or 0x hex)";
    if (verb == "count")
        return std::to_string(Count());
    in >> target;
    int index = -1;
    if (target != "all") {
        char *end = nullptr;
        const long value = std::strtol(target.c_str(), &end, 10);
        // The index must be a plain decimal within the current count; "all" maps to -1, which Each
        // applies to every controller.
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
    // If a verb matches but its arguments do not parse, the chain falls through to the final error
    // reply.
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
    else if (verb == "reorder" && onOff(flag))
        SetReordering(index, flag);
    else if (verb == "rebootonwrite" && onOff(flag))
        SetRestartOnWrite(index, flag);
    else if (verb == "late" && number(a))
        SetApplyDelay(index, int(a));
    else if (verb == "boot" && number(a))
        SetBootSilence(index, int(a));
    else if (verb == "dup" && number(a))
        SetDuplicating(index, int(a));
    else if (verb == "mute" && number(a) && number(b) && a >= 0 && b >= 0)
        SetSilentBetween(index, SimTickMs() + a, SimTickMs() + a + b);
    else if (verb == "restart" || verb == "drop") {
        std::string t;
        in >> t;
        char *end = nullptr;
        // Without a delay, a restart fires on the next RunDue pass and a drop clears the link at
        // once; with a delay, a drop schedules a forget.
        const long after = t.empty() ? 0 : std::strtol(t.c_str(), &end, 0);
        if (!t.empty() && (*end != '\0' || after < 0))
            return "error: " + line;
        if (verb == "restart")
            RestartAt(index, SimTickMs() + after);
        else if (t.empty())
            DropLink(index);
        else
            ForgetAt(index, SimTickMs() + after);
    } else if (verb == "plain")
        SetPlain(index);
    else if (verb == "truth") {
        if (index < 0)
            return "error: truth takes one controller";
        // Indexed by the numeric Kind and Fate values, so these tables follow the order of the
        // enums.
        static const char *const kinds[] = {"request", "write", "applied", "reply", "dropped", "delayed", "duplicated",
                                            "reordered", "restart", "forgot", "granted", "silent", "answering"};
        static const char *const fates[] = {"", " applied", " ignored", " late", " restart"};
        std::ostringstream out;
        bool first = true;
        for (const TruthEvent &e : Truth(index)) {
            char text[160];
            std::snprintf(text, sizeof text, "%lld %s id=0x%02X seq=%llu addr=0x%04X value=0x%02X%s at=%lld status=%02X,%02X,%02X,%02X",
                          static_cast<long long>(e.tickMs), kinds[size_t(e.kind)], e.id,
                          static_cast<unsigned long long>(e.seq), e.address, e.value, fates[size_t(e.fate)],
                          static_cast<long long>(e.atMs), e.status[0], e.status[1], e.status[2], e.status[3]);
            out << (first ? "" : "\n") << text;
            first = false;
        }
        return out.str();
    }
    else if (verb == "show") {
        std::ostringstream out;
        // A negative index lists every controller, otherwise just the one asked for.
        const size_t first = index < 0 ? 0 : size_t(index);
        const size_t last = index < 0 ? Count() : first + 1;
        for (size_t i = first; i < last; ++i) {
            const ControllerView v = View(int(i));
            char text[260];
            std::snprintf(text, sizeof text,
                          "%zu %s:%u link=%d ERR=0x%02X PWR=0x%02X M_S=0x%02X M_C=0x%02X conn=%u ka=%u stat=%u dma=%u "
                          "restarts=%u%s%s%s%s%s%s%s",
                          i, v.address.c_str(), v.port, v.link, v.err, v.pwr, v.ms, v.mc, v.requests[0x13],
                          v.requests[0x12], v.requests[0x15], v.requests[0x1A], v.restarts, v.silent ? " silent" : "",
                          v.refusing ? " refusing" : "", v.forgetful ? " forgetful" : "", v.badChecksum ? " badck" : "",
                          v.ignoring ? " ignoring" : "", v.reordering ? " reordering" : "",
                          v.restartOnWrite ? " rebootonwrite" : "");
            out << (i > first ? "\n" : "") << text;
        }
        return out.str();
    } else
        return "error: " + line;
    // Only setter verbs reach this point; truth, show and errors return earlier.
    return "ok";
}

} // namespace sim
