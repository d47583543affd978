// HTTP transfers: URL splitting, the multipart forms as they go on the wire, answer decoding, the
// bounded wait of a POST, and downloads with their progress and end messages.

#include "HttpTestSupport.h"

#include "storage/InetFile.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

using httptest::CScriptedServer;

namespace {
// Stands in for the window that gets the download's messages.
class CNotifyWindow : public QObject
{
    Q_OBJECT
public:
    QList<QPair<int, qint64>> messages;
public slots:
    void OnInetFileMessage(int code, qint64 value) { messages.append({code, value}); }
};

const QByteArray kDelimiter = "-----------------------------7d13a23b368";
} // namespace

class TestInetFile : public QObject
{
    Q_OBJECT
private slots:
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
};

void TestInetFile::splitUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("object");
    QTest::newRow("host only") << "http://example.test" << "http:" << "example.test" << 80 << "/";
    QTest::newRow("user, port, path and query")
        << "http://op:pw@example.test:8080/dir/index.php?code=1&get_files" << "http:" << "example.test" << 8080
        << "/dir/index.php?code=1&get_files";
    QTest::newRow("ftp default port") << "ftp://files.test/a" << "ftp:" << "files.test" << 21 << "/a";
    QTest::newRow("https default port") << "HTTPS://secure.test/x" << "HTTPS:" << "secure.test" << 443 << "/x";
    QTest::newRow("host with a path prefix") << "http://127.0.0.1:81/orven/index.php?code=c" << "http:"
                                             << "127.0.0.1" << 81 << "/orven/index.php?code=c";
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
    QTest::newRow("empty form") << CInetFile::EmptyFormBody() << "\r\n" + kDelimiter + "--\r\n";
    const QByteArray head = "\r\n" + kDelimiter + "\r\n"
                            "Content-Disposition: form-data; name=\"upload_file\"; filename=\"list.xml\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";
    QTest::newRow("file") << CInetFile::FileFormBody("list.xml", QByteArray("<root/>\r\n\0x", 10))
                          << head + QByteArray("<root/>\r\n\0x", 10) + "\r\n" + kDelimiter + "--\r\n";
    QTest::newRow("zero-length file") << CInetFile::FileFormBody("list.xml", {})
                                      << head + "\r\n" + kDelimiter + "--\r\n";
    QByteArray quoted = head;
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
    const QString file = dir.filePath(QStringLiteral("목록.xml"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<root/>");
    f.close();

    CScriptedServer server;
    server.response = CScriptedServer::Ok("1\nstamp");
    QVERIFY(server.Listen());
    CInetFile inet;
    const QString url = QStringLiteral("http://%1/orven/index.php?code=c%26d&get_files").arg(server.Host());
    const QString answer = upload ? inet.PostFile(url, file) : inet.PostRequest(url);
    QCOMPARE(answer, QStringLiteral("1\nstamp"));
    QCOMPARE(server.requests.size(), 1);
    const QByteArray request = server.requests[0];
    QVERIFY2(request.startsWith("POST /orven/index.php?code=c%26d&get_files HTTP/1.1\r\n"), request.constData());
    QCOMPARE(CScriptedServer::HeaderOf(request, "Accept"), QByteArray("text/*"));
    QCOMPARE(CScriptedServer::HeaderOf(request, "User-Agent"), QByteArray("InetFileClass"));
    QCOMPARE(CScriptedServer::HeaderOf(request, "Content-Type"),
             QByteArray("multipart/form-data; boundary=---------------------------7d13a23b368"));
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
    QCOMPARE(inet.PostFile(url, QStringLiteral("/nonexistent/dir/list.xml")), QString());
    QTemporaryDir dir;
    const QString longName = dir.filePath(QString(86, QChar(0xD55C)) + QStringLiteral(".xml")); // 262 bytes
    QFile f(longName);
    if (f.open(QIODevice::WriteOnly)) { // some file systems refuse such a name themselves
        f.close();
        QCOMPARE(inet.PostFile(url, longName), QString());
    }
    QCOMPARE(server.connections, 0);
}

void TestInetFile::answersDecoded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("1\nlist.xml|2026-01-01|12\n") << "1\nlist.xml|2026-01-01|12\n";
    QTest::newRow("utf-8") << QByteArray("1\n\xed\x95\x9c\xea\xb8\x80.xml|d|1") << QString::fromUtf8("1\n한글.xml|d|1");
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
    CInetFile::SetBusyHook([&](bool on) { busyCalls += on ? 1 : 10; });
    // The event loop keeps running while the POST waits (the window repaints).
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    QCOMPARE(inet.PostRequest(QStringLiteral("http://%1/index.php?code=c").arg(server.Host())), QString());
    CInetFile::SetBusyHook({});
    QVERIFY(ticks > 0);
    QCOMPARE(busyCalls, 11);
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(!inet.IsBusy());
}

void TestInetFile::httpsChecksCertificates()
{
    CInetFile inet;
    QCOMPARE(inet.MakeRequest(QStringLiteral("https://127.0.0.1/index.php")).sslConfiguration().peerVerifyMode(),
             QSslSocket::VerifyPeer);
    QVERIFY2(QSslSocket::supportsSsl(), "Qt's TLS backend is missing");

    // A plain server behind an https URL: the handshake fails and nothing is taken for an answer.
    CScriptedServer server;
    server.response = CScriptedServer::Ok("1");
    QVERIFY(server.Listen());
    inet.SetTimeout(2000);
    QCOMPARE(inet.PostRequest(QStringLiteral("https://%1/index.php?code=c").arg(server.Host())), QString());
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
    const QString folder = dir.filePath(QStringLiteral("a/b/temp"));
    QCOMPARE(inet.StartDownload(QStringLiteral("http://%1/code/list.xml").arg(server.Host()), &window, folder), 1);
    QVERIFY(window.messages.isEmpty()); // messages are posted, never delivered inside the call
    QTRY_VERIFY_WITH_TIMEOUT(!window.messages.isEmpty() && window.messages.last().first == 16, 10000);
    QCOMPARE(window.messages.last().second, qint64(0));
    QVERIFY(window.messages.size() >= 2);
    QCOMPARE(window.messages[window.messages.size() - 2], qMakePair(1, qint64(content.size())));
    QFile f(folder + QStringLiteral("/list.xml"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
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
    QTEST(inet.StartDownload(url, &window, dir.path()), "result");
    QVERIFY(!inet.IsDownloading());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("list.xml"))));
    QCoreApplication::processEvents();
    QVERIFY(window.messages.isEmpty());
}

void TestInetFile::secondDownloadReplacesFirst()
{
    QTemporaryDir dir;
    CScriptedServer slow;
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
    QTRY_VERIFY_WITH_TIMEOUT(!first.messages.isEmpty(), 10000); // the first block arrived
    QCOMPARE(inet.StartDownload(QStringLiteral("http://%1/c/two.xml").arg(fast.Host()), &second, dir.path()), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!second.messages.isEmpty() && second.messages.last().first == 16, 10000);
    for (const auto &m : first.messages)
        QCOMPARE(m.first, 1);
}

QTEST_GUILESS_MAIN(TestInetFile)
#include "tst_inetfile.moc"
