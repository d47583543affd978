// The reference shared-list server (server/index.php under `php -S` on 127.0.0.1, several workers,
// small PHP limits, warnings shown by PHP's own settings), spoken to with raw requests: stamps of
// concurrent uploads, refused methods and bodies, PHP's upload limits, quotas and the forms config.php
// may write them in, the name rule, and answers that stay in format when PHP warns.

#include "HttpTestSupport.h"

#include <QCryptographicHash>

#include <algorithm>
#include <memory>

#include <sys/file.h>

using httptest::CPhpServer;

namespace {
// The code holds '&' and '=', so index() must percent-encode it; unencoded, it would split the
// query into other parameters.
const QByteArray kCode = "main&code=1";
// Its limits come from the code_quota entry that initTestCase adds to the server's configuration.
const QByteArray kSmallCode = "small"; // 2 files, 100 bytes
const QByteArray kBoundary = "---------------------------7d13a23b368";
// Content type of every multipart request built with the default boundary.
const QByteArray kFormType = "multipart/form-data; boundary=" + kBoundary;

// One parsed reply. The status stays 0 and head and body stay empty when no end of header was
// received.
struct Answer
{
    int status = 0;
    QByteArray head;
    QByteArray body;

    // Looks up a header by name, case-insensitively, and returns the first match with its value
    // trimmed. Splitting on '\n' leaves a '\r' at each line end, which trimmed() removes. The
    // result is empty when the header is absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// One request on its own connection; php -S closes it after the answer.
class CExchange : public QObject
{
public:
    // The request is written once the socket connects, and replies are appended as they arrive.
    // Both disconnection and a socket error end the exchange, so a refused connection also
    // finishes, with whatever was read.
    CExchange(quint16 port, const QByteArray &request)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this, request] { m_socket.write(request); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_reply += m_socket.readAll(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { finish(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Set when the exchange has ended, whether by a closed connection or by an error.
    bool done = false;

    // Splits the reply at its first blank line. For example, "HTTP/1.1 405 Method Not
    // Allowed\r\nAllow: POST\r\n\r\n" gives status 405, one Allow header and an empty body.
    Answer answer() const
    {
        Answer a;
        const qsizetype headEnd = m_reply.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return a;
        a.head = m_reply.left(headEnd);
        a.body = m_reply.mid(headEnd + 4);
        // The status is the second space-separated word of the status line.
        a.status = a.head.split(' ').value(1).toInt();
        return a;
    }

private:
    // Reads anything still buffered, since the last bytes can come with the disconnect.
    void finish()
    {
        m_reply += m_socket.readAll();
        done = true;
    }
    QTcpSocket m_socket;
    QByteArray m_reply;
};

// Requests sent `parallel` at a time, each on its own connection.
class CBatch
{
public:
    // m_running gets one slot per request and each exchange is placed in its request's slot, so
    // the answers keep the request order. The constructor already starts the first group of
    // requests.
    CBatch(quint16 port, const QList<QByteArray> &requests, int parallel)
        : m_port(port), m_requests(requests), m_parallel(parallel), m_running(requests.size())
    {
        refill();
    }

    // Runs until every answer is in or the time is up; the answers in the order of the requests.
    QList<Answer> Wait()
    {
        // One minute in total for the whole batch, not per request.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && (m_started < m_requests.size() || inFlight() > 0)) {
            // Waits up to 100 ms for socket events, then starts new exchanges in any freed places.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            refill();
        }
        QList<Answer> answers;
        // A request that was never started, or never finished before the deadline, gives a default
        // Answer with status 0.
        for (const auto &e : m_running)
            answers << (e && e->done ? e->answer() : Answer{});
        return answers;
    }

private:
    qsizetype inFlight() const
    {
        // Counts exchanges started but not yet done.
        return std::count_if(m_running.begin(), m_running.end(), [](const auto &e) { return e && !e->done; });
    }
    void refill()
    {
        // Starts requests in order while fewer than m_parallel are running. For example, 60
        // requests six at a time start 0 to 5 at once, then one more each time an exchange
        // finishes.
        for (; m_started < m_requests.size() && inFlight() < m_parallel; ++m_started)
            m_running[m_started] = std::make_unique<CExchange>(m_port, m_requests[m_started]);
    }

    quint16 m_port;
    QList<QByteArray> m_requests;
    int m_parallel;
    std::vector<std::unique_ptr<CExchange>> m_running;
    qsizetype m_started = 0;
};

// Each request closes its connection after the answer. Content-Type is left out when empty, and
// Content-Length when the body is empty. The default body is an empty multipart form made of only
// the closing boundary.
QByteArray request(const QByteArray &method, const QByteArray &target, const QByteArray &contentType = kFormType,
                   const QByteArray &body = "\r\n--" + kBoundary + "--\r\n")
{
    QByteArray r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!contentType.isEmpty())
        r += "Content-Type: " + contentType + "\r\n";
    if (!body.isEmpty())
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// A form with one file part; quotes in the name are escaped the way PHP reads them back.
QByteArray fileForm(const QByteArray &name, const QByteArray &content, const QByteArray &field = "upload_file")
{
    QByteArray quoted = name;
    quoted.replace("\"", "\\\"");
    // The body starts with CRLF before the first boundary and holds one file part under the given
    // field, followed by the closing boundary.
    return "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + quoted
           + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

// Hex SHA-1 of the content, compared against the start of an upload's stamp.
QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// Hex SHA-256 of a code, which names the code's storage folder and its lock file.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
} // namespace

class TestRefServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void uploadStampIsOfTheStoredContent();
    void otherMethodsAreRefused_data();
    void otherMethodsAreRefused();
    void postBodies_data();
    void postBodies();
    void phpLimits_data();
    void phpLimits();
    void quotas_data();
    void quotas();
    void quotaForms_data();
    void quotaForms();
    void concurrentUploadsKeepTheQuota();
    void names_data();
    void names();
    void rawNames_data();
    void rawNames();
    void uploadsNeedTheRawForm();
    void warningStaysOutOfTheAnswer();

private:
    // Port taken from the "host:port" text the server reports.
    quint16 port() const { return m_php.Host().section(u':', 1).toUShort(); }
    // Sends the requests, `parallel` at a time, and returns their answers in order.
    QList<Answer> exchange(const QList<QByteArray> &requests, int parallel = 1)
    {
        return CBatch(port(), requests, parallel).Wait();
    }
    // A single request; it gives a default Answer if none came back.
    Answer exchange(const QByteArray &r) { return exchange(QList<QByteArray>{r}).value(0); }
    // The action is appended unencoded, so callers percent-encode any values they put in it.
    static QByteArray index(const QByteArray &code, const QByteArray &action = {})
    {
        return "/index.php?code=" + code.toPercentEncoding() + action;
    }
    Answer upload(const QByteArray &code, const QByteArray &name, const QByteArray &content)
    {
        return exchange(request("POST", index(code), kFormType, fileForm(name, content)));
    }
    Answer check(const QByteArray &code, const QByteArray &name)
    {
        return exchange(request("POST", index(code, "&check_file=" + name.toPercentEncoding())));
    }
    QString codeFolder(const QByteArray &code) const
    {
        return m_php.StorageFolder() + u'/' + sha256(code);
    }
    // "name size" for every file the code holds, and every file left behind in the upload folder.
    QStringList stored(const QByteArray &code) const
    {
        QStringList out;
        for (const QFileInfo &f : QDir(codeFolder(code)).entryInfoList(QDir::Files | QDir::Hidden))
            out << QStringLiteral("%1 %2").arg(f.fileName()).arg(f.size());
        for (const QString &f : QDir(m_php.StorageFolder() + QStringLiteral("/.incoming")).entryList(QDir::Files))
            out << QStringLiteral("incoming ") + f;
        return out;
    }

    QTemporaryDir m_dir;
    CPhpServer m_php;
};

void TestRefServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Several workers let concurrent uploads be served at the same time, as
    // uploadStampIsOfTheStoredContent and concurrentUploadsKeepTheQuota need.
    m_php.workers = 4;
    // Small upload limits for phpLimits, and warnings shown in full for
    // warningStaysOutOfTheAnswer.
    m_php.phpSettings = {QStringLiteral("display_errors=1"), QStringLiteral("error_reporting=-1"),
                         QStringLiteral("upload_max_filesize=64K"), QStringLiteral("post_max_size=128K")};
    // kSmallCode gets its own limit of 2 files and 100 bytes.
    m_php.extraConfig = "'code_quota' => ['" + kSmallCode + "' => ['files' => 2, 'bytes' => 100]]";
    QVERIFY2(m_php.Start(m_dir.filePath(QStringLiteral("server")),
                         {QString::fromUtf8(kCode), QString::fromUtf8(kSmallCode)}),
             "php -S did not start (is php-cli installed?)");
}

void TestRefServer::init()
{
    // Storage is emptied before each test, so stored() sees only that test's files.
    QDir(m_php.StorageFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(m_php.StorageFolder()));
}

void TestRefServer::uploadStampIsOfTheStoredContent()
{
    // Many uploads of distinct contents to one name, several at a time: each answer is the stamp
    // of its own content, and the stamp check_file gives is that of the content stored last.
    constexpr int kUploads = 60;
    QList<QByteArray> contents;
    QList<QByteArray> requests;
    for (int i = 0; i < kUploads; ++i) {
        // Upload i is 16 KiB plus i bytes of 'x' inside tags that carry i, so every content
        // differs. For example, i = 0 gives 16384 + 19 = 16403 bytes.
        contents << "<list n=\"" + QByteArray::number(i) + "\">" + QByteArray(16 * 1024 + i, 'x') + "</list>";
        requests << request("POST", index(kCode), kFormType, fileForm("race.xml", contents.last()));
    }
    // Six requests at a time against four workers.
    const QList<Answer> answers = exchange(requests, 6);
    for (int i = 0; i < kUploads; ++i) {
        QCOMPARE(answers[i].status, 200);
        const QString shown = QString::fromLatin1(answers[i].body).replace(u'\n', u' ');
        // Each answer is "1\n", then that upload's own SHA-1, then a '-' and more text.
        QVERIFY2(answers[i].body.startsWith("1\n" + sha1(contents[i]) + "-"),
                 qPrintable(QStringLiteral("upload %1 answered %2").arg(i).arg(shown)));
    }

    QFile storedFile(codeFolder(kCode) + QStringLiteral("/race.xml"));
    QVERIFY(storedFile.open(QIODevice::ReadOnly));
    // The stored content shows which upload was written last; its index selects the answer that
    // check_file must repeat exactly.
    const qsizetype last = contents.indexOf(storedFile.readAll());
    QVERIFY(last >= 0);
    QCOMPARE(check(kCode, "race.xml").body, answers[last].body);
    // Exactly one file is left, of that content's size, and nothing remains in .incoming.
    QCOMPARE(stored(kCode), QStringList{QStringLiteral("race.xml %1").arg(contents[last].size())});
}

void TestRefServer::otherMethodsAreRefused_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("body");
    // The replacement uses the name kept.xml, so an accepted PATCH would change the stored file.
    const QByteArray replacement = fileForm("kept.xml", "<other/>");
    const QByteArray addition = fileForm("new.xml", "<new/>");
    QTest::newRow("GET upload") << QByteArray("GET") << QByteArray() << QByteArray();
    QTest::newRow("PUT upload") << QByteArray("PUT") << QByteArray() << addition;
    QTest::newRow("PATCH upload over a file") << QByteArray("PATCH") << QByteArray() << replacement;
    QTest::newRow("GET delete") << QByteArray("GET") << QByteArray("&delete_file=kept.xml") << QByteArray();
    QTest::newRow("DELETE delete") << QByteArray("DELETE") << QByteArray("&delete_file=kept.xml") << QByteArray();
    QTest::newRow("HEAD delete") << QByteArray("HEAD") << QByteArray("&delete_file=kept.xml") << QByteArray();
}

void TestRefServer::otherMethodsAreRefused()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, body);
    // A first upload stores kept.xml; its answer is the stamp that must survive every refused
    // request.
    const Answer first = upload(kCode, "kept.xml", "<kept/>");
    QVERIFY(first.body.startsWith("1\n"));
    const QStringList before = stored(kCode);

    const Answer refused = exchange(request(method, index(kCode, action), kFormType, body));
    // Refused with 405 and an Allow header naming POST alone.
    QCOMPARE(refused.status, 405);
    QCOMPARE(refused.header("Allow"), QByteArray("POST"));
    QCOMPARE(stored(kCode), before);
    // Neither the stored files nor the stamp changed.
    QCOMPARE(check(kCode, "kept.xml").body, first.body);
}

