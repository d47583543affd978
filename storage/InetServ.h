#pragma once
// Client of the shared list server: checks the access code, lists, downloads, uploads, stamps and
// deletes the list files kept under that code. Every request but the download is a POST of a
// multipart form to index.php, and every answer begins with a result line ("1" or "0").
//
// Result codes: 1 success, 0 refused by the server, -2 unreadable answer or failed transfer, -1 not
// connected (nothing sent), -4 no usable server file name in the path (nothing sent). Every result but
// 1 leaves its reason in LastError().
//
// The access code and file names travel percent-encoded, so that a code holding "&" or "=" keeps the
// query intact. A host that begins with "https://" is reached over TLS with its certificate checked;
// "http://" or no scheme is plain HTTP.
//
// The access code is a password: Masked() takes it out of every URL, trace line and error text.

#include "storage/InetFile.h"

#include <QRegularExpression>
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
    // A name that may become a local file name, a URL segment and a quoted form field, and that the file
    // list shows as it is: not empty, no "/", "\", "..", double quote or control character, no blank at
    // either end, at most 255 bytes in UTF-8.
    static bool IsValidServerFileName(const QString &name);
    // "https://" at the start of the host selects TLS; anything else is plain HTTP.
    static bool IsPlainHttpHost(const QString &host);

    static int ParseServerResult(const QString &answer);
    // The text after the first line feed; empty when there is none.
    static QString GetResultRest(const QString &answer);

    bool DownloadListFile(QObject *notify, const QString &serverPath, const QString &folder);
    // Downloads the server file into `localPath` and waits for it (see CInetFile::FetchFile); false
    // when not connected or the path holds no valid name.
    bool FetchListFile(const QString &serverPath, const QString &localPath);
    // 1 only when the server took the file and answered its new stamp; a name the server would store
    // under another one is refused here (-4).
    int UploadListFile(const QString &localPath, QString &stamp);
    int GetServerFiles(QStringList &files);
    int CheckServerFile(const QString &serverPath, QString &stamp);
    int DeleteServerFile(const QString &serverPath);

    // `text` with the access code replaced by "***": the code as it is, percent-encoded (either case of
    // hex, or partly), the value of any "code=" parameter, and the segment after the host in a file URL.
    QString Masked(const QString &text) const override;

private:
    static QString baseUrl(const QString &host); // scheme and host, without a trailing "/"
    // The valid server file name of `path`, percent-encoded; empty when there is none.
    static QString encodedName(const QString &path);
    // The result of a POST's answer; sets the reason of a failure (`refused` for "0").
    int resultOf(const QString &answer, const QString &refused);
    int fail(int result, const QString &reason);

    bool m_connected = false;
    QString m_host;
    QString m_code;
    QRegularExpression m_codePattern; // m_code in any mix of plain and percent-encoded characters
    QRegularExpression m_fileSegmentPattern; // the segment after the host in a file URL
};

// The one client of the program.
CInetServ &TheInetServ();
