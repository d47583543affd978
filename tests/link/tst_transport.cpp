// The datagram transport: its buffer, its states and error numbers, and its receive thread.
#include "link/LinkEngine.h"
#include "link/WinSockWrapper.h"
#include "LinkTestUtil.h"

#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace {
using Peer = LoopbackPeer;

class Recorder : public CWinSockWrapper
{
public:
    ~Recorder() override { StopReceiving(); }
    std::vector<QByteArray> datagrams()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_got;
    }
    int closes = 0;

protected:
    void OnReceive() override
    {
        const size_t n = GetSize();
        std::lock_guard<std::mutex> l(m_lock);
        m_got.emplace_back(reinterpret_cast<const char *>(GetData()), int(n));
        Consume(n);
    }
    void OnClose(int reason) override { closes += reason; }

private:
    std::mutex m_lock;
    std::vector<QByteArray> m_got;
};
// Stands in for a link on the engine's timer thread: notes when it was served.
class Scheduled : public CLinkEngine::IScheduled
{
public:
    explicit Scheduled(std::atomic<int> &sequence) : m_sequence(sequence) {}
    std::atomic<int> served{0};
    std::atomic<int> turn{-1};
    std::atomic<int64_t> at{-1};
    int64_t OnDue() override
    {
        at = LinkTickMs();
        turn = m_sequence++;
        ++served;
        return -1;
    }

private:
    std::atomic<int> &m_sequence;
};

uint32_t FailingResolver(const std::string &, uint32_t &)
{
    return WSAHOST_NOT_FOUND;
}

// Stands in for a name service that knows one name.
uint32_t OneNameResolver(const std::string &name, uint32_t &address)
{
    if (name != "controller.test")
        return WSAHOST_NOT_FOUND;
    address = htonl(INADDR_LOOPBACK);
    return 0;
}

// The kernel's answer to connect() on a machine whose network is not up yet.
int Unreachable(int, const sockaddr_in &)
{
    return ENETUNREACH;
}

// Installs replacement calls for one test and restores the system's after it.
struct NetCallsScope
{
    explicit NetCallsScope(LinkNetCalls calls) : previous(SetLinkNetCalls(calls)) {}
    ~NetCallsScope() { SetLinkNetCalls(previous); }
    LinkNetCalls previous;
};
} // namespace

class TstTransport : public QObject
{
    Q_OBJECT
private slots:
    void bufferKeepsWholeKiB()
    {
        CSafeBuffer b;
        b.Reset();
        QCOMPARE(b.GetCapacity(), size_t(1024));
        std::vector<uint8_t> bytes(1500, 7);
        QCOMPARE(b.Append(bytes.size(), bytes.data()), size_t(1500));
        QCOMPARE(b.GetCapacity(), size_t(2048));
        b.Reset();
        QCOMPARE(b.GetSize(), size_t(0));
        QCOMPARE(b.GetCapacity(), size_t(2048));
    }

