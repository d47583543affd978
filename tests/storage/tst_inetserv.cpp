// Shared-server client against a scripted server: result lines, URL forms and their encoding, file
// names it refuses, the operations' result codes and reasons, garbage and silence, and the access code
// kept out of every trace line and error text.

#include "HttpTestSupport.h"

#include "link/LinkTrace.h"
#include "settings/AppPaths.h"
#include "settings/Language.h"
#include "storage/InetServ.h"

using httptest::CScriptedServer;

// Drives CInetServ, the shared-server client, against a CScriptedServer that answers each request
// with a preset response and records the requests and the connection count. Data-driven rows check
// the static helpers directly: result-line parsing, server file names and their validity, and the
// index and file URLs. Network tests go through connectTo, which answers the connection check with
// "1\n", swaps in the answer under test and clears the recorded requests, so the operation's own
// request is requests[0]. Later tests route the link trace into a local list and compare
// LastError, so that the access code never appears in any encoding.
class TestInetServ : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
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

    void masked_data();
    void masked();
    void failuresNeverShowTheCode_data();
    void failuresNeverShowTheCode();
    void uploadAnswers_data();
    void uploadAnswers();
    void uploadSendsOnlyNamesKeptAsTheyAre();
    void fetchListFile();

private:
    // Empty folder given to the language loader, so no language file is found; kept as a member so
    // the folder exists for every test.
    QTemporaryDir m_noLanguage;

    // A client connected to `server`, whose next answers are `answer`.
    void connectTo(CInetServ &client, CScriptedServer &server, const QByteArray &answer, const QString &code = "c");
};

void TestInetServ::initTestCase()
{
    // Without language files the reasons read in their English fallback.
    QVERIFY(m_noLanguage.isValid());
    AppPaths::SetLanguageFolder(m_noLanguage.path());
    // Loaded after the folder is set, so the lookup sees the empty folder; the English reason
    // texts compared by later tests depend on this.
    LoadLanguage();
}

void TestInetServ::resultLines_data()
{
    // Only a first line that is exactly "0" or "1", ended by a line feed or by the end of the
    // text, is read; anything else gives -2. The rest is what follows the first line feed, so
    // "1\nabc\n" yields 1 and "abc\n", while "1\r\nabc" yields -2 with rest "abc".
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
    // Both helpers are static and work on the answer text alone, with no connection involved.
    QFETCH(QString, answer);
    QTEST(CInetServ::ParseServerResult(answer), "result");
    QTEST(CInetServ::GetResultRest(answer), "rest");
}

void TestInetServ::serverFileNames_data()
{
    // A leading slash is dropped to get the name, and a backslash path yields an empty name.
    // Validity then forbids "..", controls (tab, DEL, C1 included), double quotes, "|", blanks at
    // either end and more than 255 UTF-8 bytes.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("server path") << "/sites.xml" << "sites.xml" << true;
    QTest::newRow("bare name") << "sites.xml" << "sites.xml" << true;
    QTest::newRow("korean") << "/본관 목록.xml" << "본관 목록.xml" << true;
    QTest::newRow("backslash") << "C:\\lists\\a.xml" << "" << false;
    // Any ".." in the name is refused, not only a bare parent reference, as "..x.xml" shows.
    QTest::newRow("dot dot") << "/..x.xml" << "..x.xml" << false;
    QTest::newRow("parent") << "/.." << ".." << false;
    QTest::newRow("control character") << QStringLiteral("/a\x01" "b.xml") << QStringLiteral("a\x01" "b.xml") << false;
    QTest::newRow("line feed") << "/a\nb.xml" << "a\nb.xml" << false;
    QTest::newRow("empty") << "/" << "" << false;
    // 251 letters plus ".xml" is 255 bytes and passes. One more letter makes 256 and fails, so the
    // limit counts bytes.
    QTest::newRow("255 bytes") << "/" + QString(251, u'a') + ".xml" << QString(251, u'a') + ".xml" << true;
    QTest::newRow("256 bytes") << "/" + QString(252, u'a') + ".xml" << QString(252, u'a') + ".xml" << false;
    // Each U+D55C character is three UTF-8 bytes. 85 of them make 255 bytes and pass, while 86
    // make 258 and fail, though both are far under 255 characters.
    QTest::newRow("255 bytes korean") << "/" + QString(85, QChar(0xD55C)) << QString(85, QChar(0xD55C)) << true;
    QTest::newRow("258 bytes korean") << "/" + QString(86, QChar(0xD55C)) << QString(86, QChar(0xD55C)) << false;
    QTest::newRow("double quote") << "/a\"b.xml" << "a\"b.xml" << false;
    QTest::newRow("blank inside") << "/a b.xml" << "a b.xml" << true;
    // Blanks are allowed inside a name but not at either end, and the ideographic space counts as
    // a blank there.
    QTest::newRow("leading blank") << "/ a.xml" << " a.xml" << false;
    QTest::newRow("trailing blank") << "/a.xml " << "a.xml " << false;
    QTest::newRow("trailing ideographic space") << QStringLiteral("/a.xml\u3000") << QStringLiteral("a.xml\u3000") << false;
    QTest::newRow("tab") << "/a\tb.xml" << "a\tb.xml" << false;
    QTest::newRow("delete character") << QStringLiteral("/a\x7f" "b.xml") << QStringLiteral("a\x7f" "b.xml") << false;
    QTest::newRow("single dot") << "/a.b.xml" << "a.b.xml" << true;
    // The server's rule, the same on both sides: "|" splits the file list, C1 controls are controls.
    QTest::newRow("list separator") << "/a|b.xml" << "a|b.xml" << false;
    QTest::newRow("C1 control") << QStringLiteral("/a\u0085b.xml") << QStringLiteral("a\u0085b.xml") << false;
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
    // IsPlainHttpHost is false only in the https row.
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
    // FileUrl puts the code as the first path segment before the server path, so "/N.xml" becomes
    // "/C/N.xml".
    QTEST(CInetServ::IndexUrl(host, code), "index");
    QTEST(CInetServ::FileUrl(host, code, QStringLiteral("/N.xml")), "file");
    QTEST(CInetServ::IsPlainHttpHost(host), "plain");
}

