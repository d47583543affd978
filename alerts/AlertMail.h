#pragma once
// E-mail alerts over SMTP with libcurl: the message itself (RFC 5322, UTF-8 text) built here, the
// transfer on a worker thread so that a slow or silent server never holds up the GUI thread.

#include "alerts/AlertSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

struct AlertSendResult
{
    bool ok = false;
    QString reason; // why it was not sent; never holds the password
};

// One message to one server, for all its recipients at once.
struct MailJob
{
    QString host;
    int port = 0; // 0: the usual port of the security mode
    SmtpSecurity security = SmtpSecurity::StartTls;
    QString user;
    QString password;
    QString from;
    QStringList to;
    QString caFile; // empty: CURL_CA_BUNDLE when set, else the system's store
    int connectTimeoutMs = 10000;
    // The longest wait for one reply of the server, or between two bytes of the message going out
    // (whole seconds); the whole attempt ends at totalTimeoutMs however the server drips its replies.
    int silenceTimeoutMs = 30000;
    int totalTimeoutMs = 60000;
    QByteArray message; // BuildMailMessage
};

// The whole message: headers (Date, From, To, Subject, Message-ID, MIME), an empty line and the body,
// every line ending in CR LF. Dots at line starts are left alone: libcurl doubles them on the wire.
QByteArray BuildMailMessage(const QString &subject, const QString &text, const QString &from, const QStringList &to,
                            const QDateTime &date, const QByteArray &messageId);
// A unique Message-ID ("<...@domain>") in the domain of `from`.
QByteArray NewMessageId(const QString &from);
// The Subject header's value: as it is when plain ASCII, else RFC 2047 encoded words (UTF-8, base64),
// folded so that no line grows long.
QByteArray EncodeMailHeader(const QString &text);
// "Thu, 02 May 2024 21:04:00 +0900", whatever the locale.
QByteArray MailDate(const QDateTime &date);

// `text` with the password replaced by "********" in every form a server may echo: as it is in any
// case, and inside base64 (AUTH LOGIN's password, AUTH PLAIN's "\0user\0password", at any offset)
// whether the base64 kept its case or not. `user` names the AUTH PLAIN form.
QString MaskMailSecret(QString text, const QString &user, const QString &password);

// Sends on the calling thread, returning when the server took the message, refused it, or a time-out
// or `abort` ended the attempt.
AlertSendResult SendMailNow(const MailJob &job, const std::atomic<bool> *abort = nullptr);

// Sends one message at a time on its own worker thread; results come back on the thread that owns
// this object. Deleting it abandons waiting messages and ends the one being sent within a second.
class CAlertMail : public QObject
{
    Q_OBJECT
public:
    explicit CAlertMail(QObject *parent = nullptr);
    ~CAlertMail() override;

    void Send(MailJob job, std::function<void(const AlertSendResult &)> done);

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_abort = std::make_shared<std::atomic<bool>>(false);
};
