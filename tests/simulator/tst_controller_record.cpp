// The simulator's record of what a controller did, read against what a client on loopback saw: the
// fate of writes, replies delayed, duplicated and reordered, silences, restarts and forgotten links,
// and the record's bound. Tests of the console trust this record as the ground truth.

#include "ControllerSim.h"
#include "link/OrvenFrame.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace {

using Kind = sim::TruthEvent::Kind;
using Fate = sim::TruthEvent::Fate;

// A client of one controller: sends requests, reads the replies that came within a time.
class Client
{
public:
    explicit Client(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~Client() { ::close(m_fd); }

    void Send(const uint8_t *frame, size_t n) { (void)!::send(m_fd, frame, n, 0); }
    void Simple(uint8_t id)
    {
        uint8_t f[DEF_ORVENX_MAX_FRAME];
        Send(f, BuildSimpleRequest(id, f));
    }
    void KeepAlive(uint8_t link)
    {
        uint8_t f[DEF_ORVENX_MAX_FRAME];
        Send(f, BuildKeepAlive(link, f));
    }
    void Write(uint32_t address, uint8_t value)
    {
        uint8_t f[DEF_ORVENX_MAX_FRAME];
        Send(f, BuildDmaWrite(address, value, f));
    }
    // The replies that arrive within `ms`, as request id and frame.
    std::vector<std::vector<uint8_t>> Read(int ms)
    {
        std::vector<std::vector<uint8_t>> out;
        const int64_t end = sim::SimTickMs() + ms;
        for (int64_t now = sim::SimTickMs(); now < end; now = sim::SimTickMs()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(end - now)) <= 0)
                break;
            uint8_t buf[512];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0 && CheckReplyFrame(buf, size_t(n)) > 0)
                out.emplace_back(buf, buf + n);
        }
        return out;
    }
    // The first reply within `ms`.
    std::optional<std::vector<uint8_t>> One(int ms = 1000)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return std::nullopt;
        uint8_t buf[512];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            return std::nullopt;
        return std::vector<uint8_t>(buf, buf + n);
    }

private:
    int m_fd = -1;
};

uint8_t IdOf(const std::vector<uint8_t> &reply)
{
    return uint8_t(reply.at(1) - DEF_ORVENX_REPLY_OFFSET);
}

std::vector<sim::TruthEvent> Only(const std::vector<sim::TruthEvent> &truth, Kind kind)
{
    std::vector<sim::TruthEvent> out;
    for (const sim::TruthEvent &e : truth)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

} // namespace

class TestControllerRecord : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void writeFates_data();
    void writeFates();
    void shapedReplies();
    void silenceRestartAndForget();
    void recordIsBounded();

private:
    sim::CControllerSim m_sim;
};

void TestControllerRecord::initTestCase()
{
    QCOMPARE(m_sim.Add("127.0.0.1", 0), 0);
    QVERIFY(m_sim.Start());
}

void TestControllerRecord::cleanupTestCase()
{
    m_sim.Stop();
}

void TestControllerRecord::init()
{
    m_sim.SetPlain(0);
    m_sim.SetStatus(0, 0, 0, 0, 0);
    m_sim.ClearTruth(0);
    m_sim.ResetCounters(0);
}

void TestControllerRecord::writeFates_data()
{
    QTest::addColumn<int>("behaviour"); // 0 plain, 1 ignoring, 2 late, 3 restart on write
    QTest::addColumn<int>("fate");
    QTest::addColumn<int>("pwrAtOnce");  // PWR in the status asked right after the write
    QTest::addColumn<int>("pwrLater");   // and 900 ms later
    QTest::addColumn<bool>("restarted");
    QTest::newRow("applied") << 0 << int(Fate::Applied) << 1 << 1 << false;
    QTest::newRow("ignored") << 1 << int(Fate::Ignored) << 0 << 0 << false;
    QTest::newRow("late") << 2 << int(Fate::Late) << 0 << 1 << false;
    QTest::newRow("restart instead") << 3 << int(Fate::Restart) << 0 << 0 << true;
}

