#include "link/SockORVENX.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {
// The link the engine's timer thread is serving (its own appends need no wake-up).
thread_local const CSockORVENX *t_serving = nullptr;

constexpr int64_t kGapMs = 10;          // at least this long between two requests
constexpr int64_t kUnawaitedPauseMs = 100; // after a request that awaits no reply
constexpr int64_t kKeepAliveSeconds = 3;
constexpr int64_t kStatusSeconds = 10;
constexpr int32_t kToleratedMisses = 4;
// How long a reply wait is stretched, in steps, while a datagram waits unread in the socket.
constexpr int64_t kLateReadGraceMs = 2000;
constexpr int64_t kLateReadStepMs = 50;
// A queued write: its ticket, then its frame.
constexpr size_t kWriteEntry = sizeof(uint64_t) + DEF_ORVENX_DMA_WRITE_LEN;
} // namespace

CSockORVENX::CSockORVENX(ILinkNotify *notify)
    : m_notify(notify), m_postConfirmedKeepAlives(notify != nullptr && notify->WantsConfirmedKeepAlives())
{
    m_queue.Reset(); // the write queue takes memory only once a link is written to
}

CSockORVENX::~CSockORVENX()
{
    Disconnect();
    StopWorkers();
    StopReceiving();
}

void CSockORVENX::SplitAddress(const std::string &address, std::string &host, uint32_t &port)
{
    const std::string text = address.substr(0, 255);
    const size_t colon = text.rfind(':');
    port = DEF_ORVENX_DEFAULT_PORT;
    host = text;
    if (colon == std::string::npos)
        return;
    host = text.substr(0, colon);
    uint64_t value = 0;
    for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(text[i] - '0');
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull; // stays out of range however long the number
    }
    port = static_cast<uint32_t>(value);
}

bool CSockORVENX::ConnectTo(const std::string &address)
{
    Disconnect();
    std::string host;
    uint32_t port = 0;
    SplitAddress(address, host, port);
    if (host.empty())
        return false;
    if (GetSocket() == InvalidSocket && !Create()) {
        Disconnect();
        return false;
    }
    if (!Connect(host, port)) {
        Disconnect();
        return false;
    }
    if (!WorkersRunning() && !StartWorkers()) {
        Disconnect();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_run = true;
    }
    Wake();
    return true;
}

void CSockORVENX::ClearLinkState()
{
    std::lock_guard<std::mutex> lock(m_imageLock);
    m_previous.fill(0);
    m_current.fill(0);
    m_linkNumber = 0;
    m_connected = 0;
    m_version = 0;
}

void CSockORVENX::Disconnect()
{
    if (IsConnected()) {
        uint8_t frame[DEF_ORVENX_SIMPLE_LEN];
        const size_t n = BuildSimpleRequest(DEF_ORVENX_TCPMSG_DISCONNECT, frame);
        CWinSockWrapper::Send(int(n), frame);
    }
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_run = false;
        ++m_linkEpoch;
        // A reply wait of the closed link must not expire on the next one as a false loss.
        m_awaiting = false;
        m_expected = 0;
        m_replyArrived = false;
        m_timed = false;
        m_pollInFlight = 0;
        // A late reply to a poll of this socket cannot reach the next one (a new socket, and this
        // one's datagrams are dropped): no doubt about replies carries over.
        m_openPolls.fill({});
        DropQueue();
    }
    // The socket goes first: a datagram of the old socket parsed from now on is dropped, and one
    // parsed before is wiped by the clearing below.
    Close();
    ClearLinkState();
}

bool CSockORVENX::StartWorkers()
{
    // The link's sending and reply timing are served by the engine's timer thread; the link only
    // registers. WorkersRunning() stays true until destruction.
    std::lock_guard<std::mutex> lock(m_mx);
    if (m_engineId == 0) {
        m_stop = false;
        m_engineId = CLinkEngine::Instance().Add(this);
    }
    return m_engineId != 0;
}

void CSockORVENX::StopWorkers()
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(m_mx);
        DropQueue();
        m_stop = true;
        id = m_engineId;
    }
    if (id != 0)
        CLinkEngine::Instance().Remove(id); // returns once the timer thread has left this link
}

