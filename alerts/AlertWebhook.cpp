#include "alerts/AlertWebhook.h"

#include "alerts/AlertText.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

// A console-wide incident may name every site; a receiver need not take thousands.
constexpr int kSitesSent = 1000;

QString scopeName(AlertScope scope)
{
    switch (scope) {
    case AlertScope::Group:
        return QStringLiteral("group");
    case AlertScope::Tab:
        return QStringLiteral("tab");
    case AlertScope::Console:
        break;
    }
    return QStringLiteral("console");
}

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
    o.insert(QStringLiteral("scope"), scopeName(m.scope));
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

CAlertWebhook::CAlertWebhook(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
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
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("ORVEN-Manager/%1").arg(QCoreApplication::applicationVersion()));
    // A redirect could carry the alert to plain http elsewhere; a receiver that moved is "not sent".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(silenceMs);
    QNetworkReply *reply = m_network->post(request, json);
    reply->setReadBufferSize(kWebhookAnswerMax);

    enum class Cut { None, Deadline, TooLarge };
    auto cut = std::make_shared<Cut>(Cut::None);
    // The silence limit starts again with every byte; a receiver answering one byte a second is cut here.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, cut] {
        *cut = Cut::Deadline;
        reply->abort();
    });
    deadline->start(deadlineMs);
    auto received = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, cut, received] {
        *received += reply->skip(reply->bytesAvailable());
        if (*received > kWebhookAnswerMax && *cut == Cut::None) {
            *cut = Cut::TooLarge;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, silenceMs, deadlineMs, cut, done = std::move(done)] {
        reply->deleteLater();
        AlertSendResult result;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = reply->error();
        if (*cut == Cut::Deadline) {
            result.reason = AlertTr("IDS_ALERT_NOT_DONE", "the answer was not complete within %s", {AlertDelayText(deadlineMs)});
        } else if (*cut == Cut::TooLarge) {
            result.reason = AlertTr("IDS_ALERT_ANSWER_LARGE", "the answer was larger than %d KiB", {int(kWebhookAnswerMax / 1024)});
        } else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
            result.reason = AlertTr("IDS_ALERT_NOANSWER", "no answer within %s", {AlertDelayText(silenceMs)});
        } else if (status >= 200 && status < 300 && error == QNetworkReply::NoError) {
            // Only a whole 2xx answer counts: one cut short may not have been taken.
            result.ok = true;
        } else if (status > 0 && (status < 200 || status >= 300)) {
            const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
            result.reason = QStringLiteral("HTTP %1").arg(status) + (phrase.isEmpty() ? QString() : u' ' + phrase);
        } else {
            result.reason = reply->errorString();
        }
        done(result);
    });
}
