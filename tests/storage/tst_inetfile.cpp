// HTTP transfers: URL splitting, the multipart forms as they go on the wire, answer decoding, the
// bounded wait of a POST, downloads with their progress and end messages, and the limits every
// transfer keeps against slow, huge, redirecting or broken answers.

#include "HttpTestSupport.h"

#include "settings/AppPaths.h"
#include "settings/Language.h"
#include "storage/InetFile.h"

#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

using httptest::CScriptedServer;

namespace {
// Stands in for the window that gets the download's messages.
class CNotifyWindow : public QObject
{
    Q_OBJECT
public:
    // Every message in the order it arrived; the tests look mostly at the last pair or the one
    // before it.
    QList<QPair<int, qint64>> messages;
public slots:
    void OnInetFileMessage(int code, qint64 value) { messages.append({code, value}); }
};

// The delimiter line as the bodies carry it. By multipart framing this is the Content-Type
// boundary with two more leading dashes.
const QByteArray kDelimiter = "-----------------------------7d13a23b368";

// A file that cannot be read gives a marker, so it never compares equal to empty or expected
// content.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The QVERIFY in here returns only from this helper. The failure is still recorded, but the
// calling test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// How a request ended, whichever way it was made.
struct Outcome
{
    // Starts at 1 so that post, upload and fetch, which never call StartDownload, pass the checks
    // made for started requests.
    int started = 1; // StartDownload's result
    // Stays -1 when no end message came.
    qint64 endValue = -1; // of the end message, when the download started
    bool ok = false;
    qint64 ms = 0;
    QString error;
};

// Runs `op` ("post", "download" or "fetch") against `host`; a download goes to folder/list.xml.
Outcome runRequest(CInetFile &inet, const QString &op, const QString &host, const QString &folder)
{
    Outcome o;
    QElapsedTimer clock;
    clock.start();
    // A post or upload succeeds when its answer is not empty; a fetch succeeds by its boolean
    // result.
    if (op == QLatin1String("post")) {
        o.ok = !inet.PostRequest(QStringLiteral("http://%1/index.php?code=c").arg(host)).isEmpty();
    } else if (op == QLatin1String("upload")) {
        const QString file = folder + QStringLiteral("/upload.xml");
        writeFile(file, "<root/>");
        o.ok = !inet.PostFile(QStringLiteral("http://%1/index.php?code=c").arg(host), file).isEmpty();
        QFile::remove(file);
    } else if (op == QLatin1String("fetch")) {
        o.ok = inet.FetchFile(QStringLiteral("http://%1/c/list.xml").arg(host), folder + QStringLiteral("/list.xml"));
    } else {
        CNotifyWindow window;
        QSignalSpy spy(&inet, &CInetFile::InetFileMessage);
        o.started = inet.StartDownload(QStringLiteral("http://%1/c/list.xml").arg(host), &window, folder);
        if (o.started == 1) {
            // Looks only at the latest signal, so progress messages that come after an end message
            // would hide it.
            const auto ended = [&] { return !spy.isEmpty() && spy.last().at(0).toInt() == CInetFile::kMessageEnded; };
            // Each wait allows 20 s for the next message. A silent gap that long ends the loop
            // with no end message, which leaves ok false.
            while (!ended() && spy.wait(20000)) {
            }
            if (ended())
                o.endValue = spy.last().at(1).toLongLong();
            o.ok = o.endValue == 0;
        }
    }
    // For a download this includes the wait for the end message, not just the call.
    o.ms = clock.elapsed();
    o.error = inet.LastError();
    return o;
}
} // namespace

class TestInetFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void splitUrl_data();
    void splitUrl();
    void formBodies_data();
    void formBodies();
    void postsGoOnTheWire_data();
    void postsGoOnTheWire();
    void unreadableUploadSendsNothing();
    void answersDecoded_data();
    void answersDecoded();
    void silentServerEndsTheWaitWithEmptyAnswer();
    void httpsChecksCertificates();

    void downloadWritesFileAndReports();
    void emptyDownloadPostsOnlyTheEnd();
    void downloadThatCannotStart_data();
    void downloadThatCannotStart();
    void secondDownloadReplacesFirst();

    void statusDecidesThePost_data();
    void statusDecidesThePost();
    void slowServersEndAtTheDeadline_data();
    void slowServersEndAtTheDeadline();
    void oversizedAnswersStopAtTheCap_data();
    void oversizedAnswersStopAtTheCap();
    void capsHoldAtTheirEdge_data();
    void capsHoldAtTheirEdge();
    void hostileAnswersStayBounded_data();
    void hostileAnswersStayBounded();
    void wholeDeadlineEndsAnEndlessDrip_data();
    void wholeDeadlineEndsAnEndlessDrip();
    void cancelEndsTheTransfer_data();
    void cancelEndsTheTransfer();
    void postsFollowNoRedirect_data();
    void postsFollowNoRedirect();
    void downloadRedirects_data();
    void downloadRedirects();
    void brokenDownloadKeepsThePreviousFile_data();
    void brokenDownloadKeepsThePreviousFile();
    void shutdownEndsEveryTransfer_data();
    void shutdownEndsEveryTransfer();

private:
    // An empty folder, so no language file is found.
    QTemporaryDir m_noLanguage;
};

void TestInetFile::initTestCase()
{
    // Without language files the reasons read in their English fallback.
    QVERIFY(m_noLanguage.isValid());
    AppPaths::SetLanguageFolder(m_noLanguage.path());
    LoadLanguage();
}

