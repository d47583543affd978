#include "link/WinSockWrapper.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

uint32_t WsaErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNREFUSED:
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
    }
}

namespace {
uint32_t SystemResolve(const std::string &name, uint32_t &addressNetOrder)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    uint32_t error = 0;
    if (rc != 0 || found == nullptr) {
        switch (rc) {
        case EAI_AGAIN: error = WSATRY_AGAIN; break;
        case EAI_FAIL: error = WSANO_RECOVERY; break;
        case EAI_SYSTEM: error = WsaErrorFromErrno(errno); break;
        default: error = WSAHOST_NOT_FOUND; break;
        }
        if (error == 0)
            error = WSAHOST_NOT_FOUND;
    } else {
        addressNetOrder = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    }
    if (found)
        ::freeaddrinfo(found);
    return error;
}

int SystemConnect(int fd, const sockaddr_in &peer)
{
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0 ? 0 : errno;
}

std::mutex g_callsLock;
LinkNetCalls g_calls{SystemResolve, SystemConnect};

LinkNetCalls Calls()
{
    std::lock_guard<std::mutex> lock(g_callsLock);
    return g_calls;
}
} // namespace

LinkNetCalls SetLinkNetCalls(const LinkNetCalls &calls)
{
    std::lock_guard<std::mutex> lock(g_callsLock);
    const LinkNetCalls previous = g_calls;
    g_calls.resolve = calls.resolve ? calls.resolve : SystemResolve;
    g_calls.connect = calls.connect ? calls.connect : SystemConnect;
    return previous;
}

// The descriptor is closed when the owner and every receive thread reading it let go, so a number
// that a thread still reads is never reused by a new socket under it.
struct CWinSockWrapper::Socket
{
    explicit Socket(int f) : fd(f) {}
    ~Socket() { ::close(fd); }
    const int fd;
};

CWinSockWrapper::CWinSockWrapper()
{
    // POSIX sockets need no library start-up.
    Reset();
}

CWinSockWrapper::~CWinSockWrapper()
{
    StopReceiving();
    Release();
}

int CWinSockWrapper::GetSocket() const
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    return m_socket ? m_socket->fd : InvalidSocket;
}

bool CWinSockWrapper::Create()
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (m_socket) {
        m_lastError = WSAEACCES;
        return false;
    }
    // Non-blocking: the shared receive thread reads whatever is there and goes on to other sockets.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0) {
        m_lastError = WsaErrorFromErrno(errno);
        return false;
    }
    m_socket = std::make_shared<Socket>(fd);
    m_alive = 0;
    m_chunkSize = ChunkSize;
    // Reset never releases the block, so a receive thread still finishing its last datagram of the
    // previous socket reads valid memory.
    Reset();
    m_state = StateOpen;
    return true;
}

bool CWinSockWrapper::Connect(const std::string &host, uint32_t port)
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (!m_socket) {
        m_lastError = WSAENOTSOCK;
        return false;
    }
    if (port > 65535) {
        m_lastError = WSAEINVAL;
        return false;
    }
    const std::string name = host.substr(0, MaxHostLength);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    const LinkNetCalls calls = Calls();
    in_addr_t addr = ::inet_addr(name.c_str());
    if (addr == INADDR_NONE) {
        uint32_t resolved = 0;
        const uint32_t error = calls.resolve(name, resolved);
        if (error != 0) {
            m_lastError = error;
            return false;
        }
        addr = resolved;
    }
    peer.sin_addr.s_addr = addr;
    m_peerAddress = addr;
    m_peerPort = peer.sin_port;
    // Connecting the datagram socket makes the kernel drop datagrams from any other source and
    // report an unreachable peer port to the receive call (as a reset). When the kernel refuses
    // (no route yet, a broadcast address), the socket stays unconnected and sends with sendto:
    // the requests then fail or go unanswered and time out, so the site reports a failed
    // connection instead of being retried in silence.
    if (calls.connect(m_socket->fd, peer) == 0) {
        m_peerBound = true;
    } else {
        sockaddr_in none{};
        none.sin_family = AF_UNSPEC;
        ::connect(m_socket->fd, reinterpret_cast<sockaddr *>(&none), sizeof none); // forget an earlier peer
        m_peerBound = false;
    }
    m_alive = 1;
    m_state = StatePeer;
    return true;
}

