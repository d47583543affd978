#include "storage/InetFile.h"

#include "link/LinkTrace.h"
#include "settings/Language.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace {
// What Qt may hold of an answer that was not read yet; with it a fast server cannot fill the memory
// while the window thread is busy elsewhere.
constexpr qint64 kReadBufferBytes = 256 * 1024;
constexpr qint64 kReadBlockBytes = 64 * 1024;

std::function<void(bool)> &busyHook()
{
    static std::function<void(bool)> hook;
    return hook;
}

QByteArray delimiter()
{
    return QByteArray("--") + CInetFile::kBoundary;
}

// The URL as Qt sends it: the text is already percent-encoded where it needs to be.
QUrl toUrl(const QString &url)
{
    return QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode);
}

// A file name inside the quotes of a part header: quotes and line breaks would end the header early.
QByteArray quotedName(const QByteArray &name)
{
    QByteArray out;
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// "10", "1.5": a time limit as the status bar shows it.
QString secondsText(qint64 ms)
{
    if (ms % 1000 == 0)
        return QString::number(ms / 1000);
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    if (bytes >= kKiB && bytes % kKiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return InetText("IDS_INET_BYTES", "%s bytes", {QString::number(bytes)});
}

// The port a URL reaches, its scheme's default when it names none.
int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// A download may move within its server only: same host and port, and never from TLS to plain text.
// http to https on the default ports is the one change of port, as that is how a server upgrades.
bool redirectAllowed(const QUrl &from, const QUrl &to)
{
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    if (toScheme != QLatin1String("http") && toScheme != QLatin1String("https"))
        return false;
    if (fromScheme == QLatin1String("https") && toScheme != QLatin1String("https"))
        return false;
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    if (effectivePort(from) == effectivePort(to))
        return true;
    return fromScheme == QLatin1String("http") && toScheme == QLatin1String("https") && from.port(80) == 80
           && to.port(443) == 443;
}
} // namespace

// One request under its limits. It reads the answer as it arrives, into memory (a POST) or into a
// file that is put in place only when complete (a download), and aborts the reply as soon as a limit
// is passed. The first failure is kept as the reason; Ended() turns true exactly once.
class CInetTransfer : public QObject
{
public:
    enum class Kind { Post, Download };

    CInetTransfer(Kind kind, const CInetFile &owner, QNetworkReply *reply, qint64 maxBytes, qint64 deadlineMs)
        : m_kind(kind)
        , m_owner(owner)
        , m_reply(reply)
        , m_request(reply->request())
        , m_firstUrl(reply->url())
        , m_maxBytes(maxBytes)
        , m_timeoutMs(owner.Timeout())
        , m_deadlineMs(std::min<qint64>(deadlineMs, owner.MaxWholeDeadline()))
        , m_wholeMs(std::max<qint64>(m_deadlineMs, std::min<qint64>(m_deadlineMs + maxBytes * 1000 / CInetFile::kMinBytesPerSecond,
                                                                    owner.MaxWholeDeadline())))
    {
        attach(reply);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer); // a coarse one may fire a little before the deadline
        connect(&m_timer, &QTimer::timeout, this, &CInetTransfer::onTimer);
        m_clock.start();
        armTimer();
    }

    ~CInetTransfer() override { dropFile(); }

    // The file the body goes to (downloads); committed when the transfer succeeds.
    void SetFile(std::unique_ptr<QSaveFile> file) { m_file = std::move(file); }

    std::function<void()> onProgress; // a download wrote more bytes
    std::function<void()> onChange;   // the head arrived or the transfer ended

    bool Ended() const { return m_ended; }
    // The answer's head arrived and passed (status, size, redirects).
    bool HeadSeen() const { return m_headSeen; }
    bool Failed() const { return !m_error.isEmpty(); }
    QString Error() const { return m_error; }
    QByteArray Answer() const { return m_answer; }
    qint64 Received() const { return m_received; }

    // Ends the transfer with `reason` (the first reason stays): aborts the reply, drops the file.
    void Fail(const QString &reason)
    {
        if (m_ended)
            return;
        m_error = reason;
        finish();
    }

    // Ends the transfer without a word to anyone (the owner no longer listens).
    void Cancel()
    {
        onProgress = nullptr;
        onChange = nullptr;
        if (m_ended)
            return;
        m_error = QStringLiteral("cancelled");
        finish();
    }

private:
    void attach(QNetworkReply *reply)
    {
        m_reply = reply;
        reply->setReadBufferSize(kReadBufferBytes);
        connect(reply, &QNetworkReply::metaDataChanged, this, &CInetTransfer::onHead);
        connect(reply, &QNetworkReply::readyRead, this, &CInetTransfer::readAvailable);
        connect(reply, &QNetworkReply::finished, this, &CInetTransfer::onFinished);
    }

    // Lets go of the current reply: nothing of it reaches this transfer any more. Not aborted from
    // inside its own signal, where Qt still reports its error afterwards; Qt buffers at most
    // kReadBufferBytes meanwhile.
    void detach(bool dispose)
    {
        if (!m_reply)
            return;
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            QMetaObject::invokeMethod(m_reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
        if (dispose)
            m_reply->deleteLater();
    }

    void armTimer()
    {
        const qint64 now = m_clock.elapsed();
        m_timer.start(int(qBound<qint64>(0, nextLimit() - now, 24LL * 3600 * 1000)));
    }

    // When the next limit falls due, in ms from the start.
    qint64 nextLimit() const
    {
        if (m_kind == Kind::Post)
            return m_deadlineMs;
        return std::min(m_lastDataMs + m_timeoutMs, downloadDeadline());
    }

    // Grows with what arrived, but never past the whole deadline: a server that keeps just above the
    // slowest rate would otherwise hold the transfer for as long as the size cap allows.
    qint64 downloadDeadline() const
    {
        return std::min(m_deadlineMs + m_received * 1000 / CInetFile::kMinBytesPerSecond, m_wholeMs);
    }

    void onTimer()
    {
        const qint64 now = m_clock.elapsed();
        if (m_kind == Kind::Post) {
            if (now >= m_deadlineMs)
                Fail(InetText("IDS_INET_ERR_TIMEOUT", "no answer within %s s", {secondsText(m_deadlineMs)}));
            else
                armTimer();
            return;
        }
        if (!m_headSeen && now >= m_lastDataMs + m_timeoutMs) {
            Fail(InetText("IDS_INET_ERR_TIMEOUT", "no answer within %s s", {secondsText(m_timeoutMs)}));
        } else if (now >= m_lastDataMs + m_timeoutMs) {
            Fail(InetText("IDS_INET_ERR_STALLED", "no data for %s s", {secondsText(m_timeoutMs)}));
        } else if (now >= downloadDeadline()) {
            const qint64 deadline = (downloadDeadline() + 50) / 100 * 100;
            Fail(InetText("IDS_INET_ERR_TOO_SLOW", "download not finished within %s s", {secondsText(deadline)}));
        } else {
            armTimer();
        }
    }

    void onHead()
    {
        if (m_ended || m_headSeen)
            return;
        const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (statusValue.isNull())
            return;
        const int status = statusValue.toInt();
        if (m_kind == Kind::Download && status >= 300 && status < 400 && !redirectTarget().isEmpty()) {
            followRedirect();
            return;
        }
        if (const QString reason = statusFailure(); !reason.isEmpty()) {
            Fail(reason);
            return;
        }
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isNull() && length.toLongLong() > m_maxBytes) {
            Fail(tooLarge());
            return;
        }
        m_headSeen = true;
        if (const auto notify = onChange)
            notify();
    }

    // The URL a 3xx answer points to, resolved against the URL it came from; empty without one.
    QUrl redirectTarget() const
    {
        QUrl target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (target.isEmpty())
            target = QUrl::fromEncoded(m_reply->rawHeader("Location"), QUrl::TolerantMode);
        return target.isEmpty() ? QUrl() : m_reply->url().resolved(target);
    }

    // Followed here rather than by Qt, which checks no host and (6.4) resends a request of a chain.
    // Each hop is checked against the first URL (same server) and the last (no step down to http);
    // the deadline, the cap and the file go on across hops.
    void followRedirect()
    {
        const QUrl from = m_reply->url();
        const QUrl target = redirectTarget();
        if (++m_redirects > CInetFile::kMaxRedirects || !redirectAllowed(m_firstUrl, target)
            || !redirectAllowed(from, target)) {
            Fail(redirectRefused(target));
            return;
        }
        InetTrace(QStringLiteral("GET redirected to %1").arg(m_owner.Masked(target.toString())));
        QNetworkAccessManager *nam = m_reply->manager();
        detach(true);
        QNetworkRequest request = m_request;
        request.setUrl(target);
        attach(nam->get(request));
    }

    void readAvailable()
    {
        if (m_ended)
            return;
        bool wrote = false;
        while (m_reply->bytesAvailable() > 0) {
            const qint64 room = m_maxBytes - m_received;
            // One byte past the cap is enough to know the answer is too large.
            const QByteArray block = m_reply->read(std::min(kReadBlockBytes, room + 1));
            if (block.isEmpty())
                break;
            if (block.size() > room) {
                Fail(tooLarge());
                return;
            }
            m_received += block.size();
            if (m_kind == Kind::Post) {
                m_answer += block;
            } else if (m_file && m_file->write(block) != block.size()) {
                Fail(InetText("IDS_INET_ERR_WRITE", "cannot write %s", {m_file->fileName()}));
                return;
            }
            wrote = true;
        }
        if (!wrote)
            return;
        if (m_kind == Kind::Download) {
            m_lastDataMs = m_clock.elapsed();
            armTimer();
            if (const auto notify = onProgress) // the callback may drop the transfer's callbacks
                notify();
        }
    }

    void onFinished()
    {
        if (m_ended)
            return;
        readAvailable();
        if (m_ended)
            return;
        QString reason = statusFailure();
        if (reason.isEmpty() && m_reply->error() != QNetworkReply::NoError)
            reason = networkFailure();
        if (reason.isEmpty() && m_file && !m_file->commit())
            reason = InetText("IDS_INET_ERR_WRITE", "cannot write %s", {m_file->fileName()});
        if (reason.isEmpty())
            m_headSeen = true;
        m_error = reason;
        finish();
    }

    // The reason an answer's status makes it a failure; empty for 2xx (and without a status).
    QString statusFailure() const
    {
        const QVariant value = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (value.isNull())
            return {};
        const int status = value.toInt();
        if (status >= 200 && status < 300)
            return {};
        if (status >= 300 && status < 400) {
            if (const QUrl target = redirectTarget(); !target.isEmpty())
                return redirectRefused(target);
        }
        return InetText("IDS_INET_ERR_HTTP", "HTTP %d", {status});
    }

    QString networkFailure() const
    {
        switch (m_reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
            return InetText("IDS_INET_ERR_REFUSED", "connection refused");
        case QNetworkReply::RemoteHostClosedError:
            return InetText("IDS_INET_ERR_CLOSED", "the server closed the connection");
        case QNetworkReply::HostNotFoundError:
            return InetText("IDS_INET_ERR_HOST", "host not found");
        case QNetworkReply::SslHandshakeFailedError:
            return InetText("IDS_INET_ERR_TLS", "secure connection failed: %s", {m_owner.Masked(m_reply->errorString())});
        default:
            // Qt's text may hold the whole URL, decoded or not.
            return InetText("IDS_INET_ERR_NETWORK", "network error: %s", {m_owner.Masked(m_reply->errorString())});
        }
    }

    QString redirectRefused(const QUrl &target) const
    {
        return InetText("IDS_INET_ERR_REDIRECT", "redirected to %s (not followed)", {m_owner.Masked(target.toString())});
    }

    QString tooLarge() const
    {
        if (m_kind == Kind::Post)
            return InetText("IDS_INET_ERR_ANSWER_SIZE", "answer larger than %s", {sizeText(m_maxBytes)});
        return InetText("IDS_INET_ERR_FILE_SIZE", "file larger than %s", {sizeText(m_maxBytes)});
    }

    void dropFile()
    {
        if (m_file) {
            m_file->cancelWriting();
            m_file.reset(); // an uncommitted save file removes what it wrote
        }
    }

    void finish()
    {
        m_ended = true;
        m_timer.stop();
        if (!m_error.isEmpty())
            dropFile();
        m_file.reset();
        detach(false); // its manager deletes it
        if (const auto notify = onChange) // the callback may drop the transfer's callbacks
            notify();
    }

    const Kind m_kind;
    const CInetFile &m_owner;
    QPointer<QNetworkReply> m_reply;
    const QNetworkRequest m_request;
    const QUrl m_firstUrl;
    const qint64 m_maxBytes;
    const qint64 m_timeoutMs;
    const qint64 m_deadlineMs; // the whole deadline, for a download before the allowance per byte
    const qint64 m_wholeMs;    // a download's deadline with the allowance for its largest size
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastDataMs = 0;
    qint64 m_received = 0;
    int m_redirects = 0;
    bool m_headSeen = false;
    bool m_ended = false;
    QString m_error;
    QByteArray m_answer;
    std::unique_ptr<QSaveFile> m_file;
};

