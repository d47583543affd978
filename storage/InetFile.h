#pragma once
// HTTP transfers with the shared list server, on Qt Network: one asynchronous download of a URL into a
// local folder, reported by InetFileMessage (1 progress, 16 end), and two POSTs of a multipart form
// (empty, or one file as the field "upload_file") that return the server's answer as text.
//
// The POSTs wait for their answer on the calling thread, but in a local event loop that keeps the
// window repainting (user input is held back) and gives up after Timeout() milliseconds without
// traffic; a server that never answers then yields the empty answer instead of hanging the console.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

struct UrlParts
{
    QString scheme; // text before "://" with its colon ("http:"), empty without "://"
    QString host;   // without port and user information
    int port = 80;  // explicit port, else 21 for ftp:, 443 for https:, 80 otherwise
    QString object; // path and query from the first "/" after the host; "/" when there is none
};

class CInetFile : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kBoundary = "---------------------------7d13a23b368";
    static constexpr int kMessageProgress = 1;
    static constexpr int kMessageEnded = 16;
    static constexpr int kDefaultTimeoutMs = 10000;
    static constexpr int kMaxUploadNameBytes = 255;

    explicit CInetFile(QObject *parent = nullptr);
    ~CInetFile() override;

    static UrlParts SplitUrl(const QString &url);

    // Bodies and added header lines of the two POSTs, byte for byte.
    static QByteArray EmptyFormBody();
    static QByteArray FileFormBody(const QByteArray &fileName, const QByteArray &content);
    static QList<QPair<QByteArray, QByteArray>> FormHeaders();
    // Answers are UTF-8 when they decode as such, else code page 949.
    static QString DecodeAnswer(const QByteArray &bytes);

    // 1 when the download runs, 0 when it could not start (no answer, an HTTP error status, local file
    // not creatable), -2 when the URL has no host. The file is `folder` plus the URL's last segment.
    // `notify` (may be null) gets the messages through its slot OnInetFileMessage(int, qint64), queued.
    int StartDownload(const QString &url, QObject *notify, const QString &folder);
    QString PostRequest(const QString &url);
    // Empty answer, nothing sent, when the file cannot be read or its name is longer than 255 bytes.
    QString PostFile(const QString &url, const QString &localPath);
    // Stops a running download without an end message and closes its files.
    void CloseTransfer();
    static bool CreateFolderPath(const QString &path);

    bool IsDownloading() const { return m_reply != nullptr; }
    QString LocalPath() const { return m_localPath; }
    // True while a POST waits for its answer (callers driven by timers skip their turn then).
    bool IsBusy() const { return m_busy > 0; }

    // Time without traffic after which a transfer is given up.
    void SetTimeout(int ms) { m_timeoutMs = ms; }
    int Timeout() const { return m_timeoutMs; }

    // The request every transfer uses for `url` (TLS peer checking stays on for https).
    QNetworkRequest MakeRequest(const QString &url) const;

    // Called with true before a POST waits and with false after it; the window shows a busy cursor.
    static void SetBusyHook(std::function<void(bool)> hook);

signals:
    // code 1: bytes written so far; code 16: the download has ended (value: the end value, 0).
    void InetFileMessage(int code, qint64 value);

protected:
    // The URL as written to the trace; the client masks its access code here.
    virtual QString TraceUrl(const QString &url) const { return url; }

private:
    QString post(const QString &url, const QByteArray &body);
    void onDownloadData();
    void onDownloadFinished();
    void emitMessage(int code, qint64 value);

    std::unique_ptr<QNetworkAccessManager> m_nam;
    QPointer<QObject> m_notify;
    QMetaObject::Connection m_notifyConnection;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<QFile> m_localFile;
    QString m_localPath;
    qint32 m_endValue = 0;
    int m_timeoutMs = kDefaultTimeoutMs;
    int m_busy = 0;
};

// Writes one line to the "/debug" trace, tagged as coming from the shared-server transfers.
void InetTrace(const QString &line);
