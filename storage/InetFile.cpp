#include "storage/InetFile.h"

#include "link/LinkTrace.h"
#include "settings/Language.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {
std::function<void(bool)> &busyHook()
{
    static std::function<void(bool)> hook;
    return hook;
}

QByteArray delimiter()
{
    return QByteArray("--") + CInetFile::kBoundary;
}

// The URL as it is sent: the text is already percent-encoded where it needs to be.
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

// One HTTP exchange on libcurl, driven from this thread's event loop. Qt's own HTTP reads a chunked
// answer into memory on its network thread whatever the read buffer size, so a hostile server could
// fill the memory before the cap is seen; here every byte passes the callbacks as it arrives (at most
// one receive buffer at a time), and a callback that says stop ends the exchange at once.
class CCurlCall : public QObject
{
public:
    // The head arrived (status and header lines); false stops the exchange.
    std::function<bool()> onHead;
    // A piece of the body; false stops the exchange.
    std::function<bool(const char *data, qint64 size)> onBody;
    // The exchange ended by itself: CURLE_OK, or why not (curl's own text of it).
    std::function<void(CURLcode code, const QString &text)> onDone;

    CCurlCall(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray *postBody)
        : m_url(url)
    {
        static std::once_flag init;
        std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_error[0] = 0;
        m_easy = curl_easy_init();
        m_multi = curl_multi_init();
        if (!m_easy || !m_multi) {
            QTimer::singleShot(0, this, [this] { end(CURLE_FAILED_INIT); });
            return;
        }
        const QByteArray target = url.toEncoded();
        curl_easy_setopt(m_easy, CURLOPT_URL, target.constData());
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        // Redirects are checked and followed by the transfer; no proxy from the environment; TLS
        // peers are checked (curl's default, stated so that it is never lost); no decompression,
        // so that the cap holds for what arrives.
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CCurlCall::headerLine);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CCurlCall::bodyPiece);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        for (const auto &[name, value] : headers)
            m_headers = curl_slist_append(m_headers, (name + ": " + value).constData());
        if (postBody) {
            m_body = *postBody;
            m_headers = curl_slist_append(m_headers, "Expect:"); // the body goes at once
            curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.constData());
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
        }
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
        curl_multi_add_handle(m_multi, m_easy);
        // curl works when asked; a short beat keeps a transfer going at any rate and an idle one cheap.
        m_beat.setInterval(5);
        connect(&m_beat, &QTimer::timeout, this, &CCurlCall::work);
        m_beat.start();
        QTimer::singleShot(0, this, &CCurlCall::work);
    }

    ~CCurlCall() override { release(); }

    QUrl Url() const { return m_url; }
    int Status() const { return m_status; }
    // The value of a header line of the answer, by its name in lower case; empty when absent.
    QByteArray Header(const QByteArray &name) const { return m_fields.value(name); }
    bool HasHeader(const QByteArray &name) const { return m_fields.contains(name); }
    // The head lines (status line and blank line included) passed CInetFile::kMaxHeadBytes.
    bool HeadTooLarge() const { return m_headTooLarge; }

    // No callback any more; the connection is closed now, or as soon as curl returns when this is
    // called from one of its callbacks.
    void Stop()
    {
        m_stopped = true;
        onHead = nullptr;
        onBody = nullptr;
        onDone = nullptr;
        if (!m_inCurl)
            release();
    }

