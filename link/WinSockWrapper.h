#pragma once
// One IPv4 datagram link aimed at one controller. The inherited buffer collects received
// datagrams; a derived class parses them in OnReceive. The link sends and receives through a
// socket of the link engine shared with other links (link/LinkEngine.h), which hands it the
// datagrams of its peer only; receiving starts with the first complete Send, as a receive thread
// of its own would be started. Failures are reported by return value with a Winsock-style error
// number kept in GetLastError().

#include "link/LinkEngine.h"
#include "link/SafeBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Error numbers that callers compare; other failures map from errno.
constexpr uint32_t WSAEINTR = 10004;
constexpr uint32_t WSAEACCES = 10013;
constexpr uint32_t WSAEFAULT = 10014;
constexpr uint32_t WSAEINVAL = 10022;
constexpr uint32_t WSAEMFILE = 10024;
constexpr uint32_t WSAEWOULDBLOCK = 10035;
constexpr uint32_t WSAENOTSOCK = 10038;
constexpr uint32_t WSAEMSGSIZE = 10040;
constexpr uint32_t WSAEAFNOSUPPORT = 10047;
constexpr uint32_t WSAEADDRINUSE = 10048;
constexpr uint32_t WSAEADDRNOTAVAIL = 10049;
constexpr uint32_t WSAENETDOWN = 10050;
constexpr uint32_t WSAENETUNREACH = 10051;
constexpr uint32_t WSAECONNRESET = 10054;
constexpr uint32_t WSAENOBUFS = 10055;
constexpr uint32_t WSAENOTCONN = 10057;
constexpr uint32_t WSAESHUTDOWN = 10058;
constexpr uint32_t WSAEHOSTUNREACH = 10065;
constexpr uint32_t WSASYSCALLFAILURE = 10107;
constexpr uint32_t WSAHOST_NOT_FOUND = 11001;
constexpr uint32_t WSATRY_AGAIN = 11002;
constexpr uint32_t WSANO_RECOVERY = 11003;

uint32_t WsaErrorFromErrno(int err);

struct sockaddr_in;

// The two system calls that decide where a link's datagrams go, replaceable so that a resolver
// failure or a network without a route can be shown without leaving the machine. Each returns 0
// or an errno value (resolve: a Winsock resolver error number).
struct LinkNetCalls
{
    uint32_t (*resolve)(const std::string &name, uint32_t &addressNetOrder);
    int (*connect)(int fd, const sockaddr_in &peer);
};
// Installs calls (null members keep the system's); returns the previous set.
LinkNetCalls SetLinkNetCalls(const LinkNetCalls &calls);

class CWinSockWrapper : public CSafeBuffer, private CLinkEngine::IReceiver
{
public:
    enum State : int32_t { StateClosed = 0, StateClosing = 1, StateOpen = 2, StatePeer = 3 };
    static constexpr int InvalidSocket = -1;
    static constexpr uint32_t ChunkSize = 2048;
    static constexpr size_t MaxHostLength = 256;

    CWinSockWrapper();
    ~CWinSockWrapper() override;

    bool Create();
    // host: dotted IPv4 address or host name (UTF-8, at most 256 characters).
    bool Connect(const std::string &host, uint32_t port);
    void Close();
    // Bytes sent, 0 when the alive flag is clear, -1 on error.
    int Send(int count, const void *bytes);

    // True when a datagram waits in the socket, not yet read by the receive thread.
    bool HasUnreadDatagram() const;

    uint32_t GetLastError() const { return m_lastError.load(); }
    int32_t GetState() const { return m_state.load(); }
    int GetSocket() const;
    bool IsAlive() const { return m_alive.load() != 0; }
    int32_t GetRunState() const { return m_runState.load(); }
    uint32_t GetChunkSize() const { return m_chunkSize.load(); }
    // Times receiving was started over the object's life (a diagnostic for tests and benchmarks).
    uint32_t ReceiveThreadsStarted() const { return m_threadsStarted.load(); }

protected:
    // Called on the receive thread after a datagram was appended to the receive buffer.
    virtual void OnReceive() {}
    // Offered every datagram first; true consumes it.
    virtual bool OnReceiveRaw(const uint8_t *bytes, int count) { return false; }
    // Stream sockets only; never called here.
    virtual bool OnAccept(int socket) { return false; }
    // Called on the receive thread when it ends while its socket is still open (reason 1).
    virtual void OnClose(int reason) {}
    // Offered a port-unreachable report of the peer's host about the link's last datagram first;
    // true takes it and receiving goes on. Otherwise it ends receiving as a reset (10054) would.
    virtual bool OnPortUnreachable() { return false; }

    // Closes the socket and waits until the receive thread is no longer inside this object. A
    // derived class calls it in its own destructor, so that no receive runs a virtual override of
    // a destroyed object. The owner must make sure the receive thread is not blocked handing a
    // notification of this object to this thread.
    void StopReceiving();

    // The socket generation of the datagram being delivered (valid inside OnReceive), and whether
    // a generation is still the current socket's: a datagram read from a socket its owner has
    // closed since must not change the link.
    uint64_t DeliveryGeneration() const { return m_deliveryGeneration; }
    // When the link's last datagram left and when the one being delivered arrived (LinkTickUs();
    // valid inside OnReceiveRaw and OnReceive).
    uint32_t DeliverySentUs() const { return m_deliverySentUs; }
    uint32_t DeliveryArrivedUs() const { return m_deliveryArrivedUs; }
    bool IsCurrentGeneration(uint64_t generation) const { return m_generation.load() == generation; }
    uint64_t CurrentGeneration() const { return m_generation.load(); }

private:
    void OnDatagram(uint64_t generation, const uint8_t *bytes, int count, uint32_t sentUs, uint32_t arrivedUs) override;
    void OnPeerUnreachable(uint64_t generation) override;
    void OnSendFailed(uint64_t generation, int error) override;
    void EndReceiving(uint64_t generation, uint32_t error);

    mutable std::mutex m_sockLock;          // socket, binding and generation
    int m_socket = InvalidSocket;           // the engine's shared socket this link uses
    CLinkEngine::BindingRef m_binding;      // the link's place on it, aimed at the peer; null before Connect
    std::atomic<uint64_t> m_generation{0};  // bumped by Close (under m_sockLock), so that a late datagram knows it is stale
    std::mutex m_deliverLock;               // one datagram at a time into the receive buffer and parser
    uint64_t m_deliveryGeneration = 0;      // under m_deliverLock
    uint32_t m_deliverySentUs = 0;          // under m_deliverLock
    uint32_t m_deliveryArrivedUs = 0;       // under m_deliverLock
    // Whether the kernel knew a route to the peer when the link was aimed at it (a connected
    // socket then). Only then does an unreachable peer port end receiving; without a route the
    // datagrams go out or fail like those of an unconnected socket.
    std::atomic<bool> m_peerBound{false};

    std::atomic<int32_t> m_state{StateClosed};
    std::atomic<uint8_t> m_alive{0};
    std::atomic<int32_t> m_runState{0};
    std::atomic<uint32_t> m_lastError{0};
    std::atomic<uint32_t> m_chunkSize{0};
    std::atomic<uint32_t> m_threadsStarted{0};
};
