#pragma once
// Options > Alerts: every [ALERT] setting, checked as it is edited (each problem names its field),
// and a "Send test alert" button that reports each way's result in the dialog without blocking.
// The stored password is never shown: its field stays empty, and empty keeps it; a box removes it.

#include "alerts/AlertService.h"
#include "alerts/AlertSettings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;

class CDlgAlerts : public QDialog
{
    Q_OBJECT
public:
    // What the dialog reaches beyond its settings record; each defaults to the real operation.
    struct Hooks
    {
        // Writes the settings; false when the file was not replaced (the dialog then stays open).
        std::function<bool(const AlertSettings &)> save;
        // After a save: the console takes the new settings (the wiring reconfigures its service).
        std::function<void(const AlertSettings &)> applied;
        // Sends a test alert with the values shown; `done` lists each way's result.
        std::function<void(const AlertSettings &trial, CAlertService::TestDone done)> sendTest;
        std::function<void(QWidget *parent, const QString &message, const QString &caption)> showProblem;
    };

    explicit CDlgAlerts(AlertSettings &settings, QWidget *parent = nullptr);

    const Hooks &hooks() const { return m_hooks; }
    void SetHooks(Hooks hooks);

    // The settings as the dialog shows them (the stored password unless a new one is typed or the
    // removal is ticked).
    AlertSettings ShownSettings() const;
    // What OK would refuse, and what it would store with a warning.
    QStringList Problems() const;
    QStringList Warnings() const;

    // OK: stores the values and closes, unless a value cannot be used; then it says which and stays open.
    void accept() override;
    void SendTest();

    QCheckBox *usedBox() const { return m_used; }
    QSpinBox *afterSpin() const { return m_after; }
    QSpinBox *groupSpin() const { return m_group; }
    QSpinBox *repeatSpin() const { return m_repeat; }
    QCheckBox *faultsBox() const { return m_faults; }
    QCheckBox *quietBox() const { return m_quiet; }
    QTimeEdit *quietStart() const { return m_quietStart; }
    QTimeEdit *quietEnd() const { return m_quietEnd; }
    QLineEdit *hostEdit() const { return m_host; }
    QSpinBox *portSpin() const { return m_port; }
    QComboBox *securityBox() const { return m_security; }
    QLineEdit *userEdit() const { return m_user; }
    QLineEdit *passwordEdit() const { return m_password; }
    QCheckBox *forgetPasswordBox() const { return m_forget; }
    QLineEdit *fromEdit() const { return m_from; }
    QLineEdit *toEdit() const { return m_to; }
    QLineEdit *webhookEdit() const { return m_webhook; }
    QLabel *problemLabel() const { return m_problemLabel; }
    // Red while SMTP_ALLOW_PLAIN_AUTH lets the password go unencrypted to another machine.
    QLabel *plainAuthLabel() const { return m_plainAuthLabel; }
    QPushButton *testButton() const { return m_testButton; }
    QLabel *testLabel() const { return m_testLabel; }

signals:
    void testFinished(const QList<AlertWayResult> &results);

private:
    void buildControls();
    void loadValues();
    void refresh();

    AlertSettings &m_settings;
    Hooks m_hooks;
    CAlertService *m_tester = nullptr; // sends the dialog's tests when no hook is installed
    QCheckBox *m_used = nullptr;
    QSpinBox *m_after = nullptr;
    QSpinBox *m_group = nullptr;
    QSpinBox *m_repeat = nullptr;
    QCheckBox *m_faults = nullptr;
    QCheckBox *m_quiet = nullptr;
    QTimeEdit *m_quietStart = nullptr;
    QTimeEdit *m_quietEnd = nullptr;
    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QComboBox *m_security = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_forget = nullptr;
    QLineEdit *m_from = nullptr;
    QLineEdit *m_to = nullptr;
    QLineEdit *m_webhook = nullptr;
    QLabel *m_problemLabel = nullptr;
    QLabel *m_plainAuthLabel = nullptr;
    QPushButton *m_testButton = nullptr;
    QLabel *m_testLabel = nullptr;
};