void TestControllerRecord::writeFates()
{
    QFETCH(int, behaviour);
    QFETCH(int, fate);
    QFETCH(int, pwrAtOnce);
    QFETCH(int, pwrLater);
    QFETCH(bool, restarted);
    m_sim.SetIgnoring(0, behaviour == 1);
    m_sim.SetApplyDelay(0, behaviour == 2 ? 300 : 0);
    m_sim.SetRestartOnWrite(0, behaviour == 3);

    Client c(m_sim.Port(0));
    c.Simple(DEF_ORVENX_TCPMSG_CONNECTION);
    const auto grant = c.One();
    QVERIFY(grant && IdOf(*grant) == DEF_ORVENX_TCPMSG_CONNECTION);
    const uint8_t link = grant->at(2);
    const int64_t wrote = sim::SimTickMs();
    c.Write(DEF_ORVENX_ADDR_SYSTEM_POWER, 1);
    QVERIFY(c.One()); // the echo comes whatever the write's fate
    c.Simple(DEF_ORVENX_TCPMSG_STATDATA);
    const auto first = c.One();
    QVERIFY(first);
    QCOMPARE(int(first->at(3)), pwrAtOnce);
    QTest::qWait(900);
    c.Simple(DEF_ORVENX_TCPMSG_STATDATA);
    const auto later = c.One();
    QVERIFY(later);
    QCOMPARE(int(later->at(3)), pwrLater);
    c.KeepAlive(link);
    const auto alive = c.One();
    QVERIFY(alive);
    QCOMPARE(int(alive->at(2)), restarted ? 0xFF : int(link));

    const auto truth = m_sim.Truth(0);
    const auto writes = Only(truth, Kind::Write);
    QCOMPARE(writes.size(), size_t(1));
    QCOMPARE(int(writes[0].fate), fate);
    QCOMPARE(writes[0].address, DEF_ORVENX_ADDR_SYSTEM_POWER);
    QVERIFY(writes[0].tickMs >= wrote);
    QCOMPARE(Only(truth, Kind::WriteApplied).size(), size_t(behaviour == 2 ? 1 : 0));
    if (behaviour == 2)
        QVERIFY(writes[0].atMs - writes[0].tickMs == 300);
    QCOMPARE(Only(truth, Kind::Restart).size(), size_t(restarted ? 1 : 0));
    // The status replies carry the bytes sent and answer requests numbered after the write's.
    const auto replies = Only(truth, Kind::Reply);
    std::vector<int> pwr;
    for (const sim::TruthEvent &e : replies)
        if (e.id == DEF_ORVENX_TCPMSG_STATDATA) {
            QVERIFY(e.seq > writes[0].seq);
            pwr.push_back(e.status[1]);
        }
    QCOMPARE(pwr, (std::vector<int>{pwrAtOnce, pwrLater}));
    QCOMPARE(int(Only(truth, Kind::LinkGranted).at(0).value), int(link));
}

void TestControllerRecord::shapedReplies()
{
    Client c(m_sim.Port(0));
    // Duplicated: two datagrams, two sent replies answering the same request.
    m_sim.SetDuplicating(0, 1);
    c.Simple(DEF_ORVENX_TCPMSG_STATDATA);
    QCOMPARE(c.Read(300).size(), size_t(2));
    auto truth = m_sim.Truth(0);
    auto replies = Only(truth, Kind::Reply);
    QCOMPARE(replies.size(), size_t(2));
    QCOMPARE(replies[0].seq, replies[1].seq);
    QCOMPARE(Only(truth, Kind::ReplyDuplicated).size(), size_t(1));

    // Reordered: the status reply is held and goes after the keep-alive's.
    init();
    m_sim.SetReordering(0, true);
    c.Simple(DEF_ORVENX_TCPMSG_STATDATA);
    QVERIFY(c.Read(200).empty());
    c.KeepAlive(1);
    const auto got = c.Read(300);
    QCOMPARE(got.size(), size_t(2));
    QCOMPARE(IdOf(got[0]), DEF_ORVENX_TCPMSG_KEEPALIVE);
    QCOMPARE(IdOf(got[1]), DEF_ORVENX_TCPMSG_STATDATA);
    truth = m_sim.Truth(0);
    replies = Only(truth, Kind::Reply);
    QCOMPARE(replies.size(), size_t(2));
    QVERIFY(replies[0].seq > replies[1].seq);
    QCOMPARE(Only(truth, Kind::ReplyReordered).size(), size_t(1));
    // Held alone, it goes by itself in the end.
    c.Simple(DEF_ORVENX_TCPMSG_STATDATA);
    QCOMPARE(c.Read(sim::CControllerSim::kReorderHoldMs + 500).size(), size_t(1));

    // Delayed: recorded as delayed until its time, and as sent only then.
    init();
    m_sim.SetSlow(0, 250);
    const int64_t asked = sim::SimTickMs();
    c.Simple(DEF_ORVENX_TCPMSG_STATDATA);
    QVERIFY(c.Read(100).empty());
    QCOMPARE(c.Read(500).size(), size_t(1));
    truth = m_sim.Truth(0);
    QCOMPARE(Only(truth, Kind::ReplyDelayed).size(), size_t(1));
    replies = Only(truth, Kind::Reply);
    QCOMPARE(replies.size(), size_t(1));
    QVERIFY(replies[0].tickMs - replies[0].requestMs >= 250);
    QVERIFY(replies[0].requestMs >= asked);
}