// "1\n" answers a form accepted without storing anything; "0\n" answers a refused body. No row may
// store a file.
void TestRefServer::postBodies_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray emptyForm = "\r\n--" + kBoundary + "--\r\n";
    const QByteArray file = fileForm("a.xml", "<a/>");
    // A form with one text field and no file part.
    const QByteArray field = "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--"
                             + kBoundary + "--\r\n";
    QTest::newRow("code check") << kFormType << emptyForm << QByteArray() << QByteArray("1\n");
    QTest::newRow("code check with a field") << kFormType << field << QByteArray() << QByteArray("1\n");
    QTest::newRow("file list") << kFormType << emptyForm << QByteArray("&get_files") << QByteArray("1\n");
    QTest::newRow("no content type") << QByteArray() << file << QByteArray() << QByteArray("0\n");
    QTest::newRow("url-encoded") << QByteArray("application/x-www-form-urlencoded") << QByteArray("upload_file=x")
                                 << QByteArray() << QByteArray("0\n");
    QTest::newRow("plain text") << QByteArray("text/plain") << file << QByteArray() << QByteArray("0\n");
    QTest::newRow("multipart without boundary") << QByteArray("multipart/form-data") << file << QByteArray()
                                                << QByteArray("0\n");
    QTest::newRow("multipart/mixed") << QByteArray("multipart/mixed; boundary=" + kBoundary) << file << QByteArray()
                                     << QByteArray("0\n");
    // The file-list action is refused when the POST carries no form at all.
    QTest::newRow("file list without a form") << QByteArray() << QByteArray() << QByteArray("&get_files")
                                              << QByteArray("0\n");
    QTest::newRow("form of another boundary") << QByteArray("multipart/form-data; boundary=elsewhere") << file
                                              << QByteArray() << QByteArray("0\n");
    // A file part is taken only under the upload_file field, and not under another name or an
    // array name.
    QTest::newRow("file under another field") << kFormType << fileForm("a.xml", "<a/>", "other") << QByteArray()
                                              << QByteArray("0\n");
    QTest::newRow("file under an array field") << kFormType << fileForm("a.xml", "<a/>", "upload_file[]")
                                               << QByteArray() << QByteArray("0\n");
    // A part with an empty file name and no content, as sent when no file was chosen.
    QTest::newRow("no file chosen") << kFormType << fileForm("", "") << QByteArray() << QByteArray("0\n");
}

