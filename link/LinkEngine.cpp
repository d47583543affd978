#include "link/LinkEngine.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

int64_t LinkTickMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

CLinkEngine &CLinkEngine::Instance()
{
    // Never destroyed: links of static objects may still go away after main returns, and the
    // threads only ever sleep once no link is left.
    static CLinkEngine *engine = new CLinkEngine();
    return *engine;
}

CLinkEngine::CLinkEngine() = default;

// Under m_lock.
void CLinkEngine::StartLocked()
{
    if (m_started)
        return;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread receive(&CLinkEngine::ReceiveLoop, this);
    m_receiveThread = receive.get_id();
    receive.detach();
    std::thread timer(&CLinkEngine::TimerLoop, this);
    m_timerThread = timer.get_id();
    timer.detach();
    m_started = true;
}

uint64_t CLinkEngine::Watch(IReadable *owner, int fd, uint64_t generation, std::shared_ptr<void> keep)
{
    std::lock_guard<std::mutex> lock(m_lock);
    StartLocked();
    if (m_epoll < 0)
        return 0;
    const uint32_t slot = TakeSlot(m_watches, m_freeWatches);
    WatchEntry &w = m_watches[slot];
    ++w.uses;
    const uint64_t token = SlotId(slot, w.uses);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = token;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        m_freeWatches.push_back(slot);
        return 0;
    }
    w.owner = owner;
    w.fd = fd;
    w.generation = generation;
    w.keep = std::move(keep);
    w.used = true;
    return token;
}

void CLinkEngine::Unwatch(uint64_t token)
{
    std::shared_ptr<void> keep; // released after the lock
    std::lock_guard<std::mutex> lock(m_lock);
    WatchEntry *w = Find(m_watches, token);
    if (w == nullptr)
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, w->fd, nullptr);
    if (m_receiving == w->owner)
        m_receivingKeep.push_back(std::move(w->keep)); // still read: the receive thread lets go
    else
        keep = std::move(w->keep);
    w->used = false;
    w->owner = nullptr;
    m_freeWatches.push_back(SlotOfId(token));
}

void CLinkEngine::WaitReceiveIdle(const IReadable *owner)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (std::this_thread::get_id() == m_receiveThread)
        return;
    m_idle.wait(lock, [&] { return m_receiving != owner; });
}

void CLinkEngine::ReceiveLoop()
{
    pthread_setname_np(pthread_self(), "orvenx-recv");
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    for (;;) {
        const int n = ::epoll_wait(m_epoll, events, kBatch, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        for (int i = 0; i < n; ++i) {
            const uint64_t token = events[i].data.u64;
            const WatchEntry *w = Find(m_watches, token);
            if (w == nullptr)
                continue; // unwatched since the wait returned
            IReadable *owner = w->owner;
            const int fd = w->fd;
            const uint64_t generation = w->generation;
            // While it is the owner being served, an unwatch parks the descriptor's keeper
            // instead of closing it under this thread's read.
            m_receiving = owner;
            lock.unlock();
            owner->OnReadable(fd, generation, token);
            lock.lock();
            m_receiving = nullptr;
            if (!m_receivingKeep.empty()) {
                std::vector<std::shared_ptr<void>> released;
                released.swap(m_receivingKeep);
                lock.unlock();
                released.clear(); // may close descriptors: not under the lock
                lock.lock();
            }
            m_idle.notify_all();
        }
        lock.unlock();
        // Replies come in bursts (every link's keep-alive falls due on the same second), one
        // datagram at a time from each controller. Pausing briefly after a round of several lets
        // the next round collect dozens of them instead of waking the thread once per reply; a
        // reply is read at most this much later. A lone reply needs no pause: the next wait
        // sleeps anyway when nothing follows it.
        if (n > 1 && n < kBatch)
            std::this_thread::sleep_for(std::chrono::microseconds(ReceivePauseUs));
    }
}

uint64_t CLinkEngine::Add(IScheduled *link)
{
    std::lock_guard<std::mutex> lock(m_lock);
    StartLocked();
    const uint32_t slot = TakeSlot(m_links, m_freeLinks);
    LinkEntry &e = m_links[slot];
    ++e.uses;
    e.link = link;
    e.due = -1;
    e.used = true;
    return SlotId(slot, e.uses);
}

void CLinkEngine::Remove(uint64_t id)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (LinkEntry *e = Find(m_links, id)) {
        const uint32_t slot = SlotOfId(id);
        ClearDueLocked(slot);
        e->used = false;
        e->link = nullptr;
        m_freeLinks.push_back(slot);
    }
    if (std::this_thread::get_id() == m_timerThread)
        return;
    m_idle.wait(lock, [&] { return m_serving != id; });
}