void InetTrace(const QString &line)
{
    LinkTrace(QStringLiteral("[INET] ") + line + u'\n');
}

QString InetText(const char *key, const char *english, std::initializer_list<QVariant> args)
{
    return FormatLangStringOr(QString::fromLatin1(key), QString::fromUtf8(english), args);
}

CInetFile::CInetFile(QObject *parent)
    : QObject(parent)
{
}

CInetFile::~CInetFile()
{
    releaseDownload(true);
    for (const QPointer<CInetTransfer> &w : std::as_const(m_waits))
        if (w)
            w->Cancel();
}

void CInetFile::SetBusyHook(std::function<void(bool)> hook)
{
    busyHook() = std::move(hook);
}

UrlParts CInetFile::SplitUrl(const QString &url)
{
    UrlParts parts;
    QString rest = url;
    const qsizetype sep = rest.indexOf(QLatin1String("://"));
    if (sep >= 0) {
        parts.scheme = rest.left(sep + 1);
        rest = rest.mid(sep + 3);
    }
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash >= 0 ? rest.left(slash) : rest;
    parts.object = slash >= 0 ? rest.mid(slash) : QStringLiteral("/");
    const qsizetype at = authority.indexOf(u'@');
    const QString hostPart = at >= 0 ? authority.mid(at + 1) : authority;
    const qsizetype colon = hostPart.indexOf(u':');
    if (colon >= 0) {
        parts.host = hostPart.left(colon);
        // Leading digits, as a decimal read of the port does.
        const QString digits = hostPart.mid(colon + 1);
        qsizetype n = 0;
        while (n < digits.size() && digits[n].isDigit())
            ++n;
        parts.port = digits.left(n).toInt();
    } else {
        parts.host = hostPart;
        if (parts.scheme.compare(QLatin1String("ftp:"), Qt::CaseInsensitive) == 0)
            parts.port = 21;
        else if (parts.scheme.compare(QLatin1String("https:"), Qt::CaseInsensitive) == 0)
            parts.port = 443;
        else
            parts.port = 80;
    }
    return parts;
}

