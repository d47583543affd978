#include "storage/InetFile.h"

#include "link/LinkTrace.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUrl>

namespace {
std::function<void(bool)> &busyHook()
{
    static std::function<void(bool)> hook;
    return hook;
}

QByteArray delimiter()
{
    return QByteArray("--") + CInetFile::kBoundary;
}

// The URL as Qt sends it: the text is already percent-encoded where it needs to be.
QUrl toUrl(const QString &url)
{
    return QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode);
}

// A file name inside the quotes of a part header: quotes and line breaks would end the header early.
QByteArray quotedName(const QByteArray &name)
{
    QByteArray out;
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}
} // namespace

void InetTrace(const QString &line)
{
    LinkTrace(QStringLiteral("[INET] ") + line + u'\n');
}

CInetFile::CInetFile(QObject *parent)
    : QObject(parent)
{
}

CInetFile::~CInetFile()
{
    if (m_reply)
        m_reply->disconnect(this);
    m_localFile.reset();
    m_reply = nullptr;
    m_nam.reset(); // deletes its replies
}

void CInetFile::SetBusyHook(std::function<void(bool)> hook)
{
    busyHook() = std::move(hook);
}

UrlParts CInetFile::SplitUrl(const QString &url)
{
    UrlParts parts;
    QString rest = url;
    const qsizetype sep = rest.indexOf(QLatin1String("://"));
    if (sep >= 0) {
        parts.scheme = rest.left(sep + 1);
        rest = rest.mid(sep + 3);
    }
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash >= 0 ? rest.left(slash) : rest;
    parts.object = slash >= 0 ? rest.mid(slash) : QStringLiteral("/");
    const qsizetype at = authority.indexOf(u'@');
    const QString hostPart = at >= 0 ? authority.mid(at + 1) : authority;
    const qsizetype colon = hostPart.indexOf(u':');
    if (colon >= 0) {
        parts.host = hostPart.left(colon);
        // Leading digits, as a decimal read of the port does.
        const QString digits = hostPart.mid(colon + 1);
        qsizetype n = 0;
        while (n < digits.size() && digits[n].isDigit())
            ++n;
        parts.port = digits.left(n).toInt();
    } else {
        parts.host = hostPart;
        if (parts.scheme.compare(QLatin1String("ftp:"), Qt::CaseInsensitive) == 0)
            parts.port = 21;
        else if (parts.scheme.compare(QLatin1String("https:"), Qt::CaseInsensitive) == 0)
            parts.port = 443;
        else
            parts.port = 80;
    }
    return parts;
}

QByteArray CInetFile::EmptyFormBody()
{
    return QByteArray("\r\n") + delimiter() + "--\r\n";
}

QByteArray CInetFile::FileFormBody(const QByteArray &fileName, const QByteArray &content)
{
    QByteArray body("\r\n");
    body += delimiter() + "\r\n";
    body += "Content-Disposition: form-data; name=\"upload_file\"; filename=\"" + quotedName(fileName) + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n";
    body += "\r\n";
    body += content;
    body += "\r\n" + delimiter() + "--\r\n";
    return body;
}

QList<QPair<QByteArray, QByteArray>> CInetFile::FormHeaders()
{
    return {
        {"Accept", "text/*"},
        {"Content-Type", QByteArray("multipart/form-data; boundary=") + kBoundary},
        {"User-Agent", "InetFileClass"},
    };
}

QString CInetFile::DecodeAnswer(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    for (const char *name : {"CP949", "windows-949", "EUC-KR"}) {
        QStringDecoder korean(name);
        if (korean.isValid())
            return korean.decode(bytes);
    }
    return QString::fromLatin1(bytes);
}

QNetworkRequest CInetFile::MakeRequest(const QString &url) const
{
    QNetworkRequest request(toUrl(url));
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Certificates of an https server are checked (Qt's default, stated here so it is never lost).
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    return request;
}

bool CInetFile::CreateFolderPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QDir().mkpath(path);
}

// ---- download ----

void CInetFile::CloseTransfer()
{
    if (m_localFile) {
        m_localFile->close();
        m_localFile.reset();
    }
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
    // This may run inside a signal of the reply, so the manager that owns it goes later too.
    if (m_nam)
        m_nam.release()->deleteLater();
}

