// The site connection window against the controller simulator on loopback: reconnect supervision,
// link markers, status retry, lost links, tracing, and tear-down while workers are busy.
#include "ControllerSim.h"
#include "LinkTestUtil.h"
#include "link/LinkTrace.h"
#include "link/ORVENX.h"
#include "link/StatusEvents.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QtTest>

#include <cerrno>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {
struct RowUpdate
{
    uint8_t previousMarker;
    uint8_t currentMarker;
    StatusImage status;
    bool connected;
};

// Stands in for the grid row: records every refresh.
class RowRecorder : public ISiteRowHook
{
public:
    bool withNames = true;
    std::vector<RowUpdate> updates;

    bool TraceNames(QString &tab, QString &group, QString &site) const override
    {
        tab = QStringLiteral("Tab");
        group = QStringLiteral("Group");
        site = QStringLiteral("Site");
        return withNames;
    }
    void UpdateRow(CSockORVENX &link) override
    {
        const StatusImage s = link.GetCurrentStatus();
        updates.push_back({link.GetPreviousStatus()[0], s[0], s, link.IsConnected()});
        // The evaluation sets the markers back once it has raised its event.
        link.SetLinkMarkers(0, s[0] == DEF_ORVENX_MARK_STATUS ? DEF_ORVENX_MARK_STATUS : 0);
    }
    int count(uint8_t previous, uint8_t current) const
    {
        int n = 0;
        for (const RowUpdate &u : updates)
            n += u.previousMarker == previous && u.currentMarker == current;
        return n;
    }
};

// Stands in for the grid row with the real status evaluation: what it logs and its last cells.
class EvaluatedRow : public ISiteRowHook, public IStatusRow
{
public:
    StatusCells cells;
    int errorState = kErrorStateNew;

    bool TraceNames(QString &, QString &, QString &) const override { return false; }
    void UpdateRow(CSockORVENX &link) override { UpdateSiteRow(&link, this); }
    quint32 RowKey() const override { return 0x01020304; }
    QString TabName() const override { return QStringLiteral("Tab"); }
    QString GroupName() const override { return QStringLiteral("Group"); }
    QString SiteName() const override { return QStringLiteral("Site"); }
    QString SiteAddress() const override { return QStringLiteral("127.0.0.1"); }
    int ErrorState() const override { return errorState; }
    void SetErrorState(int state) override { errorState = state; }
    void SetStatusCells(const StatusCells &c) override { cells = c; }
    bool IsCurrentRow() const override { return false; }
};

int Unreachable(int, const sockaddr_in &)
{
    return ENETUNREACH;
}

