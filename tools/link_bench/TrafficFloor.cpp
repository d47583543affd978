/*
 * Drives a fixed UDP request rhythm to many controllers and counts the matched replies. The
 * constructor turns each "host:port" into a Link, and Open then creates one nonblocking socket per
 * LinksPerSocket links, so Open must come before Run. Run resets every link onto a wheel of 1 ms
 * slots and loops: it reads replies and matches them to links by peer, serves the slots whose time
 * has come, and sends the chosen frames. Serve decides what each link does next, and Due files it
 * into a wheel slot. The links, the wheel and m_wheelAt are shared by these steps and are touched
 * only by the thread calling Run.
 */
#include "TrafficFloor.h"

#include "link/LinkEngine.h"
#include "link/OrvenFrame.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace {
constexpr int64_t kGapMs = 10;
constexpr int64_t kReplyWaitMs = 1000;
constexpr int64_t kKeepAliveSeconds = 3;
constexpr int64_t kStatusSeconds = 10;
constexpr int kBatch = 1024;

// Packs the 32-bit address above the 16-bit port, both in network order, so each address and port
// pair gets its own key.
uint64_t Key(const sockaddr_in &a)
{
    return (uint64_t(a.sin_addr.s_addr) << 16) | a.sin_port;
}
} // namespace

struct CTrafficFloor::Link
{
    sockaddr_in peer{};
    int64_t lastKeepAlive = 0; // seconds
    int64_t lastStatus = 0;    // seconds
    // A wheel entry counts only while its slot time equals due; a later Due makes earlier entries
    // stale.
    int64_t due = -1;          // ms, -1 none
    int64_t awaitUntil = -1;   // ms while a request is in flight
    // The request code whose reply is expected; a reply's second byte minus
    // DEF_ORVENX_REPLY_OFFSET must equal it.
    uint8_t awaited = 0;
};

CTrafficFloor::CTrafficFloor(const std::vector<std::string> &addresses)
{
    m_links.resize(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        const std::string &a = addresses[i];
        const size_t colon = a.rfind(':');
        m_links[i].peer.sin_family = AF_INET;
        m_links[i].peer.sin_addr.s_addr = ::inet_addr(a.substr(0, colon).c_str());
        m_links[i].peer.sin_port = htons(uint16_t(std::stoi(a.substr(colon + 1))));
    }
    m_wheel.resize(size_t(kWheelMs));
}

CTrafficFloor::~CTrafficFloor()
{
    for (int fd : m_fds)
        ::close(fd);
}

bool CTrafficFloor::Open()
{
    // Runs at least once, so even no links get one socket; 25,000 links start at 0, 10,000 and
    // 20,000, giving three sockets.
    for (size_t first = 0; first < std::max<size_t>(1, m_links.size()); first += LinksPerSocket) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        m_fds.push_back(fd);
        // Every controller may answer in the same moment; the engine's ports are as large.
        const int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        // Binding to port 0 on any address lets the kernel pick the local port. On failure the
        // sockets already made stay in m_fds for the destructor to close.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
            return false;
    }
    return true;
}

void CTrafficFloor::Due(size_t index, int64_t atMs)
{
    // A time already past is moved to the slot served next. Waits must stay under kWheelMs ahead,
    // or they wrap onto an earlier slot.
    atMs = std::max(atMs, m_wheelAt);
    m_links[index].due = atMs;
    m_wheel[size_t(atMs % kWheelMs)].push_back(uint32_t(index));
}

// The link's rule, without its queue: a status poll after 10 s without a status reply, else a
// keep-alive every 3 s, else wait for the next whole second that needs either.
void CTrafficFloor::Serve(size_t index, int64_t nowMs, std::vector<size_t> &sendNow)
{
    Link &l = m_links[index];
    if (l.awaitUntil >= 0) {
        if (nowMs < l.awaitUntil) {
            Due(index, l.awaitUntil);
            return;
        }
        l.awaitUntil = -1; // no reply in time
        // lastStatus or lastKeepAlive was stamped when the request left, so the timed-out request
        // is not sent again at once; the link only waits for its next whole-second turn.
        Due(index, nowMs + kGapMs);
        return;
    }
    const int64_t seconds = nowMs / 1000;
    if (seconds - l.lastStatus >= kStatusSeconds) {
        l.lastStatus = seconds;
        l.awaited = DEF_ORVENX_TCPMSG_STATDATA;
    } else if (seconds - l.lastKeepAlive >= kKeepAliveSeconds) {
        l.lastKeepAlive = seconds;
        l.awaited = DEF_ORVENX_TCPMSG_KEEPALIVE;
    } else {
        // Example: lastStatus 100, lastKeepAlive 105, now 106,500 ms gives seconds 106. 6 < 10 and
        // 1 < 3, so the link is due at min(110, 108) × 1000 = 108,000 ms.
        Due(index, std::min(l.lastStatus + kStatusSeconds, l.lastKeepAlive + kKeepAliveSeconds) * 1000);
        return;
    }
    l.awaitUntil = nowMs + kReplyWaitMs;
    // The wheel revisits the link at the deadline to detect a time-out; a matched reply moves due
    // and makes this entry stale.
    Due(index, l.awaitUntil);
    sendNow.push_back(index);
}

