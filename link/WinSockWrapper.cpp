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

// The descriptor is closed when the owner and every receive thread reading it let go, so a number
// that a thread still reads is never reused by a new socket under it.
struct CWinSockWrapper::Socket
{
    explicit Socket(int f) : fd(f) {}
    ~Socket() { ::close(fd); }
    const int fd;
};

struct CWinSockWrapper::Receiver
{
    std::thread thread;
    std::atomic<bool> finished{false};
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
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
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
    in_addr_t addr = ::inet_addr(name.c_str());
    if (addr == INADDR_NONE) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *found = nullptr;
        const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
        if (rc != 0 || found == nullptr) {
            switch (rc) {
            case EAI_AGAIN: m_lastError = WSATRY_AGAIN; break;
            case EAI_FAIL: m_lastError = WSANO_RECOVERY; break;
            case EAI_SYSTEM: m_lastError = WsaErrorFromErrno(errno); break;
            default: m_lastError = WSAHOST_NOT_FOUND; break;
            }
            if (found)
                ::freeaddrinfo(found);
            return false;
        }
        addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(found);
    }
    peer.sin_addr.s_addr = addr;
    // Connecting the datagram socket makes the kernel drop datagrams from any other source and
    // report an unreachable peer port to the receive call (as a reset).
    if (::connect(m_socket->fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        m_lastError = WsaErrorFromErrno(errno);
        return false;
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
    // Wakes a receive thread blocked on this socket; it ends on the failed receive.
    ::shutdown(m_socket->fd, SHUT_RDWR);
    m_socket.reset();
    ++m_generation;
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
        const ssize_t n = ::send(m_socket->fd, p + sent, size_t(count - sent), MSG_NOSIGNAL);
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
        SweepFinished();
        auto receiver = std::make_unique<Receiver>();
        Receiver *self = receiver.get();
        receiver->thread = std::thread(&CWinSockWrapper::ReceiveLoop, this, m_socket, m_generation.load(), self);
        m_receivers.push_back(std::move(receiver));
        ++m_threadsStarted;
    }
    return sent;
}

// Joins receive threads of earlier sockets that have ended. Called under m_sockLock.
void CWinSockWrapper::SweepFinished()
{
    for (auto it = m_receivers.begin(); it != m_receivers.end();) {
        if ((*it)->finished.load()) {
            (*it)->thread.join();
            it = m_receivers.erase(it);
        } else {
            ++it;
        }
    }
}

void CWinSockWrapper::ReceiveLoop(std::shared_ptr<Socket> socket, uint64_t generation, Receiver *self)
{
    // The closing steps apply only while this thread's socket has not been replaced.
    // Read without the lock: the sender holds it while sending, and the reply often arrives then.
    auto current = [&] { return m_generation.load() == generation; };
    std::vector<uint8_t> chunk(ChunkSize);
    while (current() && m_runState.load() == 2) {
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        const ssize_t n = ::recvfrom(socket->fd, chunk.data(), chunk.size(), 0,
                                     reinterpret_cast<sockaddr *>(&source), &sourceLength);
        if (n < 1) {
            if (n < 0 && errno == EINTR)
                continue;
            const uint32_t error = n < 0 ? WsaErrorFromErrno(errno) : WSAESHUTDOWN;
            std::lock_guard<std::mutex> lock(m_sockLock);
            if (m_generation == generation) {
                m_lastError = error;
                m_alive = 0;
            }
            break;
        }
        if (current())
            m_alive = 1;
        std::lock_guard<std::mutex> deliver(m_deliverLock);
        if (!OnReceiveRaw(chunk.data(), int(n))) {
            Append(size_t(n), chunk.data());
            OnReceive();
        }
    }
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(m_sockLock);
        if (m_generation == generation) {
            m_runState = 1;
            if (m_state.load() > StateClosing) {
                m_state = StateOpen;
                closed = true;
            }
        }
    }
    if (closed)
        OnClose(1);
    {
        std::lock_guard<std::mutex> lock(m_sockLock);
        if (m_generation == generation)
            m_runState = 0;
    }
    socket.reset();
    self->finished = true;
}

void CWinSockWrapper::StopReceiving()
{
    Close();
    std::list<std::unique_ptr<Receiver>> receivers;
    {
        std::lock_guard<std::mutex> lock(m_sockLock);
        receivers.swap(m_receivers);
    }
    for (auto &r : receivers)
        r->thread.join();
}
