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

    // One line of the text control interface; returns the answer (one or more lines).
    std::string Command(const std::string &line);

private:
    struct Controller;
    void Loop();
    void Handle(Controller &c, const uint8_t *bytes, size_t n, const void *from, unsigned fromLength);
    void ApplyWrite(Controller &c, uint32_t address, uint8_t value);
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
