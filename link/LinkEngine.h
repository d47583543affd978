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

#include "link/SlotTable.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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
    // Moves the deadline from fromMs to atMs, later or earlier, when fromMs is still the link's
    // deadline; otherwise behaves as Schedule(atMs). A link whose reply came early uses it so the
    // timer thread does not serve it at a reply deadline that no longer matters.
    void Reschedule(uint64_t id, int64_t fromMs, int64_t atMs);

    // The timer thread wakes this much after the earliest deadline, so that deadlines close
    // together are served in one wake-up. Deadlines are minimums (gaps, reply waits), so a late
    // service only stretches them a little; a request queued now is still served at once.
    static constexpr int64_t SlackMs = 4;
    // The receive thread's pause between two rounds of reading.
    static constexpr int ReceivePauseUs = 1000;

private:
    CLinkEngine();
    ~CLinkEngine() = delete;
    void StartLocked();
    void ReceiveLoop();
    void TimerLoop();

    // Ids and tokens are made by SlotId (link/SlotTable.h).
    template <class T>
    static T *Find(std::vector<T> &table, uint64_t id)
    {
        const uint32_t slot = SlotOfId(id);
        if (slot >= table.size() || table[slot].uses != uint32_t(id >> 32) || !table[slot].used)
            return nullptr;
        return &table[slot];
    }

    struct WatchEntry
    {
        IReadable *owner = nullptr;
        int fd = -1;
        uint64_t generation = 0;
        std::shared_ptr<void> keep;
        uint32_t uses = 0;
        bool used = false;
    };
    struct LinkEntry
    {
        IScheduled *link = nullptr;
        int64_t due = -1; // -1 none
        int32_t heapPos = -1; // place in m_heap while due >= 0
        uint32_t uses = 0;
        bool used = false;
    };
    // A min-heap on due; each node carries its deadline so that sifting reads only the heap.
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

    mutable std::mutex m_lock;
    std::condition_variable m_idle;  // a thread left a link or owner
    std::condition_variable m_timer; // an earlier deadline or stop
    bool m_started = false;

    int m_epoll = -1;
    std::vector<WatchEntry> m_watches;
    std::vector<uint32_t> m_freeWatches;
    const IReadable *m_receiving = nullptr;
    std::vector<std::shared_ptr<void>> m_receivingKeep; // keepers of descriptors being read
    std::thread::id m_receiveThread;

    std::vector<LinkEntry> m_links;
    std::vector<uint32_t> m_freeLinks;
    std::vector<HeapNode> m_heap;
    int64_t m_waitingUntil = -1; // deadline the timer thread sleeps towards; -1 none
    uint64_t m_serving = 0;
    std::thread::id m_timerThread;
};

// Milliseconds of a monotonic clock (the tick count of the link's timing).
int64_t LinkTickMs();
