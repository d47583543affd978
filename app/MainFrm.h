#pragma once
// Main window of the console: menus and their commands, status bar, skins, language menu, the two
// docking panes, show or hide from the tray, and the timers that the list operations use.

#include <QHash>
#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class CDocumentState;
struct EditOutcome;
class CScheduledShutdown;
class QMessageBox;
class CMainStatusBar;
class CTrayCtrl;
class CTrayNotifier;
class CMainView;
class QAction;
class QDockWidget;
class QMenu;
class QTimer;

// The Redo command's keys: Ctrl+Shift+Z, then the platform's own Redo keys, none twice.
QList<QKeySequence> RedoKeys(const QList<QKeySequence> &platform);

class CMainFrm : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr const char *kVersionText = "1.4.9.1";
    // First parameter of the HTTP transfer's notification when a download has ended.
    static constexpr int kInetFileDownloadEnded = 16;

    explicit CMainFrm(QWidget *parent = nullptr);
    ~CMainFrm() override;

    // The main window of the process (owner of message boxes, host of timers); null when none exists.
    static CMainFrm *instance();

    // Where the frame asks whether a list is open and whether the shared server is connected.
    // Not owned; null restores the answers "no list open, not connected".
    void SetDocumentState(CDocumentState *state);
    CDocumentState &documentState() const;

    int applicationLook() const { return m_applicationLook; }
    int currentLanguageCommand() const { return m_currentLanguageCommand; }
    QStringList languageNames() const { return m_languageNames; }

    // The main-menu item of a command; null when the menu has none.
    QAction *commandAction(int id) const { return m_actions.value(id); }
    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *editMenu() const { return m_editMenu; }
    QMenu *viewMenu() const { return m_viewMenu; }
    QMenu *helpMenu() const { return m_helpMenu; }
    QMenu *skinMenu() const { return m_skinMenu; }
    QMenu *officeStyleMenu() const { return m_officeStyleMenu; }
    QMenu *languageMenu() const { return m_languageMenu; }
    QDockWidget *errorPane() const { return m_errorPane; }
    QDockWidget *logPane() const { return m_logPane; }
    CMainStatusBar *mainStatusBar() const { return m_statusBar; }
    CMainView *mainView() const { return m_view; }
    CTrayCtrl *trayCtrl() const { return m_tray; }
    // Opens the alert settings from Options (the wiring installs it; Options greys its button without).
    void SetAlertsOpener(std::function<void(QWidget *parent)> open) { m_openAlerts = std::move(open); }
    CTrayNotifier *trayNotifier() const { return m_notifier; }
    // True while the tray can bring the window back: the close button then hides the window.
    bool trayWindowExists() const;

    // Command routing. An item's text becomes its key's text when that is not empty; then its
    // enabled state and mark follow the command's rule. Menus run this before they show; the tray
    // menu routes its items through here as well.
    void UpdateCommandUI(QAction *action);
    void UpdateMenuCommands(QMenu *menu);
    bool IsCommandEnabled(int id) const;
    // Carries out a command; a disabled command does nothing.
    void OnCommand(int id);

    // 0 stops the shared-list check, 1 restarts it every 60 s, 2 runs it at once.
    void SetSyncTimer(int mode);
    // The scheduled-shutdown check runs every 200 ms while a list is open.
    void StartShutdownTimer();
    void StopShutdownTimer();
    bool isSyncTimerActive() const;
    bool isShutdownTimerActive() const;
    // The schedule that timer 10001 drives (tests give it a clock of their own).
    CScheduledShutdown &scheduledShutdown() const { return *m_schedule; }
    // The pre-shutdown notice while it is shown; null otherwise.
    QMessageBox *shutdownNotice() const;

    // Shows the open list in the status bar; an empty path shows that no list is open.
    void ShowListPath(const QString &path = QString());

    // Flags that command 301 uses: the window was minimised at its last activation change, and
    // was last sized maximised rather than restored.
    bool minimisedFlag() const { return m_minimised; }
    bool maximisedFlag() const { return m_maximised; }

    // Brings the window up for a site event: restored when minimised, shown as it was when hidden.
    void PopUpForEvent();
    // Shows the window restored and brings it to the front (a second start asks for this).
    void restoreAndRaise();
    // The program is ending: a close from now on closes instead of hiding in the tray.
    void PrepareExit() { m_exiting = true; }
    // Set once the operator was told that the close button leaves the console running in the tray.
    static constexpr const char *kToldInTrayKey = "MainFrm/ToldRunningInTray";
    // "Kelmrond keeps running in the tray ... To quit, choose File > Exit, or Exit in the tray
    // icon's menu", with the menus' names in the current language.
    QString RunningInTrayText() const;

    // Exit asked for by the operator (the menu, the tray, the close button without a tray): while
    // sites are supervised it asks first ([DEFAULT] ASK_EXIT); a signal or the session's end does not.
    void RequestExit();
    // Sites of the open list with a link, the ones Exit stops supervising.
    int SupervisedSiteCount() const;
    // Answers the exit question instead of the message box (tests); true exits.
    void SetExitConfirm(std::function<bool(const QString &message, const QString &caption)> confirm)
    {
        m_exitConfirm = std::move(confirm);
    }

    // Window size, place, maximised state and pane layout, kept across restarts, with the tab that
    // was showing (shown again once the list is open, if it still has it). A stored layout of
    // another version, or one that does not read back, is ignored.
    static constexpr int kLayoutVersion = 1;
    void SaveLayout() const;
    bool RestoreLayout();
    // The window on a first start, in a screen's free room (`available`): most of it, centred.
    static QRect DefaultGeometry(const QRect &available);

    // The error pane's width while no stored layout says otherwise: fitted to a usual entry
    // (`entryWidth`) within these limits, and at most a third of the window.
    static constexpr int kErrorPaneMinWidth = 240;
    static constexpr int kErrorPaneMaxWidth = 420;
    static int DefaultErrorPaneWidth(int windowWidth, int entryWidth);

    // A filter written "text|pattern|text|pattern||" in the file dialog's "text (pattern);;..." form.
    static QString DialogFilter(const QString &filter);

    // File > Import Sites for one file: reads it, shows the preview and, when the operator imports,
    // runs the valid rows as one edit. False when nothing was imported.
    bool ImportSitesFrom(const QString &path);
    // Says what became of an edit from the window where the operator looks: saved in the status bar
    // (not saved is the status bar's save state), refused in a message box.
    void reportEdit(const EditOutcome &outcome);
    // Tests answer the preview themselves (true imports) instead of the modal dialog.
    void SetImportPreviewHook(std::function<bool(class CDlgImportSites &)> hook) { m_importHook = std::move(hook); }

    // Asks whether to change the language; the default shows a question box with OK and Cancel.
    using Confirm = std::function<bool(const QString &message, const QString &caption)>;
    void SetLanguageConfirm(Confirm confirm);

