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
//   {"op":"list","csv":BOOL}                            the open list as JSON lines, or {"csv":TEXT} lines
//                                                       whose texts joined are the CSV file
//   {"op":"import","path":P,"dryRun":BOOL,"removeMissing":BOOL,"evenWithErrors":BOOL}
//                                                       a row line each, then the counts; exit 11 when
//                                                       the removal is refused (nothing imported)
//   {"op":"alert","action":"test"}                      a line for each way of sending
//
// Each kind of request is a row of one table: its name, the parser that reads its fields (a
// malformed request is a usage error, exit 2) and the handler that answers it.
// A command that waits for its tally when the console ends is answered with the tally as it stands,
// cut short, and exit 10.
// Long answers (list, status, an import's rows) are made as the client reads them: the console holds
// a slice beyond what the client has taken, never the whole answer.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalSocket;

// The process that sent a request, as the system tells it when it connects, read when the connection
// is accepted (on a thread of its own, not when the window gets round to it); only processes of this
// user get that far. `executable` is empty when /proc does not tell, or the process ended before it
// could be read.
struct ControlPeer
{
    qint64 pid = 0;
    QString executable;
    uint uid = 0;
    // The account of `uid`, as the system's user database names it (never the client's environment).
    QString user;
};

// The `wait` of a command request in seconds: -1 when there is none (absent, or not a number),
// else clamped to 0..3600, whatever number came.
int ControlWaitSeconds(const QJsonValue &wait);

class CControlServer : public QObject
{
    Q_OBJECT
public:
    // What one connection may cost the console, all in one place; a client past a limit is dropped.
    // The console's own work on a request (a command waiting for its tally, an edit waiting for the
    // shared server) is not idleness: only a client that sends no request, or does not read its
    // answer, is.
    struct Limits
    {
        // The request line, without its line break; a longer one is refused (the refusal is read
        // before the close: what the client still sends is thrown away for up to refusalDrainMs and
        // 4 times this).
        qint64 maxRequest = 64 * 1024;
        int refusalDrainMs = 2000;
        // Answer bytes queued for a client that has not read them. A long answer is made as the
        // client reads it, a slice at a time while less than the watermark waits, so only an answer
        // written whole at once can pass it; that client is dropped.
        qint64 maxQueuedOutput = 32 * 1024 * 1024;
        // A long answer's next slice waits for the client once this much is queued (never more than
        // half of maxQueuedOutput).
        qint64 watermark = 256 * 1024;
        // Time to send the request line, and time queued answer bytes may wait for the client.
        int idleTimeoutMs = 30 * 1000;
        // Connections served at once; more are told the console is busy and closed.
        int maxConnections = 64;
        // The file an import reads; a larger one is refused before a byte of it is read.
        qint64 maxImportBytes = 64 * 1024 * 1024;

        // The watermark as it applies: at least a byte, at most half the queue's limit.
        qint64 effectiveWatermark() const { return qMax(qint64(1), qMin(watermark, maxQueuedOutput / 2)); }
    };

    explicit CControlServer(QObject *parent = nullptr);
    ~CControlServer() override;

    // Limits for connections accepted from now on.
    void SetLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    // Listens at `path`, in a folder only this user can open (see ControlSocket.h); an old socket there
    // is removed first: the caller holds the instance lock.
    bool Listen(const QString &path);
    QString Path() const { return m_path; }

    struct Outlet;
    // Where the answer to one request goes. Copies write to the same connection; writing after the
    // client has gone does nothing.
    class Writer
    {
    public:
        Writer() = default;
        explicit Writer(std::shared_ptr<Outlet> outlet) : m_outlet(std::move(outlet)) {}
        // One answer line (without its line break); `end` for the last one, which closes the connection.
        void operator()(const QByteArray &line, bool end) const;
        // The rest of a long answer: `more` is called on the GUI thread whenever less than a slice
        // waits for the client (at once the first time, then in turns of a few milliseconds between
        // other events); each call writes a few lines, at most some ten kilobytes, and it returns
        // false once it has written everything it will (the end line may come later, by other means).
        // Dropped unfinished when the client goes.
        void Pace(std::function<bool()> more) const;
        // False once the connection is closed or dropped.
        bool IsOpen() const;

    private:
        std::shared_ptr<Outlet> m_outlet;
    };

    // Answers one request; the answer lines go to `write` (maybe later), the last one with `end` set.
    // Virtual so that a test can stand in for the console behind the socket.
    virtual void Handle(const QJsonObject &request, const Writer &write, const ControlPeer &peer = {});

    // The console ends: every answer still waiting for a command's tally gets the tally as it stands
    // (cut short) and an end line with ControlExit::Unfinished, written out before the connections
    // go; nothing new is accepted. Called after the tallies were cut short, while they still exist.
    void ConsoleClosing();

signals:
    // Emitted by ConsoleClosing, for the answers that wait.
    void closing();

private:
    struct Accepted;
    struct Acceptor;
    // Takes over the connections the acceptor has named.
    void OnConnection();
    void StopAccepting();
    void Serve(QLocalSocket *socket, const ControlPeer &peer);

    std::shared_ptr<Acceptor> m_acceptor;
    QString m_path;
    Limits m_limits;
};
