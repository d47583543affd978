// The datagram transport: its buffer, its states and error numbers, and its receive thread.
#include "link/WinSockWrapper.h"
#include "LinkTestUtil.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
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
        QVERIFY(!s.Connect("no-such-host.invalid", 5000));
        QVERIFY(s.GetLastError() >= WSAHOST_NOT_FOUND && s.GetLastError() <= WSANO_RECOVERY);
        QCOMPARE(s.GetState(), int(CWinSockWrapper::StateOpen));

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
};

QTEST_APPLESS_MAIN(TstTransport)
#include "tst_transport.moc"
