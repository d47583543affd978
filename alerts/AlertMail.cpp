#include "alerts/AlertMail.h"

#include <QHostAddress>
#include <QLocale>
#include <QLoggingCategory>
#include <QRunnable>
#include <QUuid>

#include <curl/curl.h>

#include <cstring>
#include <mutex>

// Server replies only: what the console sends includes the login.
Q_LOGGING_CATEGORY(lcMail, "orven.alerts.mail", QtWarningMsg)

namespace {

// Raw bytes of an encoded word's text: 39 bytes make 52 base64 characters, so that "Subject: " and
// the first word stay within 78 columns.
constexpr int kWordBytes = 39;
constexpr int kHeaderColumns = 78;

bool isPlainAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

QByteArray crlfLines(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    QByteArray out = t.toUtf8();
    out.replace("\n", "\r\n");
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

QByteArray foldPlain(const QByteArray &value, int firstColumn)
{
    // Folds only before a blank, so that unfolding gives the text back.
    QByteArray out;
    int column = firstColumn;
    const QList<QByteArray> words = value.split(' ');
    for (int i = 0; i < words.size(); ++i) {
        if (i > 0) {
            if (column + 1 + words[i].size() > kHeaderColumns && column > 1) {
                out += "\r\n";
                column = 0;
            }
            out += ' ';
            ++column;
        }
        out += words[i];
        column += int(words[i].size());
    }
    return out;
}

struct Upload
{
    const QByteArray *data = nullptr;
    qsizetype pos = 0;
};

size_t readChunk(char *buffer, size_t size, size_t count, void *user)
{
    auto *u = static_cast<Upload *>(user);
    const size_t n = std::min<size_t>(size * count, size_t(u->data->size() - u->pos));
    std::memcpy(buffer, u->data->constData() + u->pos, n);
    u->pos += qsizetype(n);
    return n;
}

int checkAbort(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *abort = static_cast<const std::atomic<bool> *>(user);
    return abort && abort->load() ? 1 : 0;
}

struct ReplyWatch
{
    const MailJob *job = nullptr;
    QString lastReply;
};

// Keeps the server's last reply line, which says why it refused better than curl's summary does.
// A reply may echo the login back: only its status and text, masked, are kept or traced.
int watchReplies(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto *watch = static_cast<ReplyWatch *>(user);
    // Masked whole before it is cut short, so that no piece of an echo survives the cut.
    const QString line = MaskMailSecret(QString::fromUtf8(data, qsizetype(size)).trimmed(), watch->job->user,
                                        watch->job->password)
                             .left(300);
    qCDebug(lcMail) << "S:" << line;
    watch->lastReply = line;
    return 0;
}

const QString kMasked = QStringLiteral("********");

bool isBase64Char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/'
           || u == u'-' || u == u'_';
}

// The base64 characters that stand for `secret` alone wherever it starts in an encoded stream: for
// each of the three byte offsets, the characters made of its bits only.
QStringList base64Cores(const QByteArray &secret)
{
    QStringList cores;
    for (int k = 0; k < 3; ++k) {
        const QByteArray encoded = (QByteArray(k, '\0') + secret).toBase64(QByteArray::OmitTrailingEquals);
        const qsizetype first = (8 * k + 5) / 6;
        const qsizetype end = (8 * (k + secret.size())) / 6;
        if (end > first)
            cores << QString::fromLatin1(encoded.mid(first, end - first));
    }
    return cores;
}

// A run of base64 characters holds the password when it holds one of `needles` in any case, or
// decodes (from any of the four character offsets) to a text that holds it in any case.
bool holdsSecret(QStringView run, const QStringList &needles, const QString &password)
{
    if (run.size() < 4)
        return false;
    for (const QString &n : needles)
        if (run.contains(n, Qt::CaseInsensitive))
            return true;
    const QByteArray bytes = run.toLatin1();
    for (int drop = 0; drop < 4; ++drop)
        for (auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding})
            if (QString::fromUtf8(QByteArray::fromBase64(bytes.mid(drop), options)).contains(password, Qt::CaseInsensitive))
                return true;
    return false;
}