void CSockORVENX::DropQueue()
{
    m_queue.Reset();
    m_writeQueue.Take([](const uint8_t *, size_t size) { return size; }); // emptied, nothing allocated
    if (m_writesSettled < m_writesQueued) {
        m_drops[m_nextDrop] = {m_writesSettled + 1, m_writesQueued};
        m_nextDrop = (m_nextDrop + 1) % kDropsKept;
        m_writesSettled = m_writesQueued;
    }
}

bool CSockORVENX::IsCancelledUnlocked(uint64_t ticket) const
{
    return std::find(m_cancelled.begin(), m_cancelled.end(), ticket) != m_cancelled.end();
}

WriteFate CSockORVENX::FateOfWrite(uint64_t ticket) const
{
    std::lock_guard<std::mutex> lock(m_mx);
    if (ticket == 0 || ticket > m_writesQueued)
        return WriteFate::Pending;
    if (IsCancelledUnlocked(ticket))
        return WriteFate::Dropped;
    if (ticket > m_writesSettled)
        return WriteFate::Pending;
    for (const auto &range : m_drops)
        if (range.first != 0 && range.first <= ticket && ticket <= range.second)
            return WriteFate::Dropped;
    return WriteFate::Sent;
}

bool CSockORVENX::CancelWrite(uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(m_mx);
    if (ticket == 0 || ticket <= m_writesSettled || ticket > m_writesQueued)
        return false;
    if (!IsCancelledUnlocked(ticket)) {
        m_cancelled[m_nextCancel] = ticket;
        m_nextCancel = (m_nextCancel + 1) % kDropsKept;
    }
    return true;
}

bool CSockORVENX::WriteSentState(uint64_t ticket, SentWrite &out) const
{
    std::lock_guard<std::mutex> lock(m_mx);
    for (const SentWrite &w : m_sentWrites) {
        if (ticket != 0 && w.ticket == ticket) {
            out = w;
            return true;
        }
    }
    return false;
}

std::array<CSockORVENX::TrustedStatus, CSockORVENX::kTrustedKept> CSockORVENX::GetTrustedStatuses() const
{
    std::lock_guard<std::mutex> lock(m_imageLock);
    return m_trusted;
}

// Asks the timer thread to serve this link now (new queue entry, link opened or connected).
void CSockORVENX::Wake()
{
    if (t_serving == this)
        return; // the serving loop looks again by itself
    const uint64_t id = m_engineId.load();
    if (id != 0)
        CLinkEngine::Instance().Schedule(id, LinkTickMs());
}

// Under m_mx: when the sender next has something to do by itself (-1: nothing).
int64_t CSockORVENX::NextDueMs() const
{
    if (!m_run || !IsConnected())
        return -1;
    int64_t due = std::min(m_lastStatusTime.load() + kStatusSeconds, m_lastKeepAlive + kKeepAliveSeconds) * 1000;
    if (m_verdictPollWanted)
        due = std::min(due, VerdictPollDueMs());
    return due;
}

// Under m_mx: a verdict's poll waits out the late window of every poll sent before the last write
// left whose reply may still come: it might pass for the verdict poll's answer. Polls sent after the
// write cannot mislead: whichever of them a reply answers, it tells the state after the write.
int64_t CSockORVENX::VerdictPollDueMs() const
{
    const SentWrite &last = m_sentWrites[(m_nextSent + kWritesKept - 1) % kWritesKept];
    int64_t due = 0;
    for (const OpenPoll &p : m_openPolls)
        if (p.serial != 0 && p.serial <= last.pollSerial)
            due = std::max(due, p.untilMs);
    return due;
}

void CSockORVENX::OpenPollUntil(uint32_t serial, int64_t untilMs)
{
    OpenPoll *slot = nullptr;
    for (OpenPoll &p : m_openPolls)
        if (p.serial == 0 || p.serial == serial) {
            slot = &p;
            break;
        }
    if (slot == nullptr) {
        // Full: the oldest stands for both, so no reply is credited to a later poll than it may answer.
        slot = &*std::min_element(m_openPolls.begin(), m_openPolls.end(),
                                  [](const OpenPoll &a, const OpenPoll &b) { return a.serial < b.serial; });
        slot->untilMs = std::max(slot->untilMs, untilMs);
        return;
    }
    slot->untilMs = std::max(slot->serial == serial ? slot->untilMs : 0, untilMs);
    slot->serial = serial;
}