public slots:
    // Runs once after start-up has returned: connects the shared server and opens the last list.
    void OnStartupDone();
    // The HTTP transfer's notification; an ended download reloads the shared list from its copy.
    void OnInetFileMessage(int code, qint64 value);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void createMenus();
    QAction *addCommand(QMenu *menu, int id);
    void createPanes();
    void buildLanguageMenu();
    void setMenuCaptions();

    void applyLook(int id);
    void onLanguage(int id);
    void onShowHide();
    void onLocalFile(int id);
    void onCloseList();
    void toggle(QWidget *w);
    void exitProgram();
    bool confirmExit();
    void showAsBefore();
    // The first time the close button hides the window, the tray says the console still runs.
    void tellRunningInTray();

    // Operations of parts not built yet: each does nothing until its part lands.
    void connectSharedServer(const QString &host, const QString &code);  // shared-server client
    void openLastList(const QString &path);                              // list operations
    void runSharedListCheck();
    void runScheduledShutdownCheck();                                    // scheduled shutdown
    void showServerSettings();                                           // shared-server dialogs
    void showServerFiles(int mode);
    void showOptions();                                                  // options dialog
    void importSites();
    void exportSites();

    // Shows the tab kept from the last run once a list is loaded (a shared list loads when its
    // download ends); afterwards the operator's choice rules.
    void showRememberedTab();

    void showShutdownNotice(const QTime &firstOrder, bool canPostpone);
    // A non-modal box about the schedule, not shown yet, replacing one left open; kept in m_notice.
    QMessageBox *openScheduleNotice(const QString &text);

    CDocumentState *m_state = nullptr;
    int m_applicationLook = 0;
    int m_currentLanguageCommand = 0;
    QStringList m_languageNames;
    QHash<int, QAction *> m_actions;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_editMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    QMenu *m_skinMenu = nullptr;
    QMenu *m_officeStyleMenu = nullptr;
    QMenu *m_languageMenu = nullptr;
    QDockWidget *m_errorPane = nullptr;
    QDockWidget *m_logPane = nullptr;
    CMainStatusBar *m_statusBar = nullptr;
    CMainView *m_view = nullptr;
    CTrayCtrl *m_tray = nullptr;
    std::function<void(QWidget *parent)> m_openAlerts;
    CTrayNotifier *m_notifier = nullptr;
    QTimer *m_syncTimer = nullptr;
    QTimer *m_shutdownTimer = nullptr;
    std::unique_ptr<CScheduledShutdown> m_schedule;
    QPointer<QMessageBox> m_notice;
    Confirm m_confirm;
    Confirm m_exitConfirm;
    std::function<bool(class CDlgImportSites &)> m_importHook;
    QString m_rememberedTab; // the tab to show when the list opened at start is loaded
    bool m_minimised = false;
    bool m_maximised = false;
    bool m_exiting = false;
};
