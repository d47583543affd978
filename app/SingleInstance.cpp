#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <unistd.h>

CSingleInstance::CSingleInstance(const QString &key, const QString &lockFolder, QObject *parent)
    : QObject(parent)
{
    // Socket names are short and global to the user: derive one from the key and the data folder.
    const QByteArray id = QCryptographicHash::hash((key + u'|' + QDir::cleanPath(lockFolder)).toUtf8(),
                                                   QCryptographicHash::Sha1)
                              .toHex()
                              .left(16);
    m_serverName = key + u'-' + QString::number(::getuid()) + u'-' + QString::fromLatin1(id);
    m_lock = std::make_unique<QLockFile>(QDir(lockFolder).filePath(key + QStringLiteral(".lock")));
    m_lock->setStaleLockTime(0); // only a lock whose process is gone counts as stale
}

CSingleInstance::~CSingleInstance() = default;

bool CSingleInstance::acquire()
{
    if (!m_lock->tryLock(0))
        return false;
    // We own the lock, so any socket of that name was left by a crashed copy.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("raise"))
                    emit raiseRequested();
                s->disconnectFromServer();
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    m_server->listen(m_serverName);
    return true;
}

bool CSingleInstance::signalRunningCopy(int timeoutMs) const
{
    QLocalSocket s;
    s.connectToServer(m_serverName);
    if (!s.waitForConnected(timeoutMs))
        return false;
    s.write("raise\n");
    const bool ok = s.waitForBytesWritten(timeoutMs);
    s.disconnectFromServer();
    return ok;
}