uint32_t CSockORVENX::EarliestOpenPoll(int64_t nowMs)
{
    uint32_t earliest = 0;
    for (OpenPoll &p : m_openPolls) {
        if (p.serial != 0 && nowMs >= p.untilMs)
            p = {};
        if (p.serial != 0 && (earliest == 0 || p.serial < earliest))
            earliest = p.serial;
    }
    return earliest;
}

void CSockORVENX::QueueEntry(uint32_t timeout, uint32_t expected, const uint8_t *frame, size_t length)
{
    uint8_t entry[EntryHeader + DEF_ORVENX_MAX_FRAME];
    const uint32_t header[3] = {uint32_t(length), timeout, expected};
    std::memcpy(entry, header, EntryHeader);
    std::memcpy(entry + EntryHeader, frame, length);
    m_queue.Append(EntryHeader + length, entry); // one unit under the queue's lock
    Wake();
}

bool CSockORVENX::TakeWrite(uint8_t *frame, uint64_t &ticket)
{
    bool taken = false;
    m_writeQueue.Take([&](const uint8_t *data, size_t size) -> size_t {
        if (size < kWriteEntry)
            return 0;
        std::memcpy(&ticket, data, sizeof ticket);
        std::memcpy(frame, data + sizeof ticket, DEF_ORVENX_DMA_WRITE_LEN);
        taken = true;
        return kWriteEntry;
    });
    return taken;
}

bool CSockORVENX::TakeHead(uint8_t *frame, size_t &length, uint32_t &timeout, uint32_t &expected)
{
    bool taken = false;
    m_queue.Take([&](const uint8_t *data, size_t size) -> size_t {
        if (size <= EntryHeader)
            return 0;
        uint32_t header[3];
        std::memcpy(header, data, EntryHeader);
        if (size < EntryHeader + header[0] || header[0] > DEF_ORVENX_MAX_FRAME)
            return 0;
        length = header[0];
        timeout = header[1];
        expected = header[2];
        std::memcpy(frame, data + EntryHeader, length);
        taken = true;
        return EntryHeader + length;
    });
    return taken;
}

void CSockORVENX::RequestConnection()
{
    {
        std::lock_guard<std::mutex> lock(m_imageLock);
        m_linkNumber = 0;
        m_current.fill(0);
    }
    uint8_t frame[DEF_ORVENX_SIMPLE_LEN];
    QueueEntry(DEF_ORVENX_REPLY_TIMEOUT_MS, DEF_ORVENX_TCPMSG_CONNECTION, frame,
               BuildSimpleRequest(DEF_ORVENX_TCPMSG_CONNECTION, frame));
}

void CSockORVENX::RequestVerdictStatus()
{
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_verdictPollWanted = true;
    }
    Wake();
}

void CSockORVENX::RequestStatus()
{
    uint8_t frame[DEF_ORVENX_SIMPLE_LEN];
    QueueEntry(DEF_ORVENX_REPLY_TIMEOUT_MS, DEF_ORVENX_TCPMSG_STATDATA, frame,
               BuildSimpleRequest(DEF_ORVENX_TCPMSG_STATDATA, frame));
}

uint64_t CSockORVENX::WriteControllerByte(uint32_t address, uint8_t value)
{
    uint8_t entry[kWriteEntry];
    BuildDmaWrite(address, value, entry + sizeof(uint64_t));
    uint64_t ticket;
    {
        // The ticket and the entry together: a queue reset drops exactly the writes it held.
        std::lock_guard<std::mutex> lock(m_mx);
        ticket = ++m_writesQueued;
        std::memcpy(entry, &ticket, sizeof ticket);
        m_writeQueue.Append(kWriteEntry, entry);
    }
    Wake();
    return ticket;
}

