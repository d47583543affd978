// Shared-server client against a scripted server: result lines, URL forms and their encoding, file
// names it refuses, the operations' result codes, garbage and silence, and the masked trace.

#include "HttpTestSupport.h"

#include "link/LinkTrace.h"
#include "storage/InetServ.h"

using httptest::CScriptedServer;

class TestInetServ : public QObject
{
    Q_OBJECT
private slots:
    void resultLines_data();
    void resultLines();
    void serverFileNames_data();
    void serverFileNames();
    void urls_data();
    void urls();

    void connectChecksTheCode_data();
    void connectChecksTheCode();
    void nothingSentWithoutConnectionOrName();
    void fileList_data();
    void fileList();
    void stampAndUploadKeepTheWholeRest();
    void unreadableAnswersKeepTheConnection_data();
    void unreadableAnswersKeepTheConnection();
    void silentServerIsGivenUp();
    void traceNeverShowsTheCode();

private:
    // A client connected to `server`, whose next answers are `answer`.
    void connectTo(CInetServ &client, CScriptedServer &server, const QByteArray &answer, const QString &code = "c");
};

void TestInetServ::resultLines_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("rest");
    QTest::newRow("1 alone") << "1" << 1 << "";
    QTest::newRow("1 and data") << "1\nabc\n" << 1 << "abc\n";
    QTest::newRow("0") << "0\n" << 0 << "";
    QTest::newRow("CR LF") << "1\r\nabc" << -2 << "abc";
    QTest::newRow("empty") << "" << -2 << "";
    QTest::newRow("html page") << "<html>1</html>\n" << -2 << "";
    QTest::newRow("blank before 1") << " 1\n" << -2 << "";
    QTest::newRow("10") << "10\n" << -2 << "";
}

void TestInetServ::resultLines()
{
    QFETCH(QString, answer);
    QTEST(CInetServ::ParseServerResult(answer), "result");
    QTEST(CInetServ::GetResultRest(answer), "rest");
}

void TestInetServ::serverFileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("server path") << "/sites.xml" << "sites.xml" << true;
    QTest::newRow("bare name") << "sites.xml" << "sites.xml" << true;
    QTest::newRow("korean") << "/본관 목록.xml" << "본관 목록.xml" << true;
    QTest::newRow("backslash") << "C:\\lists\\a.xml" << "" << false;
    QTest::newRow("dot dot") << "/..x.xml" << "..x.xml" << false;
    QTest::newRow("parent") << "/.." << ".." << false;
    QTest::newRow("control character") << QStringLiteral("/a\x01" "b.xml") << QStringLiteral("a\x01" "b.xml") << false;
    QTest::newRow("line feed") << "/a\nb.xml" << "a\nb.xml" << false;
    QTest::newRow("empty") << "/" << "" << false;
    QTest::newRow("255 bytes") << "/" + QString(251, u'a') + ".xml" << QString(251, u'a') + ".xml" << true;
    QTest::newRow("256 bytes") << "/" + QString(252, u'a') + ".xml" << QString(252, u'a') + ".xml" << false;
}

void TestInetServ::serverFileNames()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(CInetServ::GetServerFileName(path), name);
    QTEST(CInetServ::IsValidServerFileName(name), "valid");
}

void TestInetServ::urls_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("plain");
    QTest::newRow("host and code") << "H" << "C" << "http://H/index.php?code=C" << "http://H/C/N.xml" << true;
    QTest::newRow("host with path") << "srv.test/orven" << "C" << "http://srv.test/orven/index.php?code=C"
                                    << "http://srv.test/orven/C/N.xml" << true;
    QTest::newRow("explicit http") << "http://srv.test:8080" << "C" << "http://srv.test:8080/index.php?code=C"
                                   << "http://srv.test:8080/C/N.xml" << true;
    QTest::newRow("https") << "HTTPS://srv.test/o/" << "C" << "https://srv.test/o/index.php?code=C"
                           << "https://srv.test/o/C/N.xml" << false;
    QTest::newRow("code with & and =") << "H" << "a&get_files=b" << "http://H/index.php?code=a%26get_files%3Db"
                                       << "http://H/a%26get_files%3Db/N.xml" << true;
    QTest::newRow("code with space, slash, korean") << "H" << "a b/한" << "http://H/index.php?code=a%20b%2F%ED%95%9C"
                                                    << "http://H/a%20b%2F%ED%95%9C/N.xml" << true;
}