QByteArray CInetFile::EmptyFormBody()
{
    return QByteArray("\r\n") + delimiter() + "--\r\n";
}

QByteArray CInetFile::FileFormBody(const QByteArray &fileName, const QByteArray &content)
{
    QByteArray body("\r\n");
    body += delimiter() + "\r\n";
    body += "Content-Disposition: form-data; name=\"upload_file\"; filename=\"" + quotedName(fileName) + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n";
    body += "\r\n";
    body += content;
    body += "\r\n" + delimiter() + "--\r\n";
    return body;
}

QList<QPair<QByteArray, QByteArray>> CInetFile::FormHeaders()
{
    return {
        {"Accept", "text/*"},
        {"Content-Type", QByteArray("multipart/form-data; boundary=") + kBoundary},
        {"User-Agent", "InetFileClass"},
    };
}

QString CInetFile::DecodeAnswer(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    for (const char *name : {"CP949", "windows-949", "EUC-KR"}) {
        QStringDecoder korean(name);
        if (korean.isValid())
            return korean.decode(bytes);
    }
    return QString::fromLatin1(bytes);
}

QNetworkRequest CInetFile::MakeRequest(const QString &url) const
{
    QNetworkRequest request(toUrl(url));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A redirect comes back as the answer: a POST fails on it, a download checks it and follows it
    // itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Certificates of an https server are checked (Qt's default, stated here so it is never lost).
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    return request;
}

