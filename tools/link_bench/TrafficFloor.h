#pragma once
// The traffic floor: the links' rhythm with no protocol around it, from one socket per 10,000
// controllers (one socket's buffer holds the replies of 10,000 at once, and every one may answer
// in the same moment). Every
// controller gets a keep-alive request every 3 s and a status request every 10 s, one request
// in flight, at least 10 ms after the last reply (or a 1 s time-out), timed on whole seconds as
// the links time them, with the same frames; replies are read and matched to their controller
// and nothing else. It shows what the traffic itself costs, one system call per datagram or
// batched in 10 ms rounds (sendmmsg, recvmmsg).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct FloorFigures
{
    long requests = 0; // sent in the measured window
    long replies = 0;  // matched in the measured window
};

class CTrafficFloor
{
public:
    enum class Mode { SingleCalls, Batched };
    static constexpr int64_t RoundMs = 10;
    static constexpr size_t LinksPerSocket = 10000;

    // addresses: "host:port" of the controllers (IPv4 dotted).
    explicit CTrafficFloor(const std::vector<std::string> &addresses);
    ~CTrafficFloor();
    bool Open();

    // Runs the rhythm until stop is set; counts from the moment measuring is set.
    void Run(Mode mode, const std::atomic<bool> &stop, const std::atomic<bool> &measuring, FloorFigures &figures);

private:
    struct Link;
    void Serve(size_t index, int64_t nowMs, std::vector<size_t> &sendNow);
    void Due(size_t index, int64_t atMs);

    std::vector<Link> m_links;
    std::vector<int> m_fds; // link i uses m_fds[i / LinksPerSocket]
    // A wheel of 1 ms slots far enough ahead for the longest wait (3 s between keep-alives).
    static constexpr int64_t kWheelMs = 16384;
    std::vector<std::vector<uint32_t>> m_wheel;
    int64_t m_wheelAt = 0; // first slot not yet served
};
