#pragma once
// The threads and sockets that run every controller link of the process, however many there are:
// one receive thread and one timer thread, and a few datagram sockets ("ports") shared by all
// links. The timer thread serves each link's send queue and reply time-outs from a heap of
// deadlines and sends what one wake-up produced in one call per port (sendmmsg); the receive
// thread reads each port in rounds (recvmmsg) and hands every datagram to the link aimed at its
// source address and port. A link costs a few hundred bytes here; an idle link costs nothing
// until its next deadline.
//
// A controller answers to the source port of the request, so two links aimed at the same
// address and port never share a port, and a port a link left is not given to a link aimed at
// the same peer for a while: a late reply to the old link must not reach the new one.
//
// Both threads call into link objects without holding the engine's locks, so a link may block
// handing a notification to the GUI thread. Removing a link waits until neither thread is inside
// it, unless the removal runs on that thread itself; the owner stops delivery to the GUI thread
// first (design.md: stop delivery, then join).

#include "link/SlotTable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct sockaddr_in;

class CLinkEngine
{
public:
    // What the receive thread calls for a link bound to a port.
    class IReceiver
    {
    public:
        virtual ~IReceiver() = default;
        // One datagram from the link's peer, read while the binding of generation was open. sentUs:
        // when the binding's last datagram left; arrivedUs: when this one reached the port (the
        // kernel's stamp, so time spent unread does not count). Both LinkTickUs().
        virtual void OnDatagram(uint64_t generation, const uint8_t *bytes, int count, uint32_t sentUs,
                                uint32_t arrivedUs) = 0;
        // The peer's host reported its port unreachable in answer to the binding's last datagram
        // (a binding that asked for it only). Reports from other hosts, or that do not quote that
        // datagram, are dropped: anyone can send one.
        virtual void OnPeerUnreachable(uint64_t generation) = 0;
        // A datagram queued by a send on the timer thread could not leave (errno value). Called
        // on the timer thread while the binding is still open.
        virtual void OnSendFailed(uint64_t generation, int error) = 0;
    };
    // What the timer thread calls when a scheduled deadline is due. Returns the next deadline in
    // milliseconds of LinkTickMs(), or -1 for none.
    class IScheduled
    {
    public:
        virtual ~IScheduled() = default;
        virtual int64_t OnDue() = 0;
    };

    struct Port;
    // A link's place on a port, aimed at one peer. Held by the link and, while a datagram of it
    // waits in the engine, by the engine.
    struct Binding;
    using BindingRef = std::shared_ptr<Binding>;

    // The process-wide engine; its threads start on first use and run until the process ends.
    static CLinkEngine &Instance();

    // Sockets. The descriptor of a port that a new binding could use (-1 and errno when no
    // socket can be made), for a socket that exists before it is aimed anywhere.
    int SpareSocket(int &error);
    // Binds owner, aimed at peer (network order), to a port with room that holds no binding
    // aimed at the same peer and did not lately; a new port when none does. reportUnreachable: a
    // port-unreachable report of the peer's host is handed to the owner (as a connected socket
    // would see it).
    // Null and errno when no socket can be made.
    BindingRef Bind(IReceiver *owner, uint64_t generation, uint32_t address, uint16_t port, bool reportUnreachable,
                    int &error);
    // Closes a binding: once this returns no datagram of it leaves and none is handed to its
    // owner, apart from a delivery already under way (WaitReceiveIdle waits for that one).
    void Unbind(const BindingRef &binding);
    static int SocketOf(const BindingRef &binding);
    // Sends one datagram to the binding's peer. On the timer thread while it serves links, the
    // datagram joins the port's batch and leaves when the wake-up's work is done (a failure is
    // reported by OnSendFailed); elsewhere it leaves at once, after any batched datagram of the
    // binding. Returns the bytes sent or queued, -1 and errno on failure.
    int Send(const BindingRef &binding, const void *bytes, int count, int &error);
    // True when a datagram from the binding's peer was read from its port or waits there, and
    // has not been handed to the owner yet.
    bool HasUnread(const BindingRef &binding);
    // Waits until the receive thread is not inside owner (returns at once on the receive thread).
    void WaitReceiveIdle(const IReceiver *owner);

    // Timer side.
    uint64_t Add(IScheduled *link);
    // Removes the link and waits until the timer thread is not inside it (at once on the timer
    // thread itself).
    void Remove(uint64_t id);
    // Asks for OnDue at atMs or earlier. Moves a deadline only forward in time (earlier): a link
    // served before it needed to be simply answers with its real next deadline.
    void Schedule(uint64_t id, int64_t atMs);
    // Moves the deadline from fromMs to atMs, later or earlier, when fromMs is still the link's
    // deadline; otherwise behaves as Schedule(atMs). A link whose reply came early uses it so the
    // timer thread does not serve it at a reply deadline that no longer matters.
    void Reschedule(uint64_t id, int64_t fromMs, int64_t atMs);

