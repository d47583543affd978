#pragma once
// Controller simulator: the controller side of the datagram protocol for many controllers at once,
// each on its own loopback address and port, served by one thread. Faults, status and misbehaviour
// can be changed while it runs, from code or through a line of text (see README.md).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <optional>
#include <vector>

namespace sim {

struct RequestSeen
{
    int64_t tickMs; // monotonic milliseconds
    uint8_t id;     // request id
};

struct WriteSeen
{
    int64_t tickMs;   // monotonic milliseconds
    uint32_t address; // controller memory address
    uint8_t value;
};

// One thing a controller really did, as the ground truth that tests hold the console's reports against.
// Times are monotonic milliseconds (SimTickMs). Requests are numbered per controller from 1 in the
// order received; a reply names the request it answers by that number.
struct TruthEvent
{
    enum class Kind : uint8_t {
        Request,         // id, seq
        Write,           // a memory write received: address, value, fate, seq of its request; atMs: when
                         // a late write applies
        WriteApplied,    // a late write applied now: address, value
        Reply,           // a reply sent now: id, seq and requestMs of the request it answers; a status reply
                         // carries its four bytes, a keep-alive reply the link number it named in value
        ReplyDropped,    // a reply not sent (silent, lossy): id, seq, requestMs
        ReplyDelayed,    // a reply held back until atMs (slow)
        ReplyDuplicated, // a reply sent twice
        ReplyReordered,  // a reply held to go after the next one
        Restart,         // the controller restarted: link forgotten, motors stopped
        LinkForgotten,   // the link number forgotten without a restart
        LinkGranted,     // a connection reply granted link number `value`
        SilenceStart,    // silent until atMs (0: until switched off)
        SilenceEnd,
    };
    enum class Fate : uint8_t { None, Applied, Ignored, Late, Restart };
    int64_t tickMs = 0;
    Kind kind = Kind::Request;
    uint8_t id = 0;
    Fate fate = Fate::None;
    uint8_t value = 0;
    uint32_t address = 0;
    uint64_t seq = 0;
    int64_t requestMs = 0;
    int64_t atMs = 0;
    std::array<uint8_t, 4> status{}; // ERR, PWR, M_S, M_C of a status reply
};

// A copy of one controller's state.
struct ControllerView
{
    std::string address;
    uint16_t port = 0;
    uint8_t err = 0, pwr = 0, ms = 0, mc = 0;
    int link = -1; // granted link number, -1 none
    bool silent = false, refusing = false, forgetful = false, badChecksum = false, ignoring = false;
    int slowMs = 0;
    int lossEvery = 0;      // every Nth reply other than a connection reply is not sent; 0 none
    uint32_t lossCount = 0; // replies counted towards it
    std::array<uint32_t, 256> requests{}; // requests received, by id
    uint32_t restarts = 0;
    // Switched behaviour (see the setters).
    int applyDelayMs = 0;
    bool restartOnWrite = false;
    int bootSilenceMs = 0;
    int duplicateEvery = 0;
    bool reordering = false;
    int64_t silentFromMs = 0, silentUntilMs = 0; // a silence window; until 0: none
    std::deque<RequestSeen> recent;       // the last requests, oldest first
    std::deque<WriteSeen> writes;         // the last memory writes, oldest first

    // The last memory writes as (address, value), oldest first.
    std::deque<std::pair<uint32_t, uint8_t>> writtenBytes() const
    {
        std::deque<std::pair<uint32_t, uint8_t>> out;
        for (const WriteSeen &w : writes)
            out.emplace_back(w.address, w.value);
        return out;
    }
};

class CControllerSim
{
public:
    static constexpr size_t RecentKept = 128;
    // Ground-truth events kept per controller; the oldest go first (TruthLost counts them).
    static constexpr size_t TruthKept = 16384;
    // A reply held for reordering goes by itself after this long when no other reply follows.
    static constexpr int kReorderHoldMs = 1500;

    CControllerSim();
    ~CControllerSim();
    CControllerSim(const CControllerSim &) = delete;
    CControllerSim &operator=(const CControllerSim &) = delete;

    // Adds a controller bound to address:port (port 0: any free port). Before Start only.
    // Returns its index, -1 when the socket cannot be bound.
    int Add(const std::string &address = "127.0.0.1", uint16_t port = 0);
    bool Start();
    void Stop();

    size_t Count() const;
    uint16_t Port(int index) const;
    std::string Address(int index) const; // "127.0.0.1:port"
    ControllerView View(int index) const;

    // Misbehaviour.
    void SetSilent(int index, bool on);
    void SetRefusing(int index, bool on);
    void SetForgetful(int index, bool on);   // keep-alive replies carry another link number
    void SetSlow(int index, int delayMs);    // replies leave after the delay
    void SetLossy(int index, int every);     // every Nth reply (connection replies aside) is lost; 0 none
    void SetBadChecksum(int index, bool on); // replies carry a wrong checksum
    void SetIgnoring(int index, bool on);    // memory writes are answered but change nothing
    // Status.
    void RaiseFault(int index, uint8_t bits);
    void ClearFault(int index, uint8_t bits);
    void SetStatus(int index, uint8_t err, uint8_t pwr, uint8_t ms, uint8_t mc);
    void DropLink(int index);
    void ResetCounters(int index);

    // Behaviour that plays out over time. Times are SimTickMs() values; index -1: every controller.
    void SetApplyDelay(int index, int delayMs);     // memory writes apply delayMs after they came (0: at once)
    void SetSilentBetween(int index, int64_t fromMs, int64_t untilMs); // answers nothing then, keeps its link
    void SetRestartOnWrite(int index, bool on);     // the next memory write restarts it instead of applying
    void SetBootSilence(int index, int ms);         // silent this long after every restart
    void RestartAt(int index, int64_t atMs);        // restarts at that time (now when past)
    void ForgetAt(int index, int64_t atMs);         // forgets its link number at that time, no restart
    void SetDuplicating(int index, int every);      // every Nth reply is sent twice (0: none)
    void SetReordering(int index, bool on);         // holds a reply and sends it after the next one
    // Back to plain behaviour: the switches above and the misbehaviour switches off, schedules dropped.
    void SetPlain(int index);

    // The ground truth of one controller, oldest first (a copy), and how many events were dropped.
    std::vector<TruthEvent> Truth(int index) const;
    std::vector<TruthEvent> Truth(int index, int64_t sinceMs) const; // the events from that time on
    uint64_t TruthLost(int index) const;
    void ClearTruth(int index);

    // One line of the text control interface; returns the answer (one or more lines).
    std::string Command(const std::string &line);

private:
    struct Controller;
    void Loop();
    void Handle(Controller &c, const uint8_t *bytes, size_t n, const void *from, unsigned fromLength);
    void ApplyWrite(Controller &c, uint32_t address, uint8_t value);
    struct Outgoing;
    void Emit(Controller &c, Outgoing o);
    void Dispatch(Controller &c, const Outgoing &o);
    void SendNow(Controller &c, const Outgoing &o);
    void Restart(Controller &c);
    void Record(Controller &c, TruthEvent e);
    bool SilentNow(const Controller &c, int64_t now) const;
    // Runs what is due (delayed replies, late writes, schedules); returns the wait to the next, -1 none.
    int RunDue();
    void Wake();
    template <class F>
    void Each(int index, F &&f);

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<Controller>> m_controllers;
    struct Pending;
    std::vector<std::unique_ptr<Pending>> m_pending; // delayed replies
    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int64_t SimTickMs();

} // namespace sim