bool CInetFile::CreateFolderPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QDir().mkpath(path);
}

// True, with the reason in LastError, when a request must not be sent at all.
bool CInetFile::refuseRequest(const QString &url)
{
    m_lastError.clear();
    if (m_shutDown)
        m_lastError = InetText("IDS_INET_ERR_SHUTDOWN", "transfers are shut down");
    else if (m_busy > 0) // a request made from input served by a wait: one waits at a time
        m_lastError = InetText("IDS_INET_ERR_BUSY", "another transfer is running");
    else if (SplitUrl(url).host.isEmpty())
        m_lastError = InetText("IDS_INET_ERR_NOHOST", "the address names no host");
    return !m_lastError.isEmpty();
}

void CInetFile::wait(CInetTransfer &transfer, bool headOnly)
{
    const auto done = [&] { return transfer.Ended() || (headOnly && transfer.HeadSeen()); };
    if (done())
        return;
    const QPointer<CInetTransfer> watched(&transfer);
    m_waits.append(watched);
    ++m_busy;
    if (busyHook())
        busyHook()(true);
    {
        QEventLoop loop;
        const auto previous = transfer.onChange;
        transfer.onChange = [&] {
            if (done())
                loop.quit();
        };
        // The transfer's own timer ends it at its deadline, and Shutdown or Cancel ends it at once.
        // The operator's input is served meanwhile: new requests are refused until this returns
        // (see refuseRequest), and the window refuses what would change the open list.
        loop.exec();
        // Shutdown may have let go of the download it waited for, and its loop deleted it.
        if (watched)
            transfer.onChange = previous;
    }
    if (busyHook())
        busyHook()(false);
    --m_busy;
    m_waits.removeAll(watched);
}

