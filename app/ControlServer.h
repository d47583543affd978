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
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class CControlServer : public QObject
{
    Q_OBJECT
public:
    explicit CControlServer(QObject *parent = nullptr);
    ~CControlServer() override;

    // Listens at `path` (an old socket there is removed first: the caller holds the instance lock).
    bool Listen(const QString &path);
    QString Path() const { return m_path; }

    // Answers one request; the answer lines go to `write` (maybe later), the last one with `end` set.
    using Writer = std::function<void(const QByteArray &line, bool end)>;
    void Handle(const QJsonObject &request, const Writer &write);

private:
    void OnConnection();
    void Status(const QJsonObject &request, const Writer &write);
    void Command(const QJsonObject &request, const Writer &write);
    void Edit(const QJsonObject &request, const Writer &write);
    void List(const QJsonObject &request, const Writer &write);
    void Import(const QJsonObject &request, const Writer &write);

    QLocalServer *m_server = nullptr;
    QString m_path;
};