private:
    static size_t headerLine(char *data, size_t size, size_t count, void *user)
    {
        auto *self = static_cast<CCurlCall *>(user);
        const size_t n = size * count;
        if (self->m_stopped)
            return 0;
        // Header lines would otherwise pile up in m_fields for as long as a server sends them.
        self->m_headBytes += qint64(n);
        if (self->m_headBytes > CInetFile::kMaxHeadBytes) {
            self->m_headTooLarge = true;
            return 0;
        }
        const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
        if (line.startsWith("HTTP/")) { // a new head (after a 100 Continue, say)
            self->m_headBytes = qint64(n);
            self->m_status = line.split(' ').value(1).toInt();
            self->m_fields.clear();
            self->m_headDone = false;
        } else if (line.isEmpty()) {
            if (self->m_status >= 200 && !self->m_headDone) {
                self->m_headDone = true;
                if (const auto head = self->onHead; head && !head())
                    return 0;
            }
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            self->m_fields.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        return self->m_stopped ? 0 : n;
    }

    static size_t bodyPiece(char *data, size_t size, size_t count, void *user)
    {
        auto *self = static_cast<CCurlCall *>(user);
        const size_t n = size * count;
        if (self->m_stopped)
            return 0;
        if (const auto body = self->onBody; body && !body(data, qint64(n)))
            return 0;
        return self->m_stopped ? 0 : n;
    }

    void work()
    {
        if (!m_multi || m_stopped)
            return;
        int running = 0;
        m_inCurl = true;
        curl_multi_perform(m_multi, &running);
        m_inCurl = false;
        if (m_stopped) {
            release();
            return;
        }
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                end(message->data.result);
                return;
            }
        }
    }

    void end(CURLcode code)
    {
        const auto done = onDone;
        const QString text = m_error[0] ? QString::fromUtf8(m_error) : QString::fromUtf8(curl_easy_strerror(code));
        Stop();
        if (done)
            done(code, text);
    }

    void release()
    {
        m_beat.stop();
        if (m_multi && m_easy)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_easy)
            curl_easy_cleanup(m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
        if (m_headers)
            curl_slist_free_all(m_headers);
        m_easy = nullptr;
        m_multi = nullptr;
        m_headers = nullptr;
    }

    const QUrl m_url;
    CURL *m_easy = nullptr;
    CURLM *m_multi = nullptr;
    curl_slist *m_headers = nullptr;
    QByteArray m_body;
    QTimer m_beat;
    char m_error[CURL_ERROR_SIZE];
    int m_status = 0;
    QHash<QByteArray, QByteArray> m_fields;
    qint64 m_headBytes = 0;
    bool m_headTooLarge = false;
    bool m_headDone = false;
    bool m_inCurl = false;
    bool m_stopped = false;
};

// One request under its limits. It reads the answer as it arrives, into memory (a POST) or into a
// file that is put in place only when complete (a download), and stops the exchange as soon as a
// limit is passed. The first failure is kept as the reason; Ended() turns true exactly once.
class CInetTransfer : public QObject
{
public:
    enum class Kind { Post, Download };