uint64_t CSockORVENX::SetSystemPower(bool on)
{
    return WriteControllerByte(DEF_ORVENX_ADDR_SYSTEM_POWER, on ? 1 : 0);
}

uint64_t CSockORVENX::SetPcPower(bool on)
{
    return WriteControllerByte(DEF_ORVENX_ADDR_PC_POWER, on ? 1 : 0);
}

uint64_t CSockORVENX::SetProjectorPower(bool on)
{
    return WriteControllerByte(DEF_ORVENX_ADDR_PROJECTOR_POWER, on ? 0x01 : 0x10);
}

uint64_t CSockORVENX::MoveScreen(bool up)
{
    uint8_t mc;
    {
        // Stored first, so that two motor commands in a row combine.
        std::lock_guard<std::mutex> lock(m_imageLock);
        mc = m_current[5] = ScreenCommand(m_current[5], up);
    }
    return WriteControllerByte(DEF_ORVENX_ADDR_MOTOR, mc);
}

uint64_t CSockORVENX::MoveElevation(bool up)
{
    uint8_t mc;
    {
        std::lock_guard<std::mutex> lock(m_imageLock);
        mc = m_current[5] = ElevationCommand(m_current[5], up);
    }
    return WriteControllerByte(DEF_ORVENX_ADDR_MOTOR, mc);
}

uint64_t CSockORVENX::RebootController()
{
    return WriteControllerByte(DEF_ORVENX_ADDR_RESTART, 1);
}

StatusImage CSockORVENX::GetPreviousStatus() const
{
    std::lock_guard<std::mutex> lock(m_imageLock);
    return m_previous;
}

StatusImage CSockORVENX::GetCurrentStatus() const
{
    std::lock_guard<std::mutex> lock(m_imageLock);
    return m_current;
}

std::array<uint8_t, DEF_ORVENX_IDENTITY_LEN> CSockORVENX::GetIdentity() const
{
    std::lock_guard<std::mutex> lock(m_imageLock);
    return m_identity;
}

std::string CSockORVENX::GetSystemName() const
{
    const auto id = GetIdentity();
    const auto *p = reinterpret_cast<const char *>(id.data());
    return std::string(p, strnlen(p, DEF_ORVENX_NAME_LEN));
}

void CSockORVENX::SetLinkMarkers(uint8_t previous, uint8_t current)
{
    std::lock_guard<std::mutex> lock(m_imageLock);
    m_previous[0] = previous;
    m_current[0] = current;
}

void CSockORVENX::SetPreviousMarker(uint8_t marker)
{
    std::lock_guard<std::mutex> lock(m_imageLock);
    m_previous[0] = marker;
}

void CSockORVENX::SetCurrentMarker(uint8_t marker)
{
    std::lock_guard<std::mutex> lock(m_imageLock);
    m_current[0] = marker;
}

void CSockORVENX::AddHistory(const QString &time, const QString &event)
{
    // Newest first, in storage that grows to the limit and then stays: a list prepended to
    // reallocates with room to spare, and two thousand flapping sites each keep a full history.
    const qsizetype limit = qsizetype(MaxHistory);
    if (m_history.size() + 2 > m_history.capacity() && m_history.capacity() < limit)
        m_history.reserve(std::min(limit, std::max<qsizetype>(8, m_history.capacity() * 2)));
    if (m_history.size() + 2 <= limit) {
        m_history.append(QString());
        m_history.append(QString());
    }
    std::rotate(m_history.begin(), m_history.end() - 2, m_history.end());
    m_history[0] = time;
    m_history[1] = event;
}

void CSockORVENX::SendNote(LinkMessage m, uint32_t w, intptr_t l)
{
    if (m_notify)
        m_notify->SendLinkMessage(m, w, l);
}

void CSockORVENX::PostNote(LinkMessage m, uint32_t w, intptr_t l)
{
    if (m_notify)
        m_notify->PostLinkMessage(m, w, l);
}

