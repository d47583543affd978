#pragma once
// The words of alerts: subjects, bodies, log rows and problem texts, in the console's language
// (language file keys IDS_ALERT_*), with the English text where a language file lacks a key.

#include "alerts/AlertRules.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <vector>

// FormatLangStringOr of `key`, falling back to `english`.
QString AlertTr(const char *key, const char *english, std::initializer_list<QVariant> args = {});

// "45 s", "12 min", "2 h 5 min", "3 d 4 h 5 min": never shorter than `seconds` and less than a minute
// longer, the minutes rounded up.
QString AlertDurationText(qint64 seconds);
// A delay: "300 ms" below a second, else as AlertDurationText of the seconds rounded up.
QString AlertDelayText(int milliseconds);
// "21:04" on the day of `reference`, else the date too.
QString AlertShortTime(const QDateTime &time, const QDateTime &reference);
// "e-mail", "webhook".
enum class AlertWay { Mail, Webhook };
QString AlertWayName(AlertWay way);

// Fills subject and text of an opened, repeat, recovered or test message from its fields.
void ComposeAlertText(AlertMessage &m);
// Fills subject and text of a summary of the messages held during quiet hours `quiet` ("22:00 ~ 06:00"),
// naming the incidents still open by their current titles.
void ComposeSummaryText(AlertMessage &m, const std::vector<AlertMessage> &held, const QStringList &stillOpen,
                        const QString &quiet);
