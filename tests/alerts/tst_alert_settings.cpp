// The [ALERT] section: what a deployment may write, what the console cannot use and says so (naming
// the key), the round trip through the file, and the small rules the settings rest on.

#include "AlertTestSetup.h"
#include "alerts/AlertSettings.h"
#include "settings/AppSettings.h"
#include "settings/IniFile.h"
#include "settings/Language.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each slot builds its own INI file through write(), so no two rows ever read the same file.
// initTestCase must pass first, because every expected text below is matched against English
// wording.
class TestAlertSettings : public QObject
{
    Q_OBJECT
private slots:
    // The whole test case stops here if the helper fails, since the report strings checked in
    // load() and plainPassword() are English phrases.
    void initTestCase() { QVERIFY(alerttest::UseEnglishIn(m_dir)); }

    // A section as a deployment writes it: which ways are usable, and what the loader reports.
    void load_data()
    {
        // This text is appended straight after the "[ALERT]" header by load(). An empty QString
        // leaves a header with no keys at all.
        QTest::addColumn<QString>("section");
        // These two columns are the expected mailUsable and webhookUsable of CheckAlertSettings
        // for the row.
        QTest::addColumn<bool>("mail");
        QTest::addColumn<bool>("webhook");
        QTest::addColumn<QStringList>("reported"); // each must appear in one text; empty: nothing reported
        // This is a minimal working e-mail setup: host, sender, and two recipients separated by a
        // comma and a blank. Many rows append one more key to it, so that only that key decides
        // the outcome.
        const QString mail = QStringLiteral("SMTP_HOST=mail.example.com\nMAIL_FROM=desk@example.com\nMAIL_TO=a@example.com, b@example.com\n");
        // With no keys at all, nothing is usable and not a single text is produced. Compare the
        // next row, where USED=1 alone is reported.
        QTest::newRow("nothing set") << QString() << false << false << QStringList();
        QTest::newRow("switched on, no way") << QStringLiteral("USED=1\n") << false << false
                                             << QStringList{QStringLiteral("neither e-mail nor a webhook")};
        QTest::newRow("e-mail") << mail << true << false << QStringList();
        QTest::newRow("https webhook") << QStringLiteral("WEBHOOK_URL=https://chat.example.com/hook/1\n") << false << true
                                       << QStringList();
        // Plain http is accepted when the host is 127.0.0.1. The next row shows that the same
        // scheme to another host is refused, and the report names both the key and https.
        QTest::newRow("http webhook to this machine") << QStringLiteral("WEBHOOK_URL=http://127.0.0.1:8080/hook\n") << false
                                                      << true << QStringList();
        QTest::newRow("http webhook elsewhere") << QStringLiteral("WEBHOOK_URL=http://chat.example.com/hook\n") << false << false
                                                << QStringList{QStringLiteral("WEBHOOK_URL"), QStringLiteral("https")};
        // A scheme other than http or https makes the value count as no web address.
        QTest::newRow("webhook not a web address") << QStringLiteral("WEBHOOK_URL=ftp://x/y\n") << false << false
                                                   << QStringList{QStringLiteral("Webhook address (WEBHOOK_URL)")};
        // SMTP_SECURITY=none to localhost with no password is silent. The next row shows that
        // elsewhere it is only a warning, and mail stays usable.
        QTest::newRow("security none to this machine")
            << QStringLiteral("SMTP_HOST=localhost\nSMTP_SECURITY=none\nMAIL_FROM=desk@example.com\nMAIL_TO=a@example.com\n")
            << true << false << QStringList();
        QTest::newRow("security none elsewhere: a warning")
            << mail + QStringLiteral("SMTP_SECURITY=none\n") << true << false
            << QStringList{QStringLiteral("Security (SMTP_SECURITY)"), QStringLiteral("unencrypted to mail.example.com")};
        // An unrecognised security word is a problem that turns e-mail off, not a warning.
        QTest::newRow("unknown security") << mail + QStringLiteral("SMTP_SECURITY=ssl\n") << false << false
                                          << QStringList{QStringLiteral("SMTP_SECURITY")};
        // Trailing letters after the digits make the port unreadable as a whole; no leading number
        // is taken from it.
        QTest::newRow("port not a number") << mail + QStringLiteral("SMTP_PORT=587x\n") << false << false
                                           << QStringList{QStringLiteral("Port (SMTP_PORT)")};
        // 70000 is above 65535, the largest TCP port, so it is refused.
        QTest::newRow("port out of range") << mail + QStringLiteral("SMTP_PORT=70000\n") << false << false
                                           << QStringList{QStringLiteral("SMTP_PORT")};
        // Without SMTP_HOST the report spells out the key, its label and the reason in one text.
        QTest::newRow("no server") << QStringLiteral("MAIL_FROM=desk@example.com\nMAIL_TO=a@example.com\n") << false << false
                                   << QStringList{QStringLiteral("SMTP server (SMTP_HOST): no server")};
        // One bad entry in the list is enough to keep mail off, and the report quotes that entry.
        QTest::newRow("a recipient that is no address")
            << QStringLiteral("SMTP_HOST=mail.example.com\nMAIL_FROM=desk@example.com\nMAIL_TO=a@example.com, operator\n")
            << false << false << QStringList{QStringLiteral("To (MAIL_TO): 'operator'")};
        QTest::newRow("no recipient") << QStringLiteral("SMTP_HOST=mail.example.com\nMAIL_FROM=desk@example.com\n") << false
                                      << false << QStringList{QStringLiteral("MAIL_TO")};
        // Only a bare address is accepted for the sender; the "Name <address>" form is reported.
        QTest::newRow("sender with a display name")
            << QStringLiteral("SMTP_HOST=mail.example.com\nMAIL_FROM=Desk <desk@example.com>\nMAIL_TO=a@example.com\n") << false
            << false << QStringList{QStringLiteral("From (MAIL_FROM)")};
        // SMTP_PASSWORD without SMTP_USER is a problem, not something silently ignored.
        QTest::newRow("password without user") << mail + QStringLiteral("SMTP_PASSWORD=x1y2z3\n") << false << false
                                               << QStringList{QStringLiteral("SMTP_PASSWORD")};
        QTest::newRow("a CA file that is missing") << mail + QStringLiteral("SMTP_CA_FILE=/nonexistent/ca.pem\n") << false
                                                   << false << QStringList{QStringLiteral("SMTP_CA_FILE")};
        // Rule values that cannot be used fall back to their defaults; the ways stay as they are.
        QTest::newRow("alert after zero minutes") << mail + QStringLiteral("AFTER_MINUTES=0\n") << true << false
                                                  << QStringList{QStringLiteral("AFTER_MINUTES"), QStringLiteral("3 is used")};
        // A value that is not a number falls back in the same way as an out-of-range one, and mail
        // stays usable.
        QTest::newRow("alert after words") << mail + QStringLiteral("AFTER_MINUTES=soon\n") << true << false
                                           << QStringList{QStringLiteral("AFTER_MINUTES")};
        QTest::newRow("negative window") << mail + QStringLiteral("GROUP_SECONDS=-5\n") << true << false
                                         << QStringList{QStringLiteral("GROUP_SECONDS")};
        QTest::newRow("negative repeat") << mail + QStringLiteral("REPEAT_MINUTES=-1\n") << true << false
                                         << QStringList{QStringLiteral("REPEAT_MINUTES")};
        // A span that wraps past midnight is valid. The separator is a tilde with blanks around
        // it.
        QTest::newRow("quiet hours past midnight") << mail + QStringLiteral("QUIET=22:00 ~ 06:30\n") << true << false
                                                   << QStringList();
        // A hyphen is not accepted as the separator, and the report quotes the raw value.
        QTest::newRow("quiet hours unreadable") << mail + QStringLiteral("QUIET=22:00-06:00\n") << true << false
                                                << QStringList{QStringLiteral("Quiet hours (QUIET): '22:00-06:00'")};
        // Equal start and end is refused because the span has no length.
        QTest::newRow("quiet hours of no length") << mail + QStringLiteral("QUIET=22:00 ~ 22:00\n") << true << false
                                                  << QStringList{QStringLiteral("QUIET")};
        // The hour 24 is not accepted, even as a start time.
        QTest::newRow("quiet hour 24") << mail + QStringLiteral("QUIET=24:00 ~ 06:00\n") << true << false
                                       << QStringList{QStringLiteral("QUIET")};
    }
    // Every row is loaded from a file that names English in [DEFAULT], so the texts stay in
    // English whatever the machine's language.
    void load()
    {
        QFETCH(QString, section);
        QFETCH(bool, mail);
        QFETCH(bool, webhook);
        QFETCH(QStringList, reported);
        const QString path = write(QStringLiteral("[DEFAULT]\nLANGUAGE=English\n[ALERT]\n") + section);
        QStringList texts;
        const AlertSettings s = LoadAlertSettings(path, &texts);
        const AlertSettingsCheck c = CheckAlertSettings(s);
        QCOMPARE(c.mailUsable, mail);
        QCOMPARE(c.webhookUsable, webhook);
        // The loader's texts must be exactly the check's problems followed by its warnings, in
        // that order. So loading reports nothing beyond what CheckAlertSettings finds, and the two
        // cannot drift apart.
        QCOMPARE(texts, c.problems + c.warnings);
        if (reported.isEmpty())
            QVERIFY2(texts.isEmpty(), qPrintable(texts.join(u'\n')));
        for (const QString &r : reported)
            QVERIFY2(!texts.filter(r).isEmpty(), qPrintable(r + QStringLiteral(" not in: ") + texts.join(u'\n')));
        // Whatever the file held, the checked rule values end up in range: at least kAlertAfterMin
        // minutes, and never negative. This is what the fallback rows rely on.
        QVERIFY(c.afterMinutes >= kAlertAfterMin);
        QVERIFY(c.groupSeconds >= 0);
        QVERIFY(c.repeatMinutes >= 0);
    }

