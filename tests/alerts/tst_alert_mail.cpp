// E-mail alerts: the message as built (headers, encodings, line ends), and sending it to a real SMTP
// server on loopback (aiosmtpd): plain, STARTTLS and TLS with a self-made certificate trusted or not,
// logins, refusals, and a sender deleted while a server keeps it waiting.

#include "AlertPeers.h"

#include "alerts/AlertMail.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace alertpeers;

namespace {

// Two recipients, so that the smtp cases can check that one message carries both and that the
// server reports them back in this order.
const QStringList kTo{QStringLiteral("ops@example.com"), QStringLiteral("night@example.com")};
const QString kFrom = QStringLiteral("desk@example.com");
// Holds '>' and Korean, so it can only go out as an encoded header; the smtp cases compare the
// subject the server decoded with this text.
const QString kSubject = QStringLiteral("Main hall > 2층: 14 of 15 sites unreachable since 21:04");
// Lines starting with a dot, one of them alone: the SMTP end-of-data mark if nobody escaped it.
const QString kAsciiBody = QStringLiteral("First line\n.\n..two dots\n.one dot\nLast line");
// Non-ASCII, so messageLayout expects it sent as base64; it also holds a line that is a lone dot.
const QString kKoreanBody = QStringLiteral("내용: 사이트 14/15개 연결 안 됨\n위치: Main hall > 2층\n.\n끝");

// Decodes "=?UTF-8?B?...?=" words of a folded header value.
QString decodeHeader(const QByteArray &value)
{
    QString out;
    // Captures the base64 payload of each UTF-8 "B" word; words in any other charset or encoding
    // are not matched.
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="));
    // Folding is undone first: CR LF followed by a space becomes one space, so the words of a
    // folded value line up in a single string.
    const QString unfolded = QString::fromLatin1(value).replace(QStringLiteral("\r\n "), QStringLiteral(" "));
    // A value with no encoded word is plain ASCII and is returned as it stands, as for the short
    // ASCII subject.
    if (!unfolded.contains(QStringLiteral("=?")))
        return unfolded;
    // The bytes of all words are joined before the UTF-8 decode, so a character whose bytes were
    // split across two words (a four-byte emoji, say) still decodes; the text between words is
    // dropped.
    QByteArray bytes;
    auto it = word.globalMatch(unfolded);
    while (it.hasNext())
        bytes += QByteArray::fromBase64(it.next().captured(1).toLatin1());
    return QString::fromUtf8(bytes);
}

// Maps CR LF to LF and drops trailing newlines, so a body that comes back with wire line ends and
// a final newline compares equal to its source: "a\r\nb\r\n" becomes "a\nb".
QString normalised(QString body)
{
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (body.endsWith(u'\n'))
        body.chop(1);
    return body;
}

} // namespace