// Forged port-unreachable reports sent from a thread of their own until stopped (at most 15 s).
class ReportFlood
{
public:
    ReportFlood(IcmpForger &forger, uint16_t consolePort, uint16_t controllerPort, std::vector<QByteArray> quotes)
        : m_thread([&forger, consolePort, controllerPort, quotes, this] {
              for (int i = 0; i < 3000 && !m_stop.load(); ++i) {
                  const QByteArray &quote = quotes[size_t(i) % quotes.size()];
                  m_sent += forger.send(consolePort, "127.0.0.1", controllerPort, quote) ? 1 : 0;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~ReportFlood() { Stop(); }
    int Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_sent.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

std::vector<int64_t> Times(const sim::ControllerView &v, uint8_t id)
{
    std::vector<int64_t> t;
    for (const auto &r : v.recent)
        if (r.id == id)
            t.push_back(r.tickMs);
    return t;
}
} // namespace

class TstORVENX : public QObject
{
    Q_OBJECT
    std::unique_ptr<sim::CControllerSim> m_sim;
    int m_index = 0;

    QString addressOf(int i) const { return QString::fromStdString(m_sim->Address(i)); }

private slots:
    void init()
    {
        m_sim = std::make_unique<sim::CControllerSim>();
        m_index = m_sim->Add("127.0.0.1", 0);
        QVERIFY(m_index >= 0);
        QVERIFY(m_sim->Start());
        SetLinkTrace(false);
        Settings().error = {1, 1, 1, 1};
    }
    void cleanup()
    {
        m_sim.reset();
        StatusHooks() = {};
        SetLinkNetCalls({nullptr, nullptr});
        SetLinkTraceSink({});
        SetLinkTrace(false);
    }

    void silentControllerFailsOnceThenRetriesEveryThreeSeconds()
    {
        m_sim->SetSilent(m_index, true);
        RowRecorder row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->View(m_index).requests[0x13] >= 3, 15000);
        // Let the third attempt time out too.
        QTRY_VERIFY_WITH_TIMEOUT(row.updates.size() >= 3, 5000);
        QCOMPARE(row.count(0, DEF_ORVENX_MARK_FAILED), 1);
        QCOMPARE(row.updates.front().currentMarker, DEF_ORVENX_MARK_FAILED);
        const auto times = Times(m_sim->View(m_index), 0x13);
        for (size_t i = 1; i < times.size(); ++i) {
            const int64_t gap = times[i] - times[i - 1];
            QVERIFY2(gap >= 2500 && gap <= 4000, qPrintable(QString::number(gap)));
        }
        QCOMPARE(m_sim->View(m_index).requests[0x12], 0u); // never connected: no keep-alive
    }

    void reconnectTicks()
    {
        // Ticks driven by hand: an unreachable address (port 70000) fails in connect, queues
        // nothing, and is tried again on every third tick.
        RowRecorder row;
        CORVENX window(&row);
        window.StopReconnectTimer();
        window.Open(QStringLiteral("127.0.0.1:70000"));
        QVERIFY(!window.Protocol()->IsConnected());
        QCOMPARE(window.Protocol()->QueuedBytes(), size_t(0));
        window.OnReconnectTimer();
        window.OnReconnectTimer();
        QCOMPARE(window.IdleTicks(), 2);
        window.OnReconnectTimer();
        QCOMPARE(window.IdleTicks(), 0);
        QCOMPARE(window.Protocol()->QueuedBytes(), size_t(0));
        QVERIFY(row.updates.empty());
    }

    void acceptedLinkAsksStatusAtOnce()
    {
        m_sim->SetStatus(m_index, 0x04, 0x07, 0x12, 0x09);
        RowRecorder row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(!row.updates.empty() && row.updates.back().status[3] == 0x07, 5000);
        QCOMPARE(row.count(0, DEF_ORVENX_MARK_OPENED), 1);
        const auto v = m_sim->View(m_index);
        const auto connects = Times(v, 0x13), polls = Times(v, 0x15);
        QCOMPARE(connects.size(), size_t(1));
        QVERIFY(!polls.empty());
        QVERIFY2(polls.front() - connects.front() < 500, "status not asked at once");
        const RowUpdate &last = row.updates.back();
        QCOMPARE(int(last.status[2]), 0x04);
        QCOMPARE(int(last.status[4]), 0x12);
        QCOMPARE(int(last.status[5]), 0x09);
        QVERIFY(last.connected);

        // One poll for a fresh link: the window's. The link's own comes ten seconds later.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->View(m_index).requests[0x12] >= 2, 8000);
        QCOMPARE(m_sim->View(m_index).requests[0x15], 1u);
    }

    void sendRhythm()
    {
        // Loose bounds: the machine may be loaded. The simulator stamps each request when it
        // reads it; a request that awaits a reply can only follow the reply, so the gaps hold
        // whatever the scheduling.
        RowRecorder row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(window.Protocol()->IsConnected(), 5000);
        // The link's own status poll comes after ten seconds without a status reply.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->View(m_index).requests[0x15] >= 2, 15000);
        auto v = m_sim->View(m_index);
        const auto keepAlives = Times(v, 0x12), polls = Times(v, 0x15);
        QVERIFY(keepAlives.size() >= 3);
        for (size_t i = 1; i < keepAlives.size(); ++i) {
            const int64_t gap = keepAlives[i] - keepAlives[i - 1];
            QVERIFY2(gap >= 2500 && gap <= 4500, qPrintable(QString::number(gap)));
        }
        const int64_t pollGap = polls[1] - polls[0];
        QVERIFY2(pollGap >= 8500 && pollGap <= 13000, qPrintable(QString::number(pollGap)));
        for (size_t i = 1; i < v.recent.size(); ++i)
            QVERIFY2(v.recent[i].tickMs - v.recent[i - 1].tickMs >= 10, "two requests less than 10 ms apart");

        // One request in flight: a slow controller holds the next request until its reply.
        m_sim->SetSlow(m_index, 300);
        m_sim->ResetCounters(m_index);
        for (int i = 0; i < 3; ++i)
            window.Protocol()->RequestStatus();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->View(m_index).requests[0x15] >= 3, 8000);
        v = m_sim->View(m_index);
        for (size_t i = 1; i < v.recent.size(); ++i)
            QVERIFY2(v.recent[i].tickMs - v.recent[i - 1].tickMs >= 300, "a request left before the reply");
        m_sim->SetSlow(m_index, 0);

        // A silent controller: four missed keep-alives are tolerated, the fifth ends the link.
        QTRY_COMPARE_WITH_TIMEOUT(window.Protocol()->QueuedBytes(), size_t(0), 5000);
        m_sim->SetSilent(m_index, true);
        QTRY_COMPARE_WITH_TIMEOUT(row.count(1, 0), 1, 30000);
        QCOMPARE(window.Protocol()->GetKeepAliveMisses(), 5);
        QVERIFY(!window.Protocol()->IsConnected());
    }

    void noRouteReportsLikeASilentController_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("silent controller") << true;
        QTest::newRow("answering controller") << false;
    }