void TestInetFile::splitUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("object");
    // Each scheme gets its default port (http 80, ftp 21, https 443). The scheme keeps its case
    // and its colon. A URL with no path gets "/", and the user and password are dropped.
    QTest::newRow("host only") << "http://example.test" << "http:" << "example.test" << 80 << "/";
    QTest::newRow("user, port, path and query")
        << "http://op:pw@example.test:8080/dir/index.php?code=1&get_files" << "http:" << "example.test" << 8080
        << "/dir/index.php?code=1&get_files";
    QTest::newRow("ftp default port") << "ftp://files.test/a" << "ftp:" << "files.test" << 21 << "/a";
    QTest::newRow("https default port") << "HTTPS://secure.test/x" << "HTTPS:" << "secure.test" << 443 << "/x";
    QTest::newRow("host with a path prefix") << "http://127.0.0.1:81/orven/index.php?code=c" << "http:"
                                             << "127.0.0.1" << 81 << "/orven/index.php?code=c";
    // With no scheme the port falls back to 80 and the scheme is empty.
    QTest::newRow("no scheme") << "example.test/p" << "" << "example.test" << 80 << "/p";
    QTest::newRow("no host") << "http:///index.php" << "http:" << "" << 80 << "/index.php";
}

void TestInetFile::splitUrl()
{
    QFETCH(QString, url);
    const UrlParts p = CInetFile::SplitUrl(url);
    QTEST(p.scheme, "scheme");
    QTEST(p.host, "host");
    QTEST(p.port, "port");
    QTEST(p.object, "object");
}

void TestInetFile::formBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    // A form with no fields is only the closing delimiter, between CR LF and "--" CR LF.
    QTest::newRow("empty form") << CInetFile::EmptyFormBody() << "\r\n" + kDelimiter + "--\r\n";
    const QByteArray head = "\r\n" + kDelimiter + "\r\n"
                            "Content-Disposition: form-data; name=\"upload_file\"; filename=\"list.xml\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";
    // The length of 10 keeps the bytes up to and including the NUL and leaves out the final x. A
    // body holding CR LF and NUL must pass unchanged.
    QTest::newRow("file") << CInetFile::FileFormBody("list.xml", QByteArray("<root/>\r\n\0x", 10))
                          << head + QByteArray("<root/>\r\n\0x", 10) + "\r\n" + kDelimiter + "--\r\n";
    // Empty content puts the closing CR LF straight after the part's blank line.
    QTest::newRow("zero-length file") << CInetFile::FileFormBody("list.xml", {})
                                      << head + "\r\n" + kDelimiter + "--\r\n";
    QByteArray quoted = head;
    // The quote goes out as %22, so it cannot close the quoted filename parameter.
    quoted.replace("filename=\"list.xml\"", "filename=\"a%22b.xml\"");
    QTest::newRow("quote in the name cannot end the header")
        << CInetFile::FileFormBody("a\"b.xml", "x") << quoted + "x\r\n" + kDelimiter + "--\r\n";
}

void TestInetFile::formBodies()
{
    QFETCH(QByteArray, body);
    QTEST(body, "expected");
}

void TestInetFile::postsGoOnTheWire_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("empty form") << false;
    QTest::newRow("file upload") << true;
}

