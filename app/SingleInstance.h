#pragma once
// One running copy per executable name and data folder. The first copy holds a lock file and listens
// on a local socket; a later copy asks it to come forward and ends. A lock left by a crashed copy is
// recognised as stale (its process is gone) and taken over.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

class CSingleInstance : public QObject
{
    Q_OBJECT
public:
    // `key` names the instance (executable name); `lockFolder` holds the lock file.
    CSingleInstance(const QString &key, const QString &lockFolder, QObject *parent = nullptr);
    ~CSingleInstance() override;

    // True when this process is the first copy; it then listens for later copies.
    bool acquire();
    // Asks the running copy to restore and raise its window. True when the request was delivered.
    bool signalRunningCopy(int timeoutMs = 2000) const;

    QString serverName() const { return m_serverName; }

signals:
    void raiseRequested();

private:
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