    void noRouteReportsLikeASilentController()
    {
        // connect() on the datagram socket refused (no route yet): the request is still queued
        // and sent, so the site either connects or shows a failed connection.
        QFETCH(bool, silent);
        const LinkNetCalls previous = SetLinkNetCalls({nullptr, Unreachable});
        m_sim->SetSilent(m_index, silent);
        RowRecorder row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        if (silent)
            QTRY_COMPARE_WITH_TIMEOUT(row.count(0, DEF_ORVENX_MARK_FAILED), 1, 8000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(row.count(0, DEF_ORVENX_MARK_OPENED), 1, 8000);
        QVERIFY(m_sim->View(m_index).requests[0x13] >= 1);
        SetLinkNetCalls(previous);
    }

    void statusTimeoutAskedAgainOnce()
    {
        RowRecorder row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(window.Protocol()->IsConnected() && m_sim->View(m_index).requests[0x15] >= 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(window.Protocol()->QueuedBytes(), size_t(0), 5000);
        m_sim->SetSilent(m_index, true);
        m_sim->ResetCounters(m_index);
        window.Protocol()->RequestStatus();
        QTRY_VERIFY_WITH_TIMEOUT(window.StatusRetryPending(), 5000);
        QCOMPARE(m_sim->View(m_index).requests[0x15], 1u);
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->View(m_index).requests[0x15], 2u, 5000);
        const auto polls = Times(m_sim->View(m_index), 0x15);
        const int64_t gap = polls[1] - polls[0];
        // One reply time-out, then the one-second retry timer.
        QVERIFY2(gap >= 1900 && gap <= 3000, qPrintable(QString::number(gap)));
    }

    void foreignLinkNumberDisconnects()
    {
        RowRecorder row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(window.Protocol()->IsConnected(), 5000);
        m_sim->SetForgetful(m_index, true);
        QTRY_COMPARE_WITH_TIMEOUT(row.count(1, 0), 1, 8000);
        const auto v = m_sim->View(m_index);
        QVERIFY(v.requests[0x14] >= 1); // the notice went out: the link was connected
        QVERIFY(!row.updates.back().connected);
        // The supervision brings the link back.
        m_sim->SetForgetful(m_index, false);
        QTRY_COMPARE_WITH_TIMEOUT(row.count(0, DEF_ORVENX_MARK_OPENED), 2, 8000);
    }

    void addressChange()
    {
        sim::CControllerSim second;
        QCOMPARE(second.Add("127.0.0.1", 0), 0);
        QVERIFY(second.Start());
        RowRecorder row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(window.Protocol()->IsConnected(), 5000);
        window.ChangeAddress(addressOf(m_index)); // same text: the link stays
        QVERIFY(window.Protocol()->IsConnected());
        const QString moved = QString::fromStdString(second.Address(0));
        window.ChangeAddress(moved);
        QCOMPARE(window.Address(), moved);
        QCOMPARE(window.IdleTicks(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->View(m_index).requests[0x14] == 1, 5000); // notice to the old one
        QTRY_VERIFY_WITH_TIMEOUT(window.Protocol()->IsConnected() && second.View(0).requests[0x13] == 1, 5000);
        QCOMPARE(m_sim->View(m_index).requests[0x13], 1u);
    }

    void restartDropsTheLink()
    {
        RowRecorder row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(window.Protocol()->IsConnected(), 5000);
        window.Protocol()->RebootController();
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->View(m_index).restarts, 1u, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(row.count(1, 0), 1, 8000);
    }

    // Reports from another host that the site's controller port is closed, quoting the very
    // requests the link sends, for as long as a poll takes: they are not believed. The site keeps
    // its link and its polls, and a fault raised meanwhile shows at the next poll.
    void forgedUnreachableKeepsTheSite()
    {
        IcmpForger forger("127.0.0.5");
        if (!forger.ok())
            QSKIP("no raw socket: forging ICMP reports needs root");
        RowRecorder row;
        CORVENX window(&row);
        CSockORVENX &link = *window.Protocol();
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected() && !row.updates.empty()
                                     && row.updates.back().status[0] == DEF_ORVENX_MARK_STATUS, 5000);
        uint8_t keepAlive[DEF_ORVENX_KEEPALIVE_LEN];
        BuildKeepAlive(link.GetLinkNumber(), keepAlive);
        const auto before = m_sim->View(m_index);
        ReportFlood flood(forger, LocalPort(link.GetSocket()), m_sim->Port(m_index),
                          {FrameBytes(keepAlive, sizeof keepAlive), QByteArray("\xF1\x15\x15\xFE", 4)});
        QTest::qWait(1000);
        m_sim->RaiseFault(m_index, DEF_ORVENX_ERR_PAD);
        QElapsedTimer raised;
        raised.start();
        // The link's own poll comes within ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(row.updates.back().status[2] & DEF_ORVENX_ERR_PAD, 13000);
        const qint64 shown = raised.elapsed();
        const int sent = flood.Stop();
        qInfo("keypad fault shown %lld ms after it was raised, under %d forged reports", qlonglong(shown), sent);
        QVERIFY2(sent >= 200, qPrintable(QString::number(sent)));
        QVERIFY(m_sim->View(m_index).requests[0x12] >= before.requests[0x12] + 2); // keep-alives went on
        QCOMPARE(row.count(1, 0), 0);
        QVERIFY(link.IsConnected());
        QCOMPARE(link.GetKeepAliveMisses(), 0);
        QCOMPARE(link.GetHealth().unanswered, 0);
    }

    // A controller that is really gone: its host reports its port closed to every request. Each
    // report counts as one unanswered request, and the site is given up after the usual five
    // missed keep-alives, not at the first report.
    void goneControllerGivenUpInTheUsualTime()
    {
        RowRecorder row;
        CORVENX window(&row);
        CSockORVENX &link = *window.Protocol();
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(link.QueuedBytes(), size_t(0), 5000);
        m_sim.reset(); // its sockets closed: the host answers every request with a report
        QElapsedTimer gone;
        gone.start();
        QTRY_VERIFY_WITH_TIMEOUT(link.GetKeepAliveMisses() >= 1, 5000);
        QVERIFY(link.IsConnected());
        QVERIFY(link.GetHealth().unanswered >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(row.count(1, 0), 1, 25000);
        const qint64 took = gone.elapsed();
        qInfo("gone controller given up after %lld ms", qlonglong(took));
        QVERIFY2(took >= 9000 && took <= 22000, qPrintable(QString::number(took)));
        QCOMPARE(link.GetKeepAliveMisses(), 5);
    }

    void simulatorWrites_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("pwr");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("mc");
        QTest::newRow("system on") << 0 << 0x01 << 0 << 0;
        QTest::newRow("pc on") << 1 << 0x02 << 0 << 0;
        QTest::newRow("projector on") << 2 << 0x04 << 0 << 0;
        QTest::newRow("screen up") << 3 << 0 << 0x01 << 0x02;
        QTest::newRow("elevation down") << 4 << 0 << 0x20 << 0x04;
    }

    void simulatorWrites()
    {
        QFETCH(int, command);
        QFETCH(int, pwr);
        QFETCH(int, ms);
        QFETCH(int, mc);
        RecordingNotify notify;
        CSockORVENX link(&notify);
        QVERIFY(link.ConnectTo(addressOf(m_index).toStdString()));
        link.RequestConnection();
        QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 5000);
        switch (command) {
        case 0: link.SetSystemPower(true); break;
        case 1: link.SetPcPower(true); break;
        case 2: link.SetProjectorPower(true); break;
        case 3: link.MoveScreen(true); break;
        case 4: link.MoveElevation(false); break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(notify.count(LinkMessage::RxData, 26) == 1, 5000);
        link.RequestStatus();
        QTRY_VERIFY_WITH_TIMEOUT(link.GetCurrentStatus()[3] == pwr && link.GetCurrentStatus()[4] == ms
                                     && link.GetCurrentStatus()[5] == mc, 5000);
    }

    void tracing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("names");
        QTest::addColumn<QString>("expected"); // empty: no line
        const QString line = QStringLiteral("%1 message == RWM_SOCKPDLM__RXDATA / DEF_ORVENX_TCPMSG_STATDATA "
                                            "[ERR=0x00,PWR=0x00,M_S=0x00,M_C=0x00]\n");
        QTest::newRow("off") << QStringList{"OrvenManager"} << true << QString();
        QTest::newRow("/debug") << QStringList{"OrvenManager", "/debug"} << true << line.arg("[Tab][Group][Site]");
        QTest::newRow("/DEBUG") << QStringList{"OrvenManager", "/startup", "/DEBUG"} << true << line.arg("[Tab][Group][Site]");
        QTest::newRow("row without names") << QStringList{"OrvenManager", "/debug"} << false << line.arg("[]");
        QTest::newRow("-debug is no switch") << QStringList{"OrvenManager", "-debug"} << true << QString();
    }

