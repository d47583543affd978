#pragma once
// Peers of the shared-list tests, on 127.0.0.1 only: a scripted HTTP server that records what it is
// sent and answers with canned bytes (or never), and the reference PHP server run by `php -S`.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace httptest {

// One canned answer per connection; `silent` accepts and reads but never answers.
class CScriptedServer : public QObject
{
public:
    QByteArray response;       // raw HTTP answer, written once the request is complete
    bool silent = false;
    bool stallAfterHead = false; // writes `response` but keeps the connection open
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
                    requests << buffer->left(headEnd + 4 + length);
                    buffer->remove(0, headEnd + 4 + length);
                    if (silent)
                        return;
                    s->write(response);
                    if (!stallAfterHead)
                        s->disconnectFromHost();
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

    // An answer with status 200 and `body`.
    static QByteArray Ok(const QByteArray &body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
               + "\r\nConnection: close\r\n\r\n" + body;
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

private:
    QTcpServer m_server;
};

#ifdef ORVEN_SERVER_DIR
// The reference server under PHP's built-in web server, on a free loopback port, with its own
// configuration and storage in `dir`.
class CPhpServer
{
public:
    ~CPhpServer() { Stop(); }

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
                     + list + "]];\n");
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
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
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
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir + QStringLiteral("/php.log"), QIODevice::Append);
        const QString root = QStringLiteral(ORVEN_SERVER_DIR);
        m_process.start(QStringLiteral("php"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(port),
                                                QStringLiteral("-t"), root, root + QStringLiteral("/router.php")});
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