// Two answers are used: "1\n" lets ConnectServer pass, then the answer under test serves every
// later request. Clearing requests makes indexes start at the operation, but connections is left
// as it is, so callers take a snapshot of it.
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
    // Only an exact "1" line connects. "1\r\n" is refused like "0\n" because the carriage return
    // spoils the result line.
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
    // The code "a&b" must arrive as a%26b in the query, and the connection check posts an empty
    // form body.
    QTEST(client.ConnectServer(server.Host(), QStringLiteral("a&b")), "connected");
    QTEST(client.IsConnected(), "connected");
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(server.requests[0].startsWith("POST /index.php?code=a%26b HTTP/1.1"));
    QCOMPARE(CScriptedServer::BodyOf(server.requests[0]), CInetFile::EmptyFormBody());
    QCOMPARE(client.Host(), server.Host()); // kept even when refused
    client.DisconnectServer();
    QVERIFY(!client.IsConnected());
    // Disconnecting drops the connected state but keeps the code.
    QCOMPARE(client.Code(), QStringLiteral("a&b"));
}

void TestInetServ::nothingSentWithoutConnectionOrName()
{
    CScriptedServer server;
    server.response = CScriptedServer::Ok("1\n");
    QVERIFY(server.Listen());
    CInetServ client;
    // An empty code or an empty host fails before any network use, so the listening server sees
    // zero connections.
    QVERIFY(!client.ConnectServer(server.Host(), QString()));
    QVERIFY(!client.ConnectServer(QString(), QStringLiteral("c")));
    QCOMPARE(server.connections, 0);

    QString stamp = QStringLiteral("old");
    QStringList files{QStringLiteral("kept")};
    // Without a connection each operation returns -1 and leaves the stamp and the list untouched.
    QCOMPARE(client.UploadListFile(QStringLiteral("/tmp/x.xml"), stamp), -1);
    QCOMPARE(client.GetServerFiles(files), -1);
    QCOMPARE(client.CheckServerFile(QStringLiteral("/a.xml"), stamp), -1);
    QCOMPARE(client.DeleteServerFile(QStringLiteral("/a.xml")), -1);
    QCOMPARE(stamp, QStringLiteral("old"));
    QCOMPARE(files, QStringList{QStringLiteral("kept")});

    QVERIFY(client.ConnectServer(server.Host(), QStringLiteral("c")));
    const int afterConnect = server.connections;
    // After connecting, rejected names give -4 for check and delete and false for download, all
    // before any request, as the unchanged connection count shows.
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
    // The list is the result rest split at line feeds, with each piece trimmed of blanks and
    // carriage returns. A trailing line feed leaves a final empty piece, so "1" alone yields one
    // empty entry. Entries whose names leave the folder, contain a backslash or hold controls are
    // dropped.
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
    // On 0 or -2 the list passed in is left as it was.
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
    // The list request is the index URL with a bare get_files parameter.
    QVERIFY(server.requests[0].startsWith("POST /index.php?code=c&get_files HTTP/1.1"));
}

