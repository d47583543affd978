#include "alerts/AlertWebhook.h"

#include "alerts/AlertRules.h"
#include "alerts/AlertText.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QRunnable>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// A console-wide incident may name every site; a receiver need not take thousands.
constexpr int kSitesSent = 1000;

} // namespace

QString AlertIsoTime(const QDateTime &t)
{
    if (!t.isValid())
        return {};
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

QByteArray AlertWebhookJson(const AlertMessage &m)
{
    QJsonObject o;
    o.insert(QStringLiteral("text"), m.text);
    o.insert(QStringLiteral("title"), m.subject);
    o.insert(QStringLiteral("state"), AlertKindName(m.kind));
    o.insert(QStringLiteral("incident"), m.incidentId > 0 ? QJsonValue(m.incidentId) : QJsonValue());
    o.insert(QStringLiteral("scope"), AlertScopeName(m.scope));
    o.insert(QStringLiteral("tab"), m.tab);
    o.insert(QStringLiteral("group"), m.group);
    o.insert(QStringLiteral("siteCount"), m.siteCount);
    QJsonArray sites;
    for (int i = 0; i < m.sites.size() && i < kSitesSent; ++i) {
        const AlertSiteInfo &s = m.sites[i];
        QJsonObject site;
        site.insert(QStringLiteral("name"), s.site);
        site.insert(QStringLiteral("tab"), s.tab);
        site.insert(QStringLiteral("group"), s.group);
        site.insert(QStringLiteral("address"), s.address);
        site.insert(QStringLiteral("unreachable"), s.unreachable);
        site.insert(QStringLiteral("faults"), QJsonArray::fromStringList(s.faults));
        site.insert(QStringLiteral("back"), !s.bad);
        sites.append(site);
    }
    o.insert(QStringLiteral("sites"), sites);
    if (m.sites.size() > kSitesSent)
        o.insert(QStringLiteral("sitesOmitted"), int(m.sites.size() - kSitesSent));
    o.insert(QStringLiteral("since"), AlertIsoTime(m.since));
    o.insert(QStringLiteral("time"), AlertIsoTime(m.time));
    if (m.durationSeconds >= 0)
        o.insert(QStringLiteral("durationSeconds"), double(m.durationSeconds));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {

std::once_flag g_curlReady;

// One post as the worker thread runs it; what it found is turned into words on the owner's thread,
// where the language files are read.
struct WebhookCall
{
    enum class Outcome { Sent, Stopped, Deadline, Silence, TooLarge, Http, Error };

    QByteArray url;
    QByteArray json;
    QByteArray userAgent;
    int silenceMs = 0;
    int deadlineMs = 0;
    const std::atomic<bool> *stop = nullptr;

    QElapsedTimer clock;
    qint64 lastMovedMs = 0;
    curl_off_t moved = -1; // bytes up and down at the last progress call
    bool silent = false;
    qint64 received = 0;
    bool tooLarge = false;
    QByteArray statusLine; // the last "HTTP/1.1 500 Internal Server Error" seen

    Outcome outcome = Outcome::Error;
    int status = 0;
    QString detail;
};

size_t DropBody(char *, size_t size, size_t count, void *p)
{
    auto *c = static_cast<WebhookCall *>(p);
    c->received += qint64(size * count);
    if (c->received > kWebhookAnswerMax) {
        c->tooLarge = true;
        return 0; // ends the transfer at once
    }
    return size * count;
}

size_t KeepStatusLine(char *data, size_t size, size_t count, void *p)
{
    auto *c = static_cast<WebhookCall *>(p);
    const QByteArray line(data, qsizetype(size * count));
    if (line.startsWith("HTTP/"))
        c->statusLine = line.trimmed().left(200);
    return size * count;
}

// Ends the post when its owner goes, or when no byte moved either way for the silence limit.
int WatchProgress(void *p, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow)
{
    auto *c = static_cast<WebhookCall *>(p);
    if (c->stop->load())
        return 1;
    const qint64 now = c->clock.elapsed();
    if (downNow + upNow != c->moved) {
        c->moved = downNow + upNow;
        c->lastMovedMs = now;
    } else if (now - c->lastMovedMs >= c->silenceMs) {
        c->silent = true;
        return 1;
    }
    return 0;
}

void Perform(WebhookCall &call)
{
    std::call_once(g_curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL *c = curl_easy_init();
    if (!c) {
        call.detail = QStringLiteral("libcurl could not start");
        return;
    }
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    headers = curl_slist_append(headers, "Expect:"); // the body goes at once, no 100-continue round
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, call.url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // never through a proxy named by the environment
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_USERAGENT, call.userAgent.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.json.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.json.size()));
    // A redirect could carry the alert to plain http elsewhere; a receiver that moved is "not sent".
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(call.silenceMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(call.deadlineMs));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DropBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, KeepStatusLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, WatchProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
    if (const QByteArray ca = qgetenv("CURL_CA_BUNDLE"); !ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData()); // as the curl tool and the mail do
    call.clock.start();
    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    call.status = int(status);
    using O = WebhookCall::Outcome;
    if (code == CURLE_OK)
        call.outcome = status >= 200 && status < 300 ? O::Sent : O::Http;
    else if (call.tooLarge)
        call.outcome = O::TooLarge;
    else if (call.silent)
        call.outcome = O::Silence;
    else if (code == CURLE_ABORTED_BY_CALLBACK)
        call.outcome = O::Stopped;
    else if (code == CURLE_OPERATION_TIMEDOUT)
        call.outcome = call.clock.elapsed() >= call.deadlineMs - 100 ? O::Deadline : O::Silence;
    else
        call.detail = error[0] ? QString::fromUtf8(error).trimmed() : QString::fromUtf8(curl_easy_strerror(code));
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
}

AlertSendResult ResultOf(const WebhookCall &call)
{
    using O = WebhookCall::Outcome;
    AlertSendResult result;
    switch (call.outcome) {
    case O::Sent:
        result.ok = true;
        break;
    case O::Deadline:
        result.reason = AlertTr("IDS_ALERT_NOT_DONE", "the answer was not complete within %s", {AlertDelayText(call.deadlineMs)});
        break;
    case O::Silence:
        result.reason = AlertTr("IDS_ALERT_NOANSWER", "no answer within %s", {AlertDelayText(call.silenceMs)});
        break;
    case O::TooLarge:
        result.reason = AlertTr("IDS_ALERT_ANSWER_LARGE", "the answer was larger than %d KiB", {int(kWebhookAnswerMax / 1024)});
        break;
    case O::Http: {
        // "HTTP/1.1 500 Internal Server Error" -> "HTTP 500 Internal Server Error"
        const QList<QByteArray> parts = call.statusLine.split(' ');
        const QString phrase = parts.size() > 2 ? QString::fromUtf8(call.statusLine.mid(parts[0].size() + parts[1].size() + 2)).trimmed() : QString();
        result.reason = QStringLiteral("HTTP %1").arg(call.status) + (phrase.isEmpty() ? QString() : u' ' + phrase);
        break;
    }
    case O::Stopped:
    case O::Error:
        result.reason = call.detail.isEmpty() ? QStringLiteral("stopped") : call.detail;
        break;
    }
    return result;
}

} // namespace

CAlertWebhook::CAlertWebhook(QObject *parent)
    : QObject(parent)
{
    // Side by side, so that one stuck receiver never holds the other posts up.
    m_pool.setMaxThreadCount(6);
}

CAlertWebhook::~CAlertWebhook()
{
    // Stop delivery first, then join: waiting posts are dropped, those on the wire end at their next
    // progress call, and no result reaches a dead object.
    m_pool.clear();
    m_stop->store(true);
    m_pool.waitForDone();
}

void CAlertWebhook::Post(const QUrl &url, const QByteArray &json, int silenceMs, int deadlineMs,
                         std::function<void(const AlertSendResult &)> done)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && IsLoopbackHost(url.host()))) {
        // The settings check keeps such an address off; this holds should one reach here anyway.
        AlertSendResult refused;
        refused.reason = AlertTr("IDS_ALERT_URL_PLAIN", "plain http is allowed only to this machine; use https; webhook alerts stay off");
        QMetaObject::invokeMethod(this, [refused, done] { done(refused); }, Qt::QueuedConnection);
        return;
    }
    auto call = std::make_shared<WebhookCall>();
    call->url = url.toEncoded();
    call->json = json;
    call->userAgent = QStringLiteral("ORVEN-Manager/%1").arg(QCoreApplication::applicationVersion()).toUtf8();
    call->silenceMs = std::max(1, silenceMs);
    call->deadlineMs = std::max(1, deadlineMs);
    auto stop = m_stop;
    call->stop = stop.get();
    m_pool.start(QRunnable::create([this, stop, call, done = std::move(done)] {
        Perform(*call);
        if (stop->load() || call->outcome == WebhookCall::Outcome::Stopped)
            return;
        QMetaObject::invokeMethod(this, [call, done] { done(ResultOf(*call)); }, Qt::QueuedConnection);
    }));
}
