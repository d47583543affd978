// The console's control socket under misuse: clients that stream after their request, that do not
// read their answer, that send nothing, and thousands of them at once. The server listens in a
// temporary folder with a stand-in behind it; the clients use plain sockets, so that nothing is
// buffered on their side and the process's memory and descriptors are the server's.

#include "app/ControlServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {
const QByteArray kEnd = R"({"end":true,"code":0})";

// Stands in for the console behind the socket, answering as each request says:
//   {"op":"hold"}                          nothing until Release()
//   {"op":"lines","count":N,"width":W}     N lines of W bytes, then the end, written at once
//   {"op":"paced","count":N,"width":W}     the same as a long answer, made as the client reads it
class CStandIn : public CControlServer
{
public:
    void Handle(const QJsonObject &request, const Writer &write, const ControlPeer &peer) override
    {
        peers << peer;
        const QString op = request.value(QStringLiteral("op")).toString();
        if (op == QLatin1String("hold")) {
            held << write;
            return;
        }
        if (op == QLatin1String("paced")) {
            const QByteArray line(request.value(QStringLiteral("width")).toInt(), 'x');
            auto left = std::make_shared<int>(request.value(QStringLiteral("count")).toInt());
            write.Pace([write, line, left] {
                for (int n = 0; n < 16 && *left > 0; ++n, --*left)
                    write(line, false);
                if (*left > 0)
                    return true;
                write(kEnd, true);
                return false;
            });
            return;
        }
        if (op == QLatin1String("lines")) {
            const QByteArray line(request.value(QStringLiteral("width")).toInt(), 'x');
            for (int i = request.value(QStringLiteral("count")).toInt(); i > 0; --i)
                write(line, false);
        }
        write(kEnd, true);
    }
    void Release()
    {
        for (const Writer &w : std::exchange(held, {}))
            w(kEnd, true);
    }

    QList<Writer> held;
    QList<ControlPeer> peers;
};

// A client on a plain non-blocking socket: it reads only when told to.
class CRawClient
{
public:
    explicit CRawClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(a.sun_path, native.constData(), size_t(qMin<qsizetype>(native.size(), sizeof a.sun_path - 1)));
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CRawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsConnected() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }

    // Bytes the socket took now (0 when full), -1 once the server has closed the connection.
    qint64 Send(const char *data, qint64 size)
    {
        const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
        return n >= 0 ? n : (errno == EAGAIN ? 0 : -1);
    }
    bool SendAll(const QByteArray &data)
    {
        return data.isEmpty() || Send(data.constData(), data.size()) == data.size();
    }
    // Reads what has come (into `into`, unless null); false at the end of the stream.
    bool Read(QByteArray *into, qint64 *count = nullptr)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (into)
                    into->append(buffer, n);
                if (count)
                    *count += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN)
                m_reset = true;
            return n < 0 && errno == EAGAIN;
        }
    }
    // The stream ended with an error (a reset) rather than its end.
    bool WasReset() const { return m_reset; }
    // The server has closed its end (whether or not everything it sent was read).
    bool HungUp() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
    }

private:
    int m_fd = -1;
    bool m_reset = false;
};

qint64 ResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

void Pump(int ms = 2)
{
    QTest::qWait(ms);
}

// A server listening in a folder of its own.
struct Fixture
{
    explicit Fixture(const CControlServer::Limits &limits = {})
    {
        server.SetLimits(limits);
        listening = dir.isValid() && server.Listen(path());
    }
    QString path() const { return dir.filePath(QStringLiteral("c.ctl")); }

    QTemporaryDir dir;
    CStandIn server;
    bool listening = false;
};

CControlServer::Limits IdleAfter(int ms)
{
    CControlServer::Limits l;
    l.idleTimeoutMs = ms;
    return l;
}
} // namespace

class TestControlServer : public QObject
{
    Q_OBJECT
private slots:
    void streamIsNotBuffered_data();
    void streamIsNotBuffered();
    void answerQueue_data();
    void answerQueue();
    void longAnswer_data();
    void longAnswer();
    void idleConnections_data();
    void idleConnections();
    void manyConnections();
    void requestLimit_data();
    void requestLimit();
    void peerOfRequest_data();
    void peerOfRequest();
    void waitSeconds_data();
    void waitSeconds();
};

void TestControlServer::streamIsNotBuffered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("no line break ever") << QByteArray();
    QTest::newRow("after the request line") << QByteArray("{\"op\":\"hold\"}\n");
}

