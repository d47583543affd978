#pragma once
// Confirmation of a power or motor command: shortly after the writes, every addressed site is asked
// for its status once; a site confirms when a status reply arrives after that request. The tally is
// final once every site has confirmed or the time is up; the sites that stayed silent get a history
// entry. The texts come from the language file.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class ISiteConnection;

class CCommandTally : public QObject
{
    Q_OBJECT
public:
    struct Target
    {
        ISiteConnection *link = nullptr; // null once the connection went away
        QString tab, group, site;
        quint32 baseline = 0;
        bool asked = false;
        bool confirmed = false;
    };

    // Delays in milliseconds: the status request after the writes, and the end of the wait.
    static constexpr int kRequestDelayMs = 300;
    static constexpr int kFinalMs = 10000;

    // `label`: the command's menu text. The clock starts at once.
    CCommandTally(const QString &label, std::vector<Target> targets, QObject *parent = nullptr,
                  int requestDelayMs = kRequestDelayMs, int finalMs = kFinalMs);
    ~CCommandTally() override;

    int addressed() const { return int(m_targets.size()); }
    int confirmed() const;
    bool isFinal() const { return m_final; }
    const std::vector<Target> &targets() const { return m_targets; }
    // "label: n of m confirmed, k waiting" while it runs, "... k not answering" once final.
    QString text() const;

    // Called by every connection's destructor: its site can no longer confirm.
    static void ConnectionGone(ISiteConnection *link);

    // Handlers of the two timers; public so that tests can drive them.
    void AskStatus();
    void CheckReplies();
    void Finish();

signals:
    void changed(const QString &text);
    void finished(const QString &text);

private:
    // Marks the sites whose reply count moved; true while some site can still confirm.
    bool Collect();

    QString m_label;
    std::vector<Target> m_targets;
    QTimer m_askTimer;
    QTimer m_pollTimer;
    QTimer m_endTimer;
    bool m_final = false;
    int m_lastConfirmed = -1;
};
