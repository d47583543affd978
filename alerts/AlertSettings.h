#pragma once
// Alert settings: the [ALERT] section of the settings file, read and written with the same INI rules
// as the other sections, so a deployment can write them without the dialog. The SMTP password lives
// only in that file (readable by its owner only); no text made here ever contains it.

#include <QString>
#include <QStringList>

// Unknown: the file names none of the three (e-mail then stays off).
enum class SmtpSecurity { None, StartTls, Tls, Unknown };

// A daily window in minutes after midnight; `end` before `start` runs past midnight.
struct QuietHours
{
    int start = -1; // -1: no quiet hours
    int end = -1;
    bool isSet() const { return start >= 0 && end >= 0 && start != end; }
    // True when minute-of-day `minute` lies inside [start, end).
    bool contains(int minute) const;
};

struct AlertSettings
{
    bool used = false;
    // Numbers the file holds as something else read as -1 and are reported by the check.
    int afterMinutes = 3;   // a site bad for this long opens an incident (at least 1)
    int groupSeconds = 60;  // sites going bad within this window share an incident
    int repeatMinutes = 0;  // 0: no repeats
    QString quiet;          // "HH:MM ~ HH:MM", empty for none
    bool faults = true;     // faults open incidents too, not only unreachable sites

    QString smtpHost;
    int smtpPort = 0; // 0: the usual port of the security mode; -1: the file holds no number
    SmtpSecurity smtpSecurity = SmtpSecurity::StartTls;
    QString smtpUser;
    QString smtpPassword;
    QString mailFrom;
    QStringList mailTo;
    // A CA certificate file to trust instead of the system's store (a private mail server); empty for
    // the system's store, or the file named by CURL_CA_BUNDLE when that is set.
    QString smtpCaFile;
    // SMTP_ALLOW_PLAIN_AUTH=1: the password may go without TLS to a server that is not this machine (a
    // closed network). Only the file sets it; the dialog says so in red while it is in effect.
    bool smtpAllowPlainAuth = false;

    QString webhookUrl;

    friend bool operator==(const AlertSettings &, const AlertSettings &) = default;
};

// Ranges the loader and the dialog accept.
inline constexpr int kAlertAfterMin = 1;
inline constexpr int kAlertAfterMax = 1440;
inline constexpr int kAlertGroupMax = 3600;
inline constexpr int kAlertRepeatMax = 10080;

// What the settings allow: problems switch a way of sending off (or fall back to a default for a
// rule value), warnings leave it on. Each text names the field (its label and its key).
struct AlertSettingsCheck
{
    QStringList problems;
    QStringList warnings;
    QStringList mailProblems;    // the problems that keep e-mail off
    QStringList webhookProblems; // the problems that keep the webhook off
    QString plainAuth;           // set while a password goes unencrypted by SMTP_ALLOW_PLAIN_AUTH (also a warning)
    bool mailConfigured = false; // some mail field is filled in
    bool mailUsable = false;
    bool webhookConfigured = false;
    bool webhookUsable = false;
    // The rule values in force (defaults where the stored ones cannot be used).
    int afterMinutes = 3;
    int groupSeconds = 60;
    int repeatMinutes = 0;
    QuietHours quiet;
};

AlertSettingsCheck CheckAlertSettings(const AlertSettings &s);

// Reads [ALERT] from the settings file; `problems` (optional) receives what the file holds that the
// console cannot use, as CheckAlertSettings reports it, plus values that are not numbers or names.
AlertSettings LoadAlertSettings(const QString &path, QStringList *problems = nullptr);
// Writes every [ALERT] key, leaving the rest of the file as it is. False when the file was not replaced.
bool SaveAlertSettings(const AlertSettings &s, const QString &path);

QString SmtpSecurityName(SmtpSecurity s); // "none", "starttls", "tls"
bool ParseSmtpSecurity(const QString &text, SmtpSecurity *out);
int DefaultSmtpPort(SmtpSecurity s);      // 25, 587, 465
// "HH:MM ~ HH:MM" (blanks around the parts allowed); false when the text is not of that form.
bool ParseQuietHours(const QString &text, QuietHours *out);
QString FormatQuietHours(int startMinute, int endMinute);

// Host names and addresses that stay on this machine: localhost, 127.0.0.0/8, ::1. No name is
// resolved, so a name that merely points here does not count.
bool IsLoopbackHost(const QString &host);
// A plain address "local@domain" of printable ASCII without blanks, brackets or commas.
bool IsMailAddress(const QString &address);
// MAIL_TO as stored: addresses separated by commas (blanks and empty pieces ignored).
QStringList SplitMailAddresses(const QString &text);