void TestInetFile::postsGoOnTheWire()
{
    QFETCH(bool, upload);
    QTemporaryDir dir;
    // A name outside ASCII must reach the form's filename unchanged.
    const QString file = dir.filePath(QStringLiteral("목록.xml"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<root/>");
    f.close();

    CScriptedServer server;
    server.response = CScriptedServer::Ok("1\nstamp");
    QVERIFY(server.Listen());
    CInetFile inet;
    // The path prefix and the encoded %26 must show up in the request line exactly as given, not
    // decoded.
    const QString url = QStringLiteral("http://%1/orven/index.php?code=c%26d&get_files").arg(server.Host());
    const QString answer = upload ? inet.PostFile(url, file) : inet.PostRequest(url);
    QCOMPARE(answer, QStringLiteral("1\nstamp"));
    QCOMPARE(inet.LastError(), QString());
    QCOMPARE(server.requests.size(), 1);
    const QByteArray request = server.requests[0];
    QVERIFY2(request.startsWith("POST /orven/index.php?code=c%26d&get_files HTTP/1.1\r\n"), request.constData());
    QCOMPARE(CScriptedServer::HeaderOf(request, "Accept"), QByteArray("text/*"));
    QCOMPARE(CScriptedServer::HeaderOf(request, "User-Agent"), QByteArray("InetFileClass"));
    QCOMPARE(CScriptedServer::HeaderOf(request, "Content-Type"),
             QByteArray("multipart/form-data; boundary=---------------------------7d13a23b368"));
    // Compared with the builders that formBodies checks, so the bytes on the wire equal those
    // forms.
    QCOMPARE(CScriptedServer::BodyOf(request), upload ? CInetFile::FileFormBody("목록.xml", "<root/>")
                                                      : CInetFile::EmptyFormBody());
}

void TestInetFile::unreadableUploadSendsNothing()
{
    CScriptedServer server;
    server.response = CScriptedServer::Ok("1");
    QVERIFY(server.Listen());
    CInetFile inet;
    const QString url = QStringLiteral("http://%1/index.php?code=c").arg(server.Host());
    // A file that does not exist gives an empty answer before any connection is made.
    QCOMPARE(inet.PostFile(url, QStringLiteral("/nonexistent/dir/list.xml")), QString());
    QTemporaryDir dir;
    const QString longName = dir.filePath(QString(86, QChar(0xD55C)) + QStringLiteral(".xml")); // 262 bytes
    QFile f(longName);
    // Where the file system refuses to create the name, only the case of the missing file is
    // checked.
    if (f.open(QIODevice::WriteOnly)) { // some file systems refuse such a name themselves
        f.close();
        QCOMPARE(inet.PostFile(url, longName), QString());
        QCOMPARE(inet.LastError(), QStringLiteral("file name longer than 255 bytes"));
    }
    // Neither failed upload opened a connection.
    QCOMPARE(server.connections, 0);
}

void TestInetFile::answersDecoded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("1\nlist.xml|2026-01-01|12\n") << "1\nlist.xml|2026-01-01|12\n";
    QTest::newRow("utf-8") << QByteArray("1\n\xed\x95\x9c\xea\xb8\x80.xml|d|1") << QString::fromUtf8("1\n한글.xml|d|1");
    // These bytes are not valid UTF-8, yet they must decode to the same text as the UTF-8 row.
    QTest::newRow("code page 949") << QByteArray("1\n\xc7\xd1\xb1\xdb.xml|d|1") << QString::fromUtf8("1\n한글.xml|d|1");
}

void TestInetFile::answersDecoded()
{
    QFETCH(QByteArray, bytes);
    QTEST(CInetFile::DecodeAnswer(bytes), "text");
}

void TestInetFile::silentServerEndsTheWaitWithEmptyAnswer()
{
    CScriptedServer server;
    server.silent = true;
    QVERIFY(server.Listen());
    CInetFile inet;
    inet.SetTimeout(300);
    int busyCalls = 0;
    // Turning busy on adds 1 and off adds 10. A total of 11 is what one on and one off give.
    CInetFile::SetBusyHook([&](bool on) { busyCalls += on ? 1 : 10; });
    // The event loop keeps running while the POST waits (the window repaints).
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    // The server reads but never answers, so after the 300 ms timeout the post gives an empty
    // answer.
    QCOMPARE(inet.PostRequest(QStringLiteral("http://%1/index.php?code=c").arg(server.Host())), QString());
    CInetFile::SetBusyHook({});
    QVERIFY(ticks > 0);
    QCOMPARE(busyCalls, 11);
    // The server records only complete requests, so the whole form was sent before the wait ran
    // out.
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(!inet.IsBusy());
}

void TestInetFile::httpsChecksCertificates()
{
    CInetFile inet;

    // A plain server behind an https URL: the handshake fails and nothing is taken for an answer.
    CScriptedServer server;
    server.response = CScriptedServer::Ok("1");
    QVERIFY(server.Listen());
    inet.SetTimeout(2000);
    // The handshake fails against a server that speaks plain HTTP, so the answer it sends never
    // counts.
    QCOMPARE(inet.PostRequest(QStringLiteral("https://%1/index.php?code=c").arg(server.Host())), QString());

    // A TLS server whose certificate nobody vouches for is refused, for a POST and a download alike.
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                                             "-out", cert});
    QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    httptest::CHostileServer tls;
    // Length framing with 10 bytes and no drip, spoken over TLS with the certificate and key
    // above.
    QVERIFY(tls.Start(QStringLiteral("length"), 10, 0, {cert, key}));
    QCOMPARE(inet.PostRequest(QStringLiteral("https://%1/index.php?code=c").arg(tls.Host())), QString());
    QVERIFY2(inet.LastError().startsWith(QLatin1String("secure connection failed: ")), qPrintable(inet.LastError()));
    QVERIFY(!inet.FetchFile(QStringLiteral("https://%1/c/list.xml").arg(tls.Host()), dir.filePath(QStringLiteral("list.xml"))));
    QVERIFY2(inet.LastError().startsWith(QLatin1String("secure connection failed: ")), qPrintable(inet.LastError()));
    // A refused fetch leaves no file behind.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("list.xml"))));
}

void TestInetFile::downloadWritesFileAndReports()
{
    QTemporaryDir dir;
    const QByteArray content(10000, 'x');
    CScriptedServer server;
    server.response = CScriptedServer::Ok(content);
    QVERIFY(server.Listen());
    CInetFile inet;
    CNotifyWindow window;
    // The folders a/b/temp do not exist yet, so the download must create them.
    const QString folder = dir.filePath(QStringLiteral("a/b/temp"));
    QCOMPARE(inet.StartDownload(QStringLiteral("http://%1/code/list.xml").arg(server.Host()), &window, folder), 1);
    QVERIFY(window.messages.isEmpty()); // messages are posted, never delivered inside the call
    // Waits up to 10 s for a last message with code 16.
    QTRY_VERIFY_WITH_TIMEOUT(!window.messages.isEmpty() && window.messages.last().first == 16, 10000);
    QCOMPARE(window.messages.last().second, qint64(0));
    QVERIFY(window.messages.size() >= 2);
    // The message just before the end carries code 1 and the whole size, 10000 bytes.
    QCOMPARE(window.messages[window.messages.size() - 2], qMakePair(1, qint64(content.size())));
    QFile f(folder + QStringLiteral("/list.xml"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
    // The object part of the URL goes out as a GET.
    QVERIFY(server.requests[0].startsWith("GET /code/list.xml HTTP/1.1\r\n"));
    QVERIFY(!inet.IsDownloading());
}

void TestInetFile::emptyDownloadPostsOnlyTheEnd()
{
    QTemporaryDir dir;
    CScriptedServer server;
    server.response = CScriptedServer::Ok({});
    QVERIFY(server.Listen());
    CInetFile inet;
    CNotifyWindow window;
    QCOMPARE(inet.StartDownload(QStringLiteral("http://%1/c/empty.xml").arg(server.Host()), &window, dir.path()), 1);
    // A body of 0 bytes brings a single message and no progress message. The file is still
    // created, named after the last part of the URL.
    QTRY_COMPARE_WITH_TIMEOUT(window.messages.size(), 1, 10000);
    QCOMPARE(window.messages[0], qMakePair(16, qint64(0)));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("empty.xml"))));
}

