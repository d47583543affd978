#pragma once
// The console's side of the controller protocol over one datagram socket: opens the link, keeps
// it alive, polls the status bytes, writes controller memory, and reports replies and missing
// replies to its owner.
//
// Threads: the owner's (GUI) thread connects, disconnects and queues commands; the link engine's
// timer thread (shared by every link, link/LinkEngine.h) sends the queue one request at a time and
// times the reply; the engine's receive thread parses replies and dispatches them. The link is
// served only at its next deadline: a new queue entry, the reply deadline, or the next keep-alive
// or status poll; a reply that arrives in time moves the deadline forward.

#include "link/LinkHealth.h"
#include "link/LinkNotify.h"
#include "link/OrvenFrame.h"
#include "link/WinSockWrapper.h"

#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

using StatusImage = std::array<uint8_t, 8>;

// Link markers kept in byte 0 of the status images.
constexpr uint8_t DEF_ORVENX_MARK_NONE = 0x00;
constexpr uint8_t DEF_ORVENX_MARK_OPENED = 0x01;
constexpr uint8_t DEF_ORVENX_MARK_STATUS = 0xF1;
constexpr uint8_t DEF_ORVENX_MARK_FAILED = 0xFF;

constexpr uint32_t DEF_ORVENX_DEFAULT_PORT = 65535;

// What became of a queued controller write: still queued (a write waits for a granted link),
// handed to the socket, or thrown away with the queue when the link was closed or reconnected, or
// cancelled by its ticket before it left.
enum class WriteFate { Pending, Sent, Dropped };
constexpr uint32_t DEF_ORVENX_REPLY_TIMEOUT_MS = 1000;
// The note a link posts when its health crosses the degraded limits (l: 1 degraded, 0 not).
constexpr uint32_t DEF_ORVENX_NOTE_HEALTH = 0xF0;

class CSockORVENX : public CWinSockWrapper, private CLinkEngine::IScheduled
{
public:
    // Queue entry header: frame length, reply time-out, expected reply (host order).
    static constexpr size_t EntryHeader = 12;
    static constexpr size_t MaxHistory = 40;

    explicit CSockORVENX(ILinkNotify *notify);
    ~CSockORVENX() override;

    // Link control, on the owner's thread.
    bool ConnectTo(const std::string &address);
    void Disconnect();
    bool StartWorkers();
    void StopWorkers();

    // Queued requests; any thread.
    void RequestConnection();
    void RequestStatus();
    // A poll whose answer a command's verdict needs: it leaves only on a granted link and once no
    // unanswered poll's reply may still be on its way (see kLateReplyWindowMs), so that its prompt
    // answer can be trusted. Requests before it leaves make one poll.
    void RequestVerdictStatus();
    // Returns the write's ticket (never 0), which FateOfWrite answers for.
    uint64_t WriteControllerByte(uint32_t address, uint8_t value);

    // Commands; each returns its write's ticket.
    uint64_t SetSystemPower(bool on);
    uint64_t SetPcPower(bool on);
    uint64_t SetProjectorPower(bool on);
    uint64_t MoveScreen(bool up);
    uint64_t MoveElevation(bool up);
    uint64_t RebootController();

    // Whether a write left: a command's confirmation sends a dropped write again once the link is
    // back. Drops (and cancels) are remembered for the last kDropsKept queue resets and cancels;
    // older tickets read as sent.
    static constexpr size_t kDropsKept = 16;
    WriteFate FateOfWrite(uint64_t ticket) const;
    // Withdraws a write that has not left; it never leaves, even once the link is granted, and
    // reads as dropped. False when it already left (or was dropped).
    bool CancelWrite(uint64_t ticket);

    // The link at the moment a write left: its grants so far (GetLinkUps) and the serial of the
    // last status poll that had left. Kept for the last kWritesKept writes that left.
    struct SentWrite
    {
        uint64_t ticket = 0;
        uint32_t grants = 0;
        uint32_t pollSerial = 0;
    };
    static constexpr size_t kWritesKept = 16;
    // False while the write has not left, or when it left too long ago to be remembered.
    bool WriteSentState(uint64_t ticket, SentWrite &out) const;

    // Every status poll that leaves gets the next serial (from 1). A status reply that arrives while
    // poll N awaits its reply answers N, unless an earlier poll M went unanswered in the last
    // kLateReplyWindowMs: its reply may still be on its way, so the reply answers one of M..N and
    // was asked no earlier than M. Such replies are kept with that earliest poll; late, duplicated
    // or unasked ones only update the status images.
    static constexpr int64_t kLateReplyWindowMs = 3000;
    struct TrustedStatus
    {
        uint32_t reply = 0; // serial of the kept reply, from 1; 0: none yet
        uint32_t poll = 0;  // the earliest poll it may answer
        uint8_t err = 0, pwr = 0, ms = 0, mc = 0;
    };
    static constexpr size_t kTrustedKept = 4;
    // The latest trusted status replies, newest first.
    std::array<TrustedStatus, kTrustedKept> GetTrustedStatuses() const;

