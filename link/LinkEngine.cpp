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
    const uint64_t token = m_nextToken++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = token;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        return 0;
    m_watches.emplace(token, WatchEntry{owner, fd, generation, std::move(keep)});
    return token;
}

void CLinkEngine::Unwatch(uint64_t token)
{
    std::shared_ptr<void> keep; // released after the lock
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_watches.find(token);
    if (it == m_watches.end())
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    keep = std::move(it->second.keep);
    m_watches.erase(it);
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
                auto it = m_watches.find(token);
                if (it == m_watches.end())
                    continue; // unwatched since the wait returned
                owner = it->second.owner;
                fd = it->second.fd;
                generation = it->second.generation;
                keep = it->second.keep; // the descriptor stays open while it is read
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
    const uint64_t id = m_nextLink++;
    m_links.emplace(id, LinkEntry{link, -1});
    return id;
}

void CLinkEngine::Remove(uint64_t id)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_links.erase(id);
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
    auto it = m_links.find(id);
    if (it == m_links.end())
        return;
    if (it->second.due >= 0 && it->second.due <= atMs)
        return; // already due as early
    it->second.due = atMs;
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
            m_waitingUntil = top.at;
            m_timer.wait_for(lock, std::chrono::milliseconds(top.at - now));
            continue;
        }
        m_waitingUntil = -1;
        std::pop_heap(m_heap.begin(), m_heap.end(), std::greater<Due>());
        m_heap.pop_back();
        auto it = m_links.find(top.id);
        if (it == m_links.end() || it->second.due != top.at)
            continue; // removed, or moved to an earlier deadline that was served already
        IScheduled *link = it->second.link;
        it->second.due = -1; // deadlines asked for while it is served are kept below
        m_serving = top.id;
        lock.unlock();
        const int64_t next = link->OnDue();
        lock.lock();
        m_serving = 0;
        m_idle.notify_all();
        it = m_links.find(top.id);
        if (it != m_links.end() && next >= 0 && (it->second.due < 0 || next < it->second.due)) {
            it->second.due = next;
            m_heap.push_back({next, top.id});
            std::push_heap(m_heap.begin(), m_heap.end(), std::greater<Due>());
        }
    }
}

size_t CLinkEngine::Watched() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_watches.size();
}

size_t CLinkEngine::Links() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_links.size();
}