void TestControllerRecord::silenceRestartAndForget()
{
    Client c(m_sim.Port(0));
    c.Simple(DEF_ORVENX_TCPMSG_CONNECTION);
    const auto grant = c.One();
    QVERIFY(grant);
    const uint8_t link = grant->at(2);

    // A silence window: nothing answered inside it, answers again after it with the link kept.
    const int64_t from = sim::SimTickMs() + 150;
    m_sim.SetSilentBetween(0, from, from + 300);
    c.KeepAlive(link);
    QCOMPARE(c.Read(100).size(), size_t(1));
    QTest::qWait(int(from - sim::SimTickMs()) + 50);
    c.Simple(DEF_ORVENX_TCPMSG_STATDATA);
    QVERIFY(c.Read(150).empty());
    QTest::qWait(int(from + 300 - sim::SimTickMs()) + 50);
    c.KeepAlive(link);
    const auto back = c.Read(200);
    QCOMPARE(back.size(), size_t(1));
    QCOMPARE(int(back[0].at(2)), int(link));
    auto truth = m_sim.Truth(0);
    QCOMPARE(Only(truth, Kind::ReplyDropped).size(), size_t(1));
    const auto starts = Only(truth, Kind::SilenceStart), ends = Only(truth, Kind::SilenceEnd);
    QCOMPARE(starts.size(), size_t(1));
    QCOMPARE(ends.size(), size_t(1));
    // Recorded when the simulator's thread wakes for the edge: soon after it.
    QVERIFY(starts[0].tickMs >= from && starts[0].tickMs < from + 250);
    QVERIFY(ends[0].tickMs >= from + 300 && ends[0].tickMs < from + 550);

    // A restart at a time, with a boot silence, then a forgotten link: each shows as its own event.
    init();
    m_sim.SetBootSilence(0, 700);
    m_sim.RestartAt(0, sim::SimTickMs() + 100);
    QTest::qWait(300);
    c.KeepAlive(link);
    QVERIFY(c.Read(100).empty()); // booting
    QTest::qWait(600);
    c.KeepAlive(link);
    auto after = c.Read(200);
    QCOMPARE(after.size(), size_t(1));
    QCOMPARE(int(after[0].at(2)), 0xFF);
    c.Simple(DEF_ORVENX_TCPMSG_CONNECTION);
    const auto again = c.One();
    QVERIFY(again);
    m_sim.ForgetAt(0, sim::SimTickMs() + 50);
    QTest::qWait(300);
    c.KeepAlive(again->at(2));
    after = c.Read(200);
    QCOMPARE(after.size(), size_t(1));
    QCOMPARE(int(after[0].at(2)), 0xFF);
    truth = m_sim.Truth(0);
    QCOMPARE(Only(truth, Kind::Restart).size(), size_t(1));
    QCOMPARE(Only(truth, Kind::LinkForgotten).size(), size_t(1));
    QCOMPARE(m_sim.View(0).restarts >= 1u, true);
}

void TestControllerRecord::recordIsBounded()
{
    // Each status request leaves two events; past the bound the oldest go and are counted.
    Client c(m_sim.Port(0));
    const size_t requests = sim::CControllerSim::TruthKept / 2 + 100;
    for (size_t sent = 0; sent < requests; sent += 50) {
        for (int k = 0; k < 50; ++k)
            c.Simple(DEF_ORVENX_TCPMSG_STATDATA);
        c.Read(5);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.View(0).requests[DEF_ORVENX_TCPMSG_STATDATA] >= requests, 5000);
    const auto truth = m_sim.Truth(0);
    QCOMPARE(truth.size(), sim::CControllerSim::TruthKept);
    QVERIFY(m_sim.TruthLost(0) >= 100);
    QCOMPARE(truth.back().kind, Kind::Reply);
}

QTEST_GUILESS_MAIN(TestControllerRecord)
#include "tst_controller_record.moc"