// ---- download ----

void CInetFile::releaseDownload(bool now)
{
    if (CInetTransfer *t = m_download) {
        m_download = nullptr;
        t->Cancel();
        if (now)
            delete t;
        else
            t->deleteLater();
    }
    // This may run inside a signal of the reply, so the manager that owns it goes later then.
    if (m_nam) {
        if (now)
            m_nam.reset();
        else
            m_nam.release()->deleteLater();
    }
}

void CInetFile::CloseTransfer()
{
    releaseDownload(false);
}

void CInetFile::Shutdown()
{
    m_shutDown = true;
    const QString reason = InetText("IDS_INET_ERR_SHUTDOWN", "transfers are shut down");
    for (const QPointer<CInetTransfer> &w : std::as_const(m_waits))
        if (w)
            w->Fail(reason);
    if (m_download)
        InetTrace(QStringLiteral("GET stopped: %1").arg(reason));
    // A wait still unwinding holds pointers to these objects; they go with its event loop then.
    releaseDownload(m_busy == 0);
    if (m_notifyConnection)
        disconnect(m_notifyConnection);
}

void CInetFile::Cancel()
{
    const QString reason = InetText("IDS_INET_ERR_CANCELLED", "cancelled by the operator");
    for (const QPointer<CInetTransfer> &w : std::as_const(m_waits))
        if (w)
            w->Fail(reason);
    // A running download ends as a failed one: its end message tells its owner.
    if (m_download && m_downloadReported)
        m_download->Fail(reason);
}