void TestInetServ::stampAndUploadKeepTheWholeRest()
{
    CScriptedServer server;
    CInetServ client;
    connectTo(client, server, "1\nstamp line 1\nline 2\n");
    QString stamp;
    // The stamp is the whole rest after the first line, inner and trailing line feeds included.
    // The name is percent-encoded, with the blank as %20.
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
    // The upload posts to the plain index URL a form built from the file's base name and bytes,
    // and the stamp becomes the new rest.
    QCOMPARE(client.UploadListFile(file, stamp), 1);
    QCOMPARE(stamp, QStringLiteral("new"));
    QVERIFY(server.requests[1].startsWith("POST /index.php?code=c HTTP/1.1"));
    QCOMPARE(CScriptedServer::BodyOf(server.requests[1]), CInetFile::FileFormBody("up.xml", "<root/>"));

    server.response = CScriptedServer::Ok("0\n");
    // A 0 answer keeps the stamp from the previous upload.
    QCOMPARE(client.UploadListFile(file, stamp), 0);
    QCOMPARE(stamp, QStringLiteral("new"));
    QCOMPARE(client.DeleteServerFile(QStringLiteral("/a&b.xml")), 0);
    // Requests run check, upload, upload, delete, so the delete is index 3. The "&" in the name is
    // encoded so it stays inside delete_file.
    QVERIFY(server.requests[3].startsWith("POST /index.php?code=c&delete_file=a%26b.xml HTTP/1.1"));
}

void TestInetServ::unreadableAnswersKeepTheConnection_data()
{
    QTest::addColumn<QByteArray>("response");
    // Rows are whole HTTP responses, and the empty one makes the server close without answering.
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
    // Each unreadable answer gives -2, keeps the old stamp and leaves the client connected.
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
    // A short timeout keeps the test fast. The server records the request but never answers, so
    // ConnectServer gives up and the client must not stay busy afterwards.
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
    // The code holds "&" and "=", so it would show up both raw and with %26 in traced URLs.
    const QString code = QStringLiteral("s3cret&x=1");
    connectTo(client, server, "1\nstamp", code);
    QString stamp;
    client.CheckServerFile(QStringLiteral("/a.xml"), stamp);
    // The download target is a temporary folder, removed at the end.
    client.DownloadListFile(nullptr, QStringLiteral("/a.xml"), QDir::tempPath() + QStringLiteral("/orven-trace-test"));
    // Tracing is switched off and the sink cleared before the captured list goes out of scope.
    SetLinkTrace(false);
    SetLinkTraceSink({});
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("s3cret%26")), qPrintable(line));
    }
    QDir(QDir::tempPath() + QStringLiteral("/orven-trace-test")).removeRecursively();
}

void TestInetServ::masked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    // HOST stands for the server's host and port. The code is "team&code=1 é".
    QTest::newRow("as typed") << "code team&code=1 é here" << "code *** here";
    // Encoded forms with upper- or lower-case hex, and "+" for the blank in form encoding, are all
    // replaced by "***".
    QTest::newRow("index URL") << "http://HOST/index.php?code=team%26code%3D1%20%C3%A9&get_files"
                               << "http://HOST/index.php?code=***&get_files";
    QTest::newRow("lower-case hex") << "http://HOST/index.php?code=team%26code%3d1%20%c3%a9"
                                    << "http://HOST/index.php?code=***";
    QTest::newRow("form encoding") << "team%26code%3D1+%C3%A9" << "***";
    // Qt error texts may decode part of a URL, so a mix of raw and encoded characters is masked as
    // well.
    QTest::newRow("partly decoded file URL, as Qt shows it")
        << "Error transferring http://HOST/team%26code=1 é/a.xml - server replied: Not Found"
        << "Error transferring http://HOST/***/a.xml - server replied: Not Found";
    // Any code= parameter value is masked, even on another host and with another code, and so is
    // the first path segment of a file URL on the server's host.
    QTest::newRow("another code parameter") << "http://elsewhere.test/index.php?code=old&x=1"
                                            << "http://elsewhere.test/index.php?code=***&x=1";
    QTest::newRow("another code in a file URL") << "http://HOST/old%20one/a.xml" << "http://HOST/***/a.xml";
    // Text without a code passes through unchanged.
    QTest::newRow("nothing to hide") << "connection refused: http://HOST/index.php"
                                     << "connection refused: http://HOST/index.php";
}

