// The protocol object: address parsing, the receive parser and its notifications, time-out
// reporting, and its requests on the wire against a loopback stand-in.
#include "LinkTestUtil.h"
#include "link/SockORVENX.h"

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {
const uint8_t *U(const QByteArray &b)
{
    return reinterpret_cast<const uint8_t *>(b.constData());
}

void Feed(CSockORVENX &link, const QByteArray &datagram)
{
    link.ParseDatagram(U(datagram), size_t(datagram.size()));
}

// The next request on the wire, keep-alives answered and skipped.
QByteArray NextSkippingKeepAlives(LoopbackPeer &peer)
{
    QByteArray d = peer.receive();
    while (d.size() == int(DEF_ORVENX_KEEPALIVE_LEN)) {
        peer.reply(KeepAliveReply(uint8_t(d[2])));
        d = peer.receive();
    }
    return d;
}

QByteArray DmaFrame(uint32_t address, uint8_t value)
{
    uint8_t f[DEF_ORVENX_DMA_WRITE_LEN];
    return FrameBytes(f, BuildDmaWrite(address, value, f));
}

// The link granted as by a connection reply: controller writes leave only then.
void Grant(CSockORVENX &link, uint8_t number = 3)
{
    Feed(link, ConnectReply(number));
}

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Opens the link to `peer` and has the controller grant it link number 3.
void ConnectGranted(CSockORVENX &link, LoopbackPeer &peer)
{
    QVERIFY(link.ConnectTo(peer.address().toStdString()));
    link.RequestConnection();
    QCOMPARE(peer.receive(), Hex("F1 13 13 FE"));
    peer.reply(ConnectReply(3));
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 5000);
}

// A link whose receive path can be held after a datagram was read from the socket and before it
// is parsed: the window in which the owner may close the link.
class GatedLink : public CSockORVENX
{
public:
    using CSockORVENX::CSockORVENX;
    ~GatedLink() override
    {
        Release();
        StopReceiving();
    }
    void Arm()
    {
        std::lock_guard<std::mutex> l(m_gate);
        m_armed = true;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> l(m_gate);
        return m_cv.wait_for(l, std::chrono::seconds(5), [&] { return m_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> l(m_gate);
        m_open = true;
        m_cv.notify_all();
    }
    bool WaitParsed()
    {
        std::unique_lock<std::mutex> l(m_gate);
        return m_cv.wait_for(l, std::chrono::seconds(5), [&] { return m_parsed > 0; });
    }

protected:
    bool OnReceiveRaw(const uint8_t *, int) override
    {
        std::unique_lock<std::mutex> l(m_gate);
        if (m_armed) {
            m_armed = false;
            m_held = true;
            m_cv.notify_all();
            m_cv.wait_for(l, std::chrono::seconds(10), [&] { return m_open; });
        }
        return false;
    }
    void OnReceive() override
    {
        CSockORVENX::OnReceive();
        std::lock_guard<std::mutex> l(m_gate);
        ++m_parsed;
        m_cv.notify_all();
    }

private:
    std::mutex m_gate;
    std::condition_variable m_cv;
    bool m_armed = false, m_held = false, m_open = false;
    int m_parsed = 0;
};

// Holds the shared receive thread inside `link`: the link asks for its status, and the reply is
// read but held before it is parsed until link.Release().
bool HoldReceiveThread(GatedLink &link, LoopbackPeer &peer)
{
    if (!link.ConnectTo(peer.address().toStdString()))
        return false;
    link.RequestStatus();
    if (peer.receive() != Hex("F1 15 15 FE"))
        return false;
    link.Arm();
    peer.reply(StatusReply(0, 1, 0, 0));
    return link.WaitHeld();
}
} // namespace

class TstSockORVENX : public QObject
{
    Q_OBJECT
private slots:
    void splitAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<uint>("port");
        QTest::newRow("host and port") << "10.0.0.5:5000" << "10.0.0.5" << 5000u;
        QTest::newRow("host alone") << "10.0.0.5" << "10.0.0.5" << 65535u;
        QTest::newRow("port alone") << ":5000" << "" << 5000u;
        QTest::newRow("port out of range") << "10.0.0.5:70000" << "10.0.0.5" << 70000u;
        QTest::newRow("no digits") << "site.local:abc" << "site.local" << 0u;
        QTest::newRow("leading digits") << "site.local:12ab" << "site.local" << 12u;
        QTest::newRow("last colon") << "a:b:123" << "a:b" << 123u;
        QTest::newRow("huge number") << "h:99999999999999999999" << "h" << 0xFFFFFFFFu;
    }

