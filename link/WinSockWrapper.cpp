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

namespace {
// A datagram socket that only asks the kernel for routes: connecting it sends nothing, and tells
// whether a connected socket of the link could be aimed at the peer.
bool RouteKnown(const LinkNetCalls &calls, const sockaddr_in &peer)
{
    static std::mutex lock;
    static int probe = -1;
    std::lock_guard<std::mutex> guard(lock);
    if (probe < 0)
        probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return calls.connect(probe, peer) == 0;
}
} // namespace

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
    return m_socket;
}

bool CWinSockWrapper::Create()
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (m_socket != InvalidSocket) {
        m_lastError = WSAEACCES;
        return false;
    }
    // A socket of the engine that the link will likely use; Connect picks the one that suits
    // its peer.
    int error = 0;
    const int fd = CLinkEngine::Instance().SpareSocket(error);
    if (fd < 0) {
        m_lastError = WsaErrorFromErrno(error);
        return false;
    }
    m_socket = fd;
    m_alive = 0;
    m_chunkSize = ChunkSize;
    // Reset never releases the block, so a receive still finishing its last datagram of the
    // previous generation writes to valid memory.
    Reset();
    m_state = StateOpen;
    return true;
}

bool CWinSockWrapper::Connect(const std::string &host, uint32_t port)
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (m_socket == InvalidSocket) {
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
    // With a route the link behaves as a connected socket: datagrams from its peer only, and an
    // unreachable peer port reported to the receive side (as a reset). When the kernel knows no
    // route (network not up yet, a broadcast address), the link still sends: the requests then
    // fail or go unanswered and time out, so the site reports a failed connection instead of
    // being retried in silence.
    const bool routed = RouteKnown(calls, peer);
    CLinkEngine &engine = CLinkEngine::Instance();
    if (m_binding) {
        engine.Unbind(m_binding); // aimed elsewhere before
        m_binding.reset();
    }
    int error = 0;
    m_binding = engine.Bind(this, m_generation.load(), addr, peer.sin_port, routed, error);
    if (!m_binding) {
        m_lastError = WsaErrorFromErrno(error);
        return false;
    }
    m_socket = CLinkEngine::SocketOf(m_binding);
    m_peerBound = routed;
    m_alive = 1;
    m_state = StatePeer;
    return true;
}

void CWinSockWrapper::Close()
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (m_socket == InvalidSocket)
        return;
    m_state = StateClosing;
    ++m_generation;
    if (m_binding) {
        // Nothing of the closed generation leaves or arrives after this.
        CLinkEngine::Instance().Unbind(m_binding);
        m_binding.reset();
    }
    m_socket = InvalidSocket;
    m_peerBound = false;
    m_runState = 0;
    m_state = StateClosed;
    m_lastError = 0;
    m_alive = 0;
}

int CWinSockWrapper::Send(int count, const void *bytes)
{
    std::lock_guard<std::mutex> lock(m_sockLock);
    if (m_state.load() < StatePeer || !m_binding) {
        m_lastError = WSAENOTCONN;
        return -1;
    }
    if (bytes == nullptr || count <= 0) {
        m_lastError = WSAEFAULT;
        return -1;
    }
    if (!m_alive.load())
        return 0;
    int error = 0;
    // On the engine's timer thread the datagram joins the batch of its wake-up; a failure then
    // arrives in OnSendFailed.
    const int sent = CLinkEngine::Instance().Send(m_binding, bytes, count, error);
    if (sent < 0) {
        m_lastError = WsaErrorFromErrno(error);
        return -1;
    }
    if (m_runState.load() == 0) {
        m_runState = 2;
        ++m_threadsStarted;
    }
    return sent;
}

// On the engine's receive thread: one datagram of the peer, handed on whole.
void CWinSockWrapper::OnDatagram(uint64_t generation, const uint8_t *bytes, int count, uint32_t sentUs, uint32_t arrivedUs)
{
    if (!IsCurrentGeneration(generation))
        return; // closed by its owner meanwhile
    if (count < 1) {
        EndReceiving(generation, WSAESHUTDOWN);
        return;
    }
    m_alive = 1;
    std::lock_guard<std::mutex> deliver(m_deliverLock);
    m_deliveryGeneration = generation;
    m_deliverySentUs = sentUs;
    m_deliveryArrivedUs = arrivedUs;
    if (!OnReceiveRaw(bytes, count)) {
        Append(size_t(count), bytes);
        OnReceive();
    }
}

void CWinSockWrapper::OnPeerUnreachable(uint64_t generation)
{
    if (!IsCurrentGeneration(generation) || OnPortUnreachable())
        return;
    EndReceiving(generation, WSAECONNRESET);
}

void CWinSockWrapper::OnSendFailed(uint64_t generation, int error)
{
    if (IsCurrentGeneration(generation))
        m_lastError = WsaErrorFromErrno(error);
}

// A receive error ends receiving (the reset an unreachable peer port produces, for one): the
// link drops back to "open, no peer" until its owner closes, creates and connects.
void CWinSockWrapper::EndReceiving(uint64_t generation, uint32_t error)
{
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(m_sockLock);
        if (m_generation.load() != generation)
            return;
        m_lastError = error;
        m_alive = 0;
        m_runState = 1;
        if (m_binding) {
            CLinkEngine::Instance().Unbind(m_binding);
            m_binding.reset();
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
    CLinkEngine::BindingRef binding;
    {
        std::lock_guard<std::mutex> lock(m_sockLock);
        binding = m_binding;
    }
    return CLinkEngine::Instance().HasUnread(binding);
}

void CWinSockWrapper::StopReceiving()
{
    Close();
    CLinkEngine::Instance().WaitReceiveIdle(this);
}
