#pragma once
// Peers of the shared-list tests, on 127.0.0.1 only: a scripted HTTP server that records what it is
// sent and answers with canned bytes (or never), and the reference PHP server run by `php -S`.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace httptest {

// A size of this process from /proc/self/status ("VmHWM": the peak resident size so far, "VmRSS"),
// in KiB.
inline qint64 MemoryKiB(const char *field = "VmHWM:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

inline qint64 PeakMemoryKiB()
{
    return MemoryKiB();
}

// Starts a new peak at the present size (Linux: "5" to clear_refs); the present size in KiB.
inline qint64 RestartPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    return MemoryKiB("VmRSS:");
}


// Canned answers on 127.0.0.1, one per request: `response`, or what `respond` makes of the request;
// `silent` accepts and reads but never answers. An answer may be written at once, dripped one byte at
// a time, or followed by a long filler body that is written only as fast as the peer takes it (so a
// huge answer costs no memory here). Every timer and stream stops with its connection.
class CScriptedServer : public QObject
{
public:
    QByteArray response;       // raw HTTP answer, written once the request is complete
    std::function<QByteArray(const QByteArray &request)> respond; // replaces `response` when set
    bool silent = false;
    bool stallAfterHead = false; // writes the answer but keeps the connection open
    int dripMs = 0;              // > 0: after the first `dripAfter` bytes, one byte every dripMs ms
    qsizetype dripAfter = 0;
    qint64 streamBytes = 0;      // filler bytes written after the answer, lazily
    qint64 streamed = 0;         // filler bytes handed to the sockets so far
    QList<QByteArray> requests;  // every complete request, head and body
    int connections = 0;

    bool Listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                auto *buffer = new QByteArray;
                connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                    if (headEnd < 0)
                        return;
                    qsizetype length = 0;
                    for (const QByteArray &line : buffer->left(headEnd).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    if (buffer->size() < headEnd + 4 + length)
                        return;
                    const QByteArray request = buffer->left(headEnd + 4 + length);
                    requests << request;
                    buffer->remove(0, headEnd + 4 + length);
                    if (silent)
                        return;
                    answer(s, respond ? respond(request) : response);
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 Port() const { return m_server.serverPort(); }

    // An answer with status 200 and `body`.
    static QByteArray Ok(const QByteArray &body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
               + "\r\nConnection: close\r\n\r\n" + body;
    }
    // An answer with any status, extra header lines (each ending in CR LF) and `body`.
    static QByteArray Status(int status, const QByteArray &headers, const QByteArray &body)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: text/plain\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
    }
    static QByteArray Redirect(int status, const QByteArray &location)
    {
        return Status(status, "Location: " + location + "\r\n", "moved");
    }

