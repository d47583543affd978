#pragma once
// The threads that run every controller link of the process, however many there are: one receive
// thread waiting on every link's socket at once (epoll), and one timer thread that serves each
// link's send queue and reply time-outs from a heap of deadlines. A link costs its socket and a
// few bytes here; an idle link costs nothing until its next deadline.
//
// Both threads call into link objects without holding the engine's lock, so a link may block
// handing a notification to the GUI thread. Removing a link waits until neither thread is inside
// it, unless the removal runs on that thread itself; the owner stops delivery to the GUI thread
// first (design.md: stop delivery, then join).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class CLinkEngine
{
public:
    // What the receive thread calls when a watched socket is readable.
    class IReadable
    {
    public:
        virtual ~IReadable() = default;
        virtual void OnReadable(int fd, uint64_t generation, uint64_t token) = 0;
    };
    // What the timer thread calls when a scheduled deadline is due. Returns the next deadline in
    // milliseconds of LinkTickMs(), or -1 for none.
    class IScheduled
    {
    public:
        virtual ~IScheduled() = default;
        virtual int64_t OnDue() = 0;
    };

    // The process-wide engine; its threads start on first use and run until the process ends.
    static CLinkEngine &Instance();

    // Receive side. keep holds the descriptor open while the receive thread may still read it.
    // Returns a token (0 on failure: the descriptor could not be watched).
    uint64_t Watch(IReadable *owner, int fd, uint64_t generation, std::shared_ptr<void> keep);
    // Stops watching; returns at once (a delivery under way finishes).
    void Unwatch(uint64_t token);
    // Waits until the receive thread is not inside owner (returns at once on the receive thread).
    void WaitReceiveIdle(const IReadable *owner);

    // Timer side.
    uint64_t Add(IScheduled *link);
    // Removes the link and waits until the timer thread is not inside it (at once on the timer
    // thread itself).
    void Remove(uint64_t id);
    // Asks for OnDue at atMs or earlier. Moves a deadline only forward in time (earlier): a link
    // served before it needed to be simply answers with its real next deadline.
    void Schedule(uint64_t id, int64_t atMs);
    // True on the timer thread while it serves the given link.
    bool Serving(uint64_t id) const;

    // Diagnostics for benchmarks and tests.
    size_t Watched() const;
    size_t Links() const;
    static constexpr int Threads = 2;

private:
    CLinkEngine();
    ~CLinkEngine() = delete;
    void StartLocked();
    void ReceiveLoop();
    void TimerLoop();

    struct WatchEntry
    {
        IReadable *owner;
        int fd;
        uint64_t generation;
        std::shared_ptr<void> keep;
    };
    struct Due
    {
        int64_t at;
        uint64_t id;
        bool operator>(const Due &o) const { return at > o.at; }
    };
    struct LinkEntry
    {
        IScheduled *link;
        int64_t due; // -1 none
    };

    mutable std::mutex m_lock;
    std::condition_variable m_idle;  // a thread left a link or owner
    std::condition_variable m_timer; // an earlier deadline or stop
    bool m_started = false;

    int m_epoll = -1;
    uint64_t m_nextToken = 1;
    std::unordered_map<uint64_t, WatchEntry> m_watches;
    const IReadable *m_receiving = nullptr;
    std::thread::id m_receiveThread;

    uint64_t m_nextLink = 1;
    std::unordered_map<uint64_t, LinkEntry> m_links;
    std::vector<Due> m_heap; // min-heap on at
    int64_t m_waitingUntil = -1; // deadline the timer thread sleeps towards; -1 none
    uint64_t m_serving = 0;
    std::thread::id m_timerThread;
};

// Milliseconds of a monotonic clock (the tick count of the link's timing).
int64_t LinkTickMs();