    void bufferConsume_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("consume");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("left");
        QTest::newRow("part") << 10 << 4 << 4 << 6;
        QTest::newRow("more than stored") << 10 << 500 << 10 << 0;
        QTest::newRow("more than the capacity") << 10 << 1025 << 0 << 10;
        QTest::newRow("nothing stored") << 0 << 1 << 0 << 0;
    }

    void bufferConsume()
    {
        QFETCH(int, stored);
        QFETCH(int, consume);
        QFETCH(int, removed);
        QFETCH(int, left);
        CSafeBuffer b;
        b.Reset();
        std::vector<uint8_t> bytes(static_cast<size_t>(stored));
        for (int i = 0; i < stored; ++i)
            bytes[size_t(i)] = uint8_t(i);
        b.Append(bytes.size(), bytes.data());
        QCOMPARE(int(b.Consume(size_t(consume))), removed);
        QCOMPARE(int(b.GetSize()), left);
        if (left)
            QCOMPARE(int(b.GetData()[0]), stored - left);
    }

    void errors()
    {
        CWinSockWrapper s;
        QCOMPARE(s.GetState(), int(CWinSockWrapper::StateClosed));
        QVERIFY(!s.Connect("127.0.0.1", 5000));
        QCOMPARE(s.GetLastError(), WSAENOTSOCK);
        char byte = 1;
        QCOMPARE(s.Send(1, &byte), -1);
        QCOMPARE(s.GetLastError(), WSAENOTCONN);

        QVERIFY(s.Create());
        QCOMPARE(s.GetState(), int(CWinSockWrapper::StateOpen));
        QCOMPARE(s.GetChunkSize(), uint32_t(2048));
        QVERIFY(!s.Create());
        QCOMPARE(s.GetLastError(), WSAEACCES);
        QCOMPARE(s.Send(1, &byte), -1);
        QCOMPARE(s.GetLastError(), WSAENOTCONN);

        QVERIFY(!s.Connect("127.0.0.1", 65536));
        QCOMPARE(s.GetLastError(), WSAEINVAL);
        QCOMPARE(s.GetState(), int(CWinSockWrapper::StateOpen));
        {
            NetCallsScope scope({FailingResolver, nullptr});
            QVERIFY(!s.Connect("controller.test", 5000));
            QCOMPARE(s.GetLastError(), WSAHOST_NOT_FOUND);
            QCOMPARE(s.GetState(), int(CWinSockWrapper::StateOpen));
        }

        QVERIFY(s.Connect("127.0.0.1", 65535));
        QCOMPARE(s.GetState(), int(CWinSockWrapper::StatePeer));
        QVERIFY(s.IsAlive());
        QCOMPARE(s.Send(0, &byte), -1);
        QCOMPARE(s.GetLastError(), WSAEFAULT);
        QCOMPARE(s.Send(1, nullptr), -1);
        QCOMPARE(s.GetLastError(), WSAEFAULT);
        QCOMPARE(s.ReceiveThreadsStarted(), uint32_t(0)); // nothing sent, no thread

        s.Close();
        QCOMPARE(s.GetState(), int(CWinSockWrapper::StateClosed));
        QCOMPARE(s.GetLastError(), uint32_t(0));
        QCOMPARE(s.GetSocket(), CWinSockWrapper::InvalidSocket);
    }

    void namesGoThroughTheResolver()
    {
        Peer peer;
        Recorder s;
        NetCallsScope scope({OneNameResolver, nullptr});
        QVERIFY(s.Create());
        QVERIFY(!s.Connect("other.test", peer.port));
        QCOMPARE(s.GetLastError(), WSAHOST_NOT_FOUND);
        QVERIFY(s.Connect("controller.test", peer.port));
        QCOMPARE(s.Send(4, "\xF1\x15\x15\xFE"), 4);
        QCOMPARE(peer.receive(), QByteArray("\xF1\x15\x15\xFE", 4));
    }

    void peerWithoutRouteStillSends()
    {
        // connect() refused (no route yet): the socket stays unconnected and sends with sendto,
        // so the request goes out or fails like any other and its reply time-out reports the
        // site. Replies come back from the peer only.
        Peer peer, stranger;
        Recorder s;
        NetCallsScope scope({nullptr, Unreachable});
        QVERIFY(s.Create());
        QVERIFY(s.Connect("127.0.0.1", peer.port));
        QCOMPARE(s.GetState(), int(CWinSockWrapper::StatePeer));
        const char ping[] = "\xF1\x15\x15\xFE";
        QCOMPARE(s.Send(4, ping), 4);
        QCOMPARE(peer.receive(), QByteArray(ping, 4));
        // The stranger learns the link's port from the peer's view and writes to it first.
        ::sendto(stranger.fd, "intruder", 8, 0, reinterpret_cast<sockaddr *>(&peer.last), peer.lastLength);
        peer.reply("answer");
        QTRY_COMPARE_WITH_TIMEOUT(s.datagrams().size(), size_t(1), 5000);
        QCOMPARE(s.datagrams()[0], QByteArray("answer"));
    }

    void receivesWholeDatagramsOnOneThread()
    {
        Peer peer;
        Recorder s;
        QVERIFY(s.Create());
        QVERIFY(s.Connect("127.0.0.1", peer.port));
        const char ping[] = "\xF1\x15\x15\xFE";
        QCOMPARE(s.Send(4, ping), 4);
        QCOMPARE(peer.echo({QByteArray("first"), QByteArray(1500, 'x')}), QByteArray(ping, 4));
        QTRY_COMPARE_WITH_TIMEOUT(s.datagrams().size(), size_t(2), 5000);
        QCOMPARE(s.datagrams()[0], QByteArray("first"));
        QCOMPARE(s.datagrams()[1].size(), 1500);
        QCOMPARE(s.Send(4, ping), 4);
        QCOMPARE(s.ReceiveThreadsStarted(), uint32_t(1));
        QCOMPARE(s.GetRunState(), 2);
    }

    void unreachablePortEndsReceiving()
    {
        Peer peer;
        const uint16_t port = peer.port;
        peer.close(); // nothing listens there any more
        Recorder s;
        QVERIFY(s.Create());
        QVERIFY(s.Connect("127.0.0.1", port));
        const char ping[] = "\xF1\x15\x15\xFE";
        QCOMPARE(s.Send(4, ping), 4);
        QTRY_COMPARE_WITH_TIMEOUT(s.GetState(), int(CWinSockWrapper::StateOpen), 5000);
        QCOMPARE(s.GetLastError(), WSAECONNRESET);
        QCOMPARE(s.closes, 1);
        QTRY_COMPARE_WITH_TIMEOUT(s.GetRunState(), 0, 5000);
        QCOMPARE(s.Send(4, ping), -1);
        QCOMPARE(s.GetLastError(), WSAENOTCONN);

        // Closing, creating and connecting again brings the link back.
        Peer again;
        s.Close();
        QVERIFY(s.Create());
        QVERIFY(s.Connect("127.0.0.1", again.port));
        QCOMPARE(s.Send(4, ping), 4);
        again.echo({QByteArray("back")});
        QTRY_COMPARE_WITH_TIMEOUT(s.datagrams().size(), size_t(1), 5000);
        QCOMPARE(s.ReceiveThreadsStarted(), uint32_t(2));
    }

    void closeEndsReceiveThread()
    {
        Peer peer;
        Recorder s;
        QVERIFY(s.Create());
        QVERIFY(s.Connect("127.0.0.1", peer.port));
        const char ping[] = "\xF1\x15\x15\xFE";
        QCOMPARE(s.Send(4, ping), 4);
        s.Close();
        QTRY_COMPARE_WITH_TIMEOUT(s.GetRunState(), 0, 5000);
        QCOMPARE(s.closes, 0); // closed by its owner: no close notification
        QCOMPARE(s.GetLastError(), uint32_t(0));
    }

    void linksAimedAtOnePeerGetTheirOwnReplies()
    {
        // Duplicate sites: links aimed at the same address and port share no socket, so the
        // controller's answer to a request's source port reaches that link only.
        Peer peer;
        std::vector<std::unique_ptr<Recorder>> links;
        for (int i = 0; i < 3; ++i) {
            links.push_back(std::make_unique<Recorder>());
            QVERIFY(links.back()->Create());
            QVERIFY(links.back()->Connect("127.0.0.1", peer.port));
            QCOMPARE(links.back()->Send(4, "\xF1\x15\x15\xFE"), 4);
        }
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!peer.receive().isEmpty());
            peer.reply(QByteArray::number(ntohs(peer.last.sin_port)));
        }
        for (auto &link : links) {
            sockaddr_in own{};
            socklen_t length = sizeof own;
            QCOMPARE(::getsockname(link->GetSocket(), reinterpret_cast<sockaddr *>(&own), &length), 0);
            QTRY_COMPARE_WITH_TIMEOUT(link->datagrams().size(), size_t(1), 5000);
            QCOMPARE(link->datagrams()[0], QByteArray::number(ntohs(own.sin_port)));
        }
    }

    void closedGenerationGetsNothing()
    {
        // A reply to a request of a closed socket arrives after the link was opened again to the
        // same peer: it belongs to the old link and is dropped.
        Peer peer;
        Recorder s;
        QVERIFY(s.Create());
        QVERIFY(s.Connect("127.0.0.1", peer.port));
        QCOMPARE(s.Send(4, "\xF1\x15\x15\xFE"), 4);
        QVERIFY(!peer.receive().isEmpty());
        const sockaddr_in old = peer.last;
        s.Close();
        QVERIFY(s.Create());
        QVERIFY(s.Connect("127.0.0.1", peer.port));
        QCOMPARE(s.Send(4, "\xF1\x15\x15\xFE"), 4);
        QVERIFY(!peer.receive().isEmpty());
        ::sendto(peer.fd, "stale", 5, 0, reinterpret_cast<const sockaddr *>(&old), sizeof old);
        peer.reply("fresh");
        QTRY_COMPARE_WITH_TIMEOUT(s.datagrams().size(), size_t(1), 5000);
        QTest::qWait(100); // the stale one would have come first
        QCOMPARE(s.datagrams().size(), size_t(1));
        QCOMPARE(s.datagrams()[0], QByteArray("fresh"));
    }

    void engineServesEveryDeadlineOnce()
    {
        // Deadlines set, moved later and earlier, a move asked for from a deadline that is no
        // longer the link's, and links removed: each remaining link is served once, not before
        // its last deadline, in the order of the deadlines, and a removed one never.
        CLinkEngine &engine = CLinkEngine::Instance();
        constexpr int count = 300;
        std::atomic<int> sequence{0};
        std::vector<std::unique_ptr<Scheduled>> links;
        std::vector<uint64_t> ids;
        std::vector<int64_t> deadline(count);
        std::mt19937 random(7);
        const int64_t start = LinkTickMs() + 300;
        for (int i = 0; i < count; ++i) {
            links.push_back(std::make_unique<Scheduled>(sequence));
            ids.push_back(engine.Add(links.back().get()));
            deadline[i] = start + int64_t(random() % 400);
            engine.Schedule(ids[i], deadline[i]);
        }
        for (int i = 0; i < count; ++i) {
            const int64_t moved = start + int64_t(random() % 700);
            switch (i % 6) {
            case 0: // from its own deadline, later or earlier
                engine.Reschedule(ids[i], deadline[i], moved);
                deadline[i] = moved;
                break;
            case 1: // from a stale deadline: only an earlier one is taken
                engine.Reschedule(ids[i], deadline[i] + 1, moved);
                deadline[i] = std::min(deadline[i], moved);
                break;
            case 2: // a later plain request changes nothing
                engine.Schedule(ids[i], deadline[i] + 100);
                break;
            case 3:
                engine.Remove(ids[i]);
                deadline[i] = -1;
                break;
            default:
                break;
            }
        }
        QVERIFY(LinkTickMs() < start); // nothing was due while the deadlines were being moved
        QDeadlineTimer wait(5000);
        auto allServed = [&] {
            for (int i = 0; i < count; ++i)
                if (deadline[i] >= 0 && links[i]->served == 0)
                    return false;
            return true;
        };
        while (!allServed() && !wait.hasExpired())
            QThread::msleep(20);
        QThread::msleep(50);
        for (int i = 0; i < count; ++i) {
            if (deadline[i] < 0) {
                QCOMPARE(links[i]->served.load(), 0);
                continue;
            }
            QCOMPARE(links[i]->served.load(), 1);
            QVERIFY2(links[i]->at >= deadline[i], qPrintable(QString::number(i)));
            QVERIFY2(links[i]->at <= deadline[i] + 1000, qPrintable(QString::number(i)));
        }
        // Every deadline was set before the first fell due, so one thread serving them earliest
        // first serves them in the order of their deadlines.
        std::vector<std::pair<int, int64_t>> order;
        for (int i = 0; i < count; ++i)
            if (deadline[i] >= 0)
                order.emplace_back(links[i]->turn.load(), deadline[i]);
        std::sort(order.begin(), order.end());
        for (size_t k = 1; k < order.size(); ++k)
            QVERIFY2(order[k - 1].second <= order[k].second, qPrintable(QString::number(k)));
        for (int i = 0; i < count; ++i)
            if (deadline[i] >= 0)
                engine.Remove(ids[i]);
    }
};

QTEST_APPLESS_MAIN(TstTransport)
#include "tst_transport.moc"