// Megabytes sent without reading: the console keeps no more than a request line of them, and the
// connection goes.
void TestControlServer::streamIsNotBuffered()
{
    QFETCH(QByteArray, request);
    Fixture f;
    QVERIFY(f.listening);
    CRawClient client(f.path());
    QVERIFY(client.IsConnected());
    QVERIFY(client.SendAll(request));

    static const QByteArray chunk(64 * 1024, 'x');
    constexpr qint64 kStream = 128 * 1024 * 1024;
    const qint64 before = ResidentBytes();
    qint64 peak = before, sent = 0;
    bool dropped = false;
    QElapsedTimer clock;
    clock.start();
    while (!dropped && sent < kStream && clock.elapsed() < 30000) {
        const qint64 n = client.Send(chunk.constData(), chunk.size());
        dropped = n < 0;
        sent += qMax<qint64>(n, 0);
        if (n < chunk.size())
            Pump();
        peak = qMax(peak, ResidentBytes());
    }
    QVERIFY2(dropped, qPrintable(QStringLiteral("still connected after %1 bytes").arg(sent)));
    QVERIFY2(peak - before < 64 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(peak - before)));
    f.server.Release(); // the connection is gone: nothing to write to, nothing breaks
}

void TestControlServer::answerQueue_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("cap"); // 0: the default
    QTest::addColumn<bool>("whole");
    // As much as list or status of 50,000 sites with long names.
    QTest::newRow("50,000 long lines, default cap") << 50000 << 300 << qint64(0) << true;
    QTest::newRow("over a lowered cap") << 2000 << 1000 << qint64(1024 * 1024) << false;
}

// The answer is queued whole up to the cap; past it the client is dropped rather than the queue grown.
void TestControlServer::answerQueue()
{
    QFETCH(int, lines);
    QFETCH(int, width);
    QFETCH(qint64, cap);
    QFETCH(bool, whole);
    CControlServer::Limits limits;
    if (cap)
        limits.maxQueuedOutput = cap;
    Fixture f(limits);
    QVERIFY(f.listening);
    CRawClient client(f.path());
    QVERIFY(client.IsConnected());
    QVERIFY(client.SendAll(QStringLiteral("{\"op\":\"lines\",\"count\":%1,\"width\":%2}\n").arg(lines).arg(width).toLatin1()));

    QByteArray tail;
    qint64 received = 0;
    bool open = true;
    QElapsedTimer clock;
    clock.start();
    while (open && clock.elapsed() < 30000) {
        Pump();
        QByteArray got;
        open = client.Read(&got, &received);
        tail = (tail + got).right(64);
    }
    QVERIFY(!open);
    const qint64 all = qint64(lines) * (width + 1) + kEnd.size() + 1;
    if (whole) {
        QCOMPARE(received, all);
        QVERIFY(tail.endsWith(kEnd + '\n'));
    } else {
        QVERIFY2(received < all, qPrintable(QString::number(received)));
        QVERIFY(!tail.contains("\"end\""));
    }
}

namespace {
// The longest time the event loop went without serving a 10 ms timer, from its start.
class CStallMeter : public QObject
{
public:
    CStallMeter()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            longest = qMax(longest, m_clock.restart());
        });
        m_timer.start(10);
    }
    qint64 longest = 0;

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
};
} // namespace

void TestControlServer::longAnswer_data()
{
    QTest::addColumn<int>("readBytes"); // taken every few milliseconds; 0: reads nothing after the request
    QTest::addColumn<qint64>("cap");    // the output limit; 0: the default
    // 200 MB, six times the default limit and 400 times a lowered one.
    QTest::newRow("read as fast as it comes") << 1 << qint64(0);
    QTest::newRow("read as fast as it comes, lowered limit") << 1 << qint64(512 * 1024);
    QTest::newRow("read slowly") << 256 * 1024 << qint64(0);
    QTest::newRow("never read") << 0 << qint64(0);
}