int CInetFile::StartDownload(const QString &url, QObject *notify, const QString &folder)
{
    CloseTransfer();
    if (refuseRequest(url))
        return SplitUrl(url).host.isEmpty() && !m_shutDown ? -2 : 0;
    if (m_notifyConnection)
        disconnect(m_notifyConnection);
    m_notify = notify;
    if (notify && notify->metaObject()->indexOfSlot("OnInetFileMessage(int,qint64)") >= 0)
        m_notifyConnection = connect(this, SIGNAL(InetFileMessage(int, qint64)), notify,
                                     SLOT(OnInetFileMessage(int, qint64)), Qt::QueuedConnection);

    const QString name = QUrl::fromPercentEncoding(url.mid(url.lastIndexOf(u'/') + 1).toUtf8());
    CreateFolderPath(folder);
    m_localPath = QDir(folder).filePath(name);
    // The body goes to a file beside the target that replaces it only once complete.
    auto file = std::make_unique<QSaveFile>(m_localPath);
    if (name.isEmpty() || !file->open(QIODevice::WriteOnly)) {
        m_lastError = InetText("IDS_INET_ERR_WRITE", "cannot write %s", {m_localPath});
        InetTrace(QStringLiteral("cannot create %1").arg(m_localPath));
        return 0;
    }

    m_nam = std::make_unique<QNetworkAccessManager>();
    QNetworkReply *reply = m_nam->get(MakeRequest(url));
    InetTrace(QStringLiteral("GET %1").arg(Masked(url)));
    auto *transfer = new CInetTransfer(CInetTransfer::Kind::Download, *this, reply, m_maxDownloadBytes, m_timeoutMs);
    transfer->SetFile(std::move(file));
    m_download = transfer;
    m_downloadReported = false;

    // Wait for the answer's head, as opening the URL does, so that an unreachable server or a missing
    // file is known before the call returns.
    wait(*transfer, true);
    if (m_download != transfer) { // shut down meanwhile
        if (m_lastError.isEmpty())
            m_lastError = InetText("IDS_INET_ERR_SHUTDOWN", "transfers are shut down");
        return 0;
    }
    // A body that broke after a good head is a download that started and failed: its end message
    // tells, whether that happened before this returns or after.
    if (!transfer->HeadSeen()) {
        m_lastError = transfer->Error();
        InetTrace(QStringLiteral("GET failed: %1").arg(m_lastError));
        releaseDownload(false);
        return 0;
    }
    transfer->onProgress = [this] { onDownloadProgress(); };
    transfer->onChange = [this, transfer] {
        if (transfer->Ended())
            onDownloadEnded();
    };
    // Whatever arrived while the head was awaited is reported and, if it was all, the end too, both
    // from the event loop so that the caller sees its own return first.
    QMetaObject::invokeMethod(this, [this, transfer] {
        if (m_download != transfer)
            return;
        m_downloadReported = true;
        if (transfer->Received() > 0)
            emitMessage(kMessageProgress, transfer->Received());
        if (transfer->Ended())
            onDownloadEnded();
    }, Qt::QueuedConnection);
    return 1;
}