void TestInetFile::downloadThatCannotStart_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("noHost");
    QTest::addColumn<int>("result");
    // Rows 404 and 500 give 0. A server that never answers gives 0 once the 300 ms timeout passes.
    // A URL with no host gives -2.
    QTest::newRow("missing file") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << false << false << 0;
    QTest::newRow("server error") << QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\nno") << false << false << 0;
    QTest::newRow("never answers") << QByteArray() << true << false << 0;
    QTest::newRow("no host") << QByteArray() << false << true << -2;
}

void TestInetFile::downloadThatCannotStart()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, silent);
    QFETCH(bool, noHost);
    QTemporaryDir dir;
    CScriptedServer server;
    server.response = response;
    server.silent = silent;
    QVERIFY(server.Listen());
    CInetFile inet;
    inet.SetTimeout(300);
    CNotifyWindow window;
    const QString url = noHost ? QStringLiteral("http:///c/list.xml")
                               : QStringLiteral("http://%1/c/list.xml").arg(server.Host());
    // The result comes back from the call itself. Whether the download starts is decided before it
    // returns.
    QTEST(inet.StartDownload(url, &window, dir.path()), "result");
    QVERIFY(!inet.IsDownloading());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("list.xml"))));
    // Any message posted during a failed start would arrive now; none may come.
    QCoreApplication::processEvents();
    QVERIFY(window.messages.isEmpty());
}

void TestInetFile::secondDownloadReplacesFirst()
{
    QTemporaryDir dir;
    CScriptedServer slow;
    // Declares 100000 bytes, sends 10 and keeps the connection open, so this download never ends
    // by itself.
    slow.response = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(10, 'a');
    slow.stallAfterHead = true;
    QVERIFY(slow.Listen());
    CScriptedServer fast;
    fast.response = CScriptedServer::Ok("second");
    QVERIFY(fast.Listen());

    CInetFile inet;
    CNotifyWindow first;
    CNotifyWindow second;
    QCOMPARE(inet.StartDownload(QStringLiteral("http://%1/c/one.xml").arg(slow.Host()), &first, dir.path()), 1);
    // The first download is now partway through its body.
    QTRY_VERIFY_WITH_TIMEOUT(!first.messages.isEmpty(), 10000); // the first block arrived
    QCOMPARE(inet.StartDownload(QStringLiteral("http://%1/c/two.xml").arg(fast.Host()), &second, dir.path()), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!second.messages.isEmpty() && second.messages.last().first == 16, 10000);
    // The first window gets only code 1 messages. It is replaced without any end message being
    // sent to it.
    for (const auto &m : first.messages)
        QCOMPARE(m.first, 1);
}

void TestInetFile::statusDecidesThePost_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");
    // Only 2xx answers count. Any other status gives an empty answer and "HTTP n", even when the
    // body reads "1".
    QTest::newRow("200") << CScriptedServer::Ok("1\nx") << "1\nx" << "";
    QTest::newRow("201") << CScriptedServer::Status(201, {}, "1") << "1" << "";
    QTest::newRow("404 saying 1") << CScriptedServer::Status(404, {}, "1") << "" << "HTTP 404";
    QTest::newRow("500 saying 1 and a stamp") << CScriptedServer::Status(500, {}, "1\nstamp") << "" << "HTTP 500";
    QTest::newRow("302 without a target") << CScriptedServer::Status(302, {}, "1") << "" << "HTTP 302";
    // An empty response makes the server close the connection right after reading the request.
    QTest::newRow("closed without an answer") << QByteArray() << "" << "the server closed the connection";
    // This value is a marker for the test function and is never sent.
    QTest::newRow("nobody listening") << QByteArray("refused") << "" << "connection refused";
}

void TestInetFile::statusDecidesThePost()
{
    QFETCH(QByteArray, response);
    CScriptedServer server;
    server.response = response;
    QVERIFY(server.Listen());
    QString host = server.Host();
    if (response == "refused") {
        // This server closes when the block ends, so the host names a port where nobody listens
        // any more.
        QTcpServer gone; // a port that was free a moment ago
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        host = QStringLiteral("127.0.0.1:%1").arg(gone.serverPort());
    }
    CInetFile inet;
    inet.SetTimeout(5000);
    QTEST(inet.PostRequest(QStringLiteral("http://%1/index.php?code=c").arg(host)), "answer");
    QTEST(inet.LastError(), "error");
}