void TestInetServ::masked()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    CScriptedServer server;
    CInetServ client;
    connectTo(client, server, "1", QStringLiteral("team&code=1 é"));
    // HOST is replaced in both the text and the expectation because the port is only known once
    // the server listens.
    QCOMPARE(client.Masked(text.replace(QLatin1String("HOST"), server.Host())),
             masked.replace(QLatin1String("HOST"), server.Host()));
}

void TestInetServ::failuresNeverShowTheCode_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("response"); // OTHER: the port of a second server
    QTest::addColumn<QString>("error");
    // Non-2xx statuses give -2 or false even when the body reads like success, and LastError names
    // only the status. Redirects are reported with the target masked and are not followed.
    QTest::newRow("check, 500") << "check" << CScriptedServer::Status(500, {}, "1\nstamp") << "HTTP 500";
    QTest::newRow("list, 404") << "list" << CScriptedServer::Status(404, {}, "not here") << "HTTP 404";
    QTest::newRow("delete, 403") << "delete" << CScriptedServer::Status(403, {}, "no") << "HTTP 403";
    QTest::newRow("check, redirect with the code")
        << "check" << CScriptedServer::Redirect(302, "http://OTHER/index.php?code=team%26code%3D1%20%C3%A9")
        << "redirected to http://OTHER/index.php?code=*** (not followed)";
    QTest::newRow("download, 404") << "download" << CScriptedServer::Status(404, {}, "") << "HTTP 404";
    QTest::newRow("download, 500") << "download" << CScriptedServer::Status(500, {}, "1") << "HTTP 500";
    QTest::newRow("fetch, 404") << "fetch" << CScriptedServer::Status(404, {}, "") << "HTTP 404";
    QTest::newRow("fetch, redirect to the file elsewhere")
        << "fetch" << CScriptedServer::Redirect(301, "http://OTHER/team%26code%3D1%20%C3%A9/a.xml")
        << "redirected to http://OTHER/***/a.xml (not followed)";
}

void TestInetServ::failuresNeverShowTheCode()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, response);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // Started first so that its host can be written into the redirect target before the response
    // is set, and so that it can count any followed redirect.
    CScriptedServer other;
    QVERIFY(other.Listen());
    CScriptedServer server;
    CInetServ client;
    const QString code = QStringLiteral("team&code=1 é");
    connectTo(client, server, {}, code);
    server.response = response.replace("OTHER", other.Host().toUtf8());
    QStringList lines;
    SetLinkTraceSink([&](const QString &line) { lines << line; });
    SetLinkTrace(true);
    // QCOMPARE and QVERIFY return from the test on failure, so the guard still turns tracing off
    // and drops the sink that refers to lines.
    const auto traceOff = qScopeGuard([] {
        SetLinkTrace(false);
        SetLinkTraceSink({});
    });
    QString stamp;
    QStringList files;
    if (op == QLatin1String("check"))
        QCOMPARE(client.CheckServerFile(QStringLiteral("/a.xml"), stamp), -2);
    else if (op == QLatin1String("list"))
        QCOMPARE(client.GetServerFiles(files), -2);
    else if (op == QLatin1String("delete"))
        QCOMPARE(client.DeleteServerFile(QStringLiteral("/a.xml")), -2);
    else if (op == QLatin1String("download"))
        QVERIFY(!client.DownloadListFile(nullptr, QStringLiteral("/a.xml"), dir.path()));
    else
        QVERIFY(!client.FetchListFile(QStringLiteral("/a.xml"), dir.filePath(QStringLiteral("a.xml"))));
    QCOMPARE(client.LastError(), error.replace(QLatin1String("OTHER"), other.Host()));
    // Zero connections on the redirect target proves that no redirect was followed.
    QCOMPARE(other.connections, 0);
    QVERIFY2(lines.join(u'\n').contains(QLatin1String("***")), qPrintable(lines.join(u'\n'))); // URLs were traced
    // LastError is checked against the same secrets as the trace lines.
    lines << client.LastError();
    // Fragments such as "team" or the encoded é are included and compared without case, so even a
    // partial leak fails.
    const QStringList secrets{code, QStringLiteral("team%26code%3D1%20%C3%A9"), QStringLiteral("team%26code%3d1%20%c3%a9"),
                              QStringLiteral("team"), QStringLiteral("1 é"), QStringLiteral("%C3%A9"), QStringLiteral("%c3%a9")};
    for (const QString &line : std::as_const(lines))
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret, Qt::CaseInsensitive), qPrintable(line));
}

