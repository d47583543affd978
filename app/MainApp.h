#pragma once
// The application object: one running copy, folders, font, settings, language, event log,
// main window, start event, and the deferred opening of the last list.

#include <functional>
#include <QApplication>
#include <QFont>
#include <QPointer>

class CMainFrm;
class CSignalExit;
class CSingleInstance;

class CMainApp : public QApplication
{
    Q_OBJECT
public:
    CMainApp(int &argc, char **argv);
    ~CMainApp() override;

    // False when the program is to end at once (another copy runs, or the main window failed).
    bool InitInstance();
    // The process's exit status when InitInstance returned false: 0 when another copy runs, non-zero
    // when the program could not start.
    int startExitCode() const { return m_startExitCode; }

    static CMainApp *instance() { return qobject_cast<CMainApp *>(QCoreApplication::instance()); }

    QString programFolder() const { return m_programFolder; }
    QString dataFolder() const { return m_dataFolder; }
    QString settingsPath() const { return m_settingsPath; }
    QFont appFont() const { return m_appFont; }
    CMainFrm *mainFrame() const;
    bool startedHidden() const { return m_startHidden; }

    int applicationLook = 224;
    int currentLanguageCommand = 0;
    bool highColorImages = true;

    // True when an argument after the program name equals "/startup", ignoring case.
    static bool HasStartupSwitch(const QStringList &arguments);
    // True when the window starts hidden: the switch is given, both start-up settings are set, and a
    // tray can bring the window back.
    static bool StartsHidden(bool startupSwitch, int appStartup, int trayStartup, bool trayAvailable);
    // True when the data folder exists (created when missing) and a file can be written in it.
    static bool PrepareDataFolder(const QString &dataFolder, const QString &tempFolder);

    void showAbout();

    // Start the program again once this run has ended (a new language); the arguments of this run
    // less the start-up switch.
    void requestRestart() { m_restart = true; }
    void cancelRestart() { m_restart = false; }
    bool restartRequested() const { return m_restart; }
    static QStringList RestartArguments(const QStringList &arguments);

protected:
    bool event(QEvent *e) override;

private:
    void onExitSignal(int signalNumber);
    void reportNoDataFolder();

    QString m_programFolder;
    QString m_dataFolder;
    QString m_settingsPath;
    QFont m_appFont;
    CSingleInstance *m_instance = nullptr;
    CSignalExit *m_signals = nullptr;
    int m_startExitCode = 0;
    QPointer<CMainFrm> m_mainFrame;
    bool m_startHidden = false;
    bool m_restart = false;
};

// Loads Qt's own translations for `locale` ("ko"; empty: none) in place of earlier ones, and makes it
// the default locale (the system's for none). False when the system has no translations for it
// (Debian: qt6-translations-l10n).
bool InstallQtTranslations(const QString &locale);

// Replaces this process by a new run of `program` (same process id, so that whoever waits for the
// console keeps waiting); where that cannot be done, starts it beside. Returns only on failure.
bool RestartProgram(const QString &program, const QStringList &arguments);

// The console's whole run: start-up, the event loop, and the restart a new language asks for, once
// the application, its instance lock and its sockets are gone. `prepare` runs before the loop;
// `program` is what starts again (this executable when empty). Returns the exit status.
int RunConsole(int &argc, char **argv, const std::function<void(CMainApp &)> &prepare = {},
               const QString &program = QString());