// On the engine's timer thread: sends what is due and works out when the link next needs serving.
// Requests leave one at a time, at least 10 ms apart (110 ms after a request that awaits no
// reply); a keep-alive every 3 seconds and a status poll after 10 seconds without a status reply,
// both only while nothing else is queued.
int64_t CSockORVENX::OnDue()
{
    t_serving = this;
    std::unique_lock<std::mutex> lock(m_mx);
    uint8_t frame[DEF_ORVENX_MAX_FRAME];
    int64_t next = -1;
    // Hands the request in `frame` to the socket and returns the tick it left. Afterwards either a
    // reply is awaited or the gap to the next request is set (neither when the link was closed
    // meanwhile).
    auto send = [&](size_t length, uint32_t timeout, uint32_t expected) {
        m_expected = expected;
        m_replyArrived = false;
        m_refused = false;
        m_pollInFlight = expected == DEF_ORVENX_TCPMSG_STATDATA ? ++m_pollSerial : 0;
        // Requests that await a reply on an open link make the health figures.
        m_timed = timeout != 0 && IsConnected() && LinkHealthCounting();
        if (m_timed)
            m_timedSentUs = LinkTickUs();
        const uint64_t epoch = m_linkEpoch;
        lock.unlock();
        CWinSockWrapper::Send(int(length), frame); // a failed send shows as a time-out
        lock.lock();
        const int64_t sent = LinkTickMs();
        if (epoch != m_linkEpoch) {
            // Disconnected while sending: the reply belongs to a closed link.
        } else if (timeout != 0 && !m_replyArrived) {
            m_awaiting = true;
            m_awaitGrace = 0;
            m_awaitId = expected;
            m_awaitDeadline = m_refused ? sent : sent + timeout;
        } else {
            m_notBefore = sent + (timeout != 0 ? kGapMs : kUnawaitedPauseMs + kGapMs);
        }
        return sent;
    };
    int64_t now = LinkTickMs();
    while (!m_stop) {
        if (m_awaiting) {
            if (now >= m_awaitDeadline && m_awaitGrace < kLateReadGraceMs && HasUnreadDatagram()) {
                // A reply that came in time may still wait in the socket while the shared receive
                // thread hands another link's notification to the GUI thread: it is read first.
                m_awaitGrace += kLateReadStepMs;
                m_awaitDeadline = now + kLateReadStepMs;
            }
            if (now >= m_awaitDeadline) {
                // No reply in time: reported (the owner may be waited for) without the lock.
                m_awaiting = false;
                const uint32_t id = m_awaitId;
                if (m_pollInFlight != 0) {
                    // Its reply may still come, and must not pass for the next poll's.
                    OpenPollUntil(m_pollInFlight, now + kLateReplyWindowMs);
                    m_pollInFlight = 0;
                }
                const bool healthChanged = m_timed && CountRequest(-1, now);
                lock.unlock();
                if (healthChanged)
                    PostNote(LinkMessage::RxData, DEF_ORVENX_NOTE_HEALTH, m_degraded.load() ? 1 : 0);
                OnReplyTimeout(id);
                lock.lock();
                now = LinkTickMs();
                m_notBefore = now + kGapMs;
                continue;
            }
            next = m_awaitDeadline; // one request in flight: nothing else leaves meanwhile
            break;
        }
        if (!m_run)
            break;
        if (m_queue.GetSize() > EntryHeader) {
            if (now < m_notBefore) {
                next = m_notBefore;
                break;
            }
            size_t length = 0;
            uint32_t timeout = 0, expected = 0;
            if (!TakeHead(frame, length, timeout, expected))
                break;
            now = send(length, timeout, expected);
            continue;
        }
        if (!IsConnected())
            break;
        if (m_writesSettled < m_writesQueued) {
            // Writes only on a granted link, after the queued requests.
            if (now < m_notBefore) {
                next = m_notBefore;
                break;
            }
            uint64_t ticket = 0;
            if (!TakeWrite(frame, ticket))
                break;
            ++m_writesSettled; // writes leave in ticket order
            if (IsCancelledUnlocked(ticket)) {
                m_drops[m_nextDrop] = {ticket, ticket};
                m_nextDrop = (m_nextDrop + 1) % kDropsKept;
                continue;
            }
            m_sentWrites[m_nextSent] = {ticket, m_linkUps.load(), m_pollSerial};
            m_nextSent = (m_nextSent + 1) % kWritesKept;
            now = send(DEF_ORVENX_DMA_WRITE_LEN, 0, DEF_ORVENX_TCPMSG_DMA);
            continue;
        }
        // The link's own requests, only while nothing else is queued; they leave at once, as a
        // queued request would, but skip the queue. A verdict's poll waits out the late window of
        // an unanswered poll: a reply meanwhile might be that poll's, and pass for its answer.
        // A keep-alive that is due goes before a verdict's poll: polls asked again and again must not
        // starve the link's rhythm (a restarted controller shows it forgot the link only then).
        const int64_t seconds = now / 1000;
        const bool verdictPoll = m_verdictPollWanted && now >= VerdictPollDueMs();
        const bool keepAliveDue = std::llabs(m_lastKeepAlive - seconds) >= kKeepAliveSeconds;
        const bool status = std::llabs(m_lastStatusTime.load() - seconds) >= kStatusSeconds || (verdictPoll && !keepAliveDue);
        if (!status && !keepAliveDue && !verdictPoll) {
            next = NextDueMs();
            break;
        }
        if (now < m_notBefore) {
            next = m_notBefore;
            break;
        }
        if (status) {
            if (verdictPoll)
                m_verdictPollWanted = false; // a poll within the window leaves it wanted
            m_lastStatusTime = seconds;
            now = send(BuildSimpleRequest(DEF_ORVENX_TCPMSG_STATDATA, frame), DEF_ORVENX_REPLY_TIMEOUT_MS,
                       DEF_ORVENX_TCPMSG_STATDATA);
        } else {
            m_lastKeepAlive = seconds;
            now = send(BuildKeepAlive(m_linkNumber.load(), frame), DEF_ORVENX_REPLY_TIMEOUT_MS,
                       DEF_ORVENX_TCPMSG_KEEPALIVE);
        }
    }
    lock.unlock();
    t_serving = nullptr;
    return next;
}