std::once_flag g_curlInit;

struct CurlHandle
{
    CURL *curl = curl_easy_init();
    curl_slist *recipients = nullptr;
    ~CurlHandle()
    {
        curl_slist_free_all(recipients);
        if (curl)
            curl_easy_cleanup(curl);
    }
};

} // namespace

QString MaskMailSecret(QString text, const QString &user, const QString &password)
{
    if (password.isEmpty() || text.isEmpty())
        return text;
    text.replace(password, kMasked, Qt::CaseInsensitive);
    const QByteArray secret = password.toUtf8();
    QStringList needles = base64Cores(secret);
    needles << QString::fromLatin1(secret.toBase64(QByteArray::OmitTrailingEquals))
            << QString::fromLatin1((QByteArray(1, '\0') + user.toUtf8() + '\0' + secret).toBase64(QByteArray::OmitTrailingEquals));
    for (qsizetype i = needles.size() - 1; i >= 0; --i) {
        if (needles[i].size() < 4) {
            needles.removeAt(i);
            continue;
        }
        QString urlSafe = needles[i];
        urlSafe.replace(u'+', u'-').replace(u'/', u'_');
        if (urlSafe != needles[i])
            needles << urlSafe;
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (!isBase64Char(text[i])) {
            out += text[i++];
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && isBase64Char(text[j]))
            ++j;
        const QStringView run = QStringView(text).mid(i, j - i);
        if (holdsSecret(run, needles, password))
            out += kMasked;
        else
            out += run;
        i = j;
    }
    return out;
}

QByteArray MailDate(const QDateTime &date)
{
    const int offset = date.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + ' '
           + (offset < 0 ? '-' : '+')
           + QByteArray::number(minutes / 60).rightJustified(2, '0') + QByteArray::number(minutes % 60).rightJustified(2, '0');
}