void TestInetServ::uploadAnswers_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("error");
    // An upload counts as done only with 1 and a non-empty stamp, so "1" alone or "1\n\n" gives
    // -2. Every failure leaves the stamp as "old" and sets an English reason, since no language
    // file was loaded.
    QTest::newRow("1 and a stamp") << CScriptedServer::Ok("1\n2026-01-01 10:00:00") << 1 << "2026-01-01 10:00:00" << "";
    QTest::newRow("1 alone") << CScriptedServer::Ok("1") << -2 << "old" << "the server answered without a stamp";
    QTest::newRow("1 and an empty line") << CScriptedServer::Ok("1\n\n") << -2 << "old"
                                         << "the server answered without a stamp";
    QTest::newRow("0") << CScriptedServer::Ok("0\n") << 0 << "old" << "the server refused the file (size or quota limit?)";
    QTest::newRow("500 saying 1 and a stamp") << CScriptedServer::Status(500, {}, "1\nstamp") << -2 << "old" << "HTTP 500";
    QTest::newRow("no answer") << QByteArray() << -2 << "old" << "the server closed the connection";
    QTest::newRow("garbage") << CScriptedServer::Ok("<html>") << -2 << "old" << "unreadable answer from the server";
}

void TestInetServ::uploadAnswers()
{
    QFETCH(QByteArray, response);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("up.xml"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<root/>");
    f.close();
    CScriptedServer server;
    CInetServ client;
    connectTo(client, server, {});
    server.response = response;
    QString stamp = QStringLiteral("old");
    QTEST(client.UploadListFile(file, stamp), "result");
    QTEST(stamp, "stamp");
    QTEST(client.LastError(), "error");
    QVERIFY(!server.requests.isEmpty()); // Qt sends again once when the connection closes unanswered
    QVERIFY(client.IsConnected());
}

void TestInetServ::uploadSendsOnlyNamesKeptAsTheyAre()
{
    QTemporaryDir dir;
    CScriptedServer server;
    CInetServ client;
    connectTo(client, server, "1\nstamp");
    // Taken after connectTo, so only requests made by the uploads below would change it.
    const int connections = server.connections;
    // The server would store these under another name (or the list would show another one).
    for (const QString &name : {QStringLiteral("a\"b.xml"), QStringLiteral(" a.xml"), QStringLiteral("a.xml ")}) {
        const QString file = dir.filePath(name);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<root/>");
        f.close();
        QString stamp = QStringLiteral("old");
        // Such names are refused with -4 before the file is sent, and the stamp is left unchanged.
        QCOMPARE(client.UploadListFile(file, stamp), -4);
        QCOMPARE(stamp, QStringLiteral("old"));
        QCOMPARE(client.LastError(), QStringLiteral("not a usable server file name"));
    }
    QCOMPARE(server.connections, connections);
}

void TestInetServ::fetchListFile()
{
    QTemporaryDir dir;
    // The sub folder does not exist yet, so a successful fetch must create it.
    const QString target = dir.filePath(QStringLiteral("sub/목록.xml"));
    CScriptedServer server;
    CInetServ client;
    // Before connecting, fetch fails with a reason and nothing is sent.
    QVERIFY(!client.FetchListFile(QStringLiteral("/목록.xml"), target));
    QCOMPARE(client.LastError(), QStringLiteral("not connected to the shared server"));
    // The answer is the file body itself, not a result line, since the file is fetched by GET from
    // its file URL.
    connectTo(client, server, "<root/>", QStringLiteral("a&b"));
    QVERIFY(!client.FetchListFile(QStringLiteral("/a\"b.xml"), target));
    QCOMPARE(client.LastError(), QStringLiteral("not a usable server file name"));
    QCOMPARE(server.connections, 1); // the connection check only
    // Success clears the earlier error. The request is a GET on the file URL, with the code and
    // the name percent-encoded.
    QVERIFY(client.FetchListFile(QStringLiteral("/목록.xml"), target));
    QCOMPARE(client.LastError(), QString());
    QVERIFY(server.requests[0].startsWith("GET /a%26b/%EB%AA%A9%EB%A1%9D.xml HTTP/1.1\r\n"));
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("<root/>"));
}

QTEST_GUILESS_MAIN(TestInetServ)
#include "tst_inetserv.moc"
