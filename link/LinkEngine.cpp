#include "link/LinkEngine.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <functional>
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
    uint32_t slot;
    if (!m_freeWatches.empty()) {
        slot = m_freeWatches.back();
        m_freeWatches.pop_back();
    } else {
        slot = uint32_t(m_watches.size());
        m_watches.emplace_back();
    }
    WatchEntry &w = m_watches[slot];
    ++w.uses;
    const uint64_t token = MakeId(slot, w.uses);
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
    ++m_watchCount;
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
    keep = std::move(w->keep);
    w->used = false;
    w->owner = nullptr;
    m_freeWatches.push_back(uint32_t((token & 0xFFFFFFFFu) - 1));
    --m_watchCount;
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
        for (int i = 0; i < n; ++i) {
            const uint64_t token = events[i].data.u64;
            IReadable *owner;
            int fd;
            uint64_t generation;
            std::shared_ptr<void> keep;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                WatchEntry *w = Find(m_watches, token);
                if (w == nullptr)
                    continue; // unwatched since the wait returned
                owner = w->owner;
                fd = w->fd;
                generation = w->generation;
                keep = w->keep; // the descriptor stays open while it is read
                m_receiving = owner;
            }
            owner->OnReadable(fd, generation, token);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_receiving = nullptr;
            }
            m_idle.notify_all();
        }
    }
}

uint64_t CLinkEngine::Add(IScheduled *link)
{
    std::lock_guard<std::mutex> lock(m_lock);
    StartLocked();
    uint32_t slot;
    if (!m_freeLinks.empty()) {
        slot = m_freeLinks.back();
        m_freeLinks.pop_back();
    } else {
        slot = uint32_t(m_links.size());
        m_links.emplace_back();
    }
    LinkEntry &e = m_links[slot];
    ++e.uses;
    e.link = link;
    e.due = -1;
    e.used = true;
    ++m_linkCount;
    return MakeId(slot, e.uses);
}

void CLinkEngine::Remove(uint64_t id)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (LinkEntry *e = Find(m_links, id)) {
        e->used = false;
        e->link = nullptr;
        m_freeLinks.push_back(uint32_t((id & 0xFFFFFFFFu) - 1));
        --m_linkCount;
    }
    if (std::this_thread::get_id() == m_timerThread)
        return;
    m_idle.wait(lock, [&] { return m_serving != id; });
}

bool CLinkEngine::Serving(uint64_t id) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return std::this_thread::get_id() == m_timerThread && m_serving == id;
}

void CLinkEngine::Schedule(uint64_t id, int64_t atMs)
{
    if (atMs < 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    LinkEntry *e = Find(m_links, id);
    if (e == nullptr)
        return;
    if (e->due >= 0 && e->due <= atMs)
        return; // already due as early
    e->due = atMs;
    m_heap.push_back({atMs, id});
    std::push_heap(m_heap.begin(), m_heap.end(), std::greater<Due>());
    if (m_waitingUntil < 0 || atMs < m_waitingUntil)
        m_timer.notify_one();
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
        const Due top = m_heap.front();
        const int64_t now = LinkTickMs();
        if (top.at > now) {
            m_waitingUntil = top.at + SlackMs;
            m_timer.wait_for(lock, std::chrono::milliseconds(top.at + SlackMs - now));
            continue; // the heap's front is looked at again: it may be an earlier deadline now
        }
        m_waitingUntil = -1;
        std::pop_heap(m_heap.begin(), m_heap.end(), std::greater<Due>());
        m_heap.pop_back();
        LinkEntry *e = Find(m_links, top.id);
        if (e == nullptr || e->due != top.at)
            continue; // removed, or moved to an earlier deadline that was served already
        IScheduled *link = e->link;
        e->due = -1; // deadlines asked for while it is served are kept below
        m_serving = top.id;
        lock.unlock();
        const int64_t next = link->OnDue();
        lock.lock();
        m_serving = 0;
        m_idle.notify_all();
        e = Find(m_links, top.id); // the table may have grown meanwhile
        if (e != nullptr && next >= 0 && (e->due < 0 || next < e->due)) {
            e->due = next;
            m_heap.push_back({next, top.id});
            std::push_heap(m_heap.begin(), m_heap.end(), std::greater<Due>());
        }
    }
}

size_t CLinkEngine::Watched() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_watchCount;
}

size_t CLinkEngine::Links() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_linkCount;
}