// A long answer is made as the client reads it: however long, it arrives whole, the console holds
// little more than what the client has not read, and the console serves others meanwhile. A client
// that stops reading is dropped after the idle time, with nothing more made for it.
void TestControlServer::longAnswer()
{
    QFETCH(int, readBytes);
    QFETCH(qint64, cap);
    constexpr int kLines = 400000, kWidth = 499, kIdleMs = 1000;
    CControlServer::Limits limits = IdleAfter(kIdleMs);
    if (cap)
        limits.maxQueuedOutput = cap;
    Fixture f(limits);
    QVERIFY(f.listening);
    CRawClient client(f.path());
    QVERIFY(client.IsConnected());
    const qint64 before = ResidentBytes();
    QVERIFY(client.SendAll(QStringLiteral("{\"op\":\"paced\",\"count\":%1,\"width\":%2}\n").arg(kLines).arg(kWidth).toLatin1()));

    CStallMeter stalls;
    QByteArray tail;
    qint64 received = 0, peak = before, slowestOther = 0;
    bool open = true;
    QElapsedTimer clock, lastOther;
    clock.start();
    lastOther.start();
    while (open && clock.elapsed() < 60000) {
        Pump(readBytes == 1 ? 0 : 5);
        if (readBytes == 0) {
            open = !client.HungUp();
        } else {
            char buffer[65536];
            for (qint64 taken = 0; open && (readBytes == 1 || taken < readBytes);) {
                const ssize_t n = ::recv(client.Descriptor(), buffer, sizeof buffer, 0);
                if (n > 0) {
                    received += n;
                    taken += n;
                    tail = (tail + QByteArray(buffer, int(n))).right(64);
                } else {
                    open = n < 0 && errno == EAGAIN ? true : false;
                    break;
                }
            }
        }
        peak = qMax(peak, ResidentBytes());
        // Another client meanwhile, twice a second: a short answer comes at once.
        if (lastOther.elapsed() > 500) {
            lastOther.restart();
            CRawClient other(f.path());
            QVERIFY(other.IsConnected());
            QVERIFY(other.SendAll("{\"op\":\"lines\",\"count\":1,\"width\":3}\n"));
            QElapsedTimer answer;
            answer.start();
            QByteArray got;
            while (other.Read(&got) && answer.elapsed() < 5000)
                Pump(1);
            slowestOther = qMax(slowestOther, answer.elapsed());
            QVERIFY2(got.endsWith(kEnd + '\n'), got.constData());
        }
    }
    QVERIFY(!open);
    const qint64 all = qint64(kLines) * (kWidth + 1) + kEnd.size() + 1;
    if (readBytes) {
        QCOMPARE(received, all);
        QVERIFY(tail.endsWith(kEnd + '\n'));
    } else {
        QVERIFY2(clock.elapsed() < kIdleMs + 3000, qPrintable(QString::number(clock.elapsed())));
    }
    // Written whole, the answer would fill the default limit, 32 MB, before the client was dropped.
    QVERIFY2(peak - before < 16 * 1024 * 1024,
             qPrintable(QStringLiteral("grew by %1 bytes").arg(peak - before)));
    QVERIFY2(slowestOther < 1000, qPrintable(QStringLiteral("another client waited %1 ms").arg(slowestOther)));
    QVERIFY2(stalls.longest < 1000, qPrintable(QStringLiteral("the event loop stalled for %1 ms").arg(stalls.longest)));
}

void TestControlServer::idleConnections_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<int>("releaseAfterMs"); // when the stand-in answers a held request
    QTest::addColumn<QByteArray>("last");     // how what the client receives ends; empty: no end line
    QTest::newRow("nothing sent") << QByteArray() << true << -1 << QByteArray("no request within 0.4 s\"}");
    QTest::newRow("half a request line") << QByteArray("{\"op\":\"ho") << true << -1
                                         << QByteArray("no request within 0.4 s\"}");
    QTest::newRow("answer nobody reads") << QByteArray("{\"op\":\"lines\",\"count\":4000,\"width\":1000}\n") << false
                                         << -1 << QByteArray();
    // The console's own work is not idleness, however long it takes.
    QTest::newRow("console at work") << QByteArray("{\"op\":\"hold\"}\n") << true << 1500 << kEnd;
}

void TestControlServer::idleConnections()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, reads);
    QFETCH(int, releaseAfterMs);
    QFETCH(QByteArray, last);
    constexpr int kIdleMs = 400;
    Fixture f(IdleAfter(kIdleMs));
    QVERIFY(f.listening);
    CRawClient client(f.path());
    QVERIFY(client.IsConnected());
    QVERIFY(client.SendAll(request));

    QByteArray got;
    bool open = true;
    QElapsedTimer clock;
    clock.start();
    while (open && clock.elapsed() < 10000) {
        Pump();
        if (releaseAfterMs >= 0 && clock.elapsed() >= releaseAfterMs)
            f.server.Release();
        open = reads ? client.Read(&got) : !client.HungUp();
    }
    const qint64 closedAfter = clock.elapsed();
    QVERIFY(!open);
    QVERIFY2(closedAfter < kIdleMs + 3000, qPrintable(QString::number(closedAfter)));
    if (releaseAfterMs >= 0)
        QVERIFY2(closedAfter >= releaseAfterMs, qPrintable(QString::number(closedAfter)));
    if (!reads) {
        // What reached the client before the drop; the rest never comes.
        client.Read(&got);
        QVERIFY(got.size() < 4000 * 1001);
    }
    if (last.isEmpty())
        QVERIFY(!got.contains("\"end\""));
    else
        QVERIFY2(got.trimmed().endsWith(last), got.right(200).constData());
}

