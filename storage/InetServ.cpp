/*
 * Implements the shared-server client on top of CInetFile's POST and download calls: it builds
 * index and file URLs from the kept host and access code, checks server file names before anything
 * is sent, reads the leading result line of each answer, and hides the code in shown text.
 * ConnectServer stores host and code and compiles the masking patterns even when it fails; every
 * later request except DownloadListFile first checks the connected flag. Each request's answer
 * goes through resultOf, which depends on the transfer leaving LastError empty on success.
 */
#include "storage/InetServ.h"

#include <QUrl>

namespace {
QString percentEncoded(const QString &text)
{
    // Every byte outside the unreserved set is escaped, so "&", "=", "/" and blanks cannot split
    // the query or the path; for example "a&b" becomes "a%26b".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// One character of the access code as a URL or Qt's text of it may show it: as it is, or as its
// percent-encoded UTF-8 bytes in either case of hex (a blank also as "+").
QString codeCharPattern(char32_t c)
{
    const QString raw = QString::fromUcs4(&c, 1);
    QString encoded;
    // Each UTF-8 byte becomes "%" and two hex digits, and a letter digit matches either case; "é"
    // (bytes C3 A9) gives "%[Cc]3%[Aa]9".
    for (const char byte : raw.toUtf8()) {
        encoded += u'%';
        for (const int shift : {4, 0}) {
            const int digit = (static_cast<unsigned char>(byte) >> shift) & 0xf;
            if (digit < 10)
                encoded += QChar(u'0' + digit);
            else
                encoded += QStringLiteral("[%1%2]").arg(QChar(u'A' + digit - 10), QChar(u'a' + digit - 10));
        }
    }
    // Matching per character, either plain or encoded, also catches a code whose characters are
    // only partly percent-encoded.
    QString pattern = QStringLiteral("(?:") + QRegularExpression::escape(raw) + u'|' + encoded;
    if (c == U' ')
        pattern += QStringLiteral("|\\+");
    return pattern + u')';
}

QString notConnected()
{
    return InetText("IDS_INET_ERR_NOTCONNECTED", "not connected to the shared server");
}

QString badName()
{
    return InetText("IDS_INET_ERR_BADNAME", "not a usable server file name");
}

QString refusedRequest()
{
    return InetText("IDS_INET_ERR_SERVERREFUSED", "the server refused the request");
}
} // namespace

CInetServ &TheInetServ()
{
    static CInetServ client;
    return client;
}

CInetServ::CInetServ(QObject *parent)
    : CInetFile(parent)
{
}

bool CInetServ::ConnectServer(const QString &host, const QString &code)
{
    // A failed or refused attempt leaves the client disconnected; host, code and patterns are
    // still replaced, so Masked follows the newest code.
    m_connected = false;
    m_host = host;
    m_code = code;
    QString pattern;
    // An empty code gives an empty pattern; Masked never uses it because it returns early when
    // m_code is empty.
    for (const char32_t c : code.toUcs4())
        pattern += codeCharPattern(c);
    m_codePattern = QRegularExpression(pattern);
    m_fileSegmentPattern = QRegularExpression(QRegularExpression::escape(baseUrl(host) + u'/')
                                                  + QStringLiteral("\\K[^/?#\\s]+(?=/)"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (host.isEmpty() || code.isEmpty()) {
        SetLastError(InetText("IDS_INET_ERR_NOSERVER", "no server address or access code"));
        return false;
    }
    // Returns true only when index.php answers "1"; a transfer failure or "0" sets LastError
    // through resultOf.
    m_connected = resultOf(PostRequest(GetIndexUrl()),
                           InetText("IDS_INET_ERR_CODEREFUSED", "the server refused the access code"))
                  == kSuccess;
    InetTrace(QStringLiteral("server %1: %2").arg(host, m_connected ? QStringLiteral("connected")
                                                                      : QStringLiteral("not connected")));
    return m_connected;
}

bool CInetServ::IsPlainHttpHost(const QString &host)
{
    // A host without any scheme also counts as plain HTTP.
    return !host.trimmed().startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString CInetServ::baseUrl(const QString &hostText)
{
    QString host = hostText.trimmed();
    QString scheme = QStringLiteral("http://");
    if (host.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        scheme = QStringLiteral("https://");
        host = host.mid(8);
    } else if (host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        host = host.mid(7);
    }
    while (host.endsWith(u'/'))
        host.chop(1);
    return scheme + host;
}

QString CInetServ::encodedName(const QString &path)
{
    // A path with a backslash gives an empty name, which fails the check below, so the result is
    // empty.
    const QString name = GetServerFileName(path);
    if (!IsValidServerFileName(name))
        return {};
    return percentEncoded(name);
}

QString CInetServ::IndexUrl(const QString &host, const QString &code)
{
    return QStringLiteral("%1/index.php?code=%2").arg(baseUrl(host), percentEncoded(code));
}

QString CInetServ::FileUrl(const QString &host, const QString &code, const QString &serverPath)
{
    return QStringLiteral("%1/%2/%3").arg(baseUrl(host), percentEncoded(code), encodedName(serverPath));
}

QString CInetServ::GetServerFileName(const QString &path)
{
    if (path.contains(u'\\'))
        return {};
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool CInetServ::IsValidServerFileName(const QString &name)
{
    // "|" separates the fields of the file list: such a name could never be listed.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(QLatin1String(".."))
        || name.contains(u'"') || name.contains(u'|'))
        return false;
    // The file list is read line by line with its blanks trimmed: a name with a blank at an end
    // would come back as another name.
    if (name.front().isSpace() || name.back().isSpace())
        return false;
    for (QChar c : name)
        if (c.category() == QChar::Other_Control)
            return false;
    // The limit is in UTF-8 bytes, not characters: 100 Korean syllables take 300 bytes and are
    // refused.
    return name.toUtf8().size() <= kMaxUploadNameBytes;
}

int CInetServ::ParseServerResult(const QString &answer)
{
    // Only the first line decides, compared exactly: "1\r" or " 1" are unreadable, not success.
    const qsizetype lf = answer.indexOf(u'\n');
    const QStringView line = lf >= 0 ? QStringView(answer).left(lf) : QStringView(answer);
    if (line == u"1")
        return kSuccess;
    if (line == u"0")
        return kRefused;
    return kUnreadable;
}

QString CInetServ::GetResultRest(const QString &answer)
{
    // Without a line feed the answer is its result line alone ("1" is success with no data).
    const qsizetype lf = answer.indexOf(u'\n');
    return lf >= 0 ? answer.mid(lf + 1) : QString();
}

QString CInetServ::Masked(const QString &text) const
{
    if (m_code.isEmpty() || text.isEmpty())
        return text;
    // The code itself first, in whatever form: the rules below would leave pieces of it behind.
    QString out = text;
    // The regex is applied before the "code=" rule so that no encoded fragment of the code
    // survives outside a parameter.
    out.replace(m_codePattern, QStringLiteral("***"));
    static const QRegularExpression parameter(QStringLiteral("(code=)[^&#\\s\"'<>]+"),
                                              QRegularExpression::CaseInsensitiveOption);
    out.replace(parameter, QStringLiteral("\\1***"));
    if (!m_host.isEmpty()) // without it the base is "http://" alone
        out.replace(m_fileSegmentPattern, QStringLiteral("***"));
    return out;
}

int CInetServ::fail(int result, const QString &reason)
{
    SetLastError(reason);
    return result;
}

int CInetServ::resultOf(const QString &answer, const QString &refused)
{
    // A failed transfer has already set its reason; it is kept and the answer is not parsed.
    if (!LastError().isEmpty()) // the transfer failed and said why
        return kUnreadable;
    const int result = ParseServerResult(answer);
    if (result == kRefused)
        SetLastError(refused);
    else if (result == kUnreadable)
        SetLastError(InetText("IDS_INET_ERR_UNREADABLE", "unreadable answer from the server"));
    return result;
}

bool CInetServ::DownloadListFile(QObject *notify, const QString &serverPath, const QString &folder)
{
    if (encodedName(serverPath).isEmpty()) {
        SetLastError(badName());
        return false;
    }
    return StartDownload(GetFileUrl(serverPath), notify, folder) == 1;
}

bool CInetServ::FetchListFile(const QString &serverPath, const QString &localPath)
{
    if (!m_connected) {
        SetLastError(notConnected());
        return false;
    }
    if (encodedName(serverPath).isEmpty()) {
        SetLastError(badName());
        return false;
    }
    return FetchFile(GetFileUrl(serverPath), localPath);
}

int CInetServ::UploadListFile(const QString &localPath, QString &stamp)
{
    if (!m_connected)
        return fail(kNotConnected, notConnected());
    // The name the form carries, which the server stores the file under.
    const QString name = localPath.mid(std::max(localPath.lastIndexOf(u'\\'), localPath.lastIndexOf(u'/')) + 1);
    if (!IsValidServerFileName(name))
        return fail(kNoFileName, badName());
    const QString answer = PostFile(GetIndexUrl(), localPath);
    const int result = resultOf(answer, InetText("IDS_INET_ERR_FILEREFUSED",
                                                 "the server refused the file (size or quota limit?)"));
    if (result != kSuccess)
        return result;
    // Without its stamp the upload cannot be told from a later save of another console.
    const QString rest = GetResultRest(answer);
    // A success with nothing after the result line is turned into kUnreadable and the stamp stays
    // untouched.
    if (rest.trimmed().isEmpty())
        return fail(kUnreadable, InetText("IDS_INET_ERR_NOSTAMP", "the server answered without a stamp"));
    stamp = rest;
    return kSuccess;
}

int CInetServ::GetServerFiles(QStringList &files)
{
    if (!m_connected)
        return fail(kNotConnected, notConnected());
    const QString answer = PostRequest(GetIndexUrl() + QStringLiteral("&get_files"));
    const int result = resultOf(answer, refusedRequest());
    if (result != kSuccess)
        return result;
    files.clear();
    // Every line is trimmed and kept whole with its "|" fields; lines with an empty name, such as
    // blank ones, still reach the list.
    for (const QString &piece : GetResultRest(answer).split(u'\n')) {
        const QString line = piece.trimmed();
        const QString name = line.section(u'|', 0, 0).trimmed();
        // A name that could leave the temp folder or break a URL never reaches the operator.
        if (!name.isEmpty() && !IsValidServerFileName(name)) {
            InetTrace(QStringLiteral("file list: skipped a bad name: %1")
                          .arg(Masked(QString::fromLatin1(name.toUtf8().toPercentEncoding()))));
            continue;
        }
        files << line;
    }
    return result;
}

int CInetServ::CheckServerFile(const QString &serverPath, QString &stamp)
{
    if (!m_connected)
        return fail(kNotConnected, notConnected());
    const QString name = encodedName(serverPath);
    if (name.isEmpty())
        return fail(kNoFileName, badName());
    // The name is already percent-encoded by encodedName, so it cannot add parameters to the
    // query.
    const QString answer = PostRequest(GetIndexUrl() + QStringLiteral("&check_file=") + name);
    const int result = resultOf(answer, refusedRequest());
    if (result == kSuccess)
        stamp = GetResultRest(answer);
    return result;
}

int CInetServ::DeleteServerFile(const QString &serverPath)
{
    if (!m_connected)
        return fail(kNotConnected, notConnected());
    const QString name = encodedName(serverPath);
    if (name.isEmpty())
        return fail(kNoFileName, badName());
    // Nothing local changes here; the caller decides what a deletion of the open list does.
    return resultOf(PostRequest(GetIndexUrl() + QStringLiteral("&delete_file=") + name), refusedRequest());
}
