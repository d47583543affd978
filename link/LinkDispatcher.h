#pragma once
// Carries link notifications from worker threads to the GUI thread for every site window at once:
// one queue under a standard mutex, and one eventfd watched by a QSocketNotifier to wake the GUI
// thread (a queued call elsewhere). A "sent" message makes the worker wait until the GUI thread
// has handled it, or until its target is closed; a "posted" one is only queued. Closing a target
// first releases every worker waiting on it, so the GUI thread can then join those workers without
// waiting for itself.

#include "link/LinkNotify.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class QSocketNotifier;
class QTimer;

class CLinkDispatcher : public QObject
{
    Q_OBJECT
public:
    // What a site window implements to receive its messages (GUI thread).
    class ITarget
    {
    public:
        virtual ~ITarget() = default;
        virtual void OnLinkMessage(LinkMessage m, uint32_t w, intptr_t l) = 0;
        // The shared one-second tick.
        virtual void OnLinkTick() = 0;
    };
    static constexpr int TickMs = 1000;
    // Longest stretch the GUI thread spends on link notifications before it lets other events in.
    static constexpr int DrainSliceMs = 30;

    // The instance of the GUI thread; created on first use there.
    static CLinkDispatcher &Instance();

    // GUI thread: registers a target and returns its id; Close stops delivery and ticks to it.
    // With ticks, the target is called every TickMs by one timer shared by all targets, so that
    // a thousand site windows cost one timer event per second, not a thousand.
    uint64_t Open(ITarget *target);
    void Close(uint64_t target);
    void StartTicks(uint64_t target);
    void StopTicks(uint64_t target);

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
    // A target id is made by SlotId (link/SlotTable.h).
    struct Slot
    {
        ITarget *handler = nullptr; // GUI thread only
        uint32_t uses = 0;
        bool open = false;          // under m_lock
    };
    // Under m_lock (or on the GUI thread, which alone resizes the table).
    const Slot *FindSlot(uint64_t target) const;
    void Enqueue(const Item &item);
    void Handle(const Item &item);
    void Tick();

    std::mutex m_lock;
    std::deque<Item> m_queue;
    // Messages being handled: nested event loops stack them, so the last one is always the
    // innermost; call is cleared once released.
    std::vector<Item> m_inFlight;
    bool m_wakePending = false;
    std::vector<Slot> m_slots;       // resized on the GUI thread under m_lock
    std::vector<uint32_t> m_freeSlots; // under m_lock
    std::vector<std::pair<uint64_t, ITarget *>> m_ticking; // GUI thread only
    bool m_ticksChanged = false;
    QTimer *m_ticker = nullptr;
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