void TestInetServ::urls()
{
    QFETCH(QString, host);
    QFETCH(QString, code);
    QTEST(CInetServ::IndexUrl(host, code), "index");
    QTEST(CInetServ::FileUrl(host, code, QStringLiteral("/N.xml")), "file");
    QTEST(CInetServ::IsPlainHttpHost(host), "plain");
}

void TestInetServ::connectTo(CInetServ &client, CScriptedServer &server, const QByteArray &answer, const QString &code)
{
    server.response = CScriptedServer::Ok("1\n");
    QVERIFY(server.Listen());
    QVERIFY(client.ConnectServer(server.Host(), code));
    server.response = CScriptedServer::Ok(answer);
    server.requests.clear();
}

void TestInetServ::connectChecksTheCode_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("connected");
    QTest::newRow("accepted") << QByteArray("1\n") << true;
    QTest::newRow("accepted, no line feed") << QByteArray("1") << true;
    QTest::newRow("refused") << QByteArray("0\n") << false;
    QTest::newRow("CR LF") << QByteArray("1\r\n") << false;
}

void TestInetServ::connectChecksTheCode()
{
    QFETCH(QByteArray, answer);
    CScriptedServer server;
    server.response = CScriptedServer::Ok(answer);
    QVERIFY(server.Listen());
    CInetServ client;
    QTEST(client.ConnectServer(server.Host(), QStringLiteral("a&b")), "connected");
    QTEST(client.IsConnected(), "connected");
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(server.requests[0].startsWith("POST /index.php?code=a%26b HTTP/1.1"));
    QCOMPARE(CScriptedServer::BodyOf(server.requests[0]), CInetFile::EmptyFormBody());
    QCOMPARE(client.Host(), server.Host()); // kept even when refused
    client.DisconnectServer();
    QVERIFY(!client.IsConnected());
    QCOMPARE(client.Code(), QStringLiteral("a&b"));
}

void TestInetServ::nothingSentWithoutConnectionOrName()
{
    CScriptedServer server;
    server.response = CScriptedServer::Ok("1\n");
    QVERIFY(server.Listen());
    CInetServ client;
    QVERIFY(!client.ConnectServer(server.Host(), QString()));
    QVERIFY(!client.ConnectServer(QString(), QStringLiteral("c")));
    QCOMPARE(server.connections, 0);

    QString stamp = QStringLiteral("old");
    QStringList files{QStringLiteral("kept")};
    QCOMPARE(client.UploadListFile(QStringLiteral("/tmp/x.xml"), stamp), -1);
    QCOMPARE(client.GetServerFiles(files), -1);
    QCOMPARE(client.CheckServerFile(QStringLiteral("/a.xml"), stamp), -1);
    QCOMPARE(client.DeleteServerFile(QStringLiteral("/a.xml")), -1);
    QCOMPARE(stamp, QStringLiteral("old"));
    QCOMPARE(files, QStringList{QStringLiteral("kept")});

    QVERIFY(client.ConnectServer(server.Host(), QStringLiteral("c")));
    const int afterConnect = server.connections;
    for (const QString &bad : {QStringLiteral("C:\\a.xml"), QStringLiteral("/..x.xml"), QStringLiteral("/a\x01.xml"),
                               QStringLiteral("/")}) {
        QCOMPARE(client.CheckServerFile(bad, stamp), -4);
        QCOMPARE(client.DeleteServerFile(bad), -4);
        QVERIFY(!client.DownloadListFile(nullptr, bad, QDir::tempPath()));
    }
    QCOMPARE(server.connections, afterConnect);
}

void TestInetServ::fileList_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("one line") << QByteArray("1\na.xml|2026-01-01 10:00:00|12\n") << 1
                              << QStringList{"a.xml|2026-01-01 10:00:00|12", ""};
    QTest::newRow("1 only") << QByteArray("1") << 1 << QStringList{""};
    QTest::newRow("pieces trimmed") << QByteArray("1\n  a.xml|d|1 \r\nb.xml|d|2") << 1
                                    << QStringList{"a.xml|d|1", "b.xml|d|2"};
    QTest::newRow("names that leave the folder are skipped")
        << QByteArray("1\n../x.xml|d|1\na/b.xml|d|1\na\x01" "b.xml|d|1\nc:\\\\x|d|1\nok.xml|d|3\n") << 1
        << QStringList{"ok.xml|d|3", ""};
    QTest::newRow("refused") << QByteArray("0\n") << 0 << QStringList{"before"};
    QTest::newRow("garbage") << QByteArray("<html>error</html>") << -2 << QStringList{"before"};
}