    // A password goes unencrypted only to this machine: elsewhere "none" with a password is a setting
    // error that keeps e-mail off, unless the file declares a closed network, which is then said.
    void plainPassword_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("mail");
        QTest::addColumn<QStringList>("reported"); // each must appear in one text; empty: nothing reported
        QTest::addColumn<bool>("plainAuth");       // the closed-network note is in force
        // These are the texts expected when a password would travel unencrypted to
        // mail.example.com; arg() fills in the host.
        const QStringList refused{QStringLiteral("Security (SMTP_SECURITY)"),
                                  QStringLiteral("password unencrypted to %1").arg(QStringLiteral("mail.example.com"))};
        const QString allow = QStringLiteral("SMTP_ALLOW_PLAIN_AUTH=1\n");
        QTest::newRow("none elsewhere") << QStringLiteral("mail.example.com") << QStringLiteral("none") << QString() << false
                                        << refused << false;
        // A private-network address is not this machine, so the password is refused and the report
        // names the address.
        QTest::newRow("none to a private address") << QStringLiteral("10.0.0.1") << QStringLiteral("none") << QString() << false
                                                   << QStringList{QStringLiteral("unencrypted to 10.0.0.1")} << false;
        QTest::newRow("none to 128.0.0.1") << QStringLiteral("128.0.0.1") << QStringLiteral("none") << QString() << false
                                           << QStringList{QStringLiteral("SMTP_SECURITY")} << false;
        QTest::newRow("none to 127.0.0.1") << QStringLiteral("127.0.0.1") << QStringLiteral("none") << QString() << true
                                           << QStringList() << false;
        // Any address in 127.x.x.x counts as this machine, not only 127.0.0.1.
        QTest::newRow("none to 127.8.9.10") << QStringLiteral("127.8.9.10") << QStringLiteral("none") << QString() << true
                                            << QStringList() << false;
        QTest::newRow("none to ::1") << QStringLiteral("::1") << QStringLiteral("none") << QString() << true << QStringList()
                                     << false;
        QTest::newRow("none to localhost") << QStringLiteral("localhost") << QStringLiteral("none") << QString() << true
                                           << QStringList() << false;
        QTest::newRow("starttls elsewhere") << QStringLiteral("mail.example.com") << QStringLiteral("starttls") << QString()
                                            << true << QStringList() << false;
        QTest::newRow("tls elsewhere") << QStringLiteral("mail.example.com") << QStringLiteral("tls") << QString() << true
                                       << QStringList() << false;
        // With the declaration, mail becomes usable, but the note naming the host is still
        // reported and plainAuth is non-empty.
        QTest::newRow("none elsewhere, closed network declared")
            << QStringLiteral("mail.example.com") << QStringLiteral("none") << allow << true
            << QStringList{QStringLiteral("SMTP_ALLOW_PLAIN_AUTH=1: the password goes unencrypted to mail.example.com")} << true;
        // Only the value 1 declares a closed network; "yes" leaves the refusal in place.
        QTest::newRow("declared as yes, not 1") << QStringLiteral("mail.example.com") << QStringLiteral("none")
                                                << QStringLiteral("SMTP_ALLOW_PLAIN_AUTH=yes\n") << false << refused << false;
        // Under tls the declaration changes nothing and produces no note. The same holds for
        // localhost in the next row.
        QTest::newRow("declared, but tls anyway") << QStringLiteral("mail.example.com") << QStringLiteral("tls") << allow << true
                                                  << QStringList() << false;
        QTest::newRow("declared, to this machine") << QStringLiteral("localhost") << QStringLiteral("none") << allow << true
                                                   << QStringList() << false;
    }
    void plainPassword()
    {
        QFETCH(QString, host);
        QFETCH(QString, security);
        QFETCH(QString, extra);
        QFETCH(bool, mail);
        QFETCH(QStringList, reported);
        QFETCH(bool, plainAuth);
        // Every row sets SMTP_USER and SMTP_PASSWORD, so the password rule always applies; %3 adds
        // the row's extra line or nothing. The multi-argument arg() fills all three markers in one
        // pass, so a % inside a value is not substituted again.
        const QString path = write(QStringLiteral("[DEFAULT]\nLANGUAGE=English\n[ALERT]\nSMTP_HOST=%1\nSMTP_SECURITY=%2\n"
                                                  "SMTP_USER=desk\nSMTP_PASSWORD=x1y2z3w4\nMAIL_FROM=desk@example.com\n"
                                                  "MAIL_TO=a@example.com\n%3")
                                       .arg(host, security, extra));
        QStringList texts;
        const AlertSettings s = LoadAlertSettings(path, &texts);
        const AlertSettingsCheck c = CheckAlertSettings(s);
        QCOMPARE(c.mailUsable, mail);
        if (reported.isEmpty())
            QVERIFY2(texts.isEmpty(), qPrintable(texts.join(u'\n')));
        for (const QString &r : reported)
            QVERIFY2(!texts.filter(r).isEmpty(), qPrintable(r + QStringLiteral(" not in: ") + texts.join(u'\n')));
        // A non-empty plainAuth text marks exactly the rows where the closed-network note is in
        // force.
        QCOMPARE(!c.plainAuth.isEmpty(), plainAuth);
        // The closed-network note must not count as a mail problem, otherwise row 138 would leave
        // e-mail off.
        QCOMPARE(c.mailProblems.isEmpty(), mail);
        // The password value must never appear in any report text, whichever way the row went.
        for (const QString &t : texts)
            QVERIFY2(!t.contains(QStringLiteral("x1y2z3w4")), qPrintable(t));
    }

    // The file has no [ALERT] section, and the one-argument LoadAlertSettings is used, with no
    // texts collected.
    void defaults()
    {
        const AlertSettings s = LoadAlertSettings(write(QStringLiteral("[DEFAULT]\nLANGUAGE=English\n")));
        // The loaded result must equal a default-constructed AlertSettings. The lines after it pin
        // those defaults: 3 minutes, 60 s grouping, no repeat, STARTTLS.
        QCOMPARE(s, AlertSettings());
        QVERIFY(!s.used);
        QCOMPARE(s.afterMinutes, 3);
        QCOMPARE(s.groupSeconds, 60);
        QCOMPARE(s.repeatMinutes, 0);
        QCOMPARE(s.smtpSecurity, SmtpSecurity::StartTls);
    }

    // Everything written comes back; other sections are left as they were, and the file stays the
    // owner's alone. A password keeps blanks and quotes at its ends.
    void saveAndLoad()
    {
        // A leading comment, CRLF line ends, and sections other than [ALERT] are all there to show
        // that saving leaves them untouched.
        const QString path = write(QStringLiteral("; kept\r\n[DEFAULT]\r\nLANGUAGE=Korean\r\n[CLOUD]\r\nCODE=abc\r\n"));
        AlertSettings s;
        s.used = true;
        s.afterMinutes = 7;
        s.groupSeconds = 30;
        s.repeatMinutes = 15;
        s.quiet = QStringLiteral("22:00 ~ 06:00");
        s.faults = false;
        s.smtpHost = QStringLiteral("127.0.0.1");
        s.smtpPort = 2525;
        s.smtpSecurity = SmtpSecurity::Tls;
        s.smtpUser = QStringLiteral("desk");
        // Blanks at both ends, quotes, a semicolon, an equals sign and a non-ASCII letter are all
        // characters an INI reader could trim or take as syntax. The round trip must keep them as
        // they are.
        s.smtpPassword = QStringLiteral(" \"p;w=ä\" ");
        s.mailFrom = QStringLiteral("desk@example.com");
        s.mailTo = {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")};
        s.webhookUrl = QStringLiteral("https://chat.example.com/hook");
        s.smtpAllowPlainAuth = true;
        QVERIFY(SaveAlertSettings(s, path));
        // Comparing the whole struct covers every field set above at once.
        QCOMPARE(LoadAlertSettings(path), s);

        // Reading the file directly shows the stored form: the security is written as the
        // lowercase word, and recipients are joined with a comma and a blank.
        const CIniFile ini(path);
        QCOMPARE(ini.readString(QStringLiteral("DEFAULT"), QStringLiteral("LANGUAGE")), QStringLiteral("Korean"));
        QCOMPARE(ini.readString(QStringLiteral("CLOUD"), QStringLiteral("CODE")), QStringLiteral("abc"));
        QCOMPARE(ini.readString(QStringLiteral("ALERT"), QStringLiteral("SMTP_SECURITY")), QStringLiteral("tls"));
        QCOMPARE(ini.readString(QStringLiteral("ALERT"), QStringLiteral("MAIL_TO")), QStringLiteral("a@example.com, b@example.com"));
        // The comment before [DEFAULT] and its CRLF ending survive the save.
        QVERIFY(ini.toText().startsWith(QStringLiteral("; kept\r\n")));
        // Masking with the group and other bits must leave no permission at all, so only the owner
        // can read the file that holds the password.
        QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());

        // The options dialog's save keeps the section too.
        AppSettings app;
        // This is a load and save of the general settings that the alert section is not part of.
        // Afterwards the section must still load unchanged.
        LoadSettingsFrom(app, path, false);
        QVERIFY(SaveSettingsTo(app, path));
        QCOMPARE(LoadAlertSettings(path), s);
    }

    void quietHours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("inside");
        QTest::addColumn<QStringList>("outside");
        // The start is inside and the end is outside: 22:00 and 05:59 are quiet, 06:00 is not.
        QTest::newRow("past midnight") << QStringLiteral("22:00 ~ 06:00")
                                       << QStringList{QStringLiteral("22:00"), QStringLiteral("23:59"), QStringLiteral("00:00"),
                                                      QStringLiteral("05:59")}
                                       << QStringList{QStringLiteral("06:00"), QStringLiteral("12:00"), QStringLiteral("21:59")};
        // Blanks around the text, a one-digit hour, and no blanks around the tilde are all
        // accepted.
        QTest::newRow("daytime") << QStringLiteral(" 9:30~17:00 ")
                                 << QStringList{QStringLiteral("09:30"), QStringLiteral("16:59")}
                                 << QStringList{QStringLiteral("09:29"), QStringLiteral("17:00"), QStringLiteral("00:00")};
    }
    void quietHours()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, inside);
        QFETCH(QStringList, outside);
        QuietHours q;
        QVERIFY(ParseQuietHours(text, &q));
        // This turns "HH:mm" into the minute of the day. For example, "05:59" is 21,540,000 ms,
        // divided by 60,000 gives 359.
        auto minute = [](const QString &t) { return QTime::fromString(t, QStringLiteral("HH:mm")).msecsSinceStartOfDay() / 60000; };
        for (const QString &t : inside)
            QVERIFY2(q.contains(minute(t)), qPrintable(t));
        for (const QString &t : outside)
            QVERIFY2(!q.contains(minute(t)), qPrintable(t));
        // Formatting gives the canonical "HH:mm ~ HH:mm". For " 9:30~17:00 ", trimming and the
        // replacement give "09:30 ~ 17:00". In the first row nothing is replaced, so that input
        // must already be canonical.
        QCOMPARE(FormatQuietHours(q.start, q.end), text.trimmed().replace(QStringLiteral("9:30~"), QStringLiteral("09:30 ~ ")));
    }

    // No name is resolved: only the names and addresses that cannot leave the machine count.
    void loopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("localhost") << QStringLiteral("localhost") << true;
        // Case does not matter, and a trailing root dot is accepted.
        QTest::newRow("LOCALHOST.") << QStringLiteral("LOCALHOST.") << true;
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("127.8.9.10") << QStringLiteral("127.8.9.10") << true;
        QTest::newRow("::1") << QStringLiteral("::1") << true;
        // The bracketed IPv6 form, as written in URLs, is recognised as well.
        QTest::newRow("[::1]") << QStringLiteral("[::1]") << true;
        // Only the exact name counts: neither a suffix match nor a subdomain. The next rows show
        // the same for a 127 prefix inside a name.
        QTest::newRow("name ending in localhost") << QStringLiteral("evil-localhost") << false;
        QTest::newRow("localhost as a subdomain") << QStringLiteral("localhost.example.com") << false;
        QTest::newRow("127 in a name") << QStringLiteral("127.0.0.1.example.com") << false;
        QTest::newRow("private address") << QStringLiteral("10.0.0.1") << false;
        QTest::newRow("any address") << QStringLiteral("0.0.0.0") << false;
    }
    void loopback()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(IsLoopbackHost(host), loopback);
    }

private:
    // Each call writes a new numbered file (settings1.ini, settings2.ini, and so on) encoded as
    // UTF-8, so data rows never read one another's content.
    QString write(const QString &text)
    {
        const QString path = m_dir.filePath(QStringLiteral("settings%1.ini").arg(++m_files));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
        return path;
    }

    // The directory and all files in it are removed when the test object is destroyed; it is also
    // the directory handed to UseEnglishIn.
    QTemporaryDir m_dir;
    // The counter is pre-incremented in write(), so the first file is settings1.ini.
    int m_files = 0;
};

// A QCoreApplication is enough here because nothing in the test needs a GUI.
QTEST_GUILESS_MAIN(TestAlertSettings)
#include "tst_alert_settings.moc"
