/*
 * Reads, checks and writes the [ALERT] section of the settings file. LoadAlertSettings reads the
 * raw values through CIniFile, reading numbers strictly so that junk shows up as -1.
 * CheckAlertSettings then turns those values into the rule values in force, plus problems and
 * warnings sorted by way of sending; LoadAlertSettings also calls it when asked for problems.
 * SaveAlertSettings writes every key back into the existing file and quotes login values that
 * reading would otherwise change. The small parsers for security names, quiet hours, loopback
 * hosts and mail addresses serve both the loader and the check.
 */
#include "alerts/AlertSettings.h"

#include "alerts/AlertText.h"
#include "settings/IniFile.h"
#include "settings/SecretFiles.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kSection = QStringLiteral("ALERT");

// A number as the alert keys hold it: empty takes the default, anything but a whole number reads -1
// so that the check reports it instead of quietly taking its leading digits.
int strictInt(const CIniFile &ini, const char *key, int def)
{
    // Trimmed first, so " 5 " reads 5. An empty value gives `def`, and "12abc" fails toInt and
    // gives -1. Every range CheckAlertSettings accepts excludes -1, so the value is reported
    // rather than used.
    const QString v = ini.readString(kSection, QLatin1String(key)).trimmed();
    if (v.isEmpty())
        return def;
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : -1;
}

// "SMTP server (SMTP_HOST): what is wrong"
QString fieldProblem(const char *fieldKey, const char *fieldEnglish, const char *iniKey, const QString &what)
{
    // The field label goes through AlertTr, but the key stays as written in the file, so the
    // reader can find it there.
    return AlertTr("IDS_ALERT_PROBLEM", "%s (%s): %s",
                   {AlertTr(fieldKey, fieldEnglish), QString::fromLatin1(iniKey), what});
}

bool isHostName(const QString &host)
{
    // 253 characters is the longest textual DNS name.
    if (host.isEmpty() || host.size() > 253)
        return false;
    QHostAddress a;
    // IPv4 and IPv6 literals are accepted here, before the name pattern, because that pattern has
    // no room for colons or brackets.
    if (a.setAddress(host))
        return true;
    // Dot-separated labels of up to 63 letters, digits or hyphens, each starting with a letter or
    // digit, with an optional trailing dot. "mail.lan." matches; "-mail" and "a..b" do not.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*\\.?$"));
    return name.match(host).hasMatch();
}

// Quotes a value whose outer blanks or quotes the INI reader would otherwise strip.
QString iniValue(const QString &v)
{
    // A password " pw" becomes "\" pw\"". A value already wrapped in matching quotes gets one more
    // pair, so only that outer pair is removed on reading.
    const bool quoted = v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front();
    if (v != v.trimmed() || quoted)
        return u'"' + v + u'"';
    return v;
}

} // namespace

bool QuietHours::contains(int minute) const
{
    // With no window set, no minute is ever quiet.
    if (!isSet())
        return false;
    // For 08:00 ~ 17:00 (480 to 1020), minute 600 is quiet and 1020 is not, because the end is
    // exclusive.
    if (start < end)
        return minute >= start && minute < end;
    // For 22:00 ~ 06:00 (1320 to 360), minutes 1400 and 100 are quiet and 700 is not.
    return minute >= start || minute < end; // past midnight
}

QString SmtpSecurityName(SmtpSecurity s)
{
    switch (s) {
    case SmtpSecurity::None:
        return QStringLiteral("none");
    case SmtpSecurity::StartTls:
        return QStringLiteral("starttls");
    case SmtpSecurity::Tls:
        return QStringLiteral("tls");
    case SmtpSecurity::Unknown:
        break;
    }
    // Unknown gives an empty name. Saved that way, SMTP_SECURITY is blank, and LoadAlertSettings
    // reads a blank value as StartTls.
    return {};
}

bool ParseSmtpSecurity(const QString &text, SmtpSecurity *out)
{
    // Matching is case- and blank-insensitive, so " StartTLS " parses. On failure `*out` is left
    // untouched.
    const QString t = text.trimmed().toLower();
    for (SmtpSecurity s : {SmtpSecurity::None, SmtpSecurity::StartTls, SmtpSecurity::Tls}) {
        if (t == SmtpSecurityName(s)) {
            *out = s;
            return true;
        }
    }
    return false;
}

// StartTls and Unknown both fall to 587.
int DefaultSmtpPort(SmtpSecurity s)
{
    switch (s) {
    case SmtpSecurity::None:
        return 25;
    case SmtpSecurity::Tls:
        return 465;
    default:
        return 587;
    }
}