void CTrafficFloor::Run(Mode mode, const std::atomic<bool> &stop, const std::atomic<bool> &measuring,
                        FloorFigures &figures)
{
    std::unordered_map<uint64_t, uint32_t> byPeer;
    byPeer.reserve(m_links.size() * 2);
    for (size_t i = 0; i < m_links.size(); ++i)
        byPeer.emplace(Key(m_links[i].peer), uint32_t(i));
    uint8_t keepAlive[DEF_ORVENX_KEEPALIVE_LEN];
    uint8_t status[DEF_ORVENX_SIMPLE_LEN];
    BuildKeepAlive(1, keepAlive);
    BuildSimpleRequest(DEF_ORVENX_TCPMSG_STATDATA, status);

    // A fresh link: status asked at once, keep-alives from now.
    m_wheelAt = LinkTickMs();
    // Clearing drops any entries left from an earlier Run.
    for (auto &slot : m_wheel)
        slot.clear();
    for (size_t i = 0; i < m_links.size(); ++i) {
        // Dating the last status 10 s back makes each link's first Serve send a status request.
        m_links[i].lastStatus = m_wheelAt / 1000 - kStatusSeconds;
        m_links[i].lastKeepAlive = m_wheelAt / 1000;
        m_links[i].awaitUntil = -1;
        Due(i, m_wheelAt);
    }

    std::vector<size_t> sendNow;
    std::vector<mmsghdr> msgs(kBatch);
    std::vector<iovec> iov(kBatch);
    std::vector<sockaddr_in> names(kBatch);
    std::vector<std::array<uint8_t, 2048>> buffers(kBatch);
    auto replied = [&](const sockaddr_in &from, const uint8_t *bytes, ssize_t n, int64_t nowMs) {
        const auto found = byPeer.find(Key(from));
        if (found == byPeer.end() || n < 2)
            return;
        Link &l = m_links[found->second];
        // Replies from unknown peers, replies shorter than two bytes, replies while nothing is in
        // flight and replies to another request are all ignored.
        if (l.awaitUntil < 0 || uint8_t(bytes[1] - DEF_ORVENX_REPLY_OFFSET) != l.awaited)
            return;
        l.awaitUntil = -1;
        // Only a status reply restamps its time; a keep-alive was stamped when it was sent.
        if (l.awaited == DEF_ORVENX_TCPMSG_STATDATA)
            l.lastStatus = nowMs / 1000;
        Due(found->second, nowMs + kGapMs);
        if (measuring.load())
            ++figures.replies;
    };
    auto serveDue = [&](int64_t nowMs) {
        sendNow.clear();
        // Every 1 ms slot from m_wheelAt up to now is walked, so a late call catches up on all the
        // slots it skipped.
        for (; m_wheelAt <= nowMs; ++m_wheelAt) {
            std::vector<uint32_t> &slot = m_wheel[size_t(m_wheelAt % kWheelMs)];
            for (size_t k = 0; k < slot.size(); ++k) { // Serve may append to a later slot only
                const uint32_t i = slot[k];
                if (m_links[i].due == m_wheelAt) // else a deadline moved since
                    Serve(i, nowMs, sendNow);
            }
            slot.clear();
        }
        if (measuring.load())
            figures.requests += long(sendNow.size());
    };
    auto frameOf = [&](size_t i) -> std::pair<const uint8_t *, size_t> {
        if (m_links[i].awaited == DEF_ORVENX_TCPMSG_STATDATA)
            return {status, sizeof status};
        return {keepAlive, sizeof keepAlive};
    };
    // Stale entries count as non-empty, so the loop may wake early and then find nothing due.
    auto nextDue = [&]() -> int64_t {
        for (int64_t t = m_wheelAt; t < m_wheelAt + kWheelMs; ++t)
            if (!m_wheel[size_t(t % kWheelMs)].empty())
                return t;
        return m_wheelAt + kWheelMs;
    };

    auto socketOf = [&](size_t i) { return m_fds[i / LinksPerSocket]; };
    if (mode == Mode::SingleCalls) {
        uint8_t buffer[2048];
        std::vector<pollfd> polls;
        for (int fd : m_fds)
            polls.push_back({fd, POLLIN, 0});
        auto readAll = [&] {
            for (int fd : m_fds) {
                for (;;) {
                    sockaddr_in from{};
                    socklen_t length = sizeof from;
                    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
                    // On these nonblocking sockets, recvfrom fails once the queue is empty, which
                    // ends the drain of that socket.
                    if (n < 0)
                        break;
                    replied(from, buffer, n, LinkTickMs());
                }
            }
        };
        while (!stop.load()) {
            const int64_t now = LinkTickMs();
            // The wait is capped at 100 ms so stop is seen within about that long even when
            // nothing is due.
            const int wait = int(std::clamp<int64_t>(nextDue() - now, 0, 100));
            if (::poll(polls.data(), polls.size(), wait) > 0)
                readAll();
            serveDue(LinkTickMs());
            for (size_t k = 0; k < sendNow.size(); ++k) {
                const size_t i = sendNow[k];
                const auto frame = frameOf(i);
                ::sendto(socketOf(i), frame.first, frame.second, 0, reinterpret_cast<const sockaddr *>(&m_links[i].peer),
                         sizeof(sockaddr_in));
                if (k % 256 == 255)
                    readAll(); // a burst's first replies are back before its last requests leave
            }
        }
        return;
    }

    // Rounds are anchored to the first time plus multiples of RoundMs, so lateness does not add
    // up; an overrun round makes sleep_until return at once.
    auto round = std::chrono::steady_clock::now();
    while (!stop.load()) {
        round += std::chrono::milliseconds(RoundMs);
        std::this_thread::sleep_until(round);
        for (int fd : m_fds) {
            for (;;) {
                for (int j = 0; j < kBatch; ++j) {
                    // The headers are rebuilt before each call because recvmmsg writes into
                    // msg_namelen and msg_len.
                    iov[size_t(j)] = {buffers[size_t(j)].data(), buffers[size_t(j)].size()};
                    msgs[size_t(j)] = {};
                    msgs[size_t(j)].msg_hdr.msg_name = &names[size_t(j)];
                    msgs[size_t(j)].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                    msgs[size_t(j)].msg_hdr.msg_iov = &iov[size_t(j)];
                    msgs[size_t(j)].msg_hdr.msg_iovlen = 1;
                }
                const int n = ::recvmmsg(fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
                if (n <= 0)
                    break;
                const int64_t now = LinkTickMs();
                for (int j = 0; j < n; ++j)
                    replied(names[size_t(j)], buffers[size_t(j)].data(), msgs[size_t(j)].msg_len, now);
                // A batch that is not full means the socket is drained.
                if (n < kBatch)
                    break;
            }
        }
        serveDue(LinkTickMs());
        // Links are served in wheel order; each socket's share leaves in calls of up to kBatch.
        for (size_t s = 0; s < m_fds.size(); ++s) {
            size_t count = 0;
            auto flush = [&] {
                size_t done = 0;
                while (done < count) {
                    // sendmmsg may send fewer than asked; sending resumes after those it did send.
                    const int n = ::sendmmsg(m_fds[s], msgs.data() + done, unsigned(count - done), 0);
                    done += n > 0 ? size_t(n) : 1; // a failed datagram is skipped
                }
                count = 0;
            };
            for (size_t i : sendNow) {
                // Each socket's pass scans the whole sendNow list but sends only its own links,
                // which keeps the wheel order within each socket.
                if (i / LinksPerSocket != s)
                    continue;
                const auto frame = frameOf(i);
                iov[count] = {const_cast<uint8_t *>(frame.first), frame.second};
                msgs[count] = {};
                // The destination points at the link's stored address rather than a copy, so the
                // links must not move before the flush.
                msgs[count].msg_hdr.msg_name = &m_links[i].peer;
                msgs[count].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                msgs[count].msg_hdr.msg_iov = &iov[count];
                msgs[count].msg_hdr.msg_iovlen = 1;
                if (++count == size_t(kBatch))
                    flush();
            }
            flush();
        }
    }
}