    // A POST carries `body` with `headers`; a download is a GET.
    CInetTransfer(Kind kind, const CInetFile &owner, const QUrl &url, qint64 maxBytes, qint64 deadlineMs,
                  const QByteArray &body = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {})
        : m_kind(kind)
        , m_owner(owner)
        , m_firstUrl(url)
        , m_maxBytes(maxBytes)
        , m_timeoutMs(owner.Timeout())
        , m_deadlineMs(std::min<qint64>(deadlineMs, owner.MaxWholeDeadline()))
        , m_wholeMs(std::max<qint64>(m_deadlineMs, std::min<qint64>(m_deadlineMs + maxBytes * 1000 / CInetFile::kMinBytesPerSecond,
                                                                    owner.MaxWholeDeadline())))
    {
        attach(new CCurlCall(url, headers, kind == Kind::Post ? &body : nullptr));
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer); // a coarse one may fire a little before the deadline
        connect(&m_timer, &QTimer::timeout, this, &CInetTransfer::onTimer);
        m_clock.start();
        armTimer();
    }

    ~CInetTransfer() override
    {
        detach();
        dropFile();
    }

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

    // Ends the transfer with `reason` (the first reason stays): stops the exchange, drops the file.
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
    void attach(CCurlCall *call)
    {
        m_call = call;
        call->onHead = [this] { return onHead(); };
        call->onBody = [this](const char *data, qint64 size) { return onBody(data, size); };
        call->onDone = [this](CURLcode code, const QString &text) { onFinished(code, text); };
    }

    // Lets go of the current exchange: nothing of it reaches this transfer any more.
    void detach()
    {
        if (!m_call)
            return;
        m_call->Stop();
        m_call->deleteLater();
        m_call = nullptr;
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

    // The head of the current exchange; false stops it.
    bool onHead()
    {
        if (m_ended || m_headSeen)
            return false;
        m_status = m_call->Status();
        m_location = m_call->Header("location");
        m_answerUrl = m_call->Url();
        if (m_kind == Kind::Download && m_status >= 300 && m_status < 400 && !redirectTarget().isEmpty()) {
            followRedirect();
            return false;
        }
        if (const QString reason = statusFailure(); !reason.isEmpty()) {
            Fail(reason);
            return false;
        }
        if (m_call->HasHeader("content-length") && m_call->Header("content-length").toLongLong() > m_maxBytes) {
            Fail(tooLarge());
            return false;
        }
        m_headSeen = true;
        if (const auto notify = onChange)
            notify();
        return !m_ended;
    }

    // The URL a 3xx answer points to, resolved against the URL it came from; empty without one.
    QUrl redirectTarget() const
    {
        const QUrl target = QUrl::fromEncoded(m_location, QUrl::TolerantMode);
        return m_location.isEmpty() || target.isEmpty() ? QUrl() : m_answerUrl.resolved(target);
    }

    // Each hop is checked against the first URL (same server) and the last (no step down to http);
    // the deadline, the cap and the file go on across hops.
    void followRedirect()
    {
        const QUrl from = m_answerUrl;
        const QUrl target = redirectTarget();
        if (++m_redirects > CInetFile::kMaxRedirects || !redirectAllowed(m_firstUrl, target)
            || !redirectAllowed(from, target)) {
            Fail(redirectRefused(target));
            return;
        }
        InetTrace(QStringLiteral("GET redirected to %1").arg(m_owner.Masked(target.toString())));
        detach();
        m_status = 0;
        m_location.clear();
        attach(new CCurlCall(target, {}, nullptr));
    }

    // A piece of the body as it arrives; false stops the exchange.
    bool onBody(const char *data, qint64 size)
    {
        if (m_ended)
            return false;
        // A body that does not fit is known before it is kept.
        if (size > m_maxBytes - m_received) {
            Fail(tooLarge());
            return false;
        }
        m_received += size;
        if (m_kind == Kind::Post) {
            m_answer.append(data, size);
        } else if (m_file && m_file->write(data, size) != size) {
            Fail(InetText("IDS_INET_ERR_WRITE", "cannot write %s", {m_file->fileName()}));
            return false;
        }
        if (m_kind == Kind::Download) {
            m_lastDataMs = m_clock.elapsed();
            armTimer();
            if (const auto notify = onProgress) // the callback may drop the transfer's callbacks
                notify();
        }
        return !m_ended;
    }

    void onFinished(CURLcode code, const QString &text)
    {
        if (m_ended)
            return;
        QString reason;
        if (m_call && m_call->HeadTooLarge())
            reason = InetText("IDS_INET_ERR_HEAD_SIZE", "answer head larger than %s", {sizeText(CInetFile::kMaxHeadBytes)});
        if (reason.isEmpty())
            reason = statusFailure();
        if (reason.isEmpty() && code != CURLE_OK)
            reason = networkFailure(code, text);
        if (reason.isEmpty() && m_status == 0)
            reason = InetText("IDS_INET_ERR_CLOSED", "the server closed the connection");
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
        if (m_status == 0 || (m_status >= 200 && m_status < 300))
            return {};
        if (m_status >= 300 && m_status < 400) {
            if (const QUrl target = redirectTarget(); !target.isEmpty())
                return redirectRefused(target);
        }
        return InetText("IDS_INET_ERR_HTTP", "HTTP %d", {m_status});
    }

    QString networkFailure(CURLcode code, const QString &text) const
    {
        switch (code) {
        case CURLE_COULDNT_CONNECT:
            return InetText("IDS_INET_ERR_REFUSED", "connection refused");
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return InetText("IDS_INET_ERR_CLOSED", "the server closed the connection");
        case CURLE_COULDNT_RESOLVE_HOST:
            return InetText("IDS_INET_ERR_HOST", "host not found");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
            return InetText("IDS_INET_ERR_TLS", "secure connection failed: %s", {m_owner.Masked(text)});
        default:
            // curl's text may hold the whole URL, decoded or not.
            return InetText("IDS_INET_ERR_NETWORK", "network error: %s", {m_owner.Masked(text)});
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
        detach();
        if (const auto notify = onChange) // the callback may drop the transfer's callbacks
            notify();
    }

    const Kind m_kind;
    const CInetFile &m_owner;
    CCurlCall *m_call = nullptr;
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
    int m_status = 0;       // of the current exchange's head; 0 before it
    QByteArray m_location;  // its Location line
    QUrl m_answerUrl;       // the URL it answered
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

    InetTrace(QStringLiteral("GET %1").arg(Masked(url)));
    auto *transfer = new CInetTransfer(CInetTransfer::Kind::Download, *this, toUrl(url), m_maxDownloadBytes, m_timeoutMs);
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
    InetTrace(QStringLiteral("GET %1 (wait)").arg(Masked(url)));
    CInetTransfer transfer(CInetTransfer::Kind::Download, *this, toUrl(url), m_maxDownloadBytes, m_timeoutMs);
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
    // A large upload gets the time it needs at the slowest rate accepted, on top of the answer's.
    const qint64 deadline = m_timeoutMs + qint64(body.size()) * 1000 / kMinBytesPerSecond;
    CInetTransfer transfer(CInetTransfer::Kind::Post, *this, toUrl(url), kMaxAnswerBytes, deadline, body, FormHeaders());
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