bool CSockORVENX::CountRequest(int64_t roundTripUs, int64_t nowMs)
{
    m_timed = false;
    const int64_t seconds = nowMs / 1000;
    if (roundTripUs >= 0)
        m_health.Answered(roundTripUs, seconds);
    else
        m_health.Unanswered(seconds);
    const bool degraded = IsConnected() && m_health.Exceeds(GetLinkHealthLimits(), seconds);
    if (degraded == m_degraded.load())
        return false;
    m_degraded = degraded;
    return true;
}

int64_t CSockORVENX::GetLastReplyTime() const
{
    const int64_t tick = m_lastReplyTick.load();
    if (tick == 0)
        return 0;
    const int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return wall - (LinkTickMs() - tick);
}

LinkHealthFigures CSockORVENX::GetHealth() const
{
    std::lock_guard<std::mutex> lock(m_mx);
    return m_health.Read(LinkTickMs() / 1000);
}

void CSockORVENX::OnReplyTimeout(uint32_t id)
{
    switch (id) {
    case DEF_ORVENX_TCPMSG_KEEPALIVE:
        if (IsConnected()) {
            if (m_misses.fetch_add(1) >= kToleratedMisses)
                SendNote(LinkMessage::RxTimeout, 18, 0);
        } else {
            SendNote(LinkMessage::RxTimeout, 18, 0);
        }
        break;
    case DEF_ORVENX_TCPMSG_CONNECTION:
        if (m_failureReported.exchange(1) == 0)
            SendNote(LinkMessage::RxTimeout, 19, 1);
        else
            SendNote(LinkMessage::RxTimeout, 19, 0);
        break;
    default:
        SendNote(LinkMessage::RxTimeout, id, 0);
        break;
    }
}

void CSockORVENX::OnReceive()
{
    // Copy the datagram out and drop it from the buffer, valid or not: one datagram, one frame.
    uint8_t copy[ChunkSize];
    size_t n = 0;
    Take([&](const uint8_t *data, size_t size) -> size_t {
        n = std::min(size, sizeof copy);
        if (n)
            std::memcpy(copy, data, n);
        return size;
    });
    if (n)
        Parse(copy, n, DeliveryGeneration(), DeliverySentUs(), DeliveryArrivedUs());
}