void TestRefServer::postBodies()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, answer);
    const Answer got = exchange(request("POST", index(kCode, action), contentType, body));
    QCOMPARE(got.status, 200);
    QCOMPARE(got.body, answer);
    QCOMPARE(stored(kCode), QStringList());
}

void TestRefServer::phpLimits_data()
{
    // The server runs with upload_max_filesize=64K and post_max_size=128K.
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fits");
    // 60 KiB fits under both limits.
    QTest::newRow("within both") << 60 * 1024 << true;
    // 80 KiB is over the 64K file limit but under the 128K post limit.
    QTest::newRow("over upload_max_filesize") << 80 * 1024 << false;
    // 200 KiB is over the post limit as well.
    QTest::newRow("over post_max_size") << 200 * 1024 << false;
}

void TestRefServer::phpLimits()
{
    QFETCH(int, size);
    QFETCH(bool, fits);
    const QByteArray content(size, 'l');
    const Answer got = upload(kCode, "big.xml", content);
    // Over either limit, the answer is still status 200, with body "0\n".
    QCOMPARE(got.status, 200);
    if (fits) {
        QVERIFY(got.body.startsWith("1\n" + sha1(content)));
        QCOMPARE(stored(kCode), QStringList{QStringLiteral("big.xml %1").arg(size)});
    } else {
        QCOMPARE(got.body, QByteArray("0\n"));
        QCOMPARE(stored(kCode), QStringList());
    }
}

