#pragma once
// Peers of the alert tests, on 127.0.0.1 only: Debian's aiosmtpd run by smtp_peer.py, a listener
// that accepts and never says a word, one that never stops dripping, and self-made certificates.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace alertpeers {

// Debian's interpreter has python3-aiosmtpd even when another python3 comes first in PATH.
inline QString Python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

inline quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A self-signed certificate for 127.0.0.1 in `dir`: <name>.pem and <name>.key. False when openssl failed.
inline bool MakeCertificate(const QString &dir, const QString &name)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   dir + u'/' + name + QStringLiteral(".key"), QStringLiteral("-out"), dir + u'/' + name + QStringLiteral(".pem")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        qWarning("openssl: %s", openssl.readAll().constData());
        return false;
    }
    return true;
}

// The SMTP peer on a free port; every event it records is one JSON object.
class CSmtpPeer
{
public:
    ~CSmtpPeer() { Stop(); }

    bool Start(const QString &dir, const QStringList &args)
    {
        m_out = dir + QStringLiteral("/smtp-%1.jsonl").arg(++s_runs);
        QFile::remove(m_out);
        // A port found free may be taken before the peer binds it: try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = FreePort();
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process.start(Python(), QStringList{QStringLiteral(ALERT_SMTP_PEER), QStringLiteral("--port"),
                                                  QString::number(m_port), QStringLiteral("--out"), m_out}
                                          + args);
            if (!m_process.waitForStarted(10000))
                return false;
            QDeadlineTimer deadline(15000);
            while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, m_port);
                if (probe.waitForConnected(500))
                    return true;
                m_process.waitForFinished(100); // returns early when the peer gave up on the port
            }
            Stop();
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

    quint16 Port() const { return m_port; }

    QList<QJsonObject> Events(const QString &kind = QString()) const
    {
        QList<QJsonObject> out;
        if (m_out.isEmpty())
            return out;
        QFile f(m_out);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (!o.isEmpty() && (kind.isEmpty() || o.value(QStringLiteral("event")).toString() == kind))
                out << o;
        }
        return out;
    }
    QList<QJsonObject> Messages() const { return Events(QStringLiteral("message")); }

private:
    static inline int s_runs = 0;
    QProcess m_process;
    QString m_out;
    quint16 m_port = 0;
};

// Accepts connections and keeps them open without a word: a mail server that never greets.
class CSilentServer : public QObject
{
public:
    bool Listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                m_held.emplace_back(s);
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 Port() const { return m_server.serverPort(); }
    int Connections() const { return int(m_held.size()); }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_held;
};

// A peer that is stuck once the exchange is under way. As an HTTP receiver (`http`) it reads the
// whole request and answers the ones `dripWhen` picks (all when unset) with `head`, then one byte of
// `drip` every `dripMs` over and over, never done; the others get a 204 at once. As a mail server it
// greets and answers every command until MAIL FROM, which it answers the same never-ending way, or
// not at all when `dripMs` is 0. Its timers stop with their connections.
class CDripServer : public QObject
{
public:
    bool http = false;
    QByteArray head;
    QByteArray drip = "x";
    int dripMs = 1000;
    std::function<bool(const QByteArray &request)> dripWhen;
    QList<QByteArray> requests;
    int dripping = 0; // connections stuck now

    ~CDripServer() override
    {
        for (QTcpSocket *s : m_server.findChildren<QTcpSocket *>())
            s->disconnect(this);
    }

    bool Listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                if (!http)
                    s->write("220 peer.test ESMTP\r\n");
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    if (!http) {
                        qsizetype eol;
                        while (s->property("stuck").isNull() && (eol = buffer->indexOf("\r\n")) >= 0) {
                            const QByteArray line = buffer->left(eol).toUpper();
                            buffer->remove(0, eol + 2);
                            requests << line;
                            if (line.startsWith("MAIL"))
                                start(s);
                            else
                                s->write(line.startsWith("EHLO") || line.startsWith("HELO") ? "250 peer.test\r\n" : "250 OK\r\n");
                        }
                        return;
                    }
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    qsizetype length = 0;
                    for (const QByteArray &line : buffer->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length)
                        return;
                    const QByteArray request = buffer->left(end + 4 + length);
                    buffer->clear();
                    requests << request;
                    if (!dripWhen || dripWhen(request)) {
                        start(s);
                    } else {
                        s->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        s->disconnectFromHost();
                    }
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 Port() const { return m_server.serverPort(); }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }

private:
    void start(QTcpSocket *s)
    {
        ++dripping;
        s->setProperty("stuck", true);
        connect(s, &QObject::destroyed, this, [this] { --dripping; });
        s->write(head);
        if (dripMs <= 0)
            return;
        auto *timer = new QTimer(s);
        auto next = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, s, [this, s, next] {
            s->write(drip.mid(*next % drip.size(), 1));
            ++*next;
        });
        timer->start(dripMs);
    }

    QTcpServer m_server;
};

} // namespace alertpeers