bool CSockORVENX::OnReceiveRaw(const uint8_t *bytes, int count)
{
    Parse(bytes, std::min(size_t(count), size_t(ChunkSize)), DeliveryGeneration(), DeliverySentUs(),
          DeliveryArrivedUs());
    return true;
}

bool CSockORVENX::OnPortUnreachable()
{
    std::lock_guard<std::mutex> lock(m_mx);
    if (!m_awaiting) {
        // On loopback the report can come before the sender begins the wait; a report about a
        // request that awaits no reply, or whose wait is over, changes nothing.
        m_refused = !m_replyArrived;
        return true;
    }
    const int64_t now = LinkTickMs();
    if (m_awaitDeadline > now) {
        const int64_t was = m_awaitDeadline;
        m_awaitDeadline = now;
        if (m_engineId != 0)
            CLinkEngine::Instance().Reschedule(m_engineId, was, now);
    }
    return true;
}

void CSockORVENX::ParseDatagram(const uint8_t *bytes, size_t count)
{
    Parse(bytes, count, CurrentGeneration(), 0, LinkTickUs());
}

void CSockORVENX::Parse(const uint8_t *bytes, size_t count, uint64_t generation, uint32_t sentUs, uint32_t arrivedUs)
{
    const size_t length = CheckReplyFrame(bytes, count);
    if (length == 0 || !IsCurrentGeneration(generation))
        return;
    const uint8_t id = static_cast<uint8_t>(bytes[1] - DEF_ORVENX_REPLY_OFFSET);
    bool healthChanged = false;
    uint32_t trustedPoll = 0;
    const int64_t now = LinkTickMs();
    {
        std::lock_guard<std::mutex> lock(m_mx);
        if (id == m_expected && IsCurrentGeneration(generation)) {
            m_expected = 0;
            m_replyArrived = true;
            if (m_timed) {
                // From the moment the request left to the moment its reply reached the socket:
                // neither the wake-up's batching nor a reply waiting unread counts. The engine's
                // stamp is of the binding's last datagram, which is this request unless unknown.
                const uint32_t left = sentUs != 0 && int32_t(sentUs - m_timedSentUs) >= 0 ? sentUs : m_timedSentUs;
                healthChanged = CountRequest(std::max<int64_t>(0, int32_t(arrivedUs - left)), now);
            }
            if (id == DEF_ORVENX_TCPMSG_STATDATA) {
                m_lastStatusTime = now / 1000; // before the next deadline is worked out
                const uint32_t earliest = m_pollInFlight != 0 ? EarliestOpenPoll(now) : 0;
                if (m_pollInFlight != 0 && earliest == 0) {
                    trustedPoll = m_pollInFlight;
                } else if (m_pollInFlight != 0) {
                    // Maybe the late reply of an earlier poll: asked no earlier than that one, and
                    // this poll's own may follow.
                    trustedPoll = earliest;
                    OpenPollUntil(m_pollInFlight, now + int64_t(DEF_ORVENX_REPLY_TIMEOUT_MS) + kLateReplyWindowMs);
                }
                m_pollInFlight = 0;
            }
            if (m_awaiting) {
                // The wait is over. Wake the sender only when something waits to be sent;
                // otherwise just move its timer from the reply deadline to its next own task.
                m_awaiting = false;
                m_notBefore = now + kGapMs;
                if (m_engineId != 0 && t_serving != this)
                    CLinkEngine::Instance().Reschedule(m_engineId, m_awaitDeadline,
                                                       m_queue.GetSize() > EntryHeader ||
                                                               (IsConnected() && m_writesSettled < m_writesQueued)
                                                           ? m_notBefore
                                                           : NextDueMs());
            }
        }
    }
    if (healthChanged)
        PostNote(LinkMessage::RxData, DEF_ORVENX_NOTE_HEALTH, m_degraded.load() ? 1 : 0);
    m_misses = 0;
    m_lastReplyTick = std::max<int64_t>(now, 1); // a wall-clock read per reply would cost more than the rest
    Dispatch(id, bytes, length, generation, trustedPoll);
}