void TestInetFile::slowServersEndAtTheDeadline_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("headAtOnce"); // else the head drips too
    QTest::addColumn<bool>("drip");       // else the body stalls after the head
    QTest::addColumn<int>("started");
    QTest::addColumn<QString>("error");
    // One byte every 300 ms never lets 1.2 s pass without traffic: only a whole deadline ends these.
    QTest::newRow("post, head drips") << "post" << false << true << 1 << "no answer within 1.2 s";
    QTest::newRow("post, body drips") << "post" << true << true << 1 << "no answer within 1.2 s";
    // StartDownload waits for the head, so a head that drips ends the download before it starts.
    QTest::newRow("download, head drips") << "download" << false << true << 0 << "no answer within 1.2 s";
    QTest::newRow("download, body drips") << "download" << true << true << 1 << "download not finished within 1.2 s";
    // A body that stops sending is ended by the idle limit, and that brings a different error.
    QTest::newRow("download, body stalls") << "download" << true << false << 1 << "no data for 1.2 s";
    QTest::newRow("fetch, head drips") << "fetch" << false << true << 1 << "no answer within 1.2 s";
    QTest::newRow("fetch, body drips") << "fetch" << true << true << 1 << "download not finished within 1.2 s";
    QTest::newRow("fetch, body stalls") << "fetch" << true << false << 1 << "no data for 1.2 s";
}

void TestInetFile::slowServersEndAtTheDeadline()
{
    QFETCH(QString, op);
    QFETCH(bool, headAtOnce);
    QFETCH(bool, drip);
    QTemporaryDir dir;
    // A stalling body first sends 1 MiB, which moves the whole deadline past the stall limit.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray(drip ? "10000" : "2000000") + "\r\n\r\n";
    CScriptedServer server;
    server.response = head + QByteArray(drip ? 10000 : 1024 * 1024, 'x');
    server.dripMs = drip ? 300 : 0;
    // When the head comes at once, only the body drips; with 0, every byte drips from the first.
    server.dripAfter = headAtOnce ? head.size() : 0;
    // The stall rows keep the connection open after the 1 MiB has been written.
    server.stallAfterHead = !drip;
    QVERIFY(server.Listen());
    CInetFile inet;
    inet.SetTimeout(1200);
    int busy = 0;
    // Each busy on must be matched by an off, so the total comes back to 0.
    CInetFile::SetBusyHook([&](bool on) { busy += on ? 1 : -1; });
    const Outcome o = runRequest(inet, op, server.Host(), dir.path());
    CInetFile::SetBusyHook({});
    QTEST(o.started, "started");
    QVERIFY(!o.ok);
    if (op == QLatin1String("download") && o.started == 1)
        QCOMPARE(o.endValue, CInetFile::kDownloadFailed);
    QTEST(o.error, "error");
    // At least 1000 ms shows that the deadline ended the request and not an early failure; under 8
    // s shows that it did end.
    QVERIFY2(o.ms >= 1000 && o.ms < 8000, qPrintable(QString::number(o.ms)));
    QCOMPARE(busy, 0);
    QVERIFY(!inet.IsBusy());
    QVERIFY(!inet.IsDownloading());
    // No partial or temporary file is left, hidden ones included.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestInetFile::oversizedAnswersStopAtTheCap_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("declared"); // the head states the length
    QTest::addColumn<int>("started");
    QTest::addColumn<QString>("error");
    QTest::newRow("post, length stated") << "post" << true << 1 << "answer larger than 64 KiB";
    QTest::newRow("post, streamed") << "post" << false << 1 << "answer larger than 64 KiB";
    // When the head states more than the cap, the download is refused before it starts.
    QTest::newRow("download, length stated") << "download" << true << 0 << "file larger than 1 MiB";
    QTest::newRow("download, streamed") << "download" << false << 1 << "file larger than 1 MiB";
    QTest::newRow("fetch, length stated") << "fetch" << true << 1 << "file larger than 1 MiB";
    QTest::newRow("fetch, streamed") << "fetch" << false << 1 << "file larger than 1 MiB";
}

void TestInetFile::oversizedAnswersStopAtTheCap()
{
    QFETCH(QString, op);
    QFETCH(bool, declared);
    constexpr qint64 kOffered = 100'000'000;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("list.xml"));
    // The earlier file must survive the refused answer.
    writeFile(target, "previous list");
    CScriptedServer server;
    // With the length left out, the body runs until close. Either way the server writes its 100 MB
    // filler only as fast as the client reads it.
    server.response = "HTTP/1.1 200 OK\r\n" + (declared ? "Content-Length: " + QByteArray::number(kOffered) + "\r\n" : QByteArray())
                      + "Connection: close\r\n\r\n";
    server.streamBytes = kOffered;
    QVERIFY(server.Listen());
    CInetFile inet;
    // Files are capped at 1 MiB. A post's answer has its own cap of 64 KiB.
    inet.SetMaxDownloadBytes(1024 * 1024);
    const qint64 peakBefore = httptest::PeakMemoryKiB();
    const Outcome o = runRequest(inet, op, server.Host(), dir.path());
    const qint64 peakAfter = httptest::PeakMemoryKiB();
    QTEST(o.started, "started");
    QVERIFY(!o.ok);
    QTEST(o.error, "error");
    QCOMPARE(contentOf(target), QByteArray("previous list"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.xml")});
    // Read as it arrives and cut at the cap: neither side came near the size on offer.
    QVERIFY2(server.streamed < kOffered / 2, qPrintable(QString::number(server.streamed)));
    QVERIFY(peakBefore > 0);
    // The peak grew by less than 32 MiB, far below the 100 MB on offer.
    QVERIFY2(peakAfter - peakBefore < 32 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(peakAfter - peakBefore)));
}