namespace {
struct Tally
{
    int connected = 0, busy = 0, closed = 0;
};

// In a child process: opens `count` connections to `path` at once and holds them until the server
// closes each, reporting how many connected, were told the console is busy, and were closed.
// Plain system calls only, as after a fork.
[[noreturn]] void HoldConnections(const char *path, int count, int report)
{
    static int fds[4096];
    static pollfd polls[4096];
    count = qMin(count, 4096);
    Tally t;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    const timeval bound{5, 0}; // a full backlog makes connect wait; not for ever
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            fds[t.connected++] = fd;
        else
            ::close(fd);
    }
    const time_t start = ::time(nullptr);
    for (;;) {
        int n = 0;
        for (int i = 0; i < t.connected; ++i)
            if (fds[i] >= 0)
                polls[n++] = pollfd{fds[i], POLLIN, 0};
        if (n == 0 || ::time(nullptr) - start > 30)
            break;
        ::poll(polls, nfds_t(n), 200);
        for (int i = 0; i < n; ++i) {
            if (!polls[i].revents)
                continue;
            char buffer[512];
            const ssize_t got = ::read(polls[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                if (::memmem(buffer, size_t(got), "\"code\":3", 8))
                    ++t.busy;
                continue;
            }
            ++t.closed;
            ::close(polls[i].fd);
            for (int j = 0; j < t.connected; ++j)
                if (fds[j] == polls[i].fd)
                    fds[j] = -1;
        }
    }
    (void)!::write(report, &t, sizeof t);
    ::_exit(0);
}
} // namespace

// Thousands of connections that never send anything: the console holds no more than its cap of
// them, tells the others it is busy, and lets the ones it holds go after the idle time.
void TestControlServer::manyConnections()
{
    constexpr int kClients = 2000, kCap = 64;
    CControlServer::Limits limits = IdleAfter(1000);
    limits.maxConnections = kCap;
    Fixture f(limits);
    QVERIFY(f.listening);
    int report[2];
    QVERIFY(::pipe2(report, O_CLOEXEC) == 0);
    const QByteArray path = QFile::encodeName(f.path());
    const int before = OpenDescriptors();
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        HoldConnections(path.constData(), kClients, report[1]);
    ::close(report[1]);

    Tally t;
    bool reported = false;
    int most = before;
    QElapsedTimer clock;
    clock.start();
    while (!reported && clock.elapsed() < 60000) {
        Pump(20);
        most = qMax(most, OpenDescriptors());
        pollfd p{report[0], POLLIN, 0};
        reported = ::poll(&p, 1, 0) == 1 && ::read(report[0], &t, sizeof t) == ssize_t(sizeof t);
    }
    ::close(report[0]);
    if (!reported)
        ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QVERIFY(reported);
    QCOMPARE(t.connected, kClients);
    QCOMPARE(t.closed, kClients);
    QVERIFY2(t.busy >= kClients - kCap, qPrintable(QString::number(t.busy)));
    QVERIFY2(most - before <= kCap + 8, qPrintable(QStringLiteral("%1 descriptors over %2").arg(most - before).arg(before)));
    QTRY_VERIFY_WITH_TIMEOUT(OpenDescriptors() <= before, 5000);
}

void TestControlServer::requestLimit_data()
{
    QTest::addColumn<int>("size");       // of the request line, without its line break
    QTest::addColumn<QByteArray>("answer"); // how what the client receives ends
    QTest::addColumn<bool>("cleanEnd");  // the answer ends with the stream's end, not a reset
    const QByteArray refused = "request line longer than 65536 bytes\"}";
    QTest::newRow("65,535") << 65535 << kEnd << true;
    QTest::newRow("65,536") << 65536 << kEnd << true;
    QTest::newRow("65,537") << 65537 << refused << true;
    QTest::newRow("128 KiB") << 128 * 1024 << refused << true;
    // Past what the console reads and throws away: the refusal still comes before the close.
    QTest::newRow("16 MiB") << 16 * 1024 * 1024 << refused << false;
}

