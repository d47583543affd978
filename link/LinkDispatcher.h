#pragma once
// Carries link notifications from worker threads to the GUI thread for every site window at once:
// one queue under a standard mutex and one eventfd watched by a QSocketNotifier. A "sent" message
// makes the worker wait until the GUI thread has handled it, or until its target is closed; a
// "posted" one is only queued. Closing a target first releases every worker waiting on it, so the
// GUI thread can then join those workers without waiting for itself.

#include "link/LinkNotify.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

class QSocketNotifier;

class CLinkDispatcher : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(LinkMessage, uint32_t, intptr_t)>;

    // The instance of the GUI thread; created on first use there.
    static CLinkDispatcher &Instance();

    // GUI thread: registers a handler and returns its target id; Close stops delivery to it.
    uint64_t Open(Handler handler);
    void Close(uint64_t target);

    // Any thread.
    void Send(uint64_t target, LinkMessage m, uint32_t w, intptr_t l);
    void Post(uint64_t target, LinkMessage m, uint32_t w, intptr_t l);

    // GUI thread: handles everything queued so far (also called when the eventfd fires).
    void Drain();

    ~CLinkDispatcher() override;

private:
    CLinkDispatcher();
    struct Call
    {
        std::condition_variable cv;
        bool done = false;
    };
    struct Item
    {
        uint64_t target;
        LinkMessage message;
        uint32_t w;
        intptr_t l;
        Call *call; // null for a posted message
    };
    void Enqueue(const Item &item);
    void Handle(const Item &item);

    std::mutex m_lock;
    std::deque<Item> m_queue;
    std::list<Item> m_inFlight; // messages being handled (nested loops stack them); call cleared once released
    bool m_wakePending = false;
    std::unordered_map<uint64_t, Handler> m_handlers; // GUI thread only
    std::unordered_map<uint64_t, bool> m_open;        // under m_lock
    uint64_t m_nextTarget = 1;
    int m_eventFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::thread::id m_guiThread;
};

// ILinkNotify of one site window: forwards to the dispatcher under the window's target id.
class CLinkMailbox : public ILinkNotify
{
public:
    CLinkMailbox(CLinkDispatcher &dispatcher, uint64_t target) : m_dispatcher(dispatcher), m_target(target) {}
    void SendLinkMessage(LinkMessage m, uint32_t w, intptr_t l) override;
    void PostLinkMessage(LinkMessage m, uint32_t w, intptr_t l) override;

private:
    CLinkDispatcher &m_dispatcher;
    const uint64_t m_target;
};