class TestAlertMail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the XDG data home into the temporary folder, so whatever the code keeps there
        // stays out of the user's own data.
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg")).toUtf8());
        // Cleared so that a curl CA bundle named in the environment cannot decide the trusted and
        // untrusted TLS cases; only the job's caFile should.
        qunsetenv("CURL_CA_BUNDLE");
        // English texts, so the refusal reasons can be matched against English words.
        Settings().def.language = QStringLiteral("English");
        LoadLanguage();
        // Two self-made certificates: the peer presents "server"; "stranger" is a different one,
        // given as the CA file in the cases that must fail verification.
        QVERIFY2(MakeCertificate(m_dir.path(), QStringLiteral("server")), "openssl is needed for the TLS cases");
        QVERIFY(MakeCertificate(m_dir.path(), QStringLiteral("stranger")));
    }

    // Long ASCII must stay unencoded but be folded; Korean and characters outside the basic plane
    // must be encoded; text that merely looks like an encoded word must be encoded too, or it
    // would be read back as one.
    void subjectHeader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("encoded");
        QTest::newRow("short ASCII") << QStringLiteral("Main hall > Floor 2: recovered after 12 min") << false;
        QTest::newRow("long ASCII") << QStringLiteral("Main hall > Floor 2: 14 of 15 sites unreachable or with faults (lamp, pad, projector, amplifier) since 21:04")
                                    << false;
        QTest::newRow("Korean") << QStringLiteral("Main hall > 2층: 사이트 14/15개 연결 안 됨, 21:04부터") << true;
        QTest::newRow("long Korean") << QString(QStringLiteral("가나다라마바사아자차카타파하")).repeated(8) << true;
        QTest::newRow("outside the basic plane") << QStringLiteral("Stage 🎭 left 🎭🎭🎭🎭🎭🎭🎭🎭🎭🎭🎭🎭🎭🎭 end") << true;
        QTest::newRow("looks encoded") << QStringLiteral("=?UTF-8?B?AAAA?= is text") << true;
    }
    void subjectHeader()
    {
        QFETCH(QString, text);
        QFETCH(bool, encoded);
        const QByteArray value = EncodeMailHeader(text);
        QCOMPARE(value.contains("=?UTF-8?B?"), encoded);
        // Header lines stay short and ASCII, and read back as the text.
        const QList<QByteArray> lines = ("Subject: " + value).split('\n');
        for (const QByteArray &line : lines) {
            // Splitting on LF leaves the CR at the end of every line but the last, so 79 here
            // means 78 characters on the wire.
            QVERIFY2(line.size() <= 79, line.constData()); // 78 and the CR
            for (char c : line)
                QVERIFY(uchar(c) < 0x80);
        }
        // Each continuation line must start with whitespace, or a reader would take it as a new
        // header.
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY(lines[i].startsWith(' '));
        QCOMPARE(decodeHeader(value), text);
    }

    void lineBreaksInSubject()
    {
        // A site name can hold anything; a header is one line whatever it holds.
        const QByteArray value = EncodeMailHeader(QStringLiteral("Site\r\nBcc: all@example.com"));
        QVERIFY(!value.contains("\r\nBcc"));
        // The two spaces show that the CR and the LF each became a space instead of being dropped.
        QCOMPARE(decodeHeader(value), QStringLiteral("Site  Bcc: all@example.com"));
    }

    // RFC 5322 form: weekday, two-digit day, and the offset written as sign, hours and minutes;
    // Newfoundland's -3 h 30 min must read -0330, not a fraction of an hour.
    void date_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("Seoul") << QDateTime(QDate(2024, 5, 2), QTime(21, 4, 5), Qt::OffsetFromUTC, 9 * 3600)
                               << QByteArray("Thu, 02 May 2024 21:04:05 +0900");
        QTest::newRow("Newfoundland") << QDateTime(QDate(2024, 12, 31), QTime(23, 59), Qt::OffsetFromUTC, -(3 * 3600 + 1800))
                                      << QByteArray("Tue, 31 Dec 2024 23:59:00 -0330");
        QTest::newRow("UTC") << QDateTime(QDate(2025, 1, 5), QTime(0, 0), Qt::UTC) << QByteArray("Sun, 05 Jan 2025 00:00:00 +0000");
    }
    void date()
    {
        QFETCH(QDateTime, time);
        QFETCH(QByteArray, text);
        QCOMPARE(MailDate(time), text);
    }

    void messageLayout_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("transfer");
        QTest::newRow("ASCII") << kAsciiBody << QByteArray("7bit");
        QTest::newRow("Korean") << kKoreanBody << QByteArray("base64");
        // Plain ASCII, yet base64 is expected: one 1200-character line is over the 998 that SMTP
        // allows; as base64 it becomes 1600 characters, which the line check below shows were
        // wrapped.
        QTest::newRow("a line too long for SMTP") << QString(1200, u'x') << QByteArray("base64");
    }
    void messageLayout()
    {
        QFETCH(QString, body);
        QFETCH(QByteArray, transfer);
        const QDateTime when(QDate(2024, 5, 2), QTime(21, 4), Qt::OffsetFromUTC, 9 * 3600);
        const QByteArray id = NewMessageId(kFrom);
        // The id has the form <hex and dashes@domain of the sender>, and each call yields a new
        // one.
        QVERIFY(QRegularExpression(QStringLiteral("^<[0-9a-f-]+@example\\.com>$")).match(QString::fromLatin1(id)).hasMatch());
        QVERIFY(id != NewMessageId(kFrom));
        const QByteArray m = BuildMailMessage(kSubject, body, kFrom, kTo, when, id);
        // Every line ends in CR LF, none is longer than SMTP allows.
        QVERIFY(m.endsWith("\r\n"));
        // Counting LF and CR separately against CR LF pairs shows that no bare LF or CR is left
        // anywhere in the message.
        QCOMPARE(m.count('\n'), m.count("\r\n"));
        QCOMPARE(m.count('\r'), m.count("\r\n"));
        // 999 is 998 characters plus the CR left by splitting on LF.
        for (const QByteArray &line : m.split('\n'))
            QVERIFY(line.size() <= 999);
        // The first blank line ends the headers.
        const qsizetype end = m.indexOf("\r\n\r\n");
        QVERIFY(end > 0);
        // Keeps the CR LF of the last header, so every expected header can be matched together
        // with its own line end.
        const QByteArray head = m.left(end + 2);
        // The Date line keeps the +0900 offset of the time given, so the message is dated in that
        // time's own zone.
        for (const QByteArray &h : {QByteArray("Date: Thu, 02 May 2024 21:04:00 +0900\r\n"), QByteArray("From: desk@example.com\r\n"),
                                    QByteArray("To: ops@example.com, night@example.com\r\n"), "Message-ID: " + id + "\r\n",
                                    QByteArray("MIME-Version: 1.0\r\n"), QByteArray("Content-Type: text/plain; charset=UTF-8\r\n"),
                                    "Content-Transfer-Encoding: " + transfer + "\r\n"})
            QVERIFY2(head.contains(h), h.constData());
        const QByteArray payload = m.mid(end + 4);
        // The payload is read back by its transfer encoding; for the ASCII body this shows the
        // built message keeps dot-led lines as written, and the plain smtp case then checks they
        // reach the server intact.
        const QString text = transfer == "base64" ? QString::fromUtf8(QByteArray::fromBase64(payload)) : QString::fromLatin1(payload);
        QCOMPARE(normalised(text), body);
    }

    // One message to a real server for both recipients, or the reason it was not taken.
    void smtp_data()
    {
        // An empty list starts the peer with no options, as a plain server.
        QTest::addColumn<QStringList>("peer"); // CERT and KEY stand for the server's files; "-" for no server
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("ca"); // "server", "stranger" or empty
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("refusal"); // empty: sent; else a part of the reason
        QTest::addColumn<bool>("tls");
        // The STARTTLS peer refuses mail until the sender has switched to TLS.
        const QStringList tlsPeer{QStringLiteral("--cert"), QStringLiteral("CERT"), QStringLiteral("--key"), QStringLiteral("KEY"),
                                  QStringLiteral("--require-starttls")};
        // The implicit peer speaks TLS from the first byte of the connection.
        const QStringList implicitPeer{QStringLiteral("--cert"), QStringLiteral("CERT"), QStringLiteral("--key"),
                                       QStringLiteral("KEY"), QStringLiteral("--implicit-tls")};
        const int none = int(SmtpSecurity::None), starttls = int(SmtpSecurity::StartTls), tls = int(SmtpSecurity::Tls);
        const QString noUser;
        QTest::newRow("plain to loopback") << QStringList() << none << noUser << noUser << QString() << kAsciiBody << QString() << false;
        QTest::newRow("STARTTLS, certificate trusted")
            << tlsPeer << starttls << noUser << noUser << QStringLiteral("server") << kKoreanBody << QString() << true;
        QTest::newRow("STARTTLS, certificate not trusted")
            << tlsPeer << starttls << noUser << noUser << QStringLiteral("stranger") << kAsciiBody
            << QStringLiteral("certificate") << false;
        // The server is plain, so the sender must give up rather than go on in the clear; the
        // reason must name STARTTLS and the server must hold nothing.
        QTest::newRow("STARTTLS asked, server offers none")
            << QStringList() << starttls << noUser << noUser << QStringLiteral("server") << kAsciiBody << QStringLiteral("STARTTLS")
            << false;
        QTest::newRow("TLS from the first byte, trusted")
            << implicitPeer << tls << noUser << noUser << QStringLiteral("server") << kAsciiBody << QString() << true;
        QTest::newRow("TLS from the first byte, not trusted")
            << implicitPeer << tls << noUser << noUser << QStringLiteral("stranger") << kAsciiBody
            << QStringLiteral("certificate") << false;
        // The password holds a space, which must survive the LOGIN exchange.
        QTest::newRow("AUTH LOGIN over STARTTLS")
            << tlsPeer + QStringList{QStringLiteral("--auth"), QStringLiteral("desk:Pa55 word"), QStringLiteral("--mechanism"),
                                     QStringLiteral("LOGIN")}
            << starttls << QStringLiteral("desk") << QStringLiteral("Pa55 word") << QStringLiteral("server") << kAsciiBody
            << QString() << true;
        QTest::newRow("AUTH PLAIN")
            << QStringList{QStringLiteral("--auth"), QStringLiteral("desk:Pa55 word"), QStringLiteral("--mechanism"), QStringLiteral("PLAIN")}
            << none << QStringLiteral("desk") << QStringLiteral("Pa55 word") << QString() << kAsciiBody << QString() << false;
        // The server's 535 reply must reach the reason, and the reason must not hold the password
        // that was tried.
        QTest::newRow("wrong password")
            << QStringList{QStringLiteral("--auth"), QStringLiteral("desk:Pa55 word"), QStringLiteral("--mechanism"), QStringLiteral("PLAIN")}
            << none << QStringLiteral("desk") << QStringLiteral("guess") << QString() << kAsciiBody << QStringLiteral("535") << false;
        QTest::newRow("server refuses the message")
            << QStringList{QStringLiteral("--refuse"), QStringLiteral("554")} << none << noUser << noUser << QString() << kAsciiBody
            << QStringLiteral("554") << false;
        // A free port with nothing listening, so the connection itself fails.
        QTest::newRow("nobody listening") << QStringList{QStringLiteral("-")} << none << noUser << noUser << QString() << kAsciiBody
                                          << QStringLiteral("connect") << false;
    }
    void smtp()
    {
        QFETCH(QStringList, peer);
        QFETCH(int, security);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, ca);
        QFETCH(QString, body);
        QFETCH(QString, refusal);
        QFETCH(bool, tls);

        // Constructed in every row; it is only started when the row names a peer.
        CSmtpPeer server;
        MailJob job;
        job.host = QStringLiteral("127.0.0.1");
        if (peer == QStringList{QStringLiteral("-")}) {
            job.port = FreePort();
        } else {
            // The CERT and KEY placeholders become the paths of the certificate made in
            // initTestCase.
            peer.replaceInStrings(QStringLiteral("CERT"), m_dir.filePath(QStringLiteral("server.pem")));
            peer.replaceInStrings(QStringLiteral("KEY"), m_dir.filePath(QStringLiteral("server.key")));
            QVERIFY2(server.Start(m_dir.path(), peer), "the aiosmtpd peer did not start (is python3-aiosmtpd installed?)");
            job.port = server.Port();
        }
        job.security = SmtpSecurity(security);
        job.user = user;
        job.password = password;
        job.from = kFrom;
        job.to = kTo;
        // An empty ca leaves caFile unset; only the TLS rows name one.
        if (!ca.isEmpty())
            job.caFile = m_dir.filePath(ca + QStringLiteral(".pem"));
        job.connectTimeoutMs = 5000;
        job.totalTimeoutMs = 20000;
        const QDateTime when = QDateTime::currentDateTime();
        job.message = BuildMailMessage(kSubject, body, kFrom, kTo, when, NewMessageId(kFrom));

        const AlertSendResult r = SendMailNow(job);
        // A refusal must mean nothing reached the server, the reason holds the expected part in
        // any case, and it never echoes the password.
        if (!refusal.isEmpty()) {
            QVERIFY(!r.ok);
            QVERIFY2(r.reason.contains(refusal, Qt::CaseInsensitive), qPrintable(r.reason));
            QVERIFY(server.Messages().isEmpty());
            if (!password.isEmpty())
                QVERIFY(!r.reason.contains(password));
            return;
        }
        QVERIFY2(r.ok, qPrintable(r.reason));
        const QList<QJsonObject> got = server.Messages();
        // A single message whose "to" list holds both addresses: both recipients were served in
        // one transaction.
        QCOMPARE(got.size(), 1); // once, for both recipients
        const QJsonObject m = got.front();
        QCOMPARE(m.value(QStringLiteral("from")).toString(), kFrom);
        QCOMPARE(m.value(QStringLiteral("to")).toVariant().toStringList(), kTo);
        QCOMPARE(m.value(QStringLiteral("subject")).toString(), kSubject);
        QCOMPARE(normalised(m.value(QStringLiteral("body")).toString()), body);
        // True only in the rows that reached a trusted TLS session.
        QCOMPARE(m.value(QStringLiteral("tls")).toBool(), tls);
        // The server saw a login exactly when the row gave a user.
        QCOMPARE(m.value(QStringLiteral("auth")).toBool(), !user.isEmpty());
        const QString raw = m.value(QStringLiteral("raw")).toString();
        QVERIFY(raw.contains(QStringLiteral("\r\nMessage-ID: <")));
        // The raw message begins with the Date header, and Message-ID follows a line end.
        QVERIFY(raw.startsWith(QStringLiteral("Date: ")));
        // The mechanism the server logged must be the one the row forced with --mechanism.
        if (!user.isEmpty())
            QCOMPARE(server.Events(QStringLiteral("auth")).front().value(QStringLiteral("mechanism")).toString(),
                     peer.at(peer.indexOf(QStringLiteral("--mechanism")) + 1));
    }

    // Deleting the sender while a server keeps it waiting ends the attempt: the destructor does not
    // wait out the time-out, and no result reaches anyone.
    void deletedWhileWaiting()
    {
        CSilentServer silent;
        QVERIFY(silent.Listen());
        auto mail = std::make_unique<CAlertMail>();
        MailJob job;
        job.host = QStringLiteral("127.0.0.1");
        job.port = silent.Port();
        job.security = SmtpSecurity::None;
        job.from = kFrom;
        job.to = kTo;
        // Two-minute time-outs: a destructor that waited them out would take far longer than the
        // 30 s allowed below.
        job.connectTimeoutMs = 120000;
        job.totalTimeoutMs = 120000;
        job.message = BuildMailMessage(kSubject, kAsciiBody, kFrom, kTo, QDateTime::currentDateTime(), NewMessageId(kFrom));
        bool called = false;
        mail->Send(job, [&](const AlertSendResult &) { called = true; });
        // The second job can only start once the first has ended, so it is still queued when the
        // sender is deleted.
        mail->Send(job, [&](const AlertSendResult &) { called = true; }); // waiting behind the first
        // Only the first job has connected.
        QTRY_COMPARE_WITH_TIMEOUT(silent.Connections(), 1, 10000);
        QElapsedTimer clock;
        clock.start();
        mail.reset();
        QVERIFY2(clock.elapsed() < 30000, "the sender waited for its time-out instead of stopping");
        // Lets any callback the deletion might have queued run before called is checked.
        QCoreApplication::processEvents();
        QVERIFY(!called);
        // Still one connection: the queued job was dropped, not started, when the sender was
        // deleted.
        QCOMPARE(silent.Connections(), 1);
    }

private:
    // Holds the certificates, their keys and the XDG data folder for the whole run.
    QTemporaryDir m_dir;
};

// Runs the tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(TestAlertMail)
#include "tst_alert_mail.moc"