void CInetFile::onDownloadProgress()
{
    if (m_download && m_downloadReported)
        emitMessage(kMessageProgress, m_download->Received());
}

void CInetFile::onDownloadEnded()
{
    if (!m_download || !m_downloadReported)
        return;
    const bool ok = !m_download->Failed();
    if (ok) {
        m_lastError.clear();
    } else {
        m_lastError = m_download->Error();
        InetTrace(QStringLiteral("GET ended with an error: %1").arg(m_lastError));
    }
    releaseDownload(false);
    emitMessage(kMessageEnded, ok ? 0 : kDownloadFailed);
}

void CInetFile::emitMessage(int code, qint64 value)
{
    if (m_notify)
        emit InetFileMessage(code, value);
}

bool CInetFile::FetchFile(const QString &url, const QString &localPath)
{
    if (refuseRequest(url))
        return false;
    CreateFolderPath(QFileInfo(localPath).absolutePath());
    auto file = std::make_unique<QSaveFile>(localPath);
    if (!file->open(QIODevice::WriteOnly)) {
        m_lastError = InetText("IDS_INET_ERR_WRITE", "cannot write %s", {localPath});
        return false;
    }
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(MakeRequest(url));
    InetTrace(QStringLiteral("GET %1 (wait)").arg(Masked(url)));
    CInetTransfer transfer(CInetTransfer::Kind::Download, *this, reply, m_maxDownloadBytes, m_timeoutMs);
    transfer.SetFile(std::move(file));
    wait(transfer);
    if (transfer.Failed()) {
        m_lastError = transfer.Error();
        InetTrace(QStringLiteral("GET %1 failed: %2").arg(Masked(url), m_lastError));
        return false;
    }
    m_lastError.clear(); // the end of the download may have set it while this waited
    InetTrace(QStringLiteral("GET %1 -> %2 bytes").arg(Masked(url)).arg(transfer.Received()));
    return true;
}

// ---- POST ----

QString CInetFile::post(const QString &url, const QByteArray &body)
{
    if (refuseRequest(url))
        return {};
    QNetworkAccessManager nam;
    QNetworkRequest request = MakeRequest(url);
    for (const auto &[name, value] : FormHeaders())
        request.setRawHeader(name, value);
    QNetworkReply *reply = nam.post(request, body);
    // A large upload gets the time it needs at the slowest rate accepted, on top of the answer's.
    const qint64 deadline = m_timeoutMs + qint64(body.size()) * 1000 / kMinBytesPerSecond;
    CInetTransfer transfer(CInetTransfer::Kind::Post, *this, reply, kMaxAnswerBytes, deadline);
    wait(transfer);
    if (transfer.Failed()) {
        m_lastError = transfer.Error();
        InetTrace(QStringLiteral("POST %1 failed: %2").arg(Masked(url), m_lastError));
        return {};
    }
    m_lastError.clear(); // the end of the download may have set it while this waited
    const QString answer = DecodeAnswer(transfer.Answer());
    InetTrace(QStringLiteral("POST %1 -> %2").arg(Masked(url), Masked(answer.left(answer.indexOf(u'\n')))));
    return answer;
}

QString CInetFile::PostRequest(const QString &url)
{
    return post(url, EmptyFormBody());
}

QString CInetFile::PostFile(const QString &url, const QString &localPath)
{
    const QString name = localPath.mid(std::max(localPath.lastIndexOf(u'\\'), localPath.lastIndexOf(u'/')) + 1);
    const QByteArray encodedName = name.toUtf8();
    if (encodedName.size() > kMaxUploadNameBytes) {
        m_lastError = InetText("IDS_INET_ERR_NAMELONG", "file name longer than 255 bytes");
        return {};
    }
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = InetText("IDS_INET_ERR_READ", "cannot read %s", {localPath});
        return {};
    }
    const QByteArray content = file.readAll();
    file.close();
    return post(url, FileFormBody(encodedName, content));
}
