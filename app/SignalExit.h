#pragma once
// Turns the termination signals (SIGTERM from `kill` or a service manager, SIGINT, SIGHUP at the
// end of a session) into a notice on the GUI thread, so that the program can end as its Exit command
// does instead of being killed outright.

#include <QObject>

class QSocketNotifier;

class CSignalExit : public QObject
{
    Q_OBJECT
public:
    explicit CSignalExit(QObject *parent = nullptr);
    ~CSignalExit() override;

    // False when the signals could not be caught (they then keep their default action).
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // Emitted on the GUI thread once per signal received.
    void exitRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
