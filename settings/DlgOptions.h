#pragma once
// The options dialog (command 161): most of AppSettings as check boxes, the log folder, the
// shutdown window and its retry period. OK writes the values back, restarts the event log writer
// only when its switch or folder changed, brings the start-up entry in line and saves the file;
// Cancel changes nothing.

#include "settings/AppSettings.h"

#include <QDialog>
#include <QHash>

#include <functional>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

class CDlgOptions : public QDialog
{
    Q_OBJECT
public:
    // Control ids of the dialog template; the labels keep theirs for tests and language keys.
    enum Control {
        GroupDefault = 3401,
        CheckAppStartup = 3402,
        CheckTrayStartup = 3403,
        CheckErrorPopup = 3404,
        CheckEventPopup = 3405,
        GroupErrorInfo = 3406,
        CheckErrorPad = 3407,
        CheckErrorProj = 3408,
        CheckErrorAmp = 3409,
        GroupLog = 3410,
        CheckLogUsed = 3411,
        StaticLogPath = 3412,
        EditLogPath = 3413,
        ButtonLogPath = 3414,
        CheckLogApp = 3415, // 3415-3421: the seven log categories
        CheckLogMotor = 3421,
        GroupShutdown = 3422,
        CheckShutdownUsed = 3423,
        StaticShutdownTime = 3424,
        StaticTilde = 3425,
        StaticShutdownDay = 3426,
        CheckShutdownDay0 = 3427, // 3427-3433: Sunday to Saturday
        EditTerm = 3436,
        StaticTerm1 = 3437,
        StaticTerm2 = 3438,
        CheckShutdownNotice = 3439, // the pre-shutdown notice, off unless switched on
        SpinNoticeMinutes = 3440,
        StaticNoticeMinutes = 3441,
        CheckAskCommands = 3442, // ask before a command to several sites
        CheckAskExit = 3444,     // Exit asks before it stops supervising linked sites
        CheckErrorMem = 3443,
        ButtonAlerts = 3445, // opens the alert settings; enabled when the caller installs openAlerts
        StaticLogProblem = 3446, // why the log folder is not used, under the folder; hidden while it is
        PickerStart = 1039,
        PickerEnd = 1040,
        SpinTerm = 1042,
    };

    // What the dialog reaches beyond the settings record. The log writer lives in a higher layer,
    // so its restart is installed by the caller; the others default to the real operations.
    struct Hooks
    {
        std::function<bool(bool on)> setRunAtStartup;
        std::function<void()> restartLogWriter;
        std::function<void()> saveSettings;
        // Asks for a folder, starting at the given one; empty when the operator cancels.
        std::function<QString(QWidget *parent, const QString &start)> chooseFolder;
        // Tells why OK cannot store what the dialog shows; the dialog stays open.
        std::function<void(QWidget *parent, const QString &message, const QString &caption)> showProblem;
        // Opens the alert settings over this dialog. Alerts live in a higher layer, so the caller
        // installs it; they are stored by their own dialog, whatever this one ends with.
        std::function<void(QWidget *parent)> openAlerts;
        // Why the log writer does not use its folder and where the rows go instead; empty while it
        // does. The writer lives in a higher layer, so the caller installs it.
        std::function<QString()> logFolderProblem;
    };

    explicit CDlgOptions(AppSettings &settings = Settings(), QWidget *parent = nullptr);

    void SetHooks(Hooks hooks);
    const Hooks &hooks() const { return m_hooks; }

    // The control with a template id; null for an unknown id.
    QWidget *control(int id) const { return m_controls.value(id); }
    QCheckBox *checkBox(int id) const;
    QSpinBox *termSpin() const { return m_term; }
    QTimeEdit *startPicker() const { return m_start; }
    QTimeEdit *endPicker() const { return m_end; }
    QLineEdit *pathEdit() const { return m_path; }

    // OK: stores the values and closes the dialog, unless the shutdown schedule is on and could never
    // run as shown (no day ticked, or an end before the start); then it says which and stays open.
    void accept() override;
    // Why the shown schedule cannot be stored; empty when it can.
    QString ScheduleProblem() const;

private:
    QCheckBox *addCheck(int id, const char *key);
    void add(int id, QWidget *w, const char *key = nullptr);
    void buildControls();
    void loadValues();
    void applyEnabling();
    void showLogProblem();
    void browse();

    AppSettings &m_settings;
    Hooks m_hooks;
    QHash<int, QWidget *> m_controls;
    QLineEdit *m_path = nullptr;
    QSpinBox *m_term = nullptr;
    QSpinBox *m_noticeMinutes = nullptr;
    QTimeEdit *m_start = nullptr;
    QTimeEdit *m_end = nullptr;
};
