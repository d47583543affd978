#pragma once
// Webhook alerts: the message as JSON in an HTTPS POST (plain HTTP only to this machine), with libcurl
// on worker threads, so that a receiver's answer is dropped as it arrives whatever its framing and the
// GUI thread never waits. Only a 2xx answer counts as sent; a redirect is not followed.

#include "alerts/AlertMail.h"
#include "alerts/AlertRules.h"

#include <QByteArray>
#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

// The JSON body: "text" as chat tools show it, and beside it the incident, its state, tab, group,
// sites (name, address, fault kinds) and times in ISO 8601 with their offset.
QByteArray AlertWebhookJson(const AlertMessage &m);
// ISO 8601 with the offset ("2024-05-01T21:04:00+09:00"), whatever kind of time `t` is.
QString AlertIsoTime(const QDateTime &t);

// A receiver's answer is read only for its status; its body is dropped as it comes, up to this size.
inline constexpr qint64 kWebhookAnswerMax = 64 * 1024;

class CAlertWebhook : public QObject
{
    Q_OBJECT
public:
    explicit CAlertWebhook(QObject *parent = nullptr);
    ~CAlertWebhook() override;

    // `done` is called once, on this object's thread, unless the object is deleted first. The post
    // ends as not sent after `silenceMs` without a byte, after `deadlineMs` in all, or once the
    // answer passes kWebhookAnswerMax. Posts run side by side (up to six at once), so one stuck post
    // never holds the others up, and the deadline frees its thread.
    void Post(const QUrl &url, const QByteArray &json, int silenceMs, int deadlineMs,
              std::function<void(const AlertSendResult &)> done);

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};
