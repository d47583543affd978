#include "storage/InetServ.h"

#include <QUrl>

namespace {
QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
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
    m_connected = false;
    m_host = host;
    m_code = code;
    if (host.isEmpty() || code.isEmpty())
        return false;
    m_connected = ParseServerResult(PostRequest(GetIndexUrl())) == kSuccess;
    InetTrace(QStringLiteral("server %1: %2").arg(host, m_connected ? QStringLiteral("connected")
                                                                      : QStringLiteral("not connected")));
    return m_connected;
}

bool CInetServ::IsPlainHttpHost(const QString &host)
{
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
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(QLatin1String("..")))
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return name.toUtf8().size() <= kMaxUploadNameBytes;
}

int CInetServ::ParseServerResult(const QString &answer)
{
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

QString CInetServ::TraceUrl(const QString &url) const
{
    if (m_code.isEmpty())
        return url;
    QString masked = url;
    masked.replace(percentEncoded(m_code), QStringLiteral("***"));
    masked.replace(m_code, QStringLiteral("***"));
    return masked;
}

bool CInetServ::DownloadListFile(QObject *notify, const QString &serverPath, const QString &folder)
{
    if (encodedName(serverPath).isEmpty())
        return false;
    return StartDownload(GetFileUrl(serverPath), notify, folder) == 1;
}

int CInetServ::UploadListFile(const QString &localPath, QString &stamp)
{
    if (!m_connected)
        return kNotConnected;
    const QString answer = PostFile(GetIndexUrl(), localPath);
    const int result = ParseServerResult(answer);
    if (result == kSuccess)
        stamp = GetResultRest(answer);
    return result;
}

int CInetServ::GetServerFiles(QStringList &files)
{
    if (!m_connected)
        return kNotConnected;
    const QString answer = PostRequest(GetIndexUrl() + QStringLiteral("&get_files"));
    const int result = ParseServerResult(answer);
    if (result != kSuccess)
        return result;
    files.clear();
    for (const QString &piece : GetResultRest(answer).split(u'\n')) {
        const QString line = piece.trimmed();
        const QString name = line.section(u'|', 0, 0).trimmed();
        // A name that could leave the temp folder or break a URL never reaches the operator.
        if (!name.isEmpty() && !IsValidServerFileName(name)) {
            InetTrace(QStringLiteral("file list: skipped a bad name: %1").arg(QString::fromLatin1(name.toUtf8().toPercentEncoding())));
            continue;
        }
        files << line;
    }
    return result;
}

int CInetServ::CheckServerFile(const QString &serverPath, QString &stamp)
{
    if (!m_connected)
        return kNotConnected;
    const QString name = encodedName(serverPath);
    if (name.isEmpty())
        return kNoFileName;
    const QString answer = PostRequest(GetIndexUrl() + QStringLiteral("&check_file=") + name);
    const int result = ParseServerResult(answer);
    if (result == kSuccess)
        stamp = GetResultRest(answer);
    return result;
}

int CInetServ::DeleteServerFile(const QString &serverPath)
{
    if (!m_connected)
        return kNotConnected;
    const QString name = encodedName(serverPath);
    if (name.isEmpty())
        return kNoFileName;
    return ParseServerResult(PostRequest(GetIndexUrl() + QStringLiteral("&delete_file=") + name));
}