    // Splits "host" or "host:port"; port is 65535 without a colon, the leading digits after the
    // last colon otherwise (none gives 0; more than 65535 stays out of range).
    static void SplitAddress(const std::string &address, std::string &host, uint32_t &port);

    // Readable state.
    bool IsConnected() const { return m_connected.load() != 0; }
    uint8_t GetLinkNumber() const { return m_linkNumber.load(); }
    uint32_t GetControllerVersion() const { return m_version.load(); }
    // Valid status replies since the object was made, changed or not: a caller that asked for a
    // status sees its answer arrive as this count moving.
    uint32_t GetStatusReplyCount() const { return m_statusReplies.load(); }
    // Times a connection reply granted the link after it was down: moves when the controller
    // restarted (it forgets the link, which is then opened again).
    uint32_t GetLinkUps() const { return m_linkUps.load(); }
    // Keep-alive replies on a granted link naming another link number: the controller forgot it.
    uint32_t GetLinkForgets() const { return m_forgets.load(); }
    int32_t GetKeepAliveMisses() const { return m_misses.load(); }
    // Wall-clock time of the last valid frame from the controller, in ms since the epoch; 0 before
    // the first. The error pane shows it as the last contact of a site that stopped answering.
    int64_t GetLastReplyTime() const;
    bool IsConnectFailureReported() const { return m_failureReported.load() != 0; }
    // Round trips and unanswered share of the requests sent while connected (LinkHealth.h). The
    // degraded flag follows the process-wide limits and is posted as DEF_ORVENX_NOTE_HEALTH when it
    // changes; it is only ever set while connected.
    LinkHealthFigures GetHealth() const;
    bool IsDegraded() const { return m_degraded.load(); }
    // What the site's row last showed of it (GUI thread only): its events are raised on a change.
    bool DegradedShown() const { return m_degradedShown; }
    void SetDegradedShown(bool shown) { m_degradedShown = shown; }
    StatusImage GetPreviousStatus() const;
    StatusImage GetCurrentStatus() const;
    std::array<uint8_t, DEF_ORVENX_IDENTITY_LEN> GetIdentity() const;
    std::string GetSystemName() const;
    // True once the link is registered with the engine (the first successful ConnectTo).
    bool WorkersRunning() const
    {
        std::lock_guard<std::mutex> lock(m_mx);
        return m_engineId != 0;
    }
    size_t QueuedBytes() const { return m_queue.GetSize() + m_writeQueue.GetSize(); }

    // The site window's link markers (byte 0 of both images).
    void SetLinkMarkers(uint8_t previous, uint8_t current);
    void SetPreviousMarker(uint8_t marker);
    void SetCurrentMarker(uint8_t marker);

    // Fault switches of the settings ([ERROR]) as a mask of DEF_ORVENX_ERR_* bits. The owner sets
    // it on the GUI thread; the receive thread reads it.
    void SetErrorSwitches(uint8_t enabled)
    {
        if (m_errorEnabled.load(std::memory_order_relaxed) != enabled) // set every second: no needless store
            m_errorEnabled = enabled;
    }

    // Event history (GUI thread only): pairs of time text and event text, newest pair first.
    const QStringList &History() const { return m_history; }
    void AddHistory(const QString &time, const QString &event);

    // What the sender does when an awaited reply did not come in time, and what the receive
    // thread does with one datagram. Public so that tests and the fuzz harness can drive them.
    void OnReplyTimeout(uint32_t id);
    void ParseDatagram(const uint8_t *bytes, size_t count);

protected:
    void OnReceive() override;
    // Parses at once: a datagram is one frame, and the receive buffer would only copy it twice.
    bool OnReceiveRaw(const uint8_t *bytes, int count) override;
    // The controller's host refused the request in flight: that request is unanswered, now rather
    // than at its deadline. The link stays open; only the usual count of misses ends it.
    bool OnPortUnreachable() override;

private:
    // Appends one entry to the request queue.
    void QueueEntry(uint32_t timeout, uint32_t expected, const uint8_t *frame, size_t length);
    bool TakeHead(uint8_t *frame, size_t &length, uint32_t &timeout, uint32_t &expected);
    // Under m_mx: takes the oldest queued write (its ticket and frame).
    bool TakeWrite(uint8_t *frame, uint64_t &ticket);
    bool IsCancelledUnlocked(uint64_t ticket) const;
    int64_t OnDue() override;
    // sentUs, arrivedUs: the engine's stamps of the datagram (LinkTickUs()); sentUs 0 when unknown.
    void Parse(const uint8_t *bytes, size_t count, uint64_t generation, uint32_t sentUs, uint32_t arrivedUs);
    // trustedPoll: the serial of the poll a status reply answers, 0 when not trusted.
    void Dispatch(uint8_t id, const uint8_t *frame, size_t length, uint64_t generation, uint32_t trustedPoll);
    void SendNote(LinkMessage m, uint32_t w, intptr_t l);
    void PostNote(LinkMessage m, uint32_t w, intptr_t l);
    void Wake();
    int64_t NextDueMs() const;
    int64_t VerdictPollDueMs() const;
    void ClearLinkState();
    // Under m_mx: counts the reply (its round trip in us, or -1 for none) or the silence of the
    // request in flight; true when the degraded flag changed (the caller posts the note without
    // the lock).
    bool CountRequest(int64_t roundTripUs, int64_t nowMs);
    // Under m_mx: empties the queue, remembering the writes it held as dropped.
    void DropQueue();

