#include "app/MainApp.h"

#include "app/AboutDlg.h"
#include "app/AppIcon.h"
#include "app/CommandIds.h"
#include "app/SignalExit.h"
#include "app/MainFrm.h"
#include "app/PrivateFonts.h"
#include "app/SingleInstance.h"
#include "app/ConsoleWiring.h"
#include "link/LinkTrace.h"
#include "records/Log.h"
#include "settings/AppFont.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "settings/NameOrder.h"
#include "settings/Registration.h"
#include "settings/SecretFiles.h"
#include "storage/InetServ.h"

#include <QDesktopServices>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTranslator>
#include <QFontDatabase>
#include <QMessageBox>
#include <QSessionManager>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

CMainApp::CMainApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    m_programFolder = AppPaths::ProgramFolder();
}

CMainApp::~CMainApp()
{
    delete m_mainFrame.data();
    // Transfers end here, while the application object still stands.
    TheInetServ().Shutdown();
    SetApplicationFont(std::nullopt);
    StopLogWriter();
    RemovePrivateFonts();
}

bool CMainApp::HasStartupSwitch(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i)
        if (arguments[i].compare(QLatin1String("/startup"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool CMainApp::StartsHidden(bool startupSwitch, int appStartup, int trayStartup, bool trayAvailable)
{
    // Without a tray nothing could bring a hidden window back.
    return startupSwitch && appStartup != 0 && trayStartup != 0 && trayAvailable;
}

bool CMainApp::PrepareDataFolder(const QString &dataFolder, const QString &tempFolder)
{
    if (dataFolder.isEmpty() || !AppPaths::CreateFolderPath(tempFolder))
        return false;
    // Permission bits say little (root, read-only mounts): try a file.
    QTemporaryFile probe(dataFolder + QStringLiteral("/.write-check-XXXXXX"));
    return probe.open();
}

void CMainApp::reportNoDataFolder()
{
    LoadLanguage();
    const QString text = FormatLangString(QStringLiteral("IDS_MSG_NO_DATAFOLDER"), {m_dataFolder});
    std::fprintf(stderr, "%s\n", PromptOf(text).toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox::critical(nullptr, TipOf(text), PromptOf(text), QMessageBox::Ok);
}

void CMainApp::onExitSignal(int signalNumber)
{
    if (CMainFrm *frame = m_mainFrame.data()) {
        // A request to the shared server waiting in the window thread would refuse the exit: end it,
        // and ask again once its wait has unwound.
        if (TheInetServ().IsBusy()) {
            TheInetServ().Cancel();
            QTimer::singleShot(50, this, [this, signalNumber] { onExitSignal(signalNumber); });
            return;
        }
        // The same orderly end as the Exit command: end row, workbook, lock.
        frame->OnCommand(Cmd::AppExit);
        return;
    }
    // Before the window exists (a start-up message box): end that box and the start.
    if (m_startExitCode == 0)
        m_startExitCode = 128 + signalNumber;
    exit(m_startExitCode);
}

bool CMainApp::event(QEvent *e)
{
    // Any end of the application (the session manager's, too) is an exit: the window then closes
    // instead of hiding in the tray.
    if (e->type() == QEvent::Quit) {
        if (CMainFrm *frame = m_mainFrame.data())
            frame->PrepareExit();
    }
    return QApplication::event(e);
}

bool CMainApp::InitInstance()
{
    InitLinkTrace(arguments());
    m_signals = new CSignalExit(this);
    connect(m_signals, &CSignalExit::exitRequested, this, &CMainApp::onExitSignal);
    // The session may end the process soon after asking: bring the workbook up to date first.
    connect(this, &QGuiApplication::commitDataRequest, this, [](QSessionManager &) { FlushLog(); });
    // The window hides in the tray; only Exit (or the close button without a tray) ends the program.
    setQuitOnLastWindowClosed(false);
    setWindowIcon(AppIcon());

    m_dataFolder = AppPaths::DataFolder();
    setApplicationName(QStringLiteral("Kelmrond"));
    setApplicationDisplayName(QString());
    setOrganizationName(QStringLiteral("Harlund Electronics"));
    m_settingsPath = AppPaths::SettingsFile();
    if (!PrepareDataFolder(m_dataFolder, AppPaths::TempFolder())) {
        m_startExitCode = 1;
        reportNoDataFolder();
        return false;
    }

    m_instance = new CSingleInstance(AppPaths::ExecutableName(), m_dataFolder, this);
    if (!m_instance->acquire()) {
        m_instance->signalRunningCopy();
        return false;
    }

    InstallPrivateFonts(m_dataFolder, {kAppFontDescription}, &SystemHasFace, &FindApplicationFontSource);
    const QStringList font = kAppFontDescription.split(u'|');
    m_appFont = QFont(font.value(0).trimmed(), 9, QFont::Normal);
    m_appFont.setStyleHint(QFont::TypeWriter);
    m_appFont.setFixedPitch(true);
    SetApplicationFont(m_appFont);

    LoadSettings();
    LoadLanguage();
    InstallQtTranslations(LanguageLocaleName());
    // Before any list is read: the tree keeps this order until the console ends.
    UseNameOrderOfLanguage();
    // The log writer lives in the core; its one message box and the file manager come from here.
    SetLogErrorReporter([this](const QString &message) {
        QMessageBox::warning(m_mainFrame, applicationName(), message, QMessageBox::Ok);
    });
    SetLogFolderOpener([](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    StartLogWriter();

    m_mainFrame = new CMainFrm;
    WireConsole(m_mainFrame);
    connect(m_instance, &CSingleInstance::raiseRequested, m_mainFrame, &CMainFrm::restoreAndRaise);

    m_startHidden = StartsHidden(HasStartupSwitch(arguments()), Settings().def.appStartup, Settings().def.trayStartup,
                                 m_mainFrame->trayWindowExists());
    if (!m_startHidden)
        m_mainFrame->show();

    // Every start rewrites the session's start-up entry with this executable's path, or removes it.
    SetRunAtStartup(Settings().def.appStartup != 0);

    const QString startText = GetLangString(QStringLiteral("IDS_LOG_APPSTART"));
    if (Settings().log.appInfo)
        WriteLog({}, {}, {}, {}, GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")), startText);
    // A settings file found readable by others was made private while it was read; said after the start.
    for (const QString &note : TakeSecretFileNotes())
        WriteProgramLog(QString(), QString(), QString(), QString(), note);

    QMetaObject::invokeMethod(m_mainFrame, &CMainFrm::OnStartupDone, Qt::QueuedConnection);
    return true;
}

void CMainApp::showAbout()
{
    CAboutDlg dlg(m_mainFrame);
    dlg.exec();
}

CMainFrm *CMainApp::mainFrame() const
{
    return m_mainFrame.data();
}

QStringList CMainApp::RestartArguments(const QStringList &arguments)
{
    QStringList out;
    for (int i = 1; i < arguments.size(); ++i)
        if (arguments[i].compare(QLatin1String("/startup"), Qt::CaseInsensitive) != 0)
            out << arguments[i];
    return out;
}

bool RestartProgram(const QString &program, const QStringList &arguments)
{
#ifdef Q_OS_UNIX
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return false;
#else
    return QProcess::startDetached(program, arguments);
#endif
}

bool InstallQtTranslations(const QString &locale)
{
    // Qt's own buttons and dialogs (OK, Cancel, the file dialogs) in the console's language.
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // Dates, numbers and file types in Qt's dialogs follow the console's language, not the desktop's.
    const QLocale chosen(locale);
    QLocale::setDefault(locale.isEmpty() || chosen.language() == QLocale::C ? QLocale::system() : chosen);
    if (locale.isEmpty())
        return false;
    auto *translator = new QTranslator;
    if (!translator->load(QLocale(locale), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

int RunConsole(int &argc, char **argv, const std::function<void(CMainApp &)> &prepare, const QString &program)
{
    int code = 0;
    QString restartProgram;
    QStringList arguments;
    bool restart = false;
    {
        CMainApp app(argc, argv);
        if (!app.InitInstance())
            return app.startExitCode(); // 0: another copy runs and has been brought forward
        if (prepare)
            prepare(app);
        code = app.exec();
        restart = app.restartRequested();
        restartProgram = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
        arguments = CMainApp::RestartArguments(QCoreApplication::arguments());
    }
    // The application, its instance lock and its sockets are gone: the new run takes them over.
    if (restart && !RestartProgram(restartProgram, arguments)) {
        std::fprintf(stderr, "cannot start %s again: %s\n", qUtf8Printable(restartProgram), std::strerror(errno));
        return 1;
    }
    return code;
}