// Each cap takes an answer of exactly its size and refuses one byte more.
void TestInetFile::capsHoldAtTheirEdge_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("part"); // "body" or "head"
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("error");
    constexpr qint64 kFile = 1024 * 1024;
    QTest::newRow("answer at the cap") << "post" << "body" << CInetFile::kMaxAnswerBytes << QString();
    QTest::newRow("answer past the cap") << "post" << "body" << CInetFile::kMaxAnswerBytes + 1
                                         << "answer larger than 64 KiB";
    QTest::newRow("file at the cap") << "fetch" << "body" << kFile << QString();
    QTest::newRow("file past the cap") << "fetch" << "body" << kFile + 1 << "file larger than 1 MiB";
    QTest::newRow("head at the cap") << "post" << "head" << CInetFile::kMaxHeadBytes << QString();
    // A head one byte past its cap is refused.
    QTest::newRow("head past the cap") << "post" << "head" << CInetFile::kMaxHeadBytes + 1
                                       << "answer head larger than 64 KiB";
}

void TestInetFile::capsHoldAtTheirEdge()
{
    QFETCH(QString, op);
    QFETCH(QString, part);
    QFETCH(qint64, size);
    QFETCH(QString, error);
    CScriptedServer server;
    if (part == QLatin1String("body")) {
        server.response = CScriptedServer::Ok(QByteArray(size, '1'));
    } else {
        // A header line padded until the head, status line and blank line included, is `size` bytes.
        const QByteArray bare = CScriptedServer::Status(200, "X-Pad: \r\n", "1\nstamp");
        // This is the size of the head with an empty pad value. Padding with size minus that many
        // bytes makes the head exactly size. For example, a head of 120 bytes with size 200 needs
        // 80 'p' bytes.
        const qsizetype head = bare.indexOf("\r\n\r\n") + 4;
        server.response = CScriptedServer::Status(200, "X-Pad: " + QByteArray(size - head, 'p') + "\r\n", "1\nstamp");
        QCOMPARE(qint64(server.response.indexOf("\r\n\r\n") + 4), size);
    }
    QVERIFY(server.Listen());
    QTemporaryDir dir;
    CInetFile inet;
    inet.SetMaxDownloadBytes(1024 * 1024);
    const Outcome o = runRequest(inet, op, server.Host(), dir.path());
    QCOMPARE(o.error, error);
    // Success exactly when no error is expected.
    QCOMPARE(o.ok, error.isEmpty());
}

void TestInetFile::hostileAnswersStayBounded_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("framing"); // see hostile_http.py
    QTest::addColumn<QString>("error");
    const QString answerCap = QStringLiteral("answer larger than 64 KiB");
    const QString fileCap = QStringLiteral("file larger than 1 MiB");
    for (const char *op : {"post", "upload", "download", "fetch"}) {
        // Post and upload hit the 64 KiB answer cap; download and fetch hit the 1 MiB file cap.
        const bool post = qstrcmp(op, "post") == 0 || qstrcmp(op, "upload") == 0;
        for (const char *framing : {"chunked", "huge-chunk", "close"})
            QTest::newRow(QByteArray(op) + ", " + framing) << op << framing << (post ? answerCap : fileCap);
        // The first 100 bytes are the whole answer; what follows is not read.
        QTest::newRow(QByteArray(op) + ", lying length") << op << "lying" << QString();
        QTest::newRow(QByteArray(op) + ", endless head") << op << "headers" << QStringLiteral("answer head larger than 64 KiB");
    }
}

void TestInetFile::hostileAnswersStayBounded()
{
    QFETCH(QString, op);
    QFETCH(QString, framing);
    QFETCH(QString, error);
    constexpr qint64 kOffered = 1024LL * 1024 * 1024;
    httptest::CHostileServer server;
    QVERIFY(server.Start(framing, kOffered));
    QTemporaryDir dir;
    CInetFile inet;
    inet.SetMaxDownloadBytes(1024 * 1024);
    // Starts a fresh peak so that only this request's growth is measured.
    const qint64 before = httptest::RestartPeak();
    QVERIFY(before > 0);
    // The window thread is busy elsewhere for a while as the answer pours in (at start the console
    // has links to open): nothing may pile up meanwhile.
    QTimer::singleShot(0, &inet, [] { QThread::msleep(2000); });
    const Outcome o = runRequest(inet, op, server.Host(), dir.path());
    const qint64 grown = httptest::PeakMemoryKiB() - before;
    QCOMPARE(o.error, error);
    QCOMPARE(o.ok, error.isEmpty());
    // Cut while it arrives: the answer on offer is 1 GiB, held whole it costs gigabytes.
    QVERIFY2(grown < 100 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grown)));
    const qint64 taken = server.Taken(1);
    // The server's own count of bytes sent must stay under a quarter of the offer. This shows the
    // connection was dropped, not drained.
    QVERIFY2(taken >= 0 && taken < kOffered / 4, qPrintable(QString::number(taken)));
}

void TestInetFile::wholeDeadlineEndsAnEndlessDrip_data()
{
    QTest::addColumn<QString>("op");
    QTest::newRow("download") << "download";
    QTest::newRow("fetch") << "fetch";
}