void TestRefServer::quotas_data()
{
    // Steps on the code limited to 2 files and 100 bytes: "name:size=answer" uploads, "-name" deletes.
    QTest::addColumn<QString>("steps");
    // a and b fill the 2 files, so a third name c is refused. Uploading a and b again with new
    // sizes keeps 2 files, so both fit.
    QTest::newRow("file count") << "a:10=1 b:10=1 c:10=0 a:20=1 b:5=1";
    // a 60 + b 50 = 110 is refused and b 40 makes 100. a 61 in place of a 60 would be 101 and is
    // refused. a 60 again is 100, and b 41 would be 101. A replaced file counts at its new size,
    // not its old one.
    QTest::newRow("bytes") << "a:60=1 b:50=0 b:40=1 a:61=0 a:60=1 b:41=0";
    QTest::newRow("one file over the bytes") << "a:101=0 a:100=1";
    // Deleting a leaves b 10, so c 90 makes 100 with 2 files. A new a of 1 byte would be a third
    // file and 101 bytes.
    QTest::newRow("a delete frees room") << "a:10=1 b:10=1 -a c:90=1 a:1=0";
}

void TestRefServer::quotas()
{
    QFETCH(QString, steps);
    for (const QString &step : steps.split(u' ')) {
        const QStringList before = stored(kSmallCode);
        if (step.startsWith(u'-')) {
            // Deletes are POST requests with the name in delete_file, answered "1\n".
            const Answer got = exchange(request("POST", index(kSmallCode, "&delete_file=" + step.mid(1).toUtf8())));
            QCOMPARE(got.body, QByteArray("1\n"));
            continue;
        }
        const QString name = step.section(u':', 0, 0);
        // "a:60=1" gives the name a, the size 60 (between ':' and '=') and fits from the "=1"
        // ending.
        const int size = step.section(u':', 1).section(u'=', 0, 0).toInt();
        const bool fits = step.endsWith(QLatin1String("=1"));
        const Answer got = upload(kSmallCode, name.toUtf8(), QByteArray(size, 'q'));
        QVERIFY2(got.body.startsWith(fits ? "1\n" : "0\n"), qPrintable(step));
        // A refused upload leaves the store as before. An accepted one shows the name with its new
        // size.
        if (!fits)
            QVERIFY2(stored(kSmallCode) == before, qPrintable(step));
        else
            QVERIFY2(stored(kSmallCode).contains(QStringLiteral("%1 %2").arg(name).arg(size)), qPrintable(step));
    }
}

