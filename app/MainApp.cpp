#include "app/MainApp.h"

#include "app/AboutDlg.h"
#include "app/MainFrm.h"
#include "app/PrivateFonts.h"
#include "app/SingleInstance.h"
#include "app/ConsoleWiring.h"
#include "link/LinkTrace.h"
#include "records/Log.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QMessageBox>
#include <QUrl>

CMainApp::CMainApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    m_programFolder = AppPaths::ProgramFolder();
}

CMainApp::~CMainApp()
{
    delete m_mainFrame.data();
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

bool CMainApp::StartsHidden(bool startupSwitch, int appStartup, int trayStartup)
{
    return startupSwitch && appStartup != 0 && trayStartup != 0;
}

bool CMainApp::InitInstance()
{
    InitLinkTrace(arguments());
    m_dataFolder = AppPaths::DataFolder();
    setApplicationName(QStringLiteral("Kelmrond"));
    setApplicationDisplayName(QString());
    setOrganizationName(QStringLiteral("Harlund Electronics"));
    m_settingsPath = AppPaths::SettingsFile();
    AppPaths::CreateFolderPath(AppPaths::TempFolder());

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

    LoadSettings();
    LoadLanguage();
    // The log writer lives in the core; its one message box and the file manager come from here.
    SetLogErrorReporter([this](const QString &message) {
        QMessageBox::warning(m_mainFrame, applicationName(), message, QMessageBox::Ok);
    });
    SetLogFolderOpener([](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    StartLogWriter();

    m_mainFrame = new CMainFrm;
    WireConsole(m_mainFrame);
    connect(m_instance, &CSingleInstance::raiseRequested, m_mainFrame, &CMainFrm::restoreAndRaise);

    m_startHidden = StartsHidden(HasStartupSwitch(arguments()), Settings().def.appStartup, Settings().def.trayStartup);
    if (!m_startHidden)
        m_mainFrame->show();

    const QString startText = GetLangString(QStringLiteral("IDS_LOG_APPSTART"));
    if (Settings().log.appInfo)
        WriteLog({}, {}, {}, {}, GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")), startText);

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