void TestInetFile::wholeDeadlineEndsAnEndlessDrip()
{
    // 1 KiB every millisecond stays above the slowest rate accepted, and far below the size cap for
    // minutes: only the whole deadline ends it.
    QFETCH(QString, op);
    httptest::CHostileServer server;
    // Close framing with 1 GiB and a drip of 1 ms.
    QVERIFY(server.Start(QStringLiteral("close"), 1024LL * 1024 * 1024, 1));
    QTemporaryDir dir;
    CInetFile inet;
    inet.SetTimeout(5000);
    // The whole deadline of 1.5 s comes before the 5 s timeout could matter.
    inet.SetMaxWholeDeadline(1500);
    QTimer guard; // without the whole deadline, Shutdown ends the test's wait instead
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &inet, [&] { inet.Shutdown(); });
    guard.start(15000);
    const Outcome o = runRequest(inet, op, server.Host(), dir.path());
    QCOMPARE(o.error, QStringLiteral("download not finished within 1.5 s"));
    // Ended near 1.5 s, well before the guard's 15 s.
    QVERIFY2(o.ms >= 1400 && o.ms < 5000, qPrintable(QString::number(o.ms)));
    QVERIFY(!inet.IsBusy());
    QVERIFY(!inet.IsDownloading());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestInetFile::cancelEndsTheTransfer_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("framing");
    // A silent server leaves the post waiting for its head; the other rows receive a body slowly.
    QTest::newRow("post, silent head") << "post" << "silent";
    QTest::newRow("fetch, dripping body") << "fetch" << "close";
    QTest::newRow("download, dripping body") << "download" << "close";
}

void TestInetFile::cancelEndsTheTransfer()
{
    QFETCH(QString, op);
    QFETCH(QString, framing);
    httptest::CHostileServer server;
    QVERIFY(server.Start(framing, 1024LL * 1024 * 1024, 20));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("list.xml"));
    writeFile(target, "previous list");
    CInetFile inet; // default limits: only the cancel ends these soon
    // Fires from the event loop that runs inside the call, 500 ms in.
    QTimer::singleShot(500, &inet, [&] { inet.Cancel(); });
    const Outcome o = runRequest(inet, op, server.Host(), dir.path());
    QVERIFY(!o.ok);
    QCOMPARE(o.error, QStringLiteral("cancelled by the operator"));
    QVERIFY2(o.ms < 3000, qPrintable(QString::number(o.ms)));
    QVERIFY(!inet.IsBusy());
    QVERIFY(!inet.IsDownloading());
    // A cancelled transfer leaves the earlier file in place.
    QCOMPARE(contentOf(target), QByteArray("previous list"));
    // Cancelled is not shut down: the next request runs.
    CScriptedServer next;
    next.response = CScriptedServer::Ok("1\n");
    QVERIFY(next.Listen());
    // A cancel, unlike Shutdown, lets the same object make new requests.
    QCOMPARE(inet.PostRequest(QStringLiteral("http://%1/index.php?code=c").arg(next.Host())), QStringLiteral("1\n"));
}

void TestInetFile::postsFollowNoRedirect_data()
{
    QTest::addColumn<int>("status");
    for (int status : {301, 302, 303, 307, 308})
        QTest::newRow(QByteArray::number(status).constData()) << status;
}

void TestInetFile::postsFollowNoRedirect()
{
    QFETCH(int, status);
    CScriptedServer other;
    other.response = CScriptedServer::Ok("1\nfrom elsewhere");
    QVERIFY(other.Listen());
    const QString target = QStringLiteral("http://%1/x").arg(other.Host());
    CScriptedServer server;
    server.response = CScriptedServer::Redirect(status, target.toUtf8());
    QVERIFY(server.Listen());
    CInetFile inet;
    QCOMPARE(inet.PostRequest(QStringLiteral("http://%1/index.php?code=c").arg(server.Host())), QString());
    // The error names the target, and no second request is made.
    QCOMPARE(inet.LastError(), QStringLiteral("redirected to %1 (not followed)").arg(target));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(other.connections, 0);
}

void TestInetFile::downloadRedirects_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location"); // HOST: this server, OTHER: the other port
    QTest::addColumn<bool>("followed");
    QTest::newRow("download, 301 to another port") << "download" << 301 << "http://OTHER/c/moved.xml" << false;
    // Followed only on the same host and port, or to a relative path. Another port, another
    // scheme, a loop or an endless chain is refused.
    QTest::newRow("download, 302 within the server") << "download" << 302 << "http://HOST/c/moved.xml" << true;
    QTest::newRow("fetch, 302 to another port") << "fetch" << 302 << "http://OTHER/c/moved.xml" << false;
    QTest::newRow("fetch, 307 to another port") << "fetch" << 307 << "http://OTHER/c/moved.xml" << false;
    QTest::newRow("fetch, 307 relative") << "fetch" << 307 << "/c/moved.xml" << true;
    QTest::newRow("fetch, 301 to ftp") << "fetch" << 301 << "ftp://HOST/c/moved.xml" << false;
    // Each answer sends the client back to the same path, so it can never get anywhere.
    QTest::newRow("fetch, endless loop") << "fetch" << 302 << "/c/list.xml" << false;
    // Each hop adds an "x" to the path, so no target repeats. Only the cap of kMaxRedirects ends
    // the chain.
    QTest::newRow("fetch, endless chain") << "fetch" << 302 << "CHAIN" << false;
}