bool ParseQuietHours(const QString &text, QuietHours *out)
{
    // The hour may have one or two digits and the minute must have two, so "22:00 ~ 6:30" matches.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})\\s*~\\s*(\\d{1,2}):(\\d{2})\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    const int h1 = m.captured(1).toInt(), m1 = m.captured(2).toInt();
    const int h2 = m.captured(3).toInt(), m2 = m.captured(4).toInt();
    // The pattern lets through values like 99:99, so the ranges are checked here.
    if (h1 > 23 || h2 > 23 || m1 > 59 || m2 > 59)
        return false;
    QuietHours q;
    // "22:00 ~ 6:30" gives start 1320 and end 390.
    q.start = h1 * 60 + m1;
    q.end = h2 * 60 + m2;
    if (!q.isSet())
        return false; // a window of no length, or of the whole day, is no quiet hours anyone means
    *out = q;
    return true;
}

QString FormatQuietHours(int startMinute, int endMinute)
{
    // The inverse of ParseQuietHours for minutes 0 to 1439, always zero-padded: 1320 and 390 give
    // "22:00 ~ 06:30".
    return QStringLiteral("%1:%2 ~ %3:%4")
        .arg(startMinute / 60, 2, 10, QLatin1Char('0'))
        .arg(startMinute % 60, 2, 10, QLatin1Char('0'))
        .arg(endMinute / 60, 2, 10, QLatin1Char('0'))
        .arg(endMinute % 60, 2, 10, QLatin1Char('0'));
}

bool IsLoopbackHost(const QString &hostIn)
{
    // "[::1]" becomes "::1" and "LOCALHOST." becomes "localhost", so bracketed, upper-case and
    // fully qualified forms compare alike.
    QString host = hostIn.trimmed().toLower();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.endsWith(u'.'))
        host.chop(1);
    // Only the bare name: "*.localhost" may go to a DNS server where no local resolver keeps it.
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress a;
    // Only literal addresses are tested; QHostAddress decides which of them are loopback.
    return a.setAddress(host) && a.isLoopback();
}

bool IsMailAddress(const QString &address)
{
    // Printable ASCII only: anything else would need an encoding the envelope does not carry.
    static const QRegularExpression re(QStringLiteral("^[!#-'*+\\-/-9=?A-Z^-~.]+@[A-Za-z0-9.\\-]+$"));
    // The whole address is capped at 254 characters. The domain part allows only letters, digits,
    // dots and hyphens.
    if (address.size() > 254 || !re.match(address).hasMatch())
        return false;
    const QString domain = address.section(u'@', 1);
    // This also rules out a leading dot in the local part and empty labels in the domain, so
    // "a@b..c" and "a@.b" fail.
    return !address.startsWith(u'.') && !domain.startsWith(u'.') && !domain.endsWith(u'.') && !domain.contains(QLatin1String(".."));
}

QStringList SplitMailAddresses(const QString &text)
{
    QStringList out;
    // "a@x, , b@y" gives ["a@x", "b@y"]. Nothing is validated here; CheckAlertSettings tests each
    // address.
    for (const QString &piece : text.split(u',')) {
        const QString a = piece.trimmed();
        if (!a.isEmpty())
            out << a;
    }
    return out;
}