    ILinkNotify *const m_notify;
    const bool m_postConfirmedKeepAlives;

    // Sender state, under m_mx.
    mutable std::mutex m_mx;
    std::atomic<uint64_t> m_engineId{0}; // the engine's id of this link, 0 before the first connection
    bool m_run = false;      // link open: the sender serves the queue
    bool m_stop = false;     // object going away
    uint32_t m_expected = 0; // request id whose reply ends the current wait; 0 once it arrived
    bool m_replyArrived = false;
    bool m_refused = false;  // the request in flight was refused before its wait began
    uint64_t m_linkEpoch = 0; // counts Disconnect calls: a request sent across one awaits nothing
    bool m_awaiting = false; // a reply wait is running
    uint32_t m_awaitId = 0;
    int64_t m_awaitDeadline = 0; // ms
    int64_t m_awaitGrace = 0;    // ms the wait was stretched for a datagram not yet read
    int64_t m_notBefore = 0;     // ms: the next request leaves no earlier
    int64_t m_lastKeepAlive = 0; // seconds
    CLinkHealth m_health;
    uint32_t m_timedSentUs = 0;  // LinkTickUs() when the counted request was handed to the engine
    bool m_timed = false;        // the request in flight counts towards the health figures

    CSafeBuffer m_queue;
    // Controller writes, apart: they leave only while the link is granted, and the link's other
    // requests never wait behind them. Entries: the ticket (8 bytes), then the frame.
    CSafeBuffer m_writeQueue;
    // Write tickets, under m_mx: the last one given, the last one settled (taken, cancelled or
    // dropped; writes leave in ticket order), the ranges dropped by the last queue resets and
    // cancels, the last cancelled tickets, and the link's state when the last writes left.
    uint64_t m_writesQueued = 0;
    uint64_t m_writesSettled = 0;
    std::array<std::pair<uint64_t, uint64_t>, kDropsKept> m_drops{};
    size_t m_nextDrop = 0;
    std::array<uint64_t, kDropsKept> m_cancelled{};
    size_t m_nextCancel = 0;
    std::array<SentWrite, kWritesKept> m_sentWrites{};
    size_t m_nextSent = 0;
    // Status polls, under m_mx: the last serial given, the poll awaiting its reply (0 none), and the
    // polls whose reply may still come late, each until when (a full table merges into its oldest).
    struct OpenPoll
    {
        uint32_t serial = 0; // 0: free
        int64_t untilMs = 0;
    };
    static constexpr size_t kOpenPolls = 8;
    void OpenPollUntil(uint32_t serial, int64_t untilMs);
    uint32_t EarliestOpenPoll(int64_t nowMs); // 0 when none; frees the slots whose window ended
    uint32_t m_pollSerial = 0;
    uint32_t m_pollInFlight = 0;
    std::array<OpenPoll, kOpenPolls> m_openPolls{};
    bool m_verdictPollWanted = false;

    // Link state, written by the receive thread, read by the owner.
    std::atomic<uint8_t> m_linkNumber{0};
    std::atomic<int32_t> m_misses{0};
    std::atomic<int64_t> m_lastReplyTick{0}; // LinkTickMs() of the last valid frame; 0 before the first
    std::atomic<int32_t> m_failureReported{0};
    std::atomic<int32_t> m_connected{0};
    std::atomic<uint32_t> m_version{0};
    std::atomic<int64_t> m_lastStatusTime{0};
    std::atomic<uint32_t> m_statusReplies{0};
    std::atomic<uint32_t> m_linkUps{0};
    std::atomic<uint32_t> m_forgets{0};
    std::atomic<uint8_t> m_errorEnabled{DEF_ORVENX_ERR_SWITCHED};
    std::atomic<bool> m_degraded{false};
    bool m_degradedShown = false;
    mutable std::mutex m_imageLock; // status images and identity
    StatusImage m_previous{};
    StatusImage m_current{};
    std::array<uint8_t, DEF_ORVENX_IDENTITY_LEN> m_identity{};
    std::array<TrustedStatus, kTrustedKept> m_trusted{}; // newest first
    uint32_t m_keptReplies = 0;

    QStringList m_history;
};