void TestRefServer::quotaForms_data()
{
    // PHP source of the 'quota' entry and of the code's own 'code_quota' entry (empty: none), and the
    // uploads as in quotas(); no uploads: the quota cannot be read and every request is refused.
    QTest::addColumn<QByteArray>("quota");
    QTest::addColumn<QByteArray>("own");
    QTest::addColumn<QString>("steps");
    QTest::newRow("integer") << QByteArray() << QByteArray("['bytes' => 100]") << "a:100=1 a:101=0";
    QTest::newRow("float") << QByteArray() << QByteArray("['bytes' => 1.5e2]") << "a:150=1 a:151=0";
    QTest::newRow("text") << QByteArray() << QByteArray("['bytes' => '2000']") << "a:2000=1 a:2001=0";
    QTest::newRow("float as text") << QByteArray() << QByteArray("['bytes' => '1.2e2']") << "a:120=1 a:121=0";
    QTest::newRow("text with blanks") << QByteArray() << QByteArray("['bytes' => ' 90 ']") << "a:90=1 a:91=0";
    // A fractional limit is cut to its whole part: 99.9 allows 99 bytes and refuses 100.
    QTest::newRow("fraction cut off") << QByteArray() << QByteArray("['bytes' => 99.9]") << "a:99=1 a:100=0";
    QTest::newRow("files as text") << QByteArray() << QByteArray("['files' => '1']") << "a:10=1 b:10=0 a:20=1";
    QTest::newRow("global float") << QByteArray("['bytes' => 1.3e2]") << QByteArray() << "a:130=1 a:131=0";
    // The code's own limit of 300 bytes applies, even though the global limit is smaller.
    QTest::newRow("own text under a global float") << QByteArray("['bytes' => 1e2]") << QByteArray("['bytes' => '300']")
                                                   << "a:300=1 a:301=0";
    // From here on, each limit cannot be read, so no uploads are listed and every request must be
    // refused.
    QTest::newRow("word") << QByteArray() << QByteArray("['bytes' => 'lots']") << QString();
    QTest::newRow("negative") << QByteArray() << QByteArray("['bytes' => -1]") << QString();
    QTest::newRow("null") << QByteArray() << QByteArray("['bytes' => null]") << QString();
    QTest::newRow("endless") << QByteArray() << QByteArray("['bytes' => INF]") << QString();
    QTest::newRow("true") << QByteArray() << QByteArray("['files' => true]") << QString();
    QTest::newRow("misspelt limit") << QByteArray() << QByteArray("['byte' => 100]") << QString();
    QTest::newRow("not a list") << QByteArray() << QByteArray("100") << QString();
    QTest::newRow("global unreadable") << QByteArray("['bytes' => '64 MB']") << QByteArray() << QString();
}