void CWinSockWrapper::Close()
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (!m_socket)
        return;
    m_state = StateClosing;
    ++m_generation;
    if (m_watch != 0) {
        CLinkEngine::Instance().Unwatch(m_watch);
        m_watch = 0;
    }
    ::shutdown(m_socket->fd, SHUT_RDWR);
    m_socket.reset();
    m_runState = 0;
    m_state = StateClosed;
    m_lastError = 0;
    m_alive = 0;
}

int CWinSockWrapper::Send(int count, const void *bytes)
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (m_state.load() < StatePeer || !m_socket) {
        m_lastError = WSAENOTCONN;
        return -1;
    }
    if (bytes == nullptr || count <= 0) {
        m_lastError = WSAEFAULT;
        return -1;
    }
    if (!m_alive.load())
        return 0;
    const auto *p = static_cast<const uint8_t *>(bytes);
    int sent = 0;
    while (sent < count) {
        ssize_t n;
        if (m_peerBound.load()) {
            n = ::send(m_socket->fd, p + sent, size_t(count - sent), MSG_NOSIGNAL);
        } else {
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_addr.s_addr = m_peerAddress;
            peer.sin_port = m_peerPort;
            n = ::sendto(m_socket->fd, p + sent, size_t(count - sent), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr *>(&peer), sizeof peer);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = WsaErrorFromErrno(errno);
            return -1;
        }
        sent += int(n);
    }
    if (m_runState.load() == 0) {
        m_runState = 2;
        m_watch = CLinkEngine::Instance().Watch(this, m_socket->fd, m_generation.load(), m_socket);
        if (m_watch == 0)
            m_runState = 0; // not watched (out of memory in the kernel): the replies time out
        else
            ++m_threadsStarted;
    }
    return sent;
}

// On the engine's receive thread: reads one datagram and hands it on whole. The engine comes back
// while the socket stays readable, so one busy socket cannot starve the others, and a socket that
// holds one reply costs one read, not a second one to learn that nothing is left.
void CWinSockWrapper::OnReadable(int fd, uint64_t generation, uint64_t token)
{
    static thread_local uint8_t chunk[ChunkSize];
    for (int attempt = 0; attempt < 4; ++attempt) { // again only when interrupted
        if (!IsCurrentGeneration(generation))
            return; // closed by its owner meanwhile
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        const ssize_t n = ::recvfrom(fd, chunk, sizeof chunk, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&source), &sourceLength);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 1) {
            EndReceiving(generation, token, n < 0 ? WsaErrorFromErrno(errno) : WSAESHUTDOWN);
            return;
        }
        // A datagram read after the owner closed this socket belongs to a link that no longer
        // exists; an unconnected socket takes datagrams from its peer only.
        if (!IsCurrentGeneration(generation) || !FromPeer(source))
            return;
        m_alive = 1;
        std::lock_guard<std::mutex> deliver(m_deliverLock);
        m_deliveryGeneration = generation;
        if (!OnReceiveRaw(chunk, int(n))) {
            Append(size_t(n), chunk);
            OnReceive();
        }
        return;
    }
}

// A receive error ends receiving on this socket (the reset an unreachable peer port produces, for
// one): the socket drops back to "open, no peer" until its owner closes, creates and connects.
void CWinSockWrapper::EndReceiving(uint64_t generation, uint64_t token, uint32_t error)
{
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(m_sockLock);
        if (m_generation.load() != generation)
            return;
        m_lastError = error;
        m_alive = 0;
        m_runState = 1;
        if (m_watch == token) {
            CLinkEngine::Instance().Unwatch(token);
            m_watch = 0;
        }
        if (m_state.load() > StateClosing) {
            m_state = StateOpen;
            closed = true;
        }
    }
    if (closed)
        OnClose(1);
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (m_generation.load() == generation)
        m_runState = 0;
}

bool CWinSockWrapper::HasUnreadDatagram() const
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (!m_socket)
        return false;
    uint8_t byte;
    return ::recv(m_socket->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

bool CWinSockWrapper::FromPeer(const sockaddr_in &source) const
{
    if (m_peerBound.load())
        return true; // the kernel filters
    std::lock_guard<std::mutex> lock(m_sockLock);
    return source.sin_family == AF_INET && source.sin_addr.s_addr == m_peerAddress && source.sin_port == m_peerPort;
}

void CWinSockWrapper::StopReceiving()
{
    Close();
    CLinkEngine::Instance().WaitReceiveIdle(this);
}