void TestInetServ::fileList()
{
    QFETCH(QByteArray, answer);
    CScriptedServer server;
    CInetServ client;
    connectTo(client, server, answer);
    QStringList files{QStringLiteral("before")};
    QTEST(client.GetServerFiles(files), "result");
    QTEST(files, "files");
    QVERIFY(server.requests[0].startsWith("POST /index.php?code=c&get_files HTTP/1.1"));
}

void TestInetServ::stampAndUploadKeepTheWholeRest()
{
    CScriptedServer server;
    CInetServ client;
    connectTo(client, server, "1\nstamp line 1\nline 2\n");
    QString stamp;
    QCOMPARE(client.CheckServerFile(QStringLiteral("/목록 1.xml"), stamp), 1);
    QCOMPARE(stamp, QStringLiteral("stamp line 1\nline 2\n"));
    QVERIFY(server.requests[0].startsWith("POST /index.php?code=c&check_file=%EB%AA%A9%EB%A1%9D%201.xml HTTP/1.1"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("up.xml"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<root/>");
    f.close();
    server.response = CScriptedServer::Ok("1\nnew");
    QCOMPARE(client.UploadListFile(file, stamp), 1);
    QCOMPARE(stamp, QStringLiteral("new"));
    QVERIFY(server.requests[1].startsWith("POST /index.php?code=c HTTP/1.1"));
    QCOMPARE(CScriptedServer::BodyOf(server.requests[1]), CInetFile::FileFormBody("up.xml", "<root/>"));

    server.response = CScriptedServer::Ok("0\n");
    QCOMPARE(client.UploadListFile(file, stamp), 0);
    QCOMPARE(stamp, QStringLiteral("new"));
    QCOMPARE(client.DeleteServerFile(QStringLiteral("/a&b.xml")), 0);
    QVERIFY(server.requests[3].startsWith("POST /index.php?code=c&delete_file=a%26b.xml HTTP/1.1"));
}

void TestInetServ::unreadableAnswersKeepTheConnection_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::newRow("CR LF result line") << CScriptedServer::Ok("1\r\nstamp");
    QTest::newRow("error page") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 13\r\n\r\n<b>error</b>\n");
    QTest::newRow("binary") << CScriptedServer::Ok(QByteArray("\x00\xff\xfe\n1", 5));
    QTest::newRow("connection closed") << QByteArray();
}

void TestInetServ::unreadableAnswersKeepTheConnection()
{
    QFETCH(QByteArray, response);
    CScriptedServer server;
    CInetServ client;
    connectTo(client, server, {});
    server.response = response;
    QString stamp = QStringLiteral("old");
    QCOMPARE(client.CheckServerFile(QStringLiteral("/a.xml"), stamp), -2);
    QCOMPARE(stamp, QStringLiteral("old"));
    QVERIFY(client.IsConnected());
}

void TestInetServ::silentServerIsGivenUp()
{
    CScriptedServer server;
    server.silent = true;
    QVERIFY(server.Listen());
    CInetServ client;
    client.SetTimeout(300);
    QVERIFY(!client.ConnectServer(server.Host(), QStringLiteral("c")));
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(!client.IsBusy());
}

void TestInetServ::traceNeverShowsTheCode()
{
    QStringList lines;
    SetLinkTraceSink([&](const QString &line) { lines << line; });
    SetLinkTrace(true);
    CScriptedServer server;
    CInetServ client;
    const QString code = QStringLiteral("s3cret&x=1");
    connectTo(client, server, "1\nstamp", code);
    QString stamp;
    client.CheckServerFile(QStringLiteral("/a.xml"), stamp);
    client.DownloadListFile(nullptr, QStringLiteral("/a.xml"), QDir::tempPath() + QStringLiteral("/orven-trace-test"));
    SetLinkTrace(false);
    SetLinkTraceSink({});
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("s3cret%26")), qPrintable(line));
    }
    QDir(QDir::tempPath() + QStringLiteral("/orven-trace-test")).removeRecursively();
}

QTEST_GUILESS_MAIN(TestInetServ)
#include "tst_inetserv.moc"