int CInetFile::StartDownload(const QString &url, QObject *notify, const QString &folder)
{
    CloseTransfer();
    const UrlParts parts = SplitUrl(url);
    if (parts.host.isEmpty())
        return -2;
    m_endValue = 0;
    if (m_notifyConnection)
        disconnect(m_notifyConnection);
    m_notify = notify;
    if (notify && notify->metaObject()->indexOfSlot("OnInetFileMessage(int,qint64)") >= 0)
        m_notifyConnection = connect(this, SIGNAL(InetFileMessage(int, qint64)), notify,
                                     SLOT(OnInetFileMessage(int, qint64)), Qt::QueuedConnection);

    m_nam = std::make_unique<QNetworkAccessManager>();
    QNetworkReply *reply = m_nam->get(MakeRequest(url));
    InetTrace(QStringLiteral("GET %1").arg(TraceUrl(url)));

    // Wait for the answer's head, as opening the URL does, so that an unreachable server or a missing
    // file is known before the call returns.
    ++m_busy;
    if (busyHook())
        busyHook()(true);
    if (!reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
        QEventLoop loop;
        connect(reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (busyHook())
        busyHook()(false);
    --m_busy;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool failed = (reply->isFinished() && reply->error() != QNetworkReply::NoError) || status >= 400
                        || (status == 0 && !reply->isFinished());
    if (failed) {
        InetTrace(QStringLiteral("GET failed: status %1, %2").arg(status).arg(reply->errorString()));
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
        CloseTransfer();
        return 0;
    }

    const QString name = QUrl::fromPercentEncoding(url.mid(url.lastIndexOf(u'/') + 1).toUtf8());
    CreateFolderPath(folder);
    m_localPath = QDir(folder).filePath(name);
    m_localFile = std::make_unique<QFile>(m_localPath);
    if (name.isEmpty() || !m_localFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        InetTrace(QStringLiteral("cannot create %1").arg(m_localPath));
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
        CloseTransfer();
        return 0;
    }
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &CInetFile::onDownloadData);
    connect(reply, &QNetworkReply::finished, this, &CInetFile::onDownloadFinished);
    // Whatever arrived while the head was awaited is written and, if it was all, the end reported,
    // both from the event loop so that the caller sees its own return first.
    QMetaObject::invokeMethod(this, [this, reply] {
        if (m_reply != reply)
            return;
        onDownloadData();
        if (reply->isFinished())
            onDownloadFinished();
    }, Qt::QueuedConnection);
    return 1;
}

void CInetFile::onDownloadData()
{
    if (!m_reply || !m_localFile)
        return;
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray block = m_reply->read(4096);
        if (block.isEmpty())
            break;
        if (m_localFile->write(block) != block.size()) {
            InetTrace(QStringLiteral("write failed: %1").arg(m_localPath));
            m_reply->abort(); // ends through finished(), which still reports the end
            return;
        }
        emitMessage(kMessageProgress, m_localFile->pos());
    }
}

void CInetFile::onDownloadFinished()
{
    if (!m_reply)
        return;
    onDownloadData();
    if (m_reply && m_reply->error() != QNetworkReply::NoError)
        InetTrace(QStringLiteral("GET ended with an error: %1").arg(m_reply->errorString()));
    CloseTransfer();
    emitMessage(kMessageEnded, m_endValue);
}

void CInetFile::emitMessage(int code, qint64 value)
{
    if (m_notify)
        emit InetFileMessage(code, value);
}

// ---- POST ----

QString CInetFile::post(const QString &url, const QByteArray &body)
{
    const UrlParts parts = SplitUrl(url);
    if (parts.host.isEmpty())
        return {};
    QNetworkAccessManager nam;
    QNetworkRequest request = MakeRequest(url);
    for (const auto &[name, value] : FormHeaders())
        request.setRawHeader(name, value);
    QNetworkReply *reply = nam.post(request, body);

    ++m_busy;
    if (busyHook())
        busyHook()(true);
    if (!reply->isFinished()) {
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (busyHook())
        busyHook()(false);
    --m_busy;

    // An error ends the reading; what arrived before it is the answer.
    const QByteArray bytes = reply->isOpen() ? reply->readAll() : QByteArray();
    if (reply->error() != QNetworkReply::NoError)
        InetTrace(QStringLiteral("POST %1 failed: %2").arg(TraceUrl(url), reply->errorString()));
    delete reply;
    const QString answer = DecodeAnswer(bytes);
    InetTrace(QStringLiteral("POST %1 -> %2").arg(TraceUrl(url), answer.left(answer.indexOf(u'\n'))));
    return answer;
}

QString CInetFile::PostRequest(const QString &url)
{
    return post(url, EmptyFormBody());
}

QString CInetFile::PostFile(const QString &url, const QString &localPath)
{
    const QString name = localPath.mid(std::max(localPath.lastIndexOf(u'\\'), localPath.lastIndexOf(u'/')) + 1);
    const QByteArray encodedName = name.toUtf8();
    if (encodedName.size() > kMaxUploadNameBytes)
        return {};
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = file.readAll();
    file.close();
    return post(url, FileFormBody(encodedName, content));
}