void TestInetFile::downloadRedirects()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(bool, followed);
    QTemporaryDir dir;
    CScriptedServer other;
    other.response = CScriptedServer::Ok("from elsewhere");
    QVERIFY(other.Listen());
    CScriptedServer server;
    QVERIFY(server.Listen());
    location.replace(QLatin1String("OTHER"), other.Host()).replace(QLatin1String("HOST"), server.Host());
    // Reads location and status by reference when each request comes in, after their markers have
    // been replaced.
    server.respond = [&](const QByteArray &request) {
        const QByteArray path = CScriptedServer::PathOf(request);
        if (path == "/c/moved.xml")
            return CScriptedServer::Ok("moved list");
        if (location == QLatin1String("CHAIN")) // each hop to a new place
            return CScriptedServer::Redirect(status, path + "x");
        return CScriptedServer::Redirect(status, location.toUtf8());
    };
    CInetFile inet;
    inet.SetTimeout(5000);
    const Outcome o = runRequest(inet, op, server.Host(), dir.path());
    QCOMPARE(o.ok, followed);
    // The other server is never contacted, not even when the redirect points to it.
    QCOMPARE(other.connections, 0);
    // At most the first request plus kMaxRedirects hops reach the server.
    QVERIFY(server.requests.size() <= 1 + CInetFile::kMaxRedirects);
    if (followed) {
        QCOMPARE(o.error, QString());
        QCOMPARE(contentOf(dir.filePath(QStringLiteral("list.xml"))), QByteArray("moved list"));
    } else {
        QVERIFY2(o.error.contains(QLatin1String("redirect")), qPrintable(o.error));
        // An absolute target must appear in the error.
        if (location.contains(QLatin1String("://")))
            QVERIFY2(o.error.contains(location), qPrintable(o.error));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

void TestInetFile::brokenDownloadKeepsThePreviousFile_data()
{
    QTest::addColumn<QString>("op");
    QTest::newRow("download") << "download";
    QTest::newRow("fetch") << "fetch";
}

void TestInetFile::brokenDownloadKeepsThePreviousFile()
{
    QFETCH(QString, op);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("list.xml"));
    writeFile(target, "previous list");
    CScriptedServer server;
    // Declares 10000 bytes, sends 5000 and then closes the connection.
    server.response = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + QByteArray(5000, 'n');
    QVERIFY(server.Listen());
    CInetFile inet;
    const Outcome o = runRequest(inet, op, server.Host(), dir.path());
    QCOMPARE(o.started, 1);
    QVERIFY(!o.ok);
    if (op == QLatin1String("download"))
        QCOMPARE(o.endValue, CInetFile::kDownloadFailed);
    QCOMPARE(o.error, QStringLiteral("the server closed the connection"));
    QCOMPARE(contentOf(target), QByteArray("previous list"));
    // The broken answer leaves no temporary file next to the kept one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.xml")});

    // The same file complete replaces the previous one.
    server.response = CScriptedServer::Ok(QByteArray(10000, 'n'));
    QVERIFY(runRequest(inet, op, server.Host(), dir.path()).ok);
    QCOMPARE(contentOf(target), QByteArray(10000, 'n'));
    QCOMPARE(inet.LastError(), QString());
}

void TestInetFile::shutdownEndsEveryTransfer_data()
{
    QTest::addColumn<QString>("op");
    // A waiting row gets no answer at all. A running row gets the head and 10 bytes, and then
    // nothing more.
    QTest::addColumn<bool>("waiting"); // Shutdown comes while the call waits, else while the body runs
    QTest::newRow("running download") << "download" << false;
    QTest::newRow("download awaiting its head") << "download" << true;
    QTest::newRow("waiting post") << "post" << true;
    QTest::newRow("waiting fetch") << "fetch" << true;
}

void TestInetFile::shutdownEndsEveryTransfer()
{
    QFETCH(QString, op);
    QFETCH(bool, waiting);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("list.xml"));
    writeFile(target, "previous list");
    CScriptedServer server;
    server.response = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(10, 'a');
    server.stallAfterHead = true;
    server.silent = waiting;
    QVERIFY(server.Listen());
    CInetFile inet; // default limits: only Shutdown ends these soon
    if (!waiting) {
        CNotifyWindow window;
        QCOMPARE(inet.StartDownload(QStringLiteral("http://%1/c/list.xml").arg(server.Host()), &window, dir.path()), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!window.messages.isEmpty(), 10000); // the first block arrived
        inet.Shutdown();
        QVERIFY(!inet.IsDownloading());
        QCoreApplication::processEvents();
        // After Shutdown the window gets only progress messages and never an end message.
        for (const auto &m : window.messages)
            QCOMPARE(m.first, CInetFile::kMessageProgress);
    } else {
        // Shutdown comes 200 ms into the call, from the event loop that runs inside it.
        QTimer::singleShot(200, &inet, [&] { inet.Shutdown(); });
        const Outcome o = runRequest(inet, op, server.Host(), dir.path());
        QVERIFY(!o.ok);
        // A download stopped while it waits for its head never starts, so it returns 0.
        QCOMPARE(o.started, op == QLatin1String("download") ? 0 : 1);
        QVERIFY2(o.ms < 5000, qPrintable(QString::number(o.ms)));
        QCOMPARE(o.error, QStringLiteral("transfers are shut down"));
        QVERIFY(!inet.IsBusy());
        QVERIFY(!inet.IsDownloading());
    }
    QCOMPARE(contentOf(target), QByteArray("previous list"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.xml")});

    // Afterwards nothing is sent any more.
    const int connections = server.connections;
    for (const QString &next : {QStringLiteral("post"), QStringLiteral("download"), QStringLiteral("fetch")}) {
        const Outcome o = runRequest(inet, next, server.Host(), dir.path());
        QVERIFY(!o.ok);
        QCOMPARE(o.error, QStringLiteral("transfers are shut down"));
    }
    QCOMPARE(server.connections, connections);
}

QTEST_GUILESS_MAIN(TestInetFile)
#include "tst_inetfile.moc"