QByteArray EncodeMailHeader(const QString &text)
{
    QString t = text;
    // A header is one line: breaks and other control characters become blanks.
    for (QChar &c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    if (isPlainAscii(t) && !t.contains(QLatin1String("=?")))
        return foldPlain(t.toLatin1(), int(sizeof("Subject: ") - 1));
    // Encoded words end on whole characters: a word never splits a UTF-8 sequence.
    QList<QByteArray> words;
    QByteArray chunk;
    for (qsizetype i = 0; i < t.size();) {
        const qsizetype len = t[i].isHighSurrogate() && i + 1 < t.size() ? 2 : 1;
        const QByteArray bytes = t.mid(i, len).toUtf8();
        if (chunk.size() + bytes.size() > kWordBytes) {
            words << chunk;
            chunk.clear();
        }
        chunk += bytes;
        i += len;
    }
    if (!chunk.isEmpty())
        words << chunk;
    QByteArray out;
    for (const QByteArray &w : words) {
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + w.toBase64() + "?=";
    }
    return out;
}

QByteArray NewMessageId(const QString &from)
{
    QString domain = from.section(u'@', 1).trimmed();
    if (domain.isEmpty() || !IsMailAddress(QStringLiteral("x@") + domain))
        domain = QStringLiteral("orven-manager.invalid");
    return '<' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + domain.toLatin1() + '>';
}

QByteArray BuildMailMessage(const QString &subject, const QString &text, const QString &from, const QStringList &to,
                            const QDateTime &date, const QByteArray &messageId)
{
    const QByteArray body = crlfLines(text);
    // 7bit when every line is short ASCII; base64 otherwise, which no server or relay alters.
    bool sevenBit = isPlainAscii(QString(text).remove(u'\n'));
    for (const QByteArray &line : body.split('\n'))
        sevenBit = sevenBit && line.size() <= 998;

    QByteArray m;
    m += "Date: " + MailDate(date) + "\r\n";
    m += "From: " + from.toLatin1() + "\r\n";
    m += "To: " + foldPlain(to.join(QStringLiteral(", ")).toLatin1(), 4) + "\r\n";
    m += "Subject: " + EncodeMailHeader(subject) + "\r\n";
    m += "Message-ID: " + messageId + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    // Marks the message as made by a program, so that no auto-reply answers it (RFC 3834).
    m += "Auto-Submitted: auto-generated\r\n";
    if (sevenBit) {
        m += "Content-Transfer-Encoding: 7bit\r\n\r\n";
        m += body;
    } else {
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray encoded = text.toUtf8().toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            m += encoded.mid(i, 76) + "\r\n";
    }
    return m;
}

AlertSendResult SendMailNow(const MailJob &job, const std::atomic<bool> *abort)
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    AlertSendResult result;
    CurlHandle h;
    if (!h.curl) {
        result.reason = QStringLiteral("libcurl could not start");
        return result;
    }
    CURL *c = h.curl;
    const int port = job.port > 0 ? job.port : DefaultSmtpPort(job.security);
    QString host = job.host.trimmed();
    if (QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol)
        host = u'[' + host + u']';
    const QByteArray url = (job.security == SmtpSecurity::Tls ? QByteArray("smtps://") : QByteArray("smtp://"))
                           + host.toUtf8() + ':' + QByteArray::number(port);
    const QByteArray from = '<' + job.from.toUtf8() + '>';
    for (const QString &to : job.to)
        h.recipients = curl_slist_append(h.recipients, ('<' + to.toUtf8() + '>').constData());
    const QByteArray user = job.user.toUtf8();
    const QByteArray password = job.password.toUtf8();
    QByteArray caFile = job.caFile.toLocal8Bit();
    if (caFile.isEmpty())
        caFile = qgetenv("CURL_CA_BUNDLE"); // what the curl tool honours; libcurl alone does not

    char error[CURL_ERROR_SIZE] = {};
    ReplyWatch watch{&job, {}};
    Upload upload{&job.message, 0};

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A proxy set for web traffic in the environment must not carry the mail.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(job.connectTimeoutMs));
    // A deadline for the whole attempt, so that a server dripping its replies is cut as well as one
    // falling silent; the silence limits end the latter sooner.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(job.totalTimeoutMs));
    const long silenceSeconds = std::max(1L, long((job.silenceTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, silenceSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, silenceSeconds);
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(job.security == SmtpSecurity::StartTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, h.recipients);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkAbort);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, abort);
    // The debug hook sees every line both ways; it keeps the server's and drops the rest.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchReplies);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &watch);

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        result.ok = true;
        return result;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        // Only a sender being deleted stops a transfer, and its result goes nowhere; the language
        // files are not read off the GUI thread.
        result.reason = QStringLiteral("stopped");
        return result;
    }
    QString reason = error[0] ? QString::fromUtf8(error).trimmed() : QString::fromUtf8(curl_easy_strerror(code));
    long response = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response);
    // The server's own words when it refused (4xx, 5xx), beside curl's account of the step.
    if (response >= 400 && !watch.lastReply.isEmpty() && watch.lastReply.front().isDigit())
        reason = watch.lastReply + QStringLiteral(" (") + reason + u')';
    result.reason = MaskMailSecret(reason, job.user, job.password);
    return result;
}

CAlertMail::CAlertMail(QObject *parent)
    : QObject(parent)
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // One message at a time keeps them in order and a silent server from tying up more threads.
    m_pool.setMaxThreadCount(1);
}

CAlertMail::~CAlertMail()
{
    // Stop delivery first, then join: waiting messages are dropped, the one on the wire ends at the
    // next progress call (within a second), and its result is never delivered to a dead object.
    m_pool.clear();
    m_abort->store(true);
    m_pool.waitForDone();
}

void CAlertMail::Send(MailJob job, std::function<void(const AlertSendResult &)> done)
{
    auto abort = m_abort;
    m_pool.start(QRunnable::create([this, abort, job = std::move(job), done = std::move(done)] {
        const AlertSendResult result = SendMailNow(job, abort.get());
        if (abort->load())
            return;
        QMetaObject::invokeMethod(this, [result, done = std::move(done)] { done(result); }, Qt::QueuedConnection);
    }));
}
