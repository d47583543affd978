#pragma once
// HTTP transfers with the shared list server (libcurl, driven by the event loop): one asynchronous
// download of a URL into a local folder, reported by InetFileMessage (1 progress, 16 end), a
// synchronous download of a URL into a file, and two POSTs of a multipart form (empty, or one file
// as the field "upload_file") that return the server's answer as text.
//
// The synchronous calls wait on the calling thread in a local event loop that serves the window,
// input included; while one waits every new request is refused, and Cancel ends it. Every transfer is
// bounded, so that a slow, silent or hostile server can neither hang the console nor fill its memory
// or disk:
//  - a POST has a whole deadline of Timeout() (plus time to send a large body) and an answer of at
//    most kMaxAnswerBytes;
//  - a download is given up after Timeout() without a byte, and after a deadline that grows with what
//    arrived (Timeout() plus the time the bytes take at kMinBytesPerSecond), but never later than the
//    time MaxDownloadBytes() take at that rate; it may bring at most MaxDownloadBytes(), and is
//    written beside its target and put in place only once it is complete;
//  - no transfer runs longer than MaxWholeDeadline(), whatever its size;
//  - a POST follows no redirect; a download follows one only to the same host and port, never from
//    https to http, at most kMaxRedirects times;
//  - an HTTP status outside 2xx is a failure whatever the body says;
//  - every piece of an answer is held against its cap as it arrives, whatever its framing (length,
//    chunked, until close): memory holds at most the cap and one receive buffer;
//  - https peers are checked, no proxy is taken from the environment, nothing is decompressed.
// A failure leaves a short reason for the status bar in LastError().

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>

class CInetTransfer;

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
    // End value (code 16) of a download that did not bring the whole file; 0 means complete.
    static constexpr qint64 kDownloadFailed = 1;
    static constexpr int kDefaultTimeoutMs = 10000;
    static constexpr int kMaxUploadNameBytes = 255;
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
    // Every answer's head: its status line and header lines, each with its line break.
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;
    static constexpr qint64 kDefaultMaxDownloadBytes = 64LL * 1024 * 1024;
    // The slowest rate a transfer may keep up once it runs: each byte adds this share of a second.
    static constexpr qint64 kMinBytesPerSecond = 256 * 1024;
    static constexpr int kMaxRedirects = 3;
    static constexpr qint64 kDefaultMaxWholeDeadlineMs = 180 * 1000;

    explicit CInetFile(QObject *parent = nullptr);
    ~CInetFile() override;

    static UrlParts SplitUrl(const QString &url);

    // Bodies and added header lines of the two POSTs, byte for byte.
    static QByteArray EmptyFormBody();
    static QByteArray FileFormBody(const QByteArray &fileName, const QByteArray &content);
    static QList<QPair<QByteArray, QByteArray>> FormHeaders();
    // Answers are UTF-8 when they decode as such, else code page 949.
    static QString DecodeAnswer(const QByteArray &bytes);

    // 1 when the download runs, 0 when it could not start (no answer, an HTTP error status, a refused
    // redirect, local file not creatable), -2 when the URL has no host. The file is `folder` plus the
    // URL's last segment; it is replaced only when the whole body arrived. `notify` (may be null) gets
    // the messages through its slot OnInetFileMessage(int, qint64), queued; the end message carries 0
    // when the file is complete and kDownloadFailed when it is not (the previous file is then kept).
    int StartDownload(const QString &url, QObject *notify, const QString &folder);
    // Downloads `url` into `localPath` and waits for it, under the same limits; `localPath` is replaced
    // only on success. Independent of the asynchronous download.
    bool FetchFile(const QString &url, const QString &localPath);
    // The answer text; empty on failure (see LastError).
    QString PostRequest(const QString &url);
    // Empty answer, nothing sent, when the file cannot be read or its name is longer than 255 bytes.
    QString PostFile(const QString &url, const QString &localPath);
    // Stops a running download without an end message and drops what it wrote.
    void CloseTransfer();
    // The operator gives up: a waiting request fails at once, and a running download ends with its
    // failed end message. Later requests run as usual.
    void Cancel();
    // Ends every transfer (the download, and the wait of a POST or fetch, which then returns) and frees
    // the network objects, so that this object may outlive the application object. Every later request
    // fails at once.
    void Shutdown();
    bool IsShutDown() const { return m_shutDown; }
    static bool CreateFolderPath(const QString &path);

    bool IsDownloading() const { return m_download != nullptr; }
    QString LocalPath() const { return m_localPath; }
    // True while a POST or fetch waits (callers driven by timers skip their turn then, and new
    // requests are refused).
    bool IsBusy() const { return m_busy > 0; }

    // Why the last request failed, for the status bar; empty after a success. Never holds a secret
    // of the URL (see Masked).
    QString LastError() const { return m_lastError; }

    // The whole deadline of a POST, and the stall limit and base deadline of a download. 0 or less
    // restores the default.
    void SetTimeout(int ms) { m_timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs; }
    int Timeout() const { return m_timeoutMs; }
    // The largest download accepted. 0 or less restores the default.
    void SetMaxDownloadBytes(qint64 bytes) { m_maxDownloadBytes = bytes > 0 ? bytes : kDefaultMaxDownloadBytes; }
    qint64 MaxDownloadBytes() const { return m_maxDownloadBytes; }
    // No transfer runs longer than this, however large. 0 or less restores the default.
    void SetMaxWholeDeadline(qint64 ms) { m_maxWholeMs = ms > 0 ? ms : kDefaultMaxWholeDeadlineMs; }
    qint64 MaxWholeDeadline() const { return m_maxWholeMs; }

    // Called with true before a request waits and with false after it; the window shows a busy cursor.
    static void SetBusyHook(std::function<void(bool)> hook);

    // `text` as it may be shown or traced; the client replaces its access code here.
    virtual QString Masked(const QString &text) const { return text; }

signals:
    // code 1: bytes written so far; code 16: the download has ended (value 0 or kDownloadFailed).
    void InetFileMessage(int code, qint64 value);

protected:
    void SetLastError(const QString &reason) { m_lastError = reason; }

private:
    QString post(const QString &url, const QByteArray &body);
    // Runs the event loop until `transfer` has ended (or, with `headOnly`, has its answer head).
    void wait(CInetTransfer &transfer, bool headOnly = false);
    bool refuseRequest(const QString &url);
    void onDownloadProgress();
    void onDownloadEnded();
    void releaseDownload(bool now);
    void emitMessage(int code, qint64 value);

    QPointer<QObject> m_notify;
    QMetaObject::Connection m_notifyConnection;
    CInetTransfer *m_download = nullptr;
    bool m_downloadReported = false; // the caller of StartDownload has its answer; messages may flow
    QList<QPointer<CInetTransfer>> m_waits;
    QString m_localPath;
    QString m_lastError;
    int m_timeoutMs = kDefaultTimeoutMs;
    qint64 m_maxDownloadBytes = kDefaultMaxDownloadBytes;
    qint64 m_maxWholeMs = kDefaultMaxWholeDeadlineMs;
    int m_busy = 0;
    bool m_shutDown = false;
};

// Writes one line to the "/debug" trace, tagged as coming from the shared-server transfers.
void InetTrace(const QString &line);
// The text of a language key, printf-formatted with `args`; `english` when the key is missing.
QString InetText(const char *key, const char *english, std::initializer_list<QVariant> args = {});