    void tracing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, names);
        QFETCH(QString, expected);
        QStringList lines;
        SetLinkTraceSink([&](const QString &l) { lines << l; });
        InitLinkTrace(arguments);
        RowRecorder row;
        row.withNames = names;
        CORVENX window(&row);
        window.OnRxData(21, 0);
        QCOMPARE(lines.size(), expected.isEmpty() ? 0 : 1);
        if (!expected.isEmpty())
            QCOMPARE(lines.front(), expected);
        QCOMPARE(row.updates.size(), size_t(1));
    }

    void dmaDump_data()
    {
        // Blocks inside DMA reply frames, as the protocol hands them over (frame byte 3).
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("dump");
        QTest::newRow("valid") << QByteArray::fromHex("F0010000025D0100610F")
                               << "COrvenXComm::RxData :: [0x0000025D][010] >> F0 01 00 00 02 5D 01 00 61 0F\n";
        QTest::newRow("bad checksum") << QByteArray::fromHex("F0010000025D0100620F") << QString();
        QTest::newRow("bad end") << QByteArray::fromHex("F0010000025D0100610E") << QString();
        QTest::newRow("bad start") << QByteArray::fromHex("F1010000025D0100610F") << QString();
        // The block claims two data bytes but the frame holds ten block bytes only.
        QTest::newRow("longer than its frame") << QByteArray::fromHex("F0010000025D0200620F") << QString();
    }

    void dmaDump()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, dump);
        uint8_t frame[DEF_ORVENX_MAX_FRAME];
        BuildDmaReply(reinterpret_cast<const uint8_t *>(block.constData()), uint8_t(block.size()), frame);
        const uint8_t *inFrame = frame + 3;
        QCOMPARE(CORVENX::DmaDump(inFrame), dump);
        QStringList lines;
        SetLinkTraceSink([&](const QString &l) { lines << l; });
        SetLinkTrace(true);
        CORVENX window(nullptr);
        window.OnRxData(26, reinterpret_cast<intptr_t>(inFrame));
        QCOMPARE(lines.size(), dump.isEmpty() ? 1 : 2);
    }

    void windowWithoutGridUpdatesNothing()
    {
        CORVENX window(nullptr);
        window.OnRxTimeout(18, 0);
        window.OnRxTimeout(19, 1);
        QCOMPARE(window.Protocol()->GetCurrentStatus()[0], DEF_ORVENX_MARK_FAILED);
        window.OnRxData(19, 1);
        QCOMPARE(window.Protocol()->GetCurrentStatus()[0], DEF_ORVENX_MARK_OPENED);
    }

    void destroyedWhileWorkerWaitsOnGuiThread()
    {
        // The receive thread hands the connection notice over and waits for this thread, which
        // does not run its event loop; destruction must release it rather than wait for it.
        for (int round = 0; round < 5; ++round) {
            RowRecorder row;
            auto window = std::make_unique<CORVENX>(&row);
            window->Open(addressOf(m_index));
            QDeadlineTimer deadline(5000);
            while (!window->Protocol()->IsConnected() && !deadline.hasExpired())
                QThread::msleep(1);
            QVERIFY(window->Protocol()->IsConnected());
            window.reset();
            QVERIFY(row.updates.empty());
        }
    }

    // Round trips and lost replies against controllers that answer late or drop every second
    // request; the degraded mark comes with one log row and goes with another once the controller
    // answers well again. Requests are asked in a row rather than waiting for the keep-alives.
    void linkHealth_data()
    {
        QTest::addColumn<int>("slowMs");
        QTest::addColumn<int>("lossEvery");
        QTest::addColumn<double>("minRtt");
        QTest::addColumn<double>("maxRtt");
        QTest::addColumn<int>("minLoss");
        QTest::addColumn<int>("maxLoss");
        QTest::addColumn<bool>("degraded"); // at 20 % and 200 ms
        QTest::newRow("healthy") << 0 << 0 << 0.0 << 100.0 << 0 << 0 << false;
        QTest::newRow("replies 300 ms late") << 300 << 0 << 250.0 << 450.0 << 0 << 0 << true;
        QTest::newRow("every second lost") << 0 << 2 << 0.0 << 100.0 << 35 << 65 << true;
    }
    void linkHealth()
    {
        QFETCH(int, slowMs);
        QFETCH(int, lossEvery);
        QFETCH(double, minRtt);
        QFETCH(double, maxRtt);
        QFETCH(int, minLoss);
        QFETCH(int, maxLoss);
        QFETCH(bool, degraded);
        Settings().def.language = QStringLiteral("English");
        LoadLanguage();
        Settings().log.connInfo = 1;
        Settings().link = {20, 200};
        QStringList logged;
        StatusHooks().writeLog = [&](const StatusLogRow &r) { logged << r.text; };
        const QString degradedText = GetLangString(QStringLiteral("IDS_LOG_LINK_DEGRADED")).section(u'%', 0, 0);
        const QString steadyText = GetLangString(QStringLiteral("IDS_LOG_LINK_STEADY")).section(u'%', 0, 0);
        auto count = [&](const QString &prefix) { return int(std::count_if(logged.cbegin(), logged.cend(), [&](const QString &t) { return t.startsWith(prefix); })); };

        EvaluatedRow row;
        CORVENX window(&row);
        window.Open(addressOf(m_index));
        QTRY_VERIFY_WITH_TIMEOUT(window.Protocol()->IsConnected(), 5000);
        m_sim->SetSlow(m_index, slowMs);
        m_sim->SetLossy(m_index, lossEvery);
        const int asked = window.Protocol()->GetHealth().requests;
        for (int i = 0; i < 14; ++i)
            window.Protocol()->RequestStatus();
        QTRY_VERIFY_WITH_TIMEOUT(window.Protocol()->GetHealth().requests >= asked + 14, 30000);
        const LinkHealthFigures f = window.Protocol()->GetHealth();
        QVERIFY2(f.rttMs >= minRtt && f.rttMs <= maxRtt, qPrintable(QString::number(f.rttMs)));
        QVERIFY2(f.lossPct >= minLoss && f.lossPct <= maxLoss, qPrintable(QString::number(f.lossPct)));
        QTRY_COMPARE_WITH_TIMEOUT(row.cells.degraded, degraded, 2000);
        QCOMPARE(count(degradedText), degraded ? 1 : 0);
        if (!degraded)
            return;

        // Cured: a hundred good replies push the bad ones out of the windows.
        m_sim->SetSlow(m_index, 0);
        m_sim->SetLossy(m_index, 0);
        for (int i = 0; i < 110; ++i)
            window.Protocol()->RequestStatus();
        QTRY_VERIFY_WITH_TIMEOUT(!row.cells.degraded, 20000);
        QCOMPARE(count(steadyText), 1);
        QCOMPARE(count(degradedText), 1);
    }

    void manyLinksCreatedAndDestroyed()
    {
        // Hundreds of links against busy controllers, destroyed while traffic flows.
        constexpr int kLinks = 200;
        sim::CControllerSim many;
        for (int i = 0; i < kLinks; ++i)
            QVERIFY(many.Add("127.0.0.1", 0) >= 0);
        QVERIFY(many.Start());
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<CORVENX>> windows;
            std::vector<std::unique_ptr<RowRecorder>> rows;
            for (int i = 0; i < kLinks; ++i) {
                rows.push_back(std::make_unique<RowRecorder>());
                windows.push_back(std::make_unique<CORVENX>(rows.back().get()));
                windows.back()->Open(QString::fromStdString(many.Address(i)));
            }
            auto connected = [&] {
                int n = 0;
                for (auto &w : windows)
                    n += w->Protocol()->IsConnected();
                return n;
            };
            QTRY_VERIFY_WITH_TIMEOUT(connected() >= (round == 0 ? kLinks : kLinks / 2), 20000);
            for (int i = 0; i < kLinks; i += 7)
                windows[size_t(i)]->Protocol()->MoveScreen(round % 2 == 0);
            windows.clear(); // while status polls, keep-alives and DMA replies are under way
        }
    }
};

QTEST_GUILESS_MAIN(TstORVENX)
#include "tst_orvenx.moc"