    // The timer thread wakes this much after the earliest deadline, so that deadlines close
    // together are served in one wake-up and their datagrams leave in one call. Deadlines are
    // minimums (gaps, reply waits), so a late service only stretches them a little; a request
    // queued now is still served at once.
    static constexpr int64_t SlackMs = 4;
    // The receive thread's pause after a wake-up before it reads, so that replies close together
    // are read in one round.
    static constexpr int ReceivePauseUs = 4000;
    // A port a binding left is not given to another binding aimed at the same peer for this long.
    static constexpr int64_t PortQuarantineMs = 5000;
    // Datagrams a port's batch holds before the timer thread sends it in the middle of a round.
    static constexpr size_t BatchLimit = 1024;
    // A batched datagram that left late holds its binding's next one back by as much when the
    // two were handed over less than this apart (see Send).
    static constexpr int64_t HoldWindowMs = 1000;

private:
    CLinkEngine();
    ~CLinkEngine() = delete;
    void Start();
    void ReceiveLoop();
    void TimerLoop();

    Port *NewPortLocked(int &error);
    // Receive side, on the receive thread unless noted.
    size_t ReadPortLocked(Port &port);   // under port.inLock; any thread
    size_t ReadErrorsLocked(Port &port); // under port.inLock; any thread
    void DeliverBacklog(Port &port);
    void Deliver(Binding &binding, const uint8_t *bytes, int count);
    // Send side.
    void FlushPort(Port &port, bool all); // under port.outLock
    void FlushRound();                    // the timer thread's ports with batched datagrams
    int SendNow(Port &port, Binding &binding, const void *bytes, int count); // under port.outLock; errno or 0
    bool DrainErrorsForSend(Port &port);
    void WakeReceiver();

    // Ids are made by SlotId (link/SlotTable.h).
    template <class T>
    static T *Find(std::vector<T> &table, uint64_t id)
    {
        const uint32_t slot = SlotOfId(id);
        if (slot >= table.size() || table[slot].uses != uint32_t(id >> 32) || !table[slot].used)
            return nullptr;
        return &table[slot];
    }

    struct LinkEntry
    {
        IScheduled *link = nullptr;
        int64_t due = -1; // -1 none
        int32_t heapPos = -1; // place in m_heap while due >= 0
        uint32_t uses = 0;
        bool used = false;
    };
    // A min-heap on due (four children a node); each node carries its deadline so that sifting reads only the heap.
    struct HeapNode
    {
        int64_t due;
        uint32_t slot;
    };
    // The deadline heap holds each link at most once, so a moved deadline leaves nothing stale
    // behind to pop later. Under m_lock.
    void SetDueLocked(uint32_t slot, int64_t atMs);
    void ClearDueLocked(uint32_t slot);
    void HeapPlace(size_t pos, const HeapNode &node);
    void SiftUp(size_t pos);
    void SiftDown(size_t pos);

    mutable std::mutex m_lock;       // timer tables
    std::condition_variable m_idle;  // the timer thread left a link
    std::condition_variable m_timer; // an earlier deadline or held datagrams
    std::once_flag m_startOnce;

    // Ports: made under m_portsLock, never closed (a port outlives every binding on it).
    std::mutex m_portsLock;
    std::vector<std::unique_ptr<Port>> m_ports;
    size_t m_fillPort = 0; // where new bindings look first
    int m_epoll = -1;
    int m_wakeFd = -1; // tells the receive thread that another thread read datagrams for it

    // The owner the receive thread is inside, and how many threads wait for it to leave one.
    std::atomic<const IReceiver *> m_receiving{nullptr};
    std::atomic<int> m_receiveWaiters{0};
    std::mutex m_receiveLock;
    std::condition_variable m_receiveIdle;
    std::thread::id m_receiveThread;

    std::vector<LinkEntry> m_links;
    std::vector<uint32_t> m_freeLinks;
    std::vector<HeapNode> m_heap;
    int64_t m_waitingUntil = -1; // deadline the timer thread sleeps towards; -1 none
    std::atomic<int64_t> m_heldUntilMs{-1}; // earliest held datagram (timer thread only writes)
    uint64_t m_serving = 0;
    std::thread::id m_timerThread;
    std::vector<Port *> m_roundPorts; // ports with batched datagrams (timer thread only)
};

// Milliseconds of a monotonic clock (the tick count of the link's timing).
int64_t LinkTickMs();
// Microseconds of the same clock, low 32 bits: enough for a round trip, whose wrap they survive.
uint32_t LinkTickUs();