    void splitAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(uint, port);
        std::string gotHost;
        uint32_t gotPort = 0;
        CSockORVENX::SplitAddress(address.toStdString(), gotHost, gotPort);
        QCOMPARE(QString::fromStdString(gotHost), host);
        QCOMPARE(gotPort, port);
    }

    void connectToFailures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("socketMade"); // whether the transport was reached at all
        QTest::newRow("empty host") << ":5000" << false;
        QTest::newRow("empty text") << "" << false;
        QTest::newRow("port 70000") << "127.0.0.1:70000" << true;
    }

    void connectToFailures()
    {
        QFETCH(QString, address);
        QFETCH(bool, socketMade);
        RecordingNotify notify;
        CSockORVENX link(&notify);
        QVERIFY(!link.ConnectTo(address.toStdString()));
        QCOMPARE(link.GetSocket(), CWinSockWrapper::InvalidSocket);
        QCOMPARE(link.GetState(), int(CWinSockWrapper::StateClosed));
        QVERIFY(!link.WorkersRunning());
        if (socketMade)
            QCOMPARE(link.GetLastError(), uint32_t(0)); // cleared by the closing Disconnect
        QVERIFY(notify.notes().empty());
    }

    void parserDispatch_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("message"); // -1: nothing
        QTest::addColumn<uint>("w");
        QTest::addColumn<qlonglong>("l");
        QTest::addColumn<bool>("sent");

        uint8_t f[DEF_ORVENX_MAX_FRAME];
        const int data = int(LinkMessage::RxData);
        QTest::newRow("0x50 sent with frame") << FrameBytes(f, BuildFilledReply(0x50, 55, f)) << data << 16u << 0ll << true;
        QTest::newRow("0x51 posted") << FrameBytes(f, BuildEmptyReply(0x11, f)) << data << 17u << 0ll << false;
        QTest::newRow("0x70 sent with frame") << FrameBytes(f, BuildFilledReply(0x70, 21, f)) << data << 48u << 0ll << true;
        QTest::newRow("keep-alive, own link number") << KeepAliveReply(0) << data << 18u << 1ll << false;
        QTest::newRow("keep-alive, foreign link number") << KeepAliveReply(4) << data << 18u << 0ll << false;
        QTest::newRow("connection granted") << ConnectReply(9) << data << 19u << 1ll << true;
        QTest::newRow("connection refused while idle") << ConnectReply(10) << -1 << 0u << 0ll << false;
        QTest::newRow("status changed") << StatusReply(0, 1, 0, 0) << data << 21u << 0ll << true;
        QTest::newRow("first status, all zero") << StatusReply(0, 0, 0, 0) << data << 21u << 0ll << true;
        QTest::newRow("dma reply") << Hex("F1 5A 0A F0 01 00 00 02 5D 01 00 61 0F 25 FE") << data << 26u << 0ll << true;
        QTest::newRow("dma reply longer than datagram") << Hex("F1 5A 0B F0 01 00 00 02 5D 01 00 61 0F 26 FE") << -1 << 0u << 0ll << false;
        QTest::newRow("disconnect reply") << FrameBytes(f, BuildEmptyReply(0x14, f)) << -1 << 0u << 0ll << false;
        QTest::newRow("0x56, 0x60, 0x61 only") << FrameBytes(f, BuildFilledReply(0x56, 74, f)) << -1 << 0u << 0ll << false;
        QByteArray bad = StatusReply(0, 1, 0, 0);
        bad[6] = char(bad.at(6) ^ 1);
        QTest::newRow("status, bad checksum") << bad << -1 << 0u << 0ll << false;
        QTest::newRow("two frames, first dispatched") << StatusReply(0, 1, 0, 0) + ConnectReply(3) << data << 21u << 0ll << true;
        QTest::newRow("garbage") << QByteArray("\xF1\x99\x00\xFE", 4) << -1 << 0u << 0ll << false;
    }

    // The first status after the link opened reaches the row even when it equals the old image;
    // a repeat of it does not, until the link markers are cleared again (link lost or reopened).
    void firstStatusAlwaysReported()
    {
        RecordingNotify notify;
        CSockORVENX link(&notify);
        Feed(link, StatusReply(0, 0, 0, 0));
        Feed(link, StatusReply(0, 0, 0, 0));
        QCOMPARE(notify.count(LinkMessage::RxData, 21), 1);
        link.SetLinkMarkers(0, 0);
        Feed(link, StatusReply(0, 0, 0, 0));
        QCOMPARE(notify.count(LinkMessage::RxData, 21), 2);
        Feed(link, StatusReply(0, 1, 0, 0));
        QCOMPARE(notify.count(LinkMessage::RxData, 21), 3);
    }

    void parserDispatch()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, message);
        QFETCH(uint, w);
        QFETCH(qlonglong, l);
        QFETCH(bool, sent);
        RecordingNotify notify;
        CSockORVENX link(&notify);
        Feed(link, datagram);
        const auto notes = notify.notes();
        if (message < 0) {
            QVERIFY(notes.empty());
            return;
        }
        QCOMPARE(notes.size(), size_t(1));
        QCOMPARE(int(notes[0].message), message);
        QCOMPARE(notes[0].w, w);
        QCOMPARE(qlonglong(notes[0].l), l);
        QCOMPARE(notes[0].sent, sent);
        if (w == 16 || w == 48)
            QCOMPARE(notes[0].bytes, datagram.left(notes[0].bytes.size()));
        if (w == 26)
            QCOMPARE(notes[0].bytes, datagram.mid(3, 10));
    }

    void connectionReplyState()
    {
        RecordingNotify notify;
        CSockORVENX link(&notify);
        Feed(link, ConnectReply(9, "HALL-A"));
        QVERIFY(link.IsConnected());
        QCOMPARE(link.GetLinkNumber(), uint8_t(9));
        QCOMPARE(link.GetControllerVersion(), uint32_t(0x01040901));
        QCOMPARE(QByteArray::fromStdString(link.GetSystemName()), QByteArray("HALL-A"));
        // Granted again: no change, no message.
        Feed(link, ConnectReply(2));
        QCOMPARE(notify.count(LinkMessage::RxData, 19), 1);
        // Refused while connected: the link ended.
        Feed(link, ConnectReply(10));
        QVERIFY(!link.IsConnected());
        QCOMPARE(notify.notes().back().w, 19u);
        QCOMPARE(notify.notes().back().l, intptr_t(0));
    }

    void keepAliveMisses()
    {
        RecordingNotify notify;
        CSockORVENX link(&notify);
        Feed(link, ConnectReply(3));
        notify.clear();
        for (int i = 0; i < 4; ++i)
            link.OnReplyTimeout(DEF_ORVENX_TCPMSG_KEEPALIVE);
        QCOMPARE(notify.count(LinkMessage::RxTimeout, 18), 0);
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_KEEPALIVE);
        QCOMPARE(notify.count(LinkMessage::RxTimeout, 18), 1);
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_KEEPALIVE);
        QCOMPARE(notify.count(LinkMessage::RxTimeout, 18), 2);

        // Any valid frame restarts the count; an invalid one does not.
        Feed(link, KeepAliveReply(3));
        QCOMPARE(link.GetKeepAliveMisses(), 0);
        for (int i = 0; i < 4; ++i)
            link.OnReplyTimeout(DEF_ORVENX_TCPMSG_KEEPALIVE);
        Feed(link, QByteArray("\xF1\x52\x03\x00\xFE", 5));
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_KEEPALIVE);
        QCOMPARE(notify.count(LinkMessage::RxTimeout, 18), 3);

        // Not connected: every keep-alive time-out is reported.
        Feed(link, ConnectReply(12));
        notify.clear();
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_KEEPALIVE);
        QCOMPARE(notify.count(LinkMessage::RxTimeout, 18), 1);
    }

    void connectionTimeoutsOncePerFailurePeriod()
    {
        RecordingNotify notify;
        CSockORVENX link(&notify);
        auto lastL = [&] { return notify.notes().back().l; };
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_CONNECTION);
        QCOMPARE(lastL(), intptr_t(1));
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_CONNECTION);
        QCOMPARE(lastL(), intptr_t(0));
        link.Disconnect(); // the failure period survives a reconnect attempt
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_CONNECTION);
        QCOMPARE(lastL(), intptr_t(0));
        // Accepted, then lost: a new failure period.
        Feed(link, ConnectReply(1));
        link.Disconnect();
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_CONNECTION);
        QCOMPARE(lastL(), intptr_t(1));
        // Other requests: reported by id.
        link.OnReplyTimeout(DEF_ORVENX_TCPMSG_STATDATA);
        QCOMPARE(notify.notes().back().message, LinkMessage::RxTimeout);
        QCOMPARE(notify.notes().back().w, 21u);
    }

    void statusChanges_data()
    {
        QTest::addColumn<int>("enabled");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<int>("err"); // ERR kept in the current image
        const int all = DEF_ORVENX_ERR_SWITCHED;
        QTest::newRow("same") << all << StatusReply(1, 7, 0x12, 0x0A) << StatusReply(1, 7, 0x12, 0x0A) << false << 1;
        QTest::newRow("ERR") << all << StatusReply(0, 7, 0, 0) << StatusReply(4, 7, 0, 0) << true << 4;
        QTest::newRow("PWR") << all << StatusReply(0, 7, 0, 0) << StatusReply(0, 3, 0, 0) << true << 0;
        QTest::newRow("M_S") << all << StatusReply(0, 0, 0x11, 0) << StatusReply(0, 0, 0x12, 0) << true << 0;
        QTest::newRow("M_C") << all << StatusReply(0, 0, 0, 2) << StatusReply(0, 0, 0, 6) << true << 0;
        QTest::newRow("projector fault masked") << all - DEF_ORVENX_ERR_PROJ << StatusReply(0, 7, 0, 0) << StatusReply(1, 7, 0, 0) << false << 0;
        QTest::newRow("memory fault masked") << all - DEF_ORVENX_ERR_MEM << StatusReply(2, 7, 0, 0) << StatusReply(0x12, 7, 0, 0) << false << 2;
        QTest::newRow("amplifier on, keypad masked") << int(DEF_ORVENX_ERR_AMP) << StatusReply(0, 7, 0, 0) << StatusReply(6, 7, 0, 0) << true << 2;
        QTest::newRow("uninterpreted bit") << 0 << StatusReply(0, 7, 0, 0) << StatusReply(8, 7, 0, 0) << true << 8;
    }

    void statusChanges()
    {
        QFETCH(int, enabled);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, reported);
        QFETCH(int, err);
        RecordingNotify notify;
        CSockORVENX link(&notify);
        link.SetErrorSwitches(uint8_t(enabled));
        Feed(link, first);
        notify.clear();
        Feed(link, second);
        QCOMPARE(notify.count(LinkMessage::RxData, 21), reported ? 1 : 0);
        const StatusImage now = link.GetCurrentStatus();
        QCOMPARE(int(now[0]), 0xF1);
        QCOMPARE(int(now[2]), err);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(now.data()) + 3, 3), second.mid(3, 3));
        QCOMPARE(link.GetPreviousStatus()[1], uint8_t(0x55));
    }

    // Requests on the wire: the order, the motor bytes, and the disconnect notice.
    void requestsOnTheWire()
    {
        LoopbackPeer peer;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        ConnectGranted(link, peer);
        if (QTest::currentTestFailed())
            return;
        // Connected: a keep-alive with the link number goes out at once. The status is the owner's
        // to ask for at once; the link's own poll waits ten seconds from the connection, so a
        // fresh link sees one poll, not two.
        QCOMPARE(peer.receive(), Hex("F1 12 03 15 FE"));
        peer.reply(KeepAliveReply(3));
        link.RequestStatus();
        QCOMPARE(peer.receive(), Hex("F1 15 15 FE"));
        peer.reply(StatusReply(0, 1, 0, 0x05));
        QTRY_COMPARE_WITH_TIMEOUT(int(link.GetCurrentStatus()[5]), 5, 5000);

        link.MoveScreen(true);
        QByteArray dma = peer.receive();
        while (dma.size() == 5 || dma.size() == 4) // a keep-alive or poll may go first
            dma = peer.receive();
        QCOMPARE(dma, [] { uint8_t f[15]; return FrameBytes(f, BuildDmaWrite(0x0600, 0x06, f)); }());
        link.MoveElevation(false); // combines with the stored screen command
        dma = peer.receive();
        while (dma.size() == 5 || dma.size() == 4)
            dma = peer.receive();
        QCOMPARE(dma, [] { uint8_t f[15]; return FrameBytes(f, BuildDmaWrite(0x0600, 0x06 | 0x04, f)); }());

        // Connected: the notice goes out at once.
        link.Disconnect();
        QByteArray notice = peer.receive();
        while (notice.size() == 5 || notice == Hex("F1 15 15 FE"))
            notice = peer.receive();
        QCOMPARE(notice, Hex("F1 14 14 FE"));
        QVERIFY(!link.IsConnected());
        QCOMPARE(link.GetLinkNumber(), uint8_t(0));
        QCOMPARE(link.GetCurrentStatus(), StatusImage{});

        // Not connected: no notice; the next datagram is the new connection request.
        QVERIFY(link.ConnectTo(peer.address().toStdString()));
        QVERIFY(link.ConnectTo(peer.address().toStdString()));
        link.RequestConnection();
        QCOMPARE(peer.receive(), Hex("F1 13 13 FE"));
    }

    // Every command write against literal frame bytes (the builder shares the project's constants,
    // so it cannot be its own reference).
    void commandFrames_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("system power on") << 0 << Hex("F1 1A 0A F0 01 00 00 02 5D 01 01 62 0F 67 FE");
        QTest::newRow("system power off") << 1 << Hex("F1 1A 0A F0 01 00 00 02 5D 01 00 61 0F 65 FE");
        QTest::newRow("pc power on") << 2 << Hex("F1 1A 0A F0 01 00 00 19 01 01 01 1D 0F 5D FE");
        QTest::newRow("pc power off") << 3 << Hex("F1 1A 0A F0 01 00 00 19 01 01 00 1C 0F 5B FE");
        QTest::newRow("projector on") << 4 << Hex("F1 1A 0A F0 01 00 00 08 17 01 01 22 0F 67 FE");
        QTest::newRow("projector off") << 5 << Hex("F1 1A 0A F0 01 00 00 08 17 01 10 31 0F 05 FE");
        QTest::newRow("screen up") << 6 << Hex("F1 1A 0A F0 01 00 00 06 00 01 02 0A 0F 37 FE");
        QTest::newRow("elevation down") << 7 << Hex("F1 1A 0A F0 01 00 00 06 00 01 04 0C 0F 3B FE");
        QTest::newRow("restart") << 8 << Hex("F1 1A 0A F0 01 00 00 02 77 01 01 7C 0F 1B FE");
    }

    void commandFrames()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, frame);
        LoopbackPeer peer;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        QVERIFY(link.ConnectTo(peer.address().toStdString()));
        switch (command) {
        case 0: link.SetSystemPower(true); break;
        case 1: link.SetSystemPower(false); break;
        case 2: link.SetPcPower(true); break;
        case 3: link.SetPcPower(false); break;
        case 4: link.SetProjectorPower(true); break;
        case 5: link.SetProjectorPower(false); break;
        case 6: link.MoveScreen(true); break;
        case 7: link.MoveElevation(false); break;
        default: link.RebootController(); break;
        }
        Grant(link); // queued before: the write goes ahead of the first keep-alive
        QCOMPARE(peer.receive(), frame);
    }

    void lateReplyAfterDisconnectDropped()
    {
        // A connection reply read from the socket just before Disconnect closed it must not mark
        // the closed link connected: the site would never be reconnected.
        LoopbackPeer peer;
        RecordingNotify notify;
        GatedLink link(&notify);
        QVERIFY(link.ConnectTo(peer.address().toStdString()));
        link.RequestConnection();
        QCOMPARE(peer.receive(), Hex("F1 13 13 FE"));
        link.Arm();
        peer.reply(ConnectReply(3));
        QVERIFY(link.WaitHeld());
        link.Disconnect();
        link.Release();
        QVERIFY(link.WaitParsed());
        QVERIFY(!link.IsConnected());
        QCOMPARE(link.GetLinkNumber(), uint8_t(0));
        QCOMPARE(notify.count(LinkMessage::RxData, 19), 0);
    }

    void disconnectCancelsTheReplyWait()
    {
        // A status request left unanswered when the address changes: its wait must not expire on
        // the new link, nor hold the new link's connection request back.
        LoopbackPeer first, second;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        QVERIFY(link.ConnectTo(first.address().toStdString()));
        link.RequestStatus();
        QCOMPARE(first.receive(), Hex("F1 15 15 FE"));
        QVERIFY(link.ConnectTo(second.address().toStdString()));
        link.RequestConnection();
        QCOMPARE(second.receive(), Hex("F1 13 13 FE"));
        second.reply(ConnectReply(2));
        // The first keep-alive at once, the next one three seconds later: by then the old wait
        // would long have expired.
        QCOMPARE(second.receive(), Hex("F1 12 02 14 FE"));
        second.reply(KeepAliveReply(2));
        QCOMPARE(second.receive(), Hex("F1 12 02 14 FE"));
        for (const Note &n : notify.notes())
            QVERIFY2(n.message != LinkMessage::RxTimeout, qPrintable(QString::number(n.w)));
        QVERIFY(link.IsConnected());
    }

    void replyWaitingInItsSocketIsNotMissing()
    {
        // One receive thread serves every link: while it is held inside one link, another link's
        // reply that came in time waits in its socket, and must not be reported missing.
        LoopbackPeer peerA, peerB;
        RecordingNotify notifyA, notifyB;
        GatedLink a(&notifyA);
        CSockORVENX b(&notifyB);
        QVERIFY(HoldReceiveThread(a, peerA));
        QVERIFY(b.ConnectTo(peerB.address().toStdString()));
        b.RequestStatus();
        QCOMPARE(peerB.receive(), Hex("F1 15 15 FE"));
        peerB.reply(StatusReply(0, 1, 0, 0));
        const int64_t replied = LinkTickMs();
        QTRY_VERIFY_WITH_TIMEOUT(LinkTickMs() - replied > 1500, 5000); // past the 1000 ms reply wait
        a.Release();
        QTRY_COMPARE_WITH_TIMEOUT(notifyB.count(LinkMessage::RxData, 21), 1, 5000);
        QCOMPARE(notifyB.count(LinkMessage::RxTimeout, 21), 0);
        QTRY_COMPARE_WITH_TIMEOUT(notifyA.count(LinkMessage::RxData, 21), 1, 5000);
    }

    void roundTripLeavesOutTimeUnread()
    {
        // The health figures time the controller, not the console: a reply that waited in its
        // socket while the shared receive thread was held inside another link counts from its
        // arrival.
        LoopbackPeer peerA, peerB;
        RecordingNotify notifyA, notifyB;
        GatedLink a(&notifyA);
        CSockORVENX b(&notifyB);
        QVERIFY(b.ConnectTo(peerB.address().toStdString()));
        b.RequestConnection();
        QCOMPARE(peerB.receive().size(), 4);
        peerB.reply(ConnectReply(3));
        QTRY_VERIFY_WITH_TIMEOUT(b.IsConnected(), 5000);
        QCOMPARE(peerB.receive().size(), int(DEF_ORVENX_KEEPALIVE_LEN)); // the first keep-alive, at once
        peerB.reply(KeepAliveReply(3));
        QTRY_COMPARE_WITH_TIMEOUT(b.GetHealth().requests, 1, 5000);

        QVERIFY(HoldReceiveThread(a, peerA));
        const int before = b.GetHealth().requests;
        b.RequestStatus();
        QCOMPARE(peerB.receive(), Hex("F1 15 15 FE"));
        peerB.reply(StatusReply(0, 1, 0, 0));
        QTest::qWait(700);
        a.Release();
        QTRY_COMPARE_WITH_TIMEOUT(b.GetHealth().requests, before + 1, 5000);
        const LinkHealthFigures f = b.GetHealth();
        QCOMPARE(f.unanswered, 0);
        QVERIFY2(f.rtt95Ms < 300, qPrintable(QString::number(f.rtt95Ms))); // the slower of the two
    }

    void badChecksumTimesOut()
    {
        LoopbackPeer peer;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        QVERIFY(link.ConnectTo(peer.address().toStdString()));
        link.RequestStatus();
        QCOMPARE(peer.receive(), Hex("F1 15 15 FE"));
        QByteArray bad = StatusReply(0, 1, 0, 0);
        bad[6] = char(bad.at(6) ^ 1);
        peer.reply(bad);
        QTRY_COMPARE_WITH_TIMEOUT(notify.count(LinkMessage::RxTimeout, 21), 1, 5000);
        QCOMPARE(notify.count(LinkMessage::RxData, 21), 0);
    }

    // ICMP port-unreachable reports about the status request in flight. Only one from the
    // controller's own address that quotes the request is believed, and then as that request
    // unanswered: reported at once and counted, the link kept. Any other is ignored, and the
    // controller's reply that follows counts as usual.
    void portUnreachableReports_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("quote");
        QTest::addColumn<int>("portOffset"); // the controller port the report names, from the real one
        QTest::addColumn<bool>("believed");
        const QByteArray request = Hex("F1 15 15 FE");
        const QByteArray neverSent = Hex("F1 1A 0A F0 01 00 00 02 5D 01 00 61 0F 65 FE");
        QTest::newRow("another host, quoting the request") << "127.0.0.5" << request << 0 << false;
        QTest::newRow("another host, nothing quoted") << "127.0.0.5" << QByteArray() << 0 << false;
        QTest::newRow("the controller, quoting a frame not sent") << "127.0.0.1" << neverSent << 0 << false;
        QTest::newRow("the controller, quoting the request and more") << "127.0.0.1" << request + Hex("00") << 0 << false;
        QTest::newRow("the controller, nothing quoted") << "127.0.0.1" << QByteArray() << 0 << false;
        QTest::newRow("the controller, about another port") << "127.0.0.1" << request << 1 << false;
        QTest::newRow("the controller, quoting the request") << "127.0.0.1" << request << 0 << true;
        QTest::newRow("the controller, quoting its first bytes") << "127.0.0.1" << request.left(2) << 0 << true;
    }

    void portUnreachableReports()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, quote);
        QFETCH(int, portOffset);
        QFETCH(bool, believed);
        IcmpForger forger(qPrintable(from));
        if (!forger.ok())
            QSKIP("no raw socket: forging ICMP reports needs root");
        LoopbackPeer peer;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        QVERIFY(link.ConnectTo(peer.address().toStdString()));
        link.RequestConnection();
        QCOMPARE(peer.receive(), Hex("F1 13 13 FE"));
        peer.reply(ConnectReply(3));
        QCOMPARE(peer.receive(), Hex("F1 12 03 15 FE")); // the first keep-alive, at once
        peer.reply(KeepAliveReply(3));
        QTRY_COMPARE_WITH_TIMEOUT(link.GetHealth().requests, 1, 5000);
        link.RequestStatus();
        QCOMPARE(peer.receive(), Hex("F1 15 15 FE"));
        const int64_t forged = LinkTickMs();
        QVERIFY(forger.send(LocalPort(link.GetSocket()), "127.0.0.1", uint16_t(peer.port + portOffset), quote));
        if (believed) {
            QTRY_COMPARE_WITH_TIMEOUT(notify.count(LinkMessage::RxTimeout, 21), 1, 5000);
            const int64_t took = LinkTickMs() - forged;
            QVERIFY2(took < 600, qPrintable(QString::number(took))); // not at the 1000 ms deadline
            QCOMPARE(link.GetHealth().unanswered, 1);
        } else {
            QTest::qWait(300);
            peer.reply(StatusReply(0, 1, 0, 0));
            QTRY_COMPARE_WITH_TIMEOUT(notify.count(LinkMessage::RxData, 21), 1, 5000);
            QCOMPARE(notify.count(LinkMessage::RxTimeout, 21), 0);
            QCOMPARE(link.GetHealth().unanswered, 0);
        }
        // Either way the link goes on: still connected, and its next request is answered.
        QVERIFY(link.IsConnected());
        QCOMPARE(link.GetState(), int(CWinSockWrapper::StatePeer));
        const uint32_t replies = link.GetStatusReplyCount();
        link.RequestStatus();
        QByteArray next = peer.receive();
        for (int i = 0; i < 3 && next.size() == int(DEF_ORVENX_KEEPALIVE_LEN); ++i) {
            peer.reply(KeepAliveReply(3));
            next = peer.receive();
        }
        QCOMPARE(next, Hex("F1 15 15 FE"));
        peer.reply(StatusReply(0, 3, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(link.GetStatusReplyCount(), replies + 1, 5000);
        QCOMPARE(link.GetKeepAliveMisses(), 0);
    }

    // The gaps a link keeps between its requests, on the wire, while many links send in the
    // same batches. Every link is aimed at the same peer (duplicate sites): each gets a socket of
    // its own, so the peer tells them apart by source port and each gets its own replies.
    void requestGapsOnTheWire_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<int>("minGapMs");
        // Awaited requests: the next one leaves 10 ms after the reply. The tick's rounding may
        // take up to a millisecond off.
        QTest::newRow("status polls of 24 links at once") << 24 << false << 9;
        // A memory write awaits no reply: the next request waits 110 ms after it left.
        QTest::newRow("two writes back to back") << 1 << true << 109;
        QTest::newRow("two writes back to back, 24 links") << 24 << true << 109;
    }

    void requestGapsOnTheWire()
    {
        QFETCH(int, links);
        QFETCH(bool, writes);
        QFETCH(int, minGapMs);
        constexpr int kRequests = 3;
        LoopbackPeer peer;
        RecordingNotify notify;
        std::vector<std::unique_ptr<CSockORVENX>> sites;
        for (int i = 0; i < links; ++i) {
            sites.push_back(std::make_unique<CSockORVENX>(&notify));
            QVERIFY(sites.back()->ConnectTo(peer.address().toStdString()));
        }
        // Queued back to back on this thread, all links at once: the engine serves them in the
        // same wake-ups and sends their datagrams together. Writes wait for the grant.
        for (int r = 0; r < kRequests; ++r) {
            for (auto &site : sites) {
                if (writes)
                    site->SetPcPower(r % 2 == 0);
                else
                    site->RequestStatus();
            }
        }
        if (writes)
            for (auto &site : sites)
                Grant(*site);
        std::map<uint16_t, std::vector<int64_t>> arrivals; // by the link's source port
        const int expected = links * kRequests;
        int got = 0;
        QDeadlineTimer deadline(10000);
        while (got < expected && !deadline.hasExpired()) {
            int64_t at = 0;
            uint16_t from = 0;
            const QByteArray request = peer.receiveStamped(at, from);
            if (request.isEmpty())
                break;
            if (writes && request.size() != int(DEF_ORVENX_DMA_WRITE_LEN))
                continue; // a granted link's keep-alive
            arrivals[from].push_back(at);
            ++got;
            if (!writes)
                peer.reply(StatusReply(0, 1, 0, 0));
        }
        QCOMPARE(got, expected);
        QCOMPARE(int(arrivals.size()), links);
        for (const auto &[port, times] : arrivals) {
            QCOMPARE(int(times.size()), kRequests);
            for (size_t k = 1; k < times.size(); ++k) {
                const double gapMs = double(times[k] - times[k - 1]) / 1e6;
                QVERIFY2(gapMs >= minGapMs, qPrintable(QStringLiteral("port %1: %2 ms").arg(port).arg(gapMs)));
            }
        }
        if (!writes) {
            for (auto &site : sites)
                QTRY_COMPARE_WITH_TIMEOUT(site->GetStatusReplyCount(), uint32_t(kRequests), 5000);
        }
    }

    void oneFailedDatagramLeavesTheRest()
    {
        // Links served in one wake-up send together; a datagram the kernel refuses (port 0)
        // fails for its own link, which reports the error and times out, and the others leave.
        LoopbackPeer first, second;
        RecordingNotify refusedNotes, firstNotes, secondNotes;
        CSockORVENX refused(&refusedNotes), a(&firstNotes), b(&secondNotes);
        QVERIFY(refused.ConnectTo("127.0.0.1:0"));
        QVERIFY(a.ConnectTo(first.address().toStdString()));
        QVERIFY(b.ConnectTo(second.address().toStdString()));
        refused.RequestStatus();
        a.RequestStatus();
        b.RequestStatus();
        QCOMPARE(first.receive(), Hex("F1 15 15 FE"));
        QCOMPARE(second.receive(), Hex("F1 15 15 FE"));
        QTRY_COMPARE_WITH_TIMEOUT(refused.GetLastError(), WSAEINVAL, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(refusedNotes.count(LinkMessage::RxTimeout, 21), 1, 5000);
        QCOMPARE(a.GetLastError(), uint32_t(0));
        QCOMPARE(b.GetLastError(), uint32_t(0));
    }

    void queuedCommandsDroppedByDisconnect()
    {
        LoopbackPeer peer;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        const uint64_t on = link.SetSystemPower(true); // queued while idle: waits
        const uint64_t off = link.SetPcPower(false);
        QVERIFY(link.QueuedBytes() > 0);
        QCOMPARE(link.FateOfWrite(on), WriteFate::Pending);
        QVERIFY(link.ConnectTo(peer.address().toStdString())); // reconnect drops them
        QCOMPARE(link.QueuedBytes(), size_t(0));
        // What a command's confirmation asks: the dropped writes are known as such, a later one
        // leaves, and one queued after it is dropped again by the next close.
        QCOMPARE(link.FateOfWrite(on), WriteFate::Dropped);
        QCOMPARE(link.FateOfWrite(off), WriteFate::Dropped);
        const uint64_t projector = link.SetProjectorPower(false);
        QCOMPARE(link.FateOfWrite(projector), WriteFate::Pending); // no link granted yet
        Grant(link);
        QCOMPARE(peer.receive(), [] { uint8_t f[15]; return FrameBytes(f, BuildDmaWrite(0x0817, 0x10, f)); }());
        QTRY_COMPARE_WITH_TIMEOUT(link.FateOfWrite(projector), WriteFate::Sent, 2000);
        link.Disconnect();
        const uint64_t late = link.RebootController();
        QCOMPARE(link.FateOfWrite(late), WriteFate::Pending);
        QVERIFY(link.ConnectTo(peer.address().toStdString()));
        QCOMPARE(link.FateOfWrite(late), WriteFate::Dropped);
        QCOMPARE(link.FateOfWrite(projector), WriteFate::Sent);
        QCOMPARE(link.FateOfWrite(0), WriteFate::Pending);
    }

    // Controller writes leave only on a granted link and never hold up the link's other requests;
    // a waiting write can be withdrawn; a write that left remembers the link at that moment.
    void writesLeaveOnlyOnAGrantedLink()
    {
        LoopbackPeer peer;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        auto next = [&] { return NextSkippingKeepAlives(peer); };
        QVERIFY(link.ConnectTo(peer.address().toStdString()));
        const uint64_t first = link.SetSystemPower(true); // the socket is open, no link granted
        const uint64_t withdrawn = link.SetPcPower(true);
        link.RequestConnection();
        QCOMPARE(peer.receive(), Hex("F1 13 13 FE"));
        QVERIFY(link.CancelWrite(withdrawn));
        QCOMPARE(link.FateOfWrite(first), WriteFate::Pending);
        QCOMPARE(link.FateOfWrite(withdrawn), WriteFate::Dropped);
        peer.reply(ConnectReply(3));
        // Granted: the first write leaves, the withdrawn one never does (next is the keep-alive).
        QCOMPARE(peer.receive(), DmaFrame(0x025D, 1));
        QCOMPARE(peer.receive(), Hex("F1 12 03 15 FE"));
        peer.reply(KeepAliveReply(3));
        QCOMPARE(link.FateOfWrite(first), WriteFate::Sent);
        QCOMPARE(link.FateOfWrite(withdrawn), WriteFate::Dropped);
        QVERIFY(!link.CancelWrite(first));
        CSockORVENX::SentWrite sent;
        QVERIFY(link.WriteSentState(first, sent));
        QCOMPARE(sent.grants, 1u);
        QCOMPARE(sent.pollSerial, 0u);
        QVERIFY(!link.WriteSentState(withdrawn, sent));

        // A poll answered, then a write: the write remembers that poll as the last before it.
        link.RequestStatus();
        QCOMPARE(next(), Hex("F1 15 15 FE"));
        peer.reply(StatusReply(0, 1, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(link.GetTrustedStatuses()[0].poll, 1u, 5000);
        const uint64_t second = link.SetSystemPower(false);
        QCOMPARE(next(), DmaFrame(0x025D, 0));
        QTRY_VERIFY_WITH_TIMEOUT(link.WriteSentState(second, sent), 5000);
        QCOMPARE(sent.pollSerial, 1u);
        QCOMPARE(sent.grants, 1u);

        // A keep-alive reply naming another link number: the controller forgot the link.
        QCOMPARE(link.GetLinkForgets(), 0u);
        Feed(link, KeepAliveReply(5));
        QCOMPARE(link.GetLinkForgets(), 1u);
    }

    // A status reply is kept only while a poll is in flight, and as answering the earliest poll
    // whose reply may still be on its way.
    void lateStatusReplyIsNotTaken()
    {
        LoopbackPeer peer;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        auto next = [&] { return NextSkippingKeepAlives(peer); };
        ConnectGranted(link, peer);
        if (QTest::currentTestFailed())
            return;

        // Poll 1, before the write, is not answered in time: the controller is slow.
        link.RequestStatus();
        QCOMPARE(next(), Hex("F1 15 15 FE"));
        QTRY_COMPARE_WITH_TIMEOUT(notify.count(LinkMessage::RxTimeout, 21), 1, 5000);
        const uint64_t write = link.SetSystemPower(true);
        QCOMPARE(next(), DmaFrame(0x025D, 1));
        // Poll 1's reply (power on, from before the write) arrives late: shown, as any reply, but
        // awaited by no poll, so never trusted.
        peer.reply(StatusReply(0, 1, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(int(link.GetCurrentStatus()[3]), 1, 5000);
        QCOMPARE(link.GetTrustedStatuses()[0].poll, 0u);

        // Poll 2, for the write's verdict, waits out the late window (a reply meanwhile might be
        // poll 1's and pass for its answer); then it leaves, and its prompt answer is trusted and counts
        // after the write. A duplicate of it, awaited by no poll, is not.
        QElapsedTimer held;
        held.start();
        link.RequestVerdictStatus();
        QCOMPARE(next(), Hex("F1 15 15 FE"));
        QVERIFY2(held.elapsed() >= CSockORVENX::kLateReplyWindowMs - 1000,
                 qPrintable(QStringLiteral("the poll left after %1 ms").arg(held.elapsed())));
        peer.reply(StatusReply(0, 1, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(link.GetTrustedStatuses()[0].poll, 2u, 5000);
        QCOMPARE(int(link.GetTrustedStatuses()[0].pwr), 1);
        CSockORVENX::SentWrite sent;
        QVERIFY(link.WriteSentState(write, sent));
        QCOMPARE(sent.pollSerial, 1u);
        peer.reply(StatusReply(0, 1, 0, 0));
        QTest::qWait(200);
        QCOMPARE(link.GetTrustedStatuses()[0].poll, 2u);
        QCOMPARE(link.GetTrustedStatuses()[1].poll, 0u);

        // Poll 3, after the write, goes unanswered; poll 4's reply may then be poll 3's. Kept as
        // answering poll 3 or later, which tells the state after the write either way, and a
        // verdict's poll does not wait for that doubt to end.
        link.RequestStatus();
        QCOMPARE(next(), Hex("F1 15 15 FE"));
        QTRY_COMPARE_WITH_TIMEOUT(notify.count(LinkMessage::RxTimeout, 21), 2, 5000);
        link.RequestStatus();
        QCOMPARE(next(), Hex("F1 15 15 FE"));
        peer.reply(StatusReply(0, 0, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(link.GetTrustedStatuses()[0].reply, 2u, 5000);
        QCOMPARE(link.GetTrustedStatuses()[0].poll, 3u);
        QCOMPARE(int(link.GetTrustedStatuses()[0].pwr), 0);
        held.restart();
        link.RequestVerdictStatus();
        QCOMPARE(next(), Hex("F1 15 15 FE"));
        QVERIFY2(held.elapsed() < CSockORVENX::kLateReplyWindowMs - 1000,
                 qPrintable(QStringLiteral("the poll left after %1 ms").arg(held.elapsed())));
        peer.reply(StatusReply(0, 0, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(link.GetTrustedStatuses()[0].reply, 3u, 5000);
        QCOMPARE(link.GetTrustedStatuses()[0].poll, 3u);
    }

    // A verdict's poll asked again as soon as each is answered still leaves the keep-alive its turn
    // every few seconds: a restarted controller shows that it forgot the link only in that reply.
    void verdictPollsLeaveKeepAlivesTheirTurn()
    {
        LoopbackPeer peer;
        RecordingNotify notify;
        CSockORVENX link(&notify);
        ConnectGranted(link, peer);
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer clock;
        clock.start();
        int polls = 0, keepAlives = 0;
        link.RequestVerdictStatus();
        while (clock.elapsed() < 7000) {
            const QByteArray d = peer.receive();
            if (d.isEmpty())
                break;
            if (d.size() == int(DEF_ORVENX_KEEPALIVE_LEN)) {
                ++keepAlives;
                peer.reply(KeepAliveReply(uint8_t(d[2])));
                continue;
            }
            QCOMPARE(d, Hex("F1 15 15 FE"));
            ++polls;
            link.RequestVerdictStatus(); // wanted again before this one is answered
            peer.reply(StatusReply(0, 1, 0, 0));
        }
        QVERIFY2(polls > 10, qPrintable(QString::number(polls)));
        QVERIFY2(keepAlives >= 2, qPrintable(QStringLiteral("%1 keep-alives beside %2 polls in 7 s").arg(keepAlives).arg(polls)));
    }
};

QTEST_GUILESS_MAIN(TstSockORVENX)
#include "tst_sockorvenx.moc"
