#pragma once
// The console's side of orvenctl: a local socket open to this user only. Each connection sends one
// request as a line of JSON and receives lines of JSON, the last one {"end":true,"code":N,...}.
// Requests run the same code as the window's commands; the console never hands out controller
// access itself.
//
//   {"op":"status","tab":T,"group":G,"site":S}   filters optional; one object per site
//   {"op":"command","command":412..422,"tab":T,"group":G,"site":S,"wait":SECONDS}
//   {"op":"edit","level":"tab|group|site","action":"add|rename|remove|set","tab":T,"group":G,"site":S,
//    "name":N,"address":A,"type":Y,"notes":X}          run as the dialogs' OK runs it; exit 0 4 7 8
//   {"op":"list","csv":BOOL}                            the open list as JSON lines, or {"csv":TEXT}
//   {"op":"import","path":P,"dryRun":BOOL,"removeMissing":BOOL}   a row line each, then the counts

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

// The process that sent a request, as the system tells it when it connects; only processes of this
// user get that far. `executable` is empty when /proc does not tell.
struct ControlPeer
{
    qint64 pid = 0;
    QString executable;
};

// The `wait` of a command request in seconds: -1 when there is none (absent, or not a number),
// else clamped to 0..3600, whatever number came.
int ControlWaitSeconds(const QJsonValue &wait);

class CControlServer : public QObject
{
    Q_OBJECT
public:
    // What one connection may cost the console; a client past a limit is dropped. The console's own
    // work on a request (a command waiting for its tally, an edit waiting for the shared server) is
    // not idleness: only a client that sends no request, or does not read its answer, is.
    struct Limits
    {
        // The request line, without its line break; a longer one is refused.
        qint64 maxRequest = 64 * 1024;
        // Answer bytes queued for a client that reads too slowly. The largest answers, list and status
        // of 50,000 sites, take some 10 to 15 MB and go whole into the queue before the first byte
        // leaves.
        qint64 maxQueuedOutput = 32 * 1024 * 1024;
        // Time to send the request line, and time queued answer bytes may wait for the client.
        int idleTimeoutMs = 30 * 1000;
        // Connections served at once; more are told the console is busy and closed.
        int maxConnections = 64;
    };

    explicit CControlServer(QObject *parent = nullptr);
    ~CControlServer() override;

    // Limits for connections accepted from now on.
    void SetLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    // Listens at `path`, in a folder only this user can open (see ControlSocket.h); an old socket there
    // is removed first: the caller holds the instance lock.
    bool Listen(const QString &path);
    QString Path() const { return m_path; }

    // Answers one request; the answer lines go to `write` (maybe later), the last one with `end` set.
    // Virtual so that a test can stand in for the console behind the socket.
    using Writer = std::function<void(const QByteArray &line, bool end)>;
    virtual void Handle(const QJsonObject &request, const Writer &write, const ControlPeer &peer = {});

private:
    void OnConnection();
    void Serve(QLocalSocket *socket, const ControlPeer &peer);
    void Status(const QJsonObject &request, const Writer &write);
    void Command(const QJsonObject &request, const Writer &write, const ControlPeer &peer);
    void Edit(const QJsonObject &request, const Writer &write);
    void List(const QJsonObject &request, const Writer &write);
    void Import(const QJsonObject &request, const Writer &write);
    void Alert(const QJsonObject &request, const Writer &write);

    QLocalServer *m_server = nullptr;
    QString m_path;
    Limits m_limits;
    int m_connections = 0;
    bool m_busy = false; // connections are being refused
};