// A limit written as a float or a text is the limit; one the server cannot read refuses the code's
// requests (never the larger limit of the layer below), and the error log says why without the code.
void TestRefServer::quotaForms()
{
    QFETCH(QByteArray, quota);
    QFETCH(QByteArray, own);
    QFETCH(QString, steps);
    const QByteArray code = "quota-forms";
    // Each row runs its own server, since the configuration differs from row to row.
    QTemporaryDir dir;
    CPhpServer php;
    if (!quota.isEmpty())
        php.extraConfig += "'quota' => " + quota + ", ";
    if (!own.isEmpty())
        php.extraConfig += "'code_quota' => ['" + code + "' => " + own + "], ";
    QVERIFY2(php.Start(dir.filePath(QStringLiteral("server")), {QString::fromUtf8(code)}), "php -S did not start");
    const quint16 otherPort = php.Host().section(u':', 1).toUShort();
    // Sends one request to this row's server and returns its answer.
    const auto send = [otherPort](const QByteArray &r) { return CBatch(otherPort, {r}, 1).Wait().value(0); };
    const QString folder = php.StorageFolder() + u'/' + sha256(code);
    const auto files = [&folder] { return QDir(folder).entryList(QDir::Files, QDir::Name); };

    if (steps.isEmpty()) {
        // A code check, an upload and a file list are each answered with status 500 and body
        // "0\n", and nothing is stored.
        for (const QByteArray &r : {request("POST", index(code)), request("POST", index(code), kFormType, fileForm("a.xml", "<n/>")),
                                    request("POST", index(code, "&get_files"))}) {
            const Answer got = send(r);
            QCOMPARE(got.status, 500);
            QCOMPARE(got.body, QByteArray("0\n"));
        }
        QCOMPARE(files(), QStringList());
        QFile log(dir.filePath(QStringLiteral("server/php.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        const auto said = std::find_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.contains("its requests are refused"); });
        QVERIFY2(said != lines.end(), "no line in the error log");
        // The log line names the code only by the first 12 hex digits of its SHA-256, never by the
        // code itself.
        QVERIFY2(said->contains(sha256(code).left(12).toLatin1()) && !said->contains(code), said->constData());
        return;
    }
    // Same step format as quotas(), without deletes.
    for (const QString &step : steps.split(u' ')) {
        const QByteArray name = step.section(u':', 0, 0).toUtf8();
        const int size = step.section(u':', 1).section(u'=', 0, 0).toInt();
        const Answer got = send(request("POST", index(code), kFormType, fileForm(name, QByteArray(size, 'q'))));
        QVERIFY2(got.body.startsWith(step.endsWith(QLatin1String("=1")) ? "1\n" : "0\n"), qPrintable(step + ": " + got.body));
    }
}

void TestRefServer::concurrentUploadsKeepTheQuota()
{
    // The test holds the code's lock. Uploads of new names, more than the quota allows, are sent
    // one after another, each once the one before waits at the lock with its file written (so
    // each goes to a free worker); once the lock is free, only as many as the quota allows are
    // stored.
    QFile lock(m_php.StorageFolder() + u'/' + sha256(kSmallCode) + QStringLiteral(".lock"));
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QCOMPARE(::flock(lock.handle(), LOCK_EX), 0);
    const QDir incoming(m_php.StorageFolder() + QStringLiteral("/.incoming"));
    std::vector<std::unique_ptr<CBatch>> uploads;
    // Each upload is its own CBatch, so all three stay open together. Waiting for i + 1 files in
    // .incoming means the previous upload has written its file and is waiting at the lock.
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = "n" + QByteArray::number(i);
        uploads.push_back(std::make_unique<CBatch>(
            port(), QList<QByteArray>{request("POST", index(kSmallCode), kFormType, fileForm(name, "0123456789"))}, 1));
        QTRY_COMPARE_WITH_TIMEOUT(incoming.entryList(QDir::Files).size(), i + 1, 5000);
    }
    // While the lock is held, nothing reaches the code's folder.
    QCOMPARE(QDir(codeFolder(kSmallCode)).entryList(QDir::Files), QStringList());
    QCOMPARE(::flock(lock.handle(), LOCK_UN), 0);

    int accepted = 0;
    for (const auto &upload : uploads) {
        const QByteArray body = upload->Wait().value(0).body;
        // Each answer is either a refusal or a stamp.
        QVERIFY2(body == "0\n" || body.startsWith("1\n"), body.constData());
        accepted += body.startsWith("1\n");
    }
    // Three 10-byte uploads under new names against a 2-file limit: exactly two are accepted and
    // stored.
    QCOMPARE(accepted, 2);
    QCOMPARE(stored(kSmallCode).size(), 2);
}

void TestRefServer::names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("valid");
    const QByteArray korean = "\xeb\xb3\xb8"; // three bytes in UTF-8
    QTest::newRow("plain") << QByteArray("list.xml") << true;
    QTest::newRow("inner spaces and dots") << QByteArray("my list.v2.xml") << true;
    // 85 three-byte characters make 255 bytes, the longest accepted name; one more byte gives 256
    // and is refused.
    QTest::newRow("255 bytes") << korean.repeated(85) << true;
    QTest::newRow("256 bytes") << korean.repeated(85) + "a" << false;
    QTest::newRow("double quote") << QByteArray("a\"b.xml") << false;
    QTest::newRow("list separator") << QByteArray("a|b.xml") << false;
    QTest::newRow("dot dot inside") << QByteArray("a..b.xml") << false;
    QTest::newRow("leading space") << QByteArray(" a.xml") << false;
    QTest::newRow("trailing space") << QByteArray("a.xml ") << false;
    QTest::newRow("leading no-break space") << QByteArray("\xc2\xa0" "a.xml") << false;
    QTest::newRow("trailing ideographic space") << QByteArray("a.xml\xe3\x80\x80") << false;
    QTest::newRow("tab") << QByteArray("a\tb.xml") << false;
    QTest::newRow("delete character") << QByteArray("a\x7f" "b.xml") << false;
    QTest::newRow("C1 control") << QByteArray("a\xc2\x85" "b.xml") << false;
    QTest::newRow("not UTF-8") << QByteArray("a\xff.xml") << false;
}

void TestRefServer::names()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, valid);
    const Answer got = upload(kCode, name, "<n/>");
    QCOMPARE(got.body.startsWith("1\n"), valid);
    if (!valid) {
        QCOMPARE(got.body, QByteArray("0\n"));
        QCOMPARE(stored(kCode), QStringList());
        // A file of that name placed on the server by other means is not served either (where the
        // file system and QFile can hold the name).
        if (name.size() > 255 || QString::fromUtf8(name).toUtf8() != name)
            return;
        QDir().mkpath(codeFolder(kCode));
        QFile planted(codeFolder(kCode) + u'/' + QFile::decodeName(name));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.close();
    }
    // A valid name's check gives the upload's own stamp. A planted invalid name gives "0\n", as if
    // absent.
    QCOMPARE(check(kCode, name).body, valid ? got.body : QByteArray("0\n"));
    const Answer list = exchange(request("POST", index(kCode, "&get_files")));
    // The file list starts "1\n" followed by "name|" for a valid name. With an invalid name it is
    // only "1\n", even with the planted file present.
    QCOMPARE(list.body.startsWith("1\n" + name + "|"), valid);
    if (!valid)
        QCOMPARE(list.body, QByteArray("1\n"));
}