// A client that sends its whole request line before it reads, through the real socket: the limit is
// exact, and a refused client reads the refusal rather than a reset.
void TestControlServer::requestLimit()
{
    QFETCH(int, size);
    QFETCH(QByteArray, answer);
    QFETCH(bool, cleanEnd);
    Fixture f;
    QVERIFY(f.listening);
    QCOMPARE(f.server.limits().maxRequest, 64 * 1024);
    CRawClient client(f.path());
    QVERIFY(client.IsConnected());
    QByteArray request = R"({"op":"lines","count":0,"pad":")";
    request += QByteArray(size - request.size() - 2, 'p') + "\"}";
    QCOMPARE(request.size(), size);
    request += '\n';

    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (sent < request.size() && clock.elapsed() < 10000) {
        const qint64 n = client.Send(request.constData() + sent, qMin<qint64>(request.size() - sent, 64 * 1024));
        if (n < 0)
            break; // the console closed: what it said is read below
        sent += n;
        if (n == 0)
            Pump();
    }
    QByteArray got;
    while (client.Read(&got) && clock.elapsed() < 10000)
        Pump();
    QVERIFY2(got.trimmed().endsWith(answer), got.right(200).constData());
    QCOMPARE(got.count('\n'), 1);
    if (cleanEnd) {
        QCOMPARE(sent, request.size());
        QVERIFY(!client.WasReset());
    }
}

namespace {
QString AccountOfThisProcess()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// In a child process: connects, sends `request`, lingers `lingerMs` without reading, and ends.
[[noreturn]] void SendAndEnd(const char *path, const char *request, int lingerMs)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        (void)!::send(fd, request, std::strlen(request), MSG_NOSIGNAL);
    ::usleep(useconds_t(lingerMs) * 1000);
    ::_exit(0);
}
} // namespace

// The request's sender as the system tells it, whatever the client's environment says: a client
// that stays for its answer, and one that sends its request and ends while the console is busy.
void TestControlServer::peerOfRequest_data()
{
    QTest::addColumn<bool>("endsAtOnce");
    QTest::newRow("stays for its answer") << false;
    QTest::newRow("ends before the console reads") << true;
}

void TestControlServer::peerOfRequest()
{
    QFETCH(bool, endsAtOnce);
    Fixture f;
    QVERIFY(f.listening);
    qint64 pid = QCoreApplication::applicationPid();
    QLocalSocket client;
    if (endsAtOnce) {
        const QByteArray path = QFile::encodeName(f.path());
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
            SendAndEnd(path.constData(), "{\"op\":\"hold\"}\n", 1000);
        // This thread, the console's, is held until the client has ended.
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        pid = child;
    } else {
        client.connectToServer(f.path());
        QVERIFY(client.waitForConnected(5000));
        client.write("{\"op\":\"hold\"}\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.server.peers.size(), 1, 5000);
    const ControlPeer &peer = f.server.peers[0];
    QCOMPARE(peer.pid, pid);
    QCOMPARE(peer.executable, QCoreApplication::applicationFilePath());
    QCOMPARE(peer.uid, uint(::getuid()));
    QVERIFY(!peer.user.isEmpty());
    QCOMPARE(peer.user, AccountOfThisProcess());
}

void TestControlServer::waitSeconds_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("seconds");
    QTest::newRow("absent") << QByteArray("{}") << -1;
    QTest::newRow("null") << QByteArray(R"({"wait":null})") << -1;
    QTest::newRow("a string") << QByteArray(R"({"wait":"10"})") << -1;
    QTest::newRow("true") << QByteArray(R"({"wait":true})") << -1;
    QTest::newRow("zero") << QByteArray(R"({"wait":0})") << 0;
    QTest::newRow("ten") << QByteArray(R"({"wait":10})") << 10;
    QTest::newRow("fraction") << QByteArray(R"({"wait":2.9})") << 2;
    QTest::newRow("negative") << QByteArray(R"({"wait":-5})") << 0;
    QTest::newRow("negative fraction") << QByteArray(R"({"wait":-0.5})") << 0;
    QTest::newRow("an hour") << QByteArray(R"({"wait":3600})") << 3600;
    QTest::newRow("over an hour") << QByteArray(R"({"wait":3601})") << 3600;
    QTest::newRow("milliseconds past int") << QByteArray(R"({"wait":2147484})") << 3600;
    QTest::newRow("past 32 bits") << QByteArray(R"({"wait":4294967296})") << 3600;
    QTest::newRow("huge") << QByteArray(R"({"wait":1e300})") << 3600;
    QTest::newRow("hugely negative") << QByteArray(R"({"wait":-1e300})") << 0;
}

void TestControlServer::waitSeconds()
{
    QFETCH(QByteArray, request);
    QFETCH(int, seconds);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(ControlWaitSeconds(doc.object().value(QStringLiteral("wait"))), seconds);
}

QTEST_GUILESS_MAIN(TestControlServer)
#include "tst_control_server.moc"