void CSockORVENX::Dispatch(uint8_t id, const uint8_t *frame, size_t length, uint64_t generation, uint32_t trustedPoll)
{
    switch (id) {
    case 0x10:
        SendNote(LinkMessage::RxData, 16, reinterpret_cast<intptr_t>(frame));
        break;
    case 0x11:
        PostNote(LinkMessage::RxData, 17, 0);
        break;
    case 0x30:
        SendNote(LinkMessage::RxData, 48, reinterpret_cast<intptr_t>(frame));
        break;
    case DEF_ORVENX_TCPMSG_KEEPALIVE:
        if (frame[2] != m_linkNumber.load()) {
            if (IsConnected())
                m_forgets.fetch_add(1);
            PostNote(LinkMessage::RxData, 18, 0);
        }
        else if (m_postConfirmedKeepAlives)
            PostNote(LinkMessage::RxData, 18, 1);
        break;
    case DEF_ORVENX_TCPMSG_CONNECTION: {
        bool changedConnected = false;
        const bool connected = frame[2] < DEF_ORVENX_LINK_LIMIT;
        {
            // Checked under the lock that Disconnect clears the state under, after closing.
            std::lock_guard<std::mutex> lock(m_imageLock);
            if (!IsCurrentGeneration(generation))
                return;
            std::memcpy(m_identity.data(), frame + 4, DEF_ORVENX_IDENTITY_LEN);
            m_version = (uint32_t(frame[23]) << 24) | (uint32_t(frame[24]) << 16) | (uint32_t(frame[25]) << 8) | frame[26];
            m_linkNumber = frame[2];
            if (int32_t(connected) != m_connected.load()) {
                // The owner asks for the status of a fresh link at once: the link's own poll
                // waits its ten seconds from here, so one poll goes out, not two.
                if (connected) {
                    m_lastStatusTime = LinkTickMs() / 1000;
                    m_linkUps.fetch_add(1);
                }
                m_connected = connected ? 1 : 0;
                m_failureReported = 0;
                changedConnected = true;
            }
        }
        if (changedConnected) {
            if (connected) {
                // Each connection is judged on its own: the silence that ended the last one, or a
                // restart, says nothing of this one.
                std::lock_guard<std::mutex> lock(m_mx);
                m_health.Clear();
                m_degraded = false;
            }
            Wake(); // keep-alives and polls start or stop
            SendNote(LinkMessage::RxData, 19, connected ? 1 : 0);
        }
        break;
    }
    case DEF_ORVENX_TCPMSG_STATDATA: {
        m_lastStatusTime = LinkTickMs() / 1000;
        bool changed;
        {
            std::lock_guard<std::mutex> lock(m_imageLock);
            if (!IsCurrentGeneration(generation))
                return;
            m_previous = m_current;
            std::memcpy(m_current.data(), frame, DEF_ORVENX_STATUS_LEN);
            m_current[2] = MaskErrorBits(m_current[2], m_errorEnabled.load());
            if (trustedPoll != 0) {
                std::move_backward(m_trusted.begin(), m_trusted.end() - 1, m_trusted.end());
                m_trusted[0] = {++m_keptReplies, trustedPoll, m_current[2], m_current[3], m_current[4], m_current[5]};
            }
            // The first real status after the link (re)opened always reaches the row, even when its
            // bytes equal the old image: otherwise a site with everything off would show no status.
            changed = m_previous[0] != DEF_ORVENX_MARK_STATUS ||
                      std::memcmp(m_current.data() + 2, m_previous.data() + 2, 4) != 0;
        }
        m_statusReplies.fetch_add(1);
        if (changed)
            SendNote(LinkMessage::RxData, 21, 0);
        break;
    }
    case DEF_ORVENX_TCPMSG_DMA:
        SendNote(LinkMessage::RxData, 26, reinterpret_cast<intptr_t>(frame + 3));
        break;
    default: // 0x14, 0x16, 0x20, 0x21: a sign of life only
        break;
    }
    (void)length;
}
