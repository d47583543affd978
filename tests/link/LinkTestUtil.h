#pragma once
// Helpers shared by the link tests: a recording listener and a loopback stand-in controller.

#include "link/LinkNotify.h"
#include "link/OrvenFrame.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <sys/time.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct Note
{
    LinkMessage message;
    uint32_t w;
    intptr_t l; // for the address-carrying messages: 0
    bool sent;
    QByteArray bytes; // what an address in lParam pointed to (frame or DMA block)
};

// Handles every message at once on the worker that sends it.
class RecordingNotify : public ILinkNotify
{
public:
    void SendLinkMessage(LinkMessage m, uint32_t w, intptr_t l) override { Record(m, w, l, true); }
    void PostLinkMessage(LinkMessage m, uint32_t w, intptr_t l) override { Record(m, w, l, false); }

    std::vector<Note> notes() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notes;
    }
    int count(LinkMessage m, uint32_t w) const
    {
        int n = 0;
        for (const Note &x : notes())
            n += x.message == m && x.w == w;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_notes.clear();
    }

private:
    void Record(LinkMessage m, uint32_t w, intptr_t l, bool sent)
    {
        Note n{m, w, l, sent, {}};
        if (m == LinkMessage::RxData && (w == 16 || w == 48 || w == 26) && l != 0) {
            const auto *p = reinterpret_cast<const char *>(l);
            const int len = w == 16 ? 55 : w == 48 ? 21 : int(uint8_t(p[6])) + 9;
            n.bytes = QByteArray(p, len);
            n.l = 0;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_notes.push_back(n);
    }
    mutable std::mutex m_lock;
    std::vector<Note> m_notes;
};

// A bound loopback datagram socket with bounded receives.
struct LoopbackPeer
{
    int fd = -1;
    uint16_t port = 0;
    sockaddr_in last{};
    socklen_t lastLength = 0;

    LoopbackPeer()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~LoopbackPeer() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(port); }

    // Next datagram, empty after 5 s without one.
    QByteArray receive()
    {
        char buf[2048];
        lastLength = sizeof last;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&last), &lastLength);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }
    // Answers the sender of the last datagram received.
    void reply(const QByteArray &bytes)
    {
        ::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr *>(&last), lastLength);
    }
    // Next datagram with the kernel's time of its arrival (ns, microsecond steps) and its sender's port; empty after
    // 5 s without one. Arrival times measured by the kernel do not move when this thread is late.
    QByteArray receiveStamped(int64_t &arrivalNs, uint16_t &fromPort)
    {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        char buf[2048];
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[128];
        msghdr msg{};
        msg.msg_name = &last;
        msg.msg_namelen = sizeof last;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n <= 0)
            return QByteArray();
        lastLength = msg.msg_namelen;
        fromPort = ntohs(last.sin_port);
        arrivalNs = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                timeval t;
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                arrivalNs = (int64_t(t.tv_sec) * 1000000 + t.tv_usec) * 1000;
            }
        }
        return QByteArray(buf, int(n));
    }
    // Receives one datagram and sends the given replies back to its sender.
    QByteArray echo(const std::vector<QByteArray> &replies)
    {
        const QByteArray got = receive();
        for (const QByteArray &r : replies)
            reply(r);
        return got;
    }
};

inline QByteArray FrameBytes(const uint8_t *p, size_t n)
{
    return QByteArray(reinterpret_cast<const char *>(p), qsizetype(n));
}

inline QByteArray ConnectReply(uint8_t link, const char *name = "SITE-1")
{
    uint8_t f[DEF_ORVENX_CONNECT_REPLY_LEN];
    const uint8_t version[4] = {1, 4, 9, 1};
    return FrameBytes(f, BuildConnectReply(link, name, version, f));
}

inline QByteArray StatusReply(uint8_t err, uint8_t pwr, uint8_t ms, uint8_t mc)
{
    uint8_t f[DEF_ORVENX_STATUS_LEN];
    return FrameBytes(f, BuildStatusReply(err, pwr, ms, mc, f));
}

inline QByteArray KeepAliveReply(uint8_t link)
{
    uint8_t f[DEF_ORVENX_KEEPALIVE_LEN];
    return FrameBytes(f, BuildKeepAliveReply(link, f));
}

// The local port of a link's socket (0 when it has none).
inline uint16_t LocalPort(int fd)
{
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length) != 0)
        return 0;
    return ntohs(own.sin_port);
}

// Sends ICMP "port unreachable" reports from a loopback address of its choice, as any host on the
// path could: a raw socket, so root only (ok() is false otherwise).
struct IcmpForger
{
    int fd = -1;

    explicit IcmpForger(const char *from)
    {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0)
            return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        // The socket sees every ICMP message of the host; it reads none of them.
        ::shutdown(fd, SHUT_RD);
    }
    ~IcmpForger()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return fd >= 0; }

    static uint16_t Checksum(const uint8_t *p, size_t n)
    {
        uint32_t sum = 0;
        for (size_t i = 0; i + 1 < n; i += 2)
            sum += uint32_t(p[i] << 8 | p[i + 1]);
        if (n % 2)
            sum += uint32_t(p[n - 1] << 8);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return uint16_t(~sum);
    }

    // Reports that the datagram from 127.0.0.1:consolePort to controller:controllerPort found its
    // port closed, quoting `quote` as the datagram's payload. The report goes to 127.0.0.1.
    bool send(uint16_t consolePort, const char *controller, uint16_t controllerPort, const QByteArray &quote)
    {
        uint8_t packet[8 + 20 + 8 + 64] = {};
        const size_t quoted = std::min<size_t>(size_t(quote.size()), 64);
        // ICMP header: destination unreachable, port unreachable.
        packet[0] = ICMP_DEST_UNREACH;
        packet[1] = ICMP_PORT_UNREACH;
        // The quoted IP header of the datagram.
        iphdr ip{};
        ip.version = 4;
        ip.ihl = 5;
        ip.ttl = 64;
        ip.protocol = IPPROTO_UDP;
        ip.tot_len = htons(uint16_t(20 + 8 + quoted));
        ip.saddr = htonl(INADDR_LOOPBACK);
        ::inet_pton(AF_INET, controller, &ip.daddr);
        std::memcpy(packet + 8, &ip, sizeof ip);
        const uint16_t ipSum = Checksum(packet + 8, 20);
        packet[8 + 10] = uint8_t(ipSum >> 8);
        packet[8 + 11] = uint8_t(ipSum);
        // Its UDP header and the leading bytes of its payload.
        udphdr udp{};
        udp.source = htons(consolePort);
        udp.dest = htons(controllerPort);
        udp.len = htons(uint16_t(8 + quoted));
        std::memcpy(packet + 28, &udp, sizeof udp);
        std::memcpy(packet + 36, quote.constData(), quoted);
        const size_t length = 36 + quoted;
        const uint16_t sum = Checksum(packet, length);
        packet[2] = uint8_t(sum >> 8);
        packet[3] = uint8_t(sum);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd, packet, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == ssize_t(length);
    }
};
