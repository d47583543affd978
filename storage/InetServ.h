#pragma once
// Client of the shared list server: checks the access code, lists, downloads, uploads, stamps and
// deletes the list files kept under that code. Every request but the download is a POST of a
// multipart form to index.php, and every answer begins with a result line ("1" or "0").
//
// Result codes: 1 success, 0 refused by the server, -2 unreadable answer, -1 not connected (nothing
// sent), -4 no usable server file name in the path (nothing sent).
//
// The access code and file names travel percent-encoded, so that a code holding "&" or "=" keeps the
// query intact. A host that begins with "https://" is reached over TLS with its certificate checked;
// "http://" or no scheme is plain HTTP.

#include "storage/InetFile.h"

#include <QStringList>

class CInetServ : public CInetFile
{
    Q_OBJECT
public:
    static constexpr int kSuccess = 1;
    static constexpr int kRefused = 0;
    static constexpr int kNotConnected = -1;
    static constexpr int kUnreadable = -2;
    static constexpr int kNoFileName = -4;

    explicit CInetServ(QObject *parent = nullptr);

    // Clears the flag, keeps both texts, and asks the server only when both are non-empty.
    bool ConnectServer(const QString &host, const QString &code);
    void DisconnectServer() { m_connected = false; }
    bool IsConnected() const { return m_connected; }
    QString Host() const { return m_host; }
    QString Code() const { return m_code; }

    QString GetIndexUrl() const { return IndexUrl(m_host, m_code); }
    QString GetFileUrl(const QString &serverPath) const { return FileUrl(m_host, m_code, serverPath); }
    static QString IndexUrl(const QString &host, const QString &code);
    static QString FileUrl(const QString &host, const QString &code, const QString &serverPath);
    // Empty when the path holds a backslash; else the text after the last "/".
    static QString GetServerFileName(const QString &path);
    // A name that may become a local file name and a URL segment: not empty, no "/" or "\", no "..",
    // no control character, at most 255 bytes in UTF-8.
    static bool IsValidServerFileName(const QString &name);
    // "https://" at the start of the host selects TLS; anything else is plain HTTP.
    static bool IsPlainHttpHost(const QString &host);

    static int ParseServerResult(const QString &answer);
    // The text after the first line feed; empty when there is none.
    static QString GetResultRest(const QString &answer);

    bool DownloadListFile(QObject *notify, const QString &serverPath, const QString &folder);
    int UploadListFile(const QString &localPath, QString &stamp);
    int GetServerFiles(QStringList &files);
    int CheckServerFile(const QString &serverPath, QString &stamp);
    int DeleteServerFile(const QString &serverPath);

protected:
    QString TraceUrl(const QString &url) const override;

private:
    static QString baseUrl(const QString &host); // scheme and host, without a trailing "/"
    // The valid server file name of `path`, percent-encoded; empty when there is none.
    static QString encodedName(const QString &path);

    bool m_connected = false;
    QString m_host;
    QString m_code;
};

// The one client of the program.
CInetServ &TheInetServ();