    static QByteArray BodyOf(const QByteArray &request) { return request.mid(request.indexOf("\r\n\r\n") + 4); }
    static QByteArray HeaderOf(const QByteArray &request, const QByteArray &name)
    {
        for (const QByteArray &line : request.left(request.indexOf("\r\n\r\n")).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    // "/c/list.xml" of "GET /c/list.xml HTTP/1.1".
    static QByteArray PathOf(const QByteArray &request) { return request.left(request.indexOf("\r\n")).split(' ').value(1); }

private:
    void answer(QTcpSocket *s, const QByteArray &bytes)
    {
        if (dripMs > 0 && dripAfter < bytes.size()) {
            s->write(bytes.left(dripAfter));
            auto *timer = new QTimer(s);
            auto next = std::make_shared<qsizetype>(dripAfter);
            connect(timer, &QTimer::timeout, s, [this, s, timer, bytes, next] {
                s->write(bytes.mid((*next)++, 1));
                if (*next >= bytes.size()) {
                    timer->stop();
                    finish(s);
                }
            });
            timer->start(dripMs);
            return;
        }
        s->write(bytes);
        if (streamBytes <= 0) {
            finish(s);
            return;
        }
        // Refilled whenever the socket has sent most of what it holds, until the filler is all out.
        auto left = std::make_shared<qint64>(streamBytes);
        auto refill = [this, s, left] {
            static const QByteArray chunk(64 * 1024, 'x');
            while (*left > 0 && s->bytesToWrite() < 2 * chunk.size()) {
                const qint64 n = std::min<qint64>(*left, chunk.size());
                s->write(chunk.constData(), n);
                *left -= n;
                streamed += n;
            }
            if (*left == 0) {
                *left = -1;
                finish(s);
            }
        };
        connect(s, &QTcpSocket::bytesWritten, s, refill);
        refill();
    }

    void finish(QTcpSocket *s)
    {
        if (!stallAfterHead)
            s->disconnectFromHost();
    }

    QTcpServer m_server;
};

#ifdef HOSTILE_HTTP_SCRIPT
// hostile_http.py in a process of its own on 127.0.0.1: every request gets `bytes` of filler in the
// framing named (chunked, huge-chunk, close, lying, length), at once or dripped. What it holds never
// counts against this process's memory. It stops when this object goes (its stdin closes).
class CHostileServer
{
public:
    ~CHostileServer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // `tls`: a certificate and its key (PEM files) to speak TLS with.
    bool Start(const QString &framing, qint64 bytes, int dripMs = 0, const QStringList &tls = {})
    {
        m_process.start(QStringLiteral("python3"), QStringList{QStringLiteral(HOSTILE_HTTP_SCRIPT), framing,
                                                               QString::number(bytes), QString::number(dripMs)}
                                                       + tls);
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        m_port = m_process.readLine().trimmed().toUShort();
        return m_port > 0;
    }

    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // The filler bytes the client took, summed over the answers that ended so far; waits up to 5 s
    // for `answers` of them to end.
    qint64 Taken(int answers)
    {
        QDeadlineTimer deadline(5000);
        while (m_ended < answers && !deadline.hasExpired()) {
            QTest::qWait(20); // the client lets go of its connection from the event loop
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("sent ")) {
                    m_taken += line.mid(5).toLongLong();
                    ++m_ended;
                }
            }
        }
        return m_ended >= answers ? m_taken : -1;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    qint64 m_taken = 0;
    int m_ended = 0;
};
#endif

#ifdef ORVEN_SERVER_DIR
// The reference server under PHP's built-in web server, on a free loopback port, with its own
// configuration and storage in `dir`.
class CPhpServer
{
public:
    ~CPhpServer() { Stop(); }

    // Set before Start: `-d name=value` settings of php, workers serving in parallel
    // (PHP_CLI_SERVER_WORKERS, more than 1), and PHP source of more entries of config.php's array.
    QStringList phpSettings;
    int workers = 0;
    QByteArray extraConfig;

    bool Start(const QString &dir, const QStringList &codes)
    {
        m_dir = dir;
        QDir().mkpath(dir + QStringLiteral("/store"));
        QFile config(dir + QStringLiteral("/config.php"));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray list;
        for (const QString &c : codes)
            list += "'" + c.toUtf8().replace("\\", "\\\\").replace("'", "\\'") + "', ";
        config.write("<?php return ['storage' => '" + (dir + QStringLiteral("/store")).toUtf8() + "', 'codes' => ["
                     + list + "], " + extraConfig + "];\n");
        config.close();
        // A port found free may be taken before php binds it: try a few.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (startOn(freePort()))
                return true;
        }
        return false;
    }

    void Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Workers outlive a terminated parent: with them, signal php's whole process group.
        const pid_t group = workers > 1 ? pid_t(m_process.processId()) : 0;
        if (group > 0)
            ::kill(-group, SIGTERM);
        else
            m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            if (group > 0)
                ::kill(-group, SIGKILL);
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts again on the same port (after Stop), for a server that comes back.
    bool Restart() { return startOn(m_port); }

    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString StorageFolder() const { return m_dir + QStringLiteral("/store"); }

private:
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    bool startOn(quint16 port)
    {
        Stop();
        m_port = port;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEN_SERVER_CONFIG"), m_dir + QStringLiteral("/config.php"));
        if (workers > 1) {
            env.insert(QStringLiteral("PHP_CLI_SERVER_WORKERS"), QString::number(workers));
            m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir + QStringLiteral("/php.log"), QIODevice::Append);
        const QString root = QStringLiteral(ORVEN_SERVER_DIR);
        // The page reads upload forms itself; .user.ini sets this where php-fpm serves it.
        QStringList args{QStringLiteral("-d"), QStringLiteral("enable_post_data_reading=0")};
        for (const QString &setting : phpSettings)
            args << QStringLiteral("-d") << setting;
        args << QStringLiteral("-S") << QStringLiteral("127.0.0.1:%1").arg(port) << QStringLiteral("-t") << root
             << root + QStringLiteral("/router.php");
        m_process.start(QStringLiteral("php"), args);
        if (!m_process.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(500))
                return true;
            m_process.waitForFinished(100); // returns early when php gave up on the port
        }
        Stop();
        return false;
    }

    QString m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};
#endif

} // namespace httptest