void CLinkEngine::HeapPlace(size_t pos, const HeapNode &node)
{
    m_heap[pos] = node;
    m_links[node.slot].heapPos = int32_t(pos);
}

void CLinkEngine::SiftUp(size_t pos)
{
    const HeapNode node = m_heap[pos];
    while (pos > 0) {
        const size_t parent = (pos - 1) / 2;
        if (m_heap[parent].due <= node.due)
            break;
        HeapPlace(pos, m_heap[parent]);
        pos = parent;
    }
    HeapPlace(pos, node);
}

void CLinkEngine::SiftDown(size_t pos)
{
    const HeapNode node = m_heap[pos];
    const size_t n = m_heap.size();
    for (;;) {
        size_t child = 2 * pos + 1;
        if (child >= n)
            break;
        if (child + 1 < n && m_heap[child + 1].due < m_heap[child].due)
            ++child;
        if (m_heap[child].due >= node.due)
            break;
        HeapPlace(pos, m_heap[child]);
        pos = child;
    }
    HeapPlace(pos, node);
}

void CLinkEngine::SetDueLocked(uint32_t slot, int64_t atMs)
{
    LinkEntry &e = m_links[slot];
    const int64_t before = e.due;
    e.due = atMs;
    if (e.heapPos < 0) {
        m_heap.push_back({atMs, slot});
        SiftUp(m_heap.size() - 1);
    } else {
        const size_t pos = size_t(e.heapPos);
        m_heap[pos].due = atMs;
        if (atMs < before)
            SiftUp(pos);
        else
            SiftDown(pos);
    }
    if (m_waitingUntil < 0 || atMs < m_waitingUntil)
        m_timer.notify_one();
}

void CLinkEngine::ClearDueLocked(uint32_t slot)
{
    LinkEntry &e = m_links[slot];
    e.due = -1;
    if (e.heapPos < 0)
        return;
    const size_t pos = size_t(e.heapPos);
    e.heapPos = -1;
    const HeapNode last = m_heap.back();
    m_heap.pop_back();
    if (last.slot == slot)
        return;
    HeapPlace(pos, last);
    SiftUp(pos);
    SiftDown(size_t(m_links[last.slot].heapPos));
}

void CLinkEngine::Schedule(uint64_t id, int64_t atMs)
{
    Reschedule(id, -1, atMs); // -1 is never a set deadline: only an earlier one is taken
}

void CLinkEngine::Reschedule(uint64_t id, int64_t fromMs, int64_t atMs)
{
    if (atMs < 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    LinkEntry *e = Find(m_links, id);
    if (e == nullptr)
        return;
    // Any other deadline was asked for by someone else (a command queued meanwhile): it stays,
    // unless this one is earlier.
    if (e->due != fromMs && e->due >= 0 && e->due <= atMs)
        return;
    SetDueLocked(SlotOfId(id), atMs);
}

void CLinkEngine::TimerLoop()
{
    pthread_setname_np(pthread_self(), "orvenx-timer");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_heap.empty()) {
            m_waitingUntil = -1;
            m_timer.wait(lock);
            continue;
        }
        const uint32_t slot = m_heap.front().slot;
        const int64_t at = m_heap.front().due;
        const int64_t now = LinkTickMs();
        if (at > now) {
            m_waitingUntil = at + SlackMs;
            m_timer.wait_for(lock, std::chrono::milliseconds(at + SlackMs - now));
            continue; // the heap's front is looked at again: it may be an earlier deadline now
        }
        m_waitingUntil = -1;
        ClearDueLocked(slot); // deadlines asked for while it is served are kept below
        LinkEntry &e = m_links[slot];
        const uint64_t id = SlotId(slot, e.uses);
        IScheduled *link = e.link;
        m_serving = id;
        lock.unlock();
        const int64_t next = link->OnDue();
        lock.lock();
        m_serving = 0;
        m_idle.notify_all();
        LinkEntry *after = Find(m_links, id); // the table may have grown meanwhile
        if (after != nullptr && next >= 0 && (after->due < 0 || next < after->due))
            SetDueLocked(slot, next);
    }
}
