#include "app/MainFrm.h"

#include "app/CommandIds.h"
#include "app/MainApp.h"
#include "records/Log.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QAction>
#include <QMenuBar>

namespace {
// A command's text comes from its key when the key has one, else from the built-in text.
QString commandText(const char *key, const char *fallback)
{
    const QString t = GetLangString(QLatin1String(key));
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}
} // namespace

CMainFrm::CMainFrm(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Kelmrond"));
    setObjectName(QStringLiteral("CMainFrm"));
    resize(1024, 700);
    createMenus();
}

CMainFrm::~CMainFrm()
{
    const QString text = GetLangString(QStringLiteral("IDS_LOG_APPEXIT"));
    if (Settings().log.appInfo)
        WriteLog({}, {}, {}, {}, GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")), text);
}

void CMainFrm::createMenus()
{
    QMenu *file = menuBar()->addMenu(GetLangString(QStringLiteral("IDR_MAINFRM_MENU1")));
    QAction *exit = file->addAction(commandText("ID_APP_EXIT", "프로그램 종료"));
    exit->setData(Cmd::AppExit);
    connect(exit, &QAction::triggered, qApp, &QCoreApplication::quit);

    QMenu *help = menuBar()->addMenu(GetLangString(QStringLiteral("IDR_MAINFRM_MENU3")));
    QAction *about = help->addAction(commandText("ID_APP_ABOUT", "프로그램에 대하여..."));
    about->setData(Cmd::AppAbout);
    connect(about, &QAction::triggered, this, [] {
        if (CMainApp *app = CMainApp::instance())
            app->showAbout();
    });
}

void CMainFrm::restoreAndRaise()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CMainFrm::OnStartupDone()
{
    // The list document operations open [DEFAULT] OPENFILE here once they exist.
}