void TestRefServer::rawNames_data()
{
    // The file name exactly as it stands between the quotes of the part header, nothing escaped.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("valid");
    QTest::newRow("quote inside") << QByteArray("a\"b.xml") << false;
    QTest::newRow("quote at the end, text after it") << QByteArray("a.xml\"x") << false;
    QTest::newRow("CR LF inside") << QByteArray("a\r\nb.xml") << false;
    QTest::newRow("LF inside") << QByteArray("a\nb.xml") << false;
    QTest::newRow("CR inside") << QByteArray("a\rb.xml") << false;
    // The length is given explicitly because of the NUL byte.
    QTest::newRow("NUL inside") << QByteArray("a\0b.xml", 7) << false;
    QTest::newRow("folder part") << QByteArray("dir/a.xml") << false;
    QTest::newRow("backslash folder part") << QByteArray("..\\a.xml") << false;
    QTest::newRow("escaped backslash") << QByteArray("a\\\\b.xml") << false;
    QTest::newRow("plain") << QByteArray("list.xml") << true;
    QTest::newRow("Korean") << QByteArray("\xeb\xb3\xb8\xea\xb4\x80.xml") << true;
    // "%22" is not decoded; the name is stored as a%22b.xml.
    QTest::newRow("quote as the console sends it") << QByteArray("a%22b.xml") << true;
}