AlertSettingsCheck CheckAlertSettings(const AlertSettings &s)
{
    AlertSettingsCheck c;

    // An out-of-range value leaves the default of 3 in `c` and names that default in the problem.
    // AFTER_MINUTES=abc reads -1, is reported, and 3 applies.
    if (s.afterMinutes >= kAlertAfterMin && s.afterMinutes <= kAlertAfterMax)
        c.afterMinutes = s.afterMinutes;
    else
        c.problems << fieldProblem("IDS_ALERT_FIELD_AFTER", "Alert after", "AFTER_MINUTES",
                                   AlertTr("IDS_ALERT_BAD_AFTER", "must be a whole number of minutes from %d to %d; %d is used",
                                           {kAlertAfterMin, kAlertAfterMax, c.afterMinutes}));
    if (s.groupSeconds >= 0 && s.groupSeconds <= kAlertGroupMax)
        c.groupSeconds = s.groupSeconds;
    else
        c.problems << fieldProblem("IDS_ALERT_FIELD_GROUP", "Grouping window", "GROUP_SECONDS",
                                   AlertTr("IDS_ALERT_BAD_GROUP", "must be a whole number of seconds from 0 to %d; %d is used",
                                           {kAlertGroupMax, c.groupSeconds}));
    // A bad repeat value keeps the default 0, so repeats stay off.
    if (s.repeatMinutes >= 0 && s.repeatMinutes <= kAlertRepeatMax)
        c.repeatMinutes = s.repeatMinutes;
    else
        c.problems << fieldProblem("IDS_ALERT_FIELD_REPEAT", "Repeat every", "REPEAT_MINUTES",
                                   AlertTr("IDS_ALERT_BAD_REPEAT",
                                           "must be a whole number of minutes from 0 (off) to %d; repeats stay off",
                                           {kAlertRepeatMax}));
    // A blank QUIET means no quiet hours and raises no problem. A bad one leaves `c.quiet` unset,
    // because ParseQuietHours writes only on success.
    if (!s.quiet.trimmed().isEmpty() && !ParseQuietHours(s.quiet, &c.quiet))
        c.problems << fieldProblem("IDS_ALERT_FIELD_QUIET", "Quiet hours", "QUIET",
                                   AlertTr("IDS_ALERT_BAD_QUIET",
                                           "'%s' is not of the form HH:MM ~ HH:MM with two different times; no quiet hours",
                                           {s.quiet}));

    // E-mail: every problem found is listed, so that one round of editing mends them all.
    c.mailConfigured = !s.smtpHost.trimmed().isEmpty() || !s.mailTo.isEmpty() || !s.mailFrom.trimmed().isEmpty()
                       || !s.smtpUser.isEmpty() || !s.smtpPassword.isEmpty();
    if (c.mailConfigured) {
        // The problem count is taken here so the e-mail problems can be sliced off afterwards into
        // mailProblems.
        const int before = int(c.problems.size());
        const QString host = s.smtpHost.trimmed();
        if (host.isEmpty())
            c.problems << fieldProblem("IDS_ALERT_FIELD_HOST", "SMTP server", "SMTP_HOST",
                                       AlertTr("IDS_ALERT_NO_HOST", "no server is given; e-mail alerts stay off"));
        else if (!isHostName(host))
            c.problems << fieldProblem("IDS_ALERT_FIELD_HOST", "SMTP server", "SMTP_HOST",
                                       AlertTr("IDS_ALERT_BAD_HOST", "'%s' is not a host name or address; e-mail alerts stay off",
                                               {host}));
        // Port 0 passes because it means the usual port of the security mode. The -1 that
        // strictInt gives for junk fails.
        if (s.smtpPort < 0 || s.smtpPort > 65535)
            c.problems << fieldProblem("IDS_ALERT_FIELD_PORT", "Port", "SMTP_PORT",
                                       AlertTr("IDS_ALERT_BAD_PORT", "not a port from 1 to 65535; e-mail alerts stay off"));
        if (s.smtpSecurity == SmtpSecurity::Unknown)
            c.problems << fieldProblem("IDS_ALERT_FIELD_SECURITY", "Security", "SMTP_SECURITY",
                                       AlertTr("IDS_ALERT_BAD_SECURITY",
                                               "none of none, starttls, tls; e-mail alerts stay off"));
        // A password goes unencrypted only to this machine, unless a closed network is declared.
        const bool plainElsewhere = s.smtpSecurity == SmtpSecurity::None && !host.isEmpty() && !IsLoopbackHost(host);
        // With host "mail.lan", security none and a password stored, e-mail is switched off unless
        // SMTP_ALLOW_PLAIN_AUTH=1 is set. Even then a warning follows below.
        if (plainElsewhere && !s.smtpPassword.isEmpty() && !s.smtpAllowPlainAuth)
            c.problems << fieldProblem("IDS_ALERT_FIELD_SECURITY", "Security", "SMTP_SECURITY",
                                       AlertTr("IDS_ALERT_PLAIN_AUTH",
                                               "none would send the password unencrypted to %s, which is not this machine; "
                                               "use starttls or tls; e-mail alerts stay off",
                                               {host}));
        if (!s.smtpPassword.isEmpty() && s.smtpUser.isEmpty())
            c.problems << fieldProblem("IDS_ALERT_FIELD_PASSWORD", "Password", "SMTP_PASSWORD",
                                       AlertTr("IDS_ALERT_NO_USER", "a password is stored but no user; e-mail alerts stay off"));
        // Either CR or LF in the user name is enough to reject it.
        if (s.smtpUser.contains(u'\n') || s.smtpUser.contains(u'\r'))
            c.problems << fieldProblem("IDS_ALERT_FIELD_USER", "User", "SMTP_USER",
                                       AlertTr("IDS_ALERT_BAD_USER", "holds a line break; e-mail alerts stay off"));
        const QString from = s.mailFrom.trimmed();
        if (from.isEmpty())
            c.problems << fieldProblem("IDS_ALERT_FIELD_FROM", "From", "MAIL_FROM",
                                       AlertTr("IDS_ALERT_NO_FROM", "no sender address is given; e-mail alerts stay off"));
        else if (!IsMailAddress(from))
            c.problems << fieldProblem("IDS_ALERT_FIELD_FROM", "From", "MAIL_FROM",
                                       AlertTr("IDS_ALERT_BAD_ADDRESS", "'%s' is not an e-mail address; e-mail alerts stay off",
                                               {from}));
        if (s.mailTo.isEmpty())
            c.problems << fieldProblem("IDS_ALERT_FIELD_TO", "To", "MAIL_TO",
                                       AlertTr("IDS_ALERT_NO_TO", "no recipient is given; e-mail alerts stay off"));
        // Each bad recipient gets its own problem line, so one round of editing can mend them all.
        for (const QString &to : s.mailTo) {
            if (!IsMailAddress(to))
                c.problems << fieldProblem("IDS_ALERT_FIELD_TO", "To", "MAIL_TO",
                                           AlertTr("IDS_ALERT_BAD_ADDRESS", "'%s' is not an e-mail address; e-mail alerts stay off",
                                                   {to}));
        }
        // Readability is tested when the check runs; no later check is made here.
        if (!s.smtpCaFile.isEmpty() && !QFileInfo(s.smtpCaFile).isReadable())
            c.problems << fieldProblem("IDS_ALERT_FIELD_CAFILE", "CA certificate", "SMTP_CA_FILE",
                                       AlertTr("IDS_ALERT_BAD_CAFILE", "'%s' cannot be read; e-mail alerts stay off",
                                               {s.smtpCaFile}));
        // mailUsable follows only from the problems added since `before`, so earlier rule-value
        // problems do not switch e-mail off.
        c.mailProblems = c.problems.mid(before);
        c.mailUsable = c.mailProblems.isEmpty();
        // Neither branch turns e-mail off. With a password, the text is kept in plainAuth as well
        // as listed as a warning; without one, the warning is only about unencrypted messages.
        if (c.mailUsable && plainElsewhere && !s.smtpPassword.isEmpty()) {
            c.plainAuth = AlertTr("IDS_ALERT_PLAIN_ALLOWED",
                                  "SMTP_ALLOW_PLAIN_AUTH=1: the password goes unencrypted to %s, which is not this machine",
                                  {host});
            c.warnings << c.plainAuth;
        } else if (c.mailUsable && plainElsewhere) {
            c.warnings << fieldProblem("IDS_ALERT_FIELD_SECURITY", "Security", "SMTP_SECURITY",
                                       AlertTr("IDS_ALERT_PLAIN_WARN",
                                               "none: messages and any password go unencrypted to %s, which is not this machine",
                                               {host}));
        }
    }

    const QString url = s.webhookUrl.trimmed();
    c.webhookConfigured = !url.isEmpty();
    if (c.webhookConfigured) {
        const int before = int(c.problems.size());
        // Strict parsing makes a malformed address fail isValid instead of being quietly repaired.
        const QUrl u(url, QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            c.problems << fieldProblem("IDS_ALERT_FIELD_WEBHOOK", "Webhook address", "WEBHOOK_URL",
                                       AlertTr("IDS_ALERT_BAD_URL", "'%s' is not an http or https address; webhook alerts stay off",
                                               {url}));
        else if (scheme == QLatin1String("http") && !IsLoopbackHost(u.host()))
            c.problems << fieldProblem("IDS_ALERT_FIELD_WEBHOOK", "Webhook address", "WEBHOOK_URL",
                                       AlertTr("IDS_ALERT_URL_PLAIN",
                                               "plain http is allowed only to this machine; use https; webhook alerts stay off"));
        c.webhookProblems = c.problems.mid(before);
        c.webhookUsable = c.webhookProblems.isEmpty();
    }

    // This is only a warning, so alerts can still be switched on with no usable way of sending.
    if (s.used && !c.mailUsable && !c.webhookUsable)
        c.warnings << AlertTr("IDS_ALERT_NO_WAY", "Alerts are switched on, but neither e-mail nor a webhook is set up to send them.");
    return c;
}

AlertSettings LoadAlertSettings(const QString &path, QStringList *problems)
{
    KeepOwnerOnly(path); // the SMTP password
    const CIniFile ini(path);
    auto str = [&](const char *key) { return ini.readString(kSection, QLatin1String(key)); };
    AlertSettings s;
    // USED and FAULTS take any nonzero number as on. FAULTS passes 1 as its default, so faults
    // count unless the file turns them off.
    s.used = ini.readInt(kSection, QStringLiteral("USED"), 0) != 0;
    // Each default comes from AlertSettings' own initial value.
    s.afterMinutes = strictInt(ini, "AFTER_MINUTES", s.afterMinutes);
    s.groupSeconds = strictInt(ini, "GROUP_SECONDS", s.groupSeconds);
    s.repeatMinutes = strictInt(ini, "REPEAT_MINUTES", s.repeatMinutes);
    s.quiet = str("QUIET").trimmed();
    s.faults = ini.readInt(kSection, QStringLiteral("FAULTS"), 1) != 0;
    s.smtpHost = str("SMTP_HOST").trimmed();
    // With no SMTP_PORT, 0 applies, meaning the usual port of the security mode.
    s.smtpPort = strictInt(ini, "SMTP_PORT", 0);
    const QString security = str("SMTP_SECURITY");
    // A blank SMTP_SECURITY means StartTls. An unrecognised name becomes Unknown so that the check
    // reports it.
    if (security.trimmed().isEmpty())
        s.smtpSecurity = SmtpSecurity::StartTls;
    else if (!ParseSmtpSecurity(security, &s.smtpSecurity))
        s.smtpSecurity = SmtpSecurity::Unknown;
    // User and password are not trimmed, because blanks may belong to them; SaveAlertSettings
    // quotes such values.
    s.smtpUser = str("SMTP_USER");
    s.smtpPassword = str("SMTP_PASSWORD");
    s.mailFrom = str("MAIL_FROM").trimmed();
    s.mailTo = SplitMailAddresses(str("MAIL_TO"));
    s.smtpCaFile = str("SMTP_CA_FILE").trimmed();
    // Only the exact text "1" allows plain authentication; "yes" or "true" do not.
    s.smtpAllowPlainAuth = str("SMTP_ALLOW_PLAIN_AUTH").trimmed() == QLatin1String("1");
    s.webhookUrl = str("WEBHOOK_URL").trimmed();
    if (problems) {
        const AlertSettingsCheck c = CheckAlertSettings(s);
        *problems = c.problems + c.warnings;
    }
    return s;
}

bool SaveAlertSettings(const AlertSettings &s, const QString &path)
{
    // The existing file is loaded first, so its other sections and keys survive the save.
    CIniFile ini;
    ini.load(path);
    auto put = [&](const char *key, const QString &v) { ini.writeString(kSection, QLatin1String(key), v); };
    put("USED", QString::number(s.used ? 1 : 0));
    put("AFTER_MINUTES", QString::number(s.afterMinutes));
    put("GROUP_SECONDS", QString::number(s.groupSeconds));
    put("REPEAT_MINUTES", QString::number(s.repeatMinutes));
    put("QUIET", s.quiet);
    put("FAULTS", QString::number(s.faults ? 1 : 0));
    put("SMTP_HOST", s.smtpHost);
    put("SMTP_PORT", QString::number(s.smtpPort));
    put("SMTP_SECURITY", SmtpSecurityName(s.smtpSecurity));
    // Only the login values go through iniValue; the other strings were trimmed on reading.
    put("SMTP_USER", iniValue(s.smtpUser));
    put("SMTP_PASSWORD", iniValue(s.smtpPassword));
    put("MAIL_FROM", s.mailFrom);
    // The ", " separator is read back by SplitMailAddresses.
    put("MAIL_TO", s.mailTo.join(QStringLiteral(", ")));
    // An empty SMTP_CA_FILE is written only if the key already exists, so an unset CA file adds no
    // key.
    if (!s.smtpCaFile.isEmpty() || ini.hasKey(kSection, QStringLiteral("SMTP_CA_FILE")))
        put("SMTP_CA_FILE", s.smtpCaFile);
    // Written only where it was asked for, so that no file offers it by default.
    if (s.smtpAllowPlainAuth || ini.hasKey(kSection, QStringLiteral("SMTP_ALLOW_PLAIN_AUTH")))
        put("SMTP_ALLOW_PLAIN_AUTH", QString::number(s.smtpAllowPlainAuth ? 1 : 0));
    put("WEBHOOK_URL", s.webhookUrl);
    // CIniFile::save writes the file readable by its owner only, as the password requires.
    return ini.save(path);
}