// PHP's own form reading would store `a"b.xml` as "a" and `a<CR><LF>b.xml` as "ab.xml"; read raw,
// a name that is not exactly a valid list name is refused and nothing is stored.
void TestRefServer::rawNames()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, valid);
    // Built by hand instead of with fileForm, so the name goes into the header with nothing
    // escaped.
    const QByteArray body = "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"upload_file\"; filename=\"" + raw
                            + "\"\r\nContent-Type: application/octet-stream\r\n\r\n<n/>\r\n--" + kBoundary + "--\r\n";
    const Answer got = exchange(request("POST", index(kCode), kFormType, body));
    QCOMPARE(got.status, 200);
    if (valid) {
        QVERIFY2(got.body.startsWith("1\n"), got.body.constData());
        // Stored under the raw name, with the 4 bytes of "<n/>".
        QCOMPARE(stored(kCode), QStringList{QString::fromUtf8(raw) + QStringLiteral(" 4")});
    } else {
        QCOMPARE(got.body, QByteArray("0\n"));
        QCOMPARE(stored(kCode), QStringList());
    }
}

// Where PHP reads the form itself, the page cannot see names as sent: it takes no upload at all,
// rather than one under a name cut short; the other requests still work.
void TestRefServer::uploadsNeedTheRawForm()
{
    QTemporaryDir dir;
    CPhpServer php;
    // PHP reads the form itself on this server.
    php.phpSettings = {QStringLiteral("enable_post_data_reading=1")};
    QVERIFY2(php.Start(dir.filePath(QStringLiteral("server")), {QString::fromUtf8(kCode)}), "php -S did not start");
    const quint16 otherPort = php.Host().section(u':', 1).toUShort();
    const auto send = [otherPort](const QByteArray &r) { return CBatch(otherPort, {r}, 1).Wait().value(0); };
    // A code check with no file still succeeds.
    QCOMPARE(send(request("POST", index(kCode))).body, QByteArray("1\n"));
    QCOMPARE(send(request("POST", index(kCode), kFormType, fileForm("a\"b.xml", "<n/>"))).body, QByteArray("0\n"));
    // Even a plain valid name is refused, not only the one PHP would cut short.
    QCOMPARE(send(request("POST", index(kCode), kFormType, fileForm("list.xml", "<n/>"))).body, QByteArray("0\n"));
    // Nothing was stored, hidden files included.
    QCOMPARE(QDir(php.StorageFolder() + u'/' + sha256(kCode)).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(send(request("POST", index(kCode, "&get_files"))).body, QByteArray("1\n"));
}

void TestRefServer::warningStaysOutOfTheAnswer()
{
    // A folder where the upload's target belongs makes the rename warn; PHP runs with
    // display_errors=1, so only the page's own settings keep the warning out of the answer.
    QVERIFY(QDir().mkpath(codeFolder(kCode) + QStringLiteral("/taken.xml")));
    // The upload fails because a folder stands at the target path.
    const Answer got = upload(kCode, "taken.xml", "<t/>");
    QCOMPARE(got.status, 200);
    // The answer keeps its plain-text type and "0\n" body, with no warning text in it.
    QCOMPARE(got.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(got.body, QByteArray("0\n"));
    QCOMPARE(stored(kCode), QStringList());
    QFile log(m_dir.filePath(QStringLiteral("server/php.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The warning is still written to php.log in the server folder.
    QVERIFY(log.readAll().contains("Warning:  rename("));
}

QTEST_GUILESS_MAIN(TestRefServer)
#include "tst_refserver.moc"
