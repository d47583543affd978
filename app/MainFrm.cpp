#include "app/MainFrm.h"

#include "app/AboutDlg.h"
#include "app/AppIcon.h"
#include "app/CommandIds.h"
#include "app/CommandText.h"
#include "app/ControlServer.h"
#include "storage/DocumentState.h"
#include "app/MainApp.h"
#include "app/Skins.h"
#include "app/StatusPanes.h"
#include "app/TrayIcon.h"
#include "app/TrayNotifier.h"
#include "link/ScheduledShutdown.h"
#include "records/DlgExportEvents.h"
#include "records/Log.h"
#include "records/PaneError.h"
#include "records/PaneLog.h"
#include "settings/AppSettings.h"
#include "settings/DlgOptions.h"
#include "settings/FileDialogs.h"
#include "settings/Language.h"
#include "storage/DlgInetFiles.h"
#include "storage/DlgInetSetting.h"
#include "storage/InetServ.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "storage/ListPaths.h"
#include "sites/SiteImport.h"
#include "views/DlgImportSites.h"
#include "views/CommandTally.h"
#include "views/MainView.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QDockWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

CMainFrm *g_mainFrame = nullptr;

// The answers while no list operations and no shared-server client are plugged in.
CDocumentState &defaultState()
{
    static CDocumentState state;
    return state;
}

bool isLanguageCommand(int id)
{
    return id >= Cmd::LanguageFirst && id <= Cmd::LanguageLast;
}

bool isSkinCommand(int id)
{
    return id >= Cmd::AppLookFirst && id <= Cmd::AppLookLast;
}

} // namespace

QList<QKeySequence> RedoKeys(const QList<QKeySequence> &platform)
{
    // A key listed twice on one action makes Qt refuse it as ambiguous, and on X11 desktops the
    // platform's Redo is Ctrl+Shift+Z itself.
    QList<QKeySequence> keys;
    const QKeySequence shiftZ(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    keys << shiftZ;
    for (const QKeySequence &k : platform)
        if (!k.isEmpty() && !keys.contains(k))
            keys << k;
    return keys;
}

CMainFrm::CMainFrm(QWidget *parent)
    : QMainWindow(parent)
    , m_state(&defaultState())
{
    setWindowTitle(QStringLiteral("Kelmrond"));
    setObjectName(QStringLiteral("CMainFrm"));
    // The first start has no stored layout; a stored one replaces this below (RestoreLayout).
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect first = DefaultGeometry(screen ? screen->availableGeometry() : QRect(0, 0, 1024, 700));
    resize(first.size());
    move(first.topLeft());

    m_confirm = [this](const QString &message, const QString &caption) {
        QMessageBox box(QMessageBox::Question, caption, message, QMessageBox::Ok | QMessageBox::Cancel, this);
        return box.exec() == QMessageBox::Ok;
    };

    m_syncTimer = new QTimer(this);
    m_syncTimer->setObjectName(QStringLiteral("timer%1").arg(Cmd::SyncTimer));
    m_syncTimer->setInterval(Cmd::SyncTimerPeriodMs);
    connect(m_syncTimer, &QTimer::timeout, this, &CMainFrm::runSharedListCheck);
    m_shutdownTimer = new QTimer(this);
    m_shutdownTimer->setObjectName(QStringLiteral("timer%1").arg(Cmd::ShutdownTimer));
    m_shutdownTimer->setInterval(Cmd::ShutdownTimerPeriodMs);
    connect(m_shutdownTimer, &QTimer::timeout, this, &CMainFrm::runScheduledShutdownCheck);
    m_schedule = std::make_unique<CScheduledShutdown>();
    CScheduledShutdown::Hooks &schedule = m_schedule->hooks();
    schedule.listOpen = [this] { return m_state->IsListOpen(); };
    schedule.switchOffAll = [this] {
        if (m_view)
            m_view->SystemOffAll();
    };
    schedule.notice = [this](const QTime &at, bool canPostpone) { showShutdownNotice(at, canPostpone); };

    g_mainFrame = this;
    applyLook(ReadApplicationLook());

    setWindowIcon(AppIcon());
    m_tray = new CTrayCtrl(this);
    m_tray->SetTargetWnd(this);
    m_tray->Create(windowTitle(), AppIcon());
    // Set even when the desktop has no tray yet: the icon appears once a tray host starts.
    m_tray->SetDefaultMenuItem(Cmd::TrayShowWindow);
    m_notifier = new CTrayNotifier(
        [this](const QString &title, const QString &text) { m_tray->ShowMessage(title, text); },
        [this] { return Settings().def.trayNotify != 0 && (!isVisible() || isMinimized()) && m_tray->IsIconShown(); },
        this);

    m_view = new CMainView(this);
    setCentralWidget(m_view);

    createMenus();
    m_statusBar = new CMainStatusBar(this);
    setStatusBar(m_statusBar);

    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    createPanes();

    m_statusBar->showVersion(FormatLangString(QStringLiteral("ID_INDICATOR_VER"),
                                              {QString::fromLatin1(kVersionText)}));
    buildLanguageMenu();
    m_errorPane->setWindowTitle(GetLangTip(QStringLiteral("ID_VIEW_ERROR")));
    setMenuCaptions();

    for (QMenu *menu : {m_fileMenu, m_editMenu, m_viewMenu, m_skinMenu, m_officeStyleMenu, m_languageMenu, m_helpMenu})
        UpdateMenuCommands(menu);
    RestoreLayout();
}

CMainFrm::~CMainFrm()
{
    SaveLayout();
    // Commands still waiting for their outcome are recorded as cut short, before the end row.
    CCommandTally::CutShortAll();
    // orvenctl clients waiting for one of them are told so before their connections go.
    if (auto *control = findChild<CControlServer *>(QString(), Qt::FindDirectChildrenOnly))
        control->ConsoleClosing();
    const QString text = GetLangString(QStringLiteral("IDS_LOG_APPEXIT"));
    // Ended without being asked (a signal, the session's end): the edits that go are not silent.
    if (const int pending = TheListEditor().PendingCount())
        WriteLog({}, {}, {}, {}, GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")),
                 FormatLangStringOr(QStringLiteral("IDS_EDIT_LOST"), QStringLiteral("%d changes of the list were not saved when the console ended: %s"),
                                    {pending, TheListEditor().NotSavedReason()}));
    if (Settings().log.appInfo)
        WriteLog({}, {}, {}, {}, GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")), text);
    m_tray->Destroy();
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
}

CMainFrm *CMainFrm::instance()
{
    return g_mainFrame;
}

void CMainFrm::SetDocumentState(CDocumentState *state)
{
    m_state = state ? state : &defaultState();
}

CDocumentState &CMainFrm::documentState() const
{
    return *m_state;
}

void CMainFrm::SetLanguageConfirm(Confirm confirm)
{
    m_confirm = std::move(confirm);
}

// ---- menus ----

QAction *CMainFrm::addCommand(QMenu *menu, int id)
{
    QAction *a = menu->addAction(CommandResourceText(id));
    a->setData(id);
    m_actions.insert(id, a);
    connect(a, &QAction::triggered, this, [this, id] {
        if (id == Cmd::AppExit)
            RequestExit();
        else
            OnCommand(id);
    });
    return a;
}

void CMainFrm::createMenus()
{
    QMenuBar *bar = menuBar();

    m_fileMenu = bar->addMenu(QStringLiteral("&File"));
    addCommand(m_fileMenu, Cmd::FileClose);
    m_fileMenu->addSeparator();
    for (int id : {Cmd::FileNew, Cmd::FileOpen, Cmd::FileSaveAs})
        addCommand(m_fileMenu, id);
    m_fileMenu->addSeparator();
    addCommand(m_fileMenu, Cmd::ImportSites);
    addCommand(m_fileMenu, Cmd::ExportSites);
    m_fileMenu->addSeparator();
    for (int id : {Cmd::InetSetting, Cmd::InetNew, Cmd::InetOpen, Cmd::InetSaveAs, Cmd::InetDelete})
        addCommand(m_fileMenu, id);
    m_fileMenu->addSeparator();
    addCommand(m_fileMenu, Cmd::LogOpenPath);
    addCommand(m_fileMenu, Cmd::ExportEvents);
    m_fileMenu->addSeparator();
    addCommand(m_fileMenu, Cmd::AppOptions);
    m_fileMenu->addSeparator();
    addCommand(m_fileMenu, Cmd::AppExit);

    m_editMenu = bar->addMenu(QStringLiteral("&Edit"));
    addCommand(m_editMenu, Cmd::EditUndo)->setShortcut(QKeySequence::Undo);
    addCommand(m_editMenu, Cmd::EditRedo)->setShortcuts(RedoKeys(QKeySequence::keyBindings(QKeySequence::Redo)));

    m_viewMenu = bar->addMenu(QStringLiteral("&View"));
    for (int id : {Cmd::ViewError, Cmd::ViewLog, Cmd::ViewStatusBar})
        addCommand(m_viewMenu, id)->setCheckable(true); // checked while it shows
    addCommand(m_viewMenu, Cmd::ViewHealth)->setCheckable(true);
    addCommand(m_viewMenu, Cmd::ViewFilter)->setShortcut(QKeySequence::Find);
    m_viewMenu->addSeparator();
    m_skinMenu = m_viewMenu->addMenu(QStringLiteral("스킨"));
    m_viewMenu->addSeparator();
    m_languageMenu = m_viewMenu->addMenu(QStringLiteral("언어"));
    m_languageMenu->addSeparator();

    // Radio marks; "optional" so that a stored look outside the skins marks none.
    auto *skins = new QActionGroup(this);
    skins->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    auto addSkin = [&](QMenu *menu, int id) {
        QAction *a = addCommand(menu, id);
        a->setCheckable(true);
        skins->addAction(a);
    };
    addSkin(m_skinMenu, Cmd::AppLookWin2000);
    addSkin(m_skinMenu, Cmd::AppLookWinXP);
    m_skinMenu->addSeparator();
    addSkin(m_skinMenu, Cmd::AppLookVS2005);
    m_skinMenu->addSeparator();
    addSkin(m_skinMenu, Cmd::AppLookOffXP);
    addSkin(m_skinMenu, Cmd::AppLookOff2003);
    m_officeStyleMenu = m_skinMenu->addMenu(QStringLiteral("오피스 2007 스타일"));
    for (int id : {Cmd::AppLookOff2007Blue, Cmd::AppLookOff2007Black, Cmd::AppLookOff2007Silver,
                   Cmd::AppLookOff2007Aqua})
        addSkin(m_officeStyleMenu, id);

    m_helpMenu = bar->addMenu(QStringLiteral("&Help"));
    addCommand(m_helpMenu, Cmd::AppAbout);

    for (QMenu *menu : {m_fileMenu, m_editMenu, m_viewMenu, m_skinMenu, m_officeStyleMenu, m_languageMenu, m_helpMenu})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenuCommands(menu); });
    // The shortcuts work with the menu closed: their state follows the editor.
    connect(&TheListEditor(), &CListEditor::stateChanged, this, [this] { UpdateMenuCommands(m_editMenu); });
}

void CMainFrm::createPanes()
{
    const auto features = QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable;

    m_errorPane = new QDockWidget(this);
    m_errorPane->setObjectName(QStringLiteral("pane%1").arg(Cmd::ViewError));
    m_errorPane->setFeatures(features);
    auto *pane = new CPaneError(m_errorPane);
    m_errorPane->setWidget(pane);
    addDockWidget(Qt::LeftDockWidgetArea, m_errorPane);

    m_logPane = new QDockWidget(this);
    m_logPane->setObjectName(QStringLiteral("pane%1").arg(Cmd::ViewLog));
    m_logPane->setFeatures(features);
    m_logPane->setWidget(new CPaneLog(m_logPane));
    addDockWidget(Qt::BottomDockWidgetArea, m_logPane);

    resizeDocks({m_errorPane}, {DefaultErrorPaneWidth(width(), pane->usualEntryWidth())}, Qt::Horizontal);
    // A site's recent events are read several at a time; a third leaves the grids most of the room.
    // A stored layout (the operator's own height) replaces it.
    resizeDocks({m_logPane}, {height() / 3}, Qt::Vertical);
}

QRect CMainFrm::DefaultGeometry(const QRect &available)
{
    // Most of the room: the grids' columns need the width. At least 1024 by 700 where the screen
    // has that much, never more than it has.
    const auto side = [](int room, int least) { return std::min(room, std::max(room * 9 / 10, least)); };
    QRect window(0, 0, side(available.width(), 1024), side(available.height(), 700));
    window.moveCenter(available.center());
    return window;
}

int CMainFrm::DefaultErrorPaneWidth(int windowWidth, int entryWidth)
{
    // Entries name the site, what is wrong and since when: room for a usual one, within limits, and
    // never more than a third of the window, which the grids need more.
    return std::min(std::clamp(entryWidth, kErrorPaneMinWidth, kErrorPaneMaxWidth), windowWidth / 3);
}

void CMainFrm::buildLanguageMenu()
{
    auto *group = new QActionGroup(this);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    m_languageNames = ListLanguages();
    for (int i = 0; i < m_languageNames.size(); ++i) {
        const QString &name = m_languageNames[i];
        const int id = Cmd::LanguageFirst + i;
        // Each language named in its own script, so that an operator finds the one they read.
        QAction *a = m_languageMenu->addAction(LanguageDisplayName(name).replace(u'&', QStringLiteral("&&")));
        a->setCheckable(true); // the update sets the mark
        group->addAction(a);
        if (!isLanguageCommand(id)) {
            a->setEnabled(false); // only the first 31 languages can be chosen
            continue;
        }
        a->setData(id);
        m_actions.insert(id, a);
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        if (name.compare(Settings().def.language, Qt::CaseInsensitive) == 0)
            m_currentLanguageCommand = id;
    }
    if (CMainApp *app = CMainApp::instance())
        app->currentLanguageCommand = m_currentLanguageCommand;
}

void CMainFrm::setMenuCaptions()
{
    // Unconditional: without language texts the captions are empty.
    m_fileMenu->setTitle(GetLangString(QStringLiteral("IDR_MAINFRM_MENU1")));
    m_editMenu->setTitle(FormatLangStringOr(QStringLiteral("IDR_MAINFRM_MENU_EDIT"), QStringLiteral("&Edit")));
    m_viewMenu->setTitle(GetLangString(QStringLiteral("IDR_MAINFRM_MENU2")));
    m_helpMenu->setTitle(GetLangString(QStringLiteral("IDR_MAINFRM_MENU3")));
    m_skinMenu->setTitle(GetLangString(QStringLiteral("POPUP_SKIN")));
    m_languageMenu->setTitle(GetLangString(QStringLiteral("POPUP_LANG")));
    m_officeStyleMenu->setTitle(GetLangString(QStringLiteral("POPUP_OFFICESTYLE")));
}

// ---- command routing ----

void CMainFrm::UpdateCommandUI(QAction *action)
{
    if (!action)
        return;
    bool ok = false;
    const int id = action->data().toInt(&ok);
    if (!ok || id == 0)
        return;
    QString text = CommandItemText(id, action->text());
    // Undo and Redo name what they would do: "Undo Remove Group 'Floor 2'".
    if (id == Cmd::EditUndo && TheListEditor().CanUndo())
        text = FormatLangStringOr(QStringLiteral("IDS_EDIT_UNDO"), QStringLiteral("Undo %s"), {TheListEditor().UndoText()});
    else if (id == Cmd::EditRedo && TheListEditor().CanRedo())
        text = FormatLangStringOr(QStringLiteral("IDS_EDIT_REDO"), QStringLiteral("Redo %s"), {TheListEditor().RedoText()});
    text.replace(u'&', QStringLiteral("&&")).replace(QStringLiteral("&&&&"), QStringLiteral("&&"));
    if (text != action->text())
        action->setText(text);
    action->setEnabled(IsCommandEnabled(id));
    if (isSkinCommand(id))
        action->setChecked(id == m_applicationLook);
    else if (isLanguageCommand(id))
        action->setChecked(id == m_currentLanguageCommand);
    else if (id == Cmd::ViewError || id == Cmd::ViewLog || id == Cmd::ViewStatusBar) {
        const QWidget *w = id == Cmd::ViewError ? static_cast<QWidget *>(m_errorPane)
                         : id == Cmd::ViewLog   ? static_cast<QWidget *>(m_logPane)
                                                : static_cast<QWidget *>(m_statusBar);
        // Hidden with the window in the tray still counts as shown.
        action->setChecked(w && !w->isHidden());
    } else if (id == Cmd::ViewHealth)
        action->setChecked(Settings().listShow.health != 0);
}

void CMainFrm::UpdateMenuCommands(QMenu *menu)
{
    if (!menu)
        return;
    for (QAction *a : menu->actions())
        UpdateCommandUI(a);
}

bool CMainFrm::IsCommandEnabled(int id) const
{
    switch (id) {
    case Cmd::FileClose:
    case Cmd::FileSaveAs:
        return m_state->IsListOpen();
    case Cmd::InetNew:
    case Cmd::InetOpen:
    case Cmd::InetDelete:
        return m_state->IsServerConnected();
    case Cmd::InetSaveAs:
        return m_state->IsServerConnected() && m_state->IsListOpen();
    case Cmd::ImportSites:
    case Cmd::ExportSites:
        return m_state->IsListOpen() && IsTreeLoaded();
    case Cmd::EditUndo:
        return TheListEditor().CanUndo() && !TheListEditor().IsRunning();
    case Cmd::EditRedo:
        return TheListEditor().CanRedo() && !TheListEditor().IsRunning();
    default:
        break;
    }
    if (isLanguageCommand(id))
        return id - Cmd::LanguageFirst < m_languageNames.size();
    return FindCommandInfo(id) != nullptr;
}

void CMainFrm::OnCommand(int id)
{
    if (!IsCommandEnabled(id))
        return;
    if (isLanguageCommand(id)) {
        onLanguage(id);
        // Clicking an item moved the mark; put it back on the language in force.
        for (int lang = Cmd::LanguageFirst; lang <= Cmd::LanguageLast; ++lang)
            UpdateCommandUI(m_actions.value(lang));
        return;
    }
    if (isSkinCommand(id)) {
        applyLook(id);
        for (int skin = Cmd::AppLookFirst; skin <= Cmd::AppLookLast; ++skin)
            UpdateCommandUI(m_actions.value(skin));
        return;
    }
    switch (id) {
    case Cmd::FileClose:
        onCloseList();
        break;
    case Cmd::FileNew:
    case Cmd::FileOpen:
    case Cmd::FileSaveAs:
        onLocalFile(id);
        break;
    case Cmd::InetSetting:
        showServerSettings();
        break;
    case Cmd::InetNew:
    case Cmd::InetOpen:
    case Cmd::InetSaveAs:
    case Cmd::InetDelete:
        showServerFiles(id);
        break;
    case Cmd::LogOpenPath:
        OpenLogFolder();
        break;
    case Cmd::ImportSites:
        importSites();
        break;
    case Cmd::ExportSites:
        exportSites();
        break;
    case Cmd::EditUndo:
        TheListEditor().Undo([this](const EditOutcome &o) { reportEdit(o); });
        break;
    case Cmd::EditRedo:
        TheListEditor().Redo([this](const EditOutcome &o) { reportEdit(o); });
        break;
    case Cmd::ExportEvents: {
        CDlgExportEvents dlg(Settings().log.path, QDate::currentDate(), this);
        dlg.exec();
        break;
    }
    case Cmd::AppOptions:
        showOptions();
        break;
    case Cmd::ViewError:
        toggle(m_errorPane);
        break;
    case Cmd::ViewLog:
        toggle(m_logPane);
        break;
    case Cmd::ViewStatusBar:
        toggle(m_statusBar);
        break;
    case Cmd::ViewFilter:
        if (m_view)
            m_view->ShowFilterBar();
        break;
    case Cmd::ViewHealth:
        Settings().listShow.health = Settings().listShow.health ? 0 : 1;
        SaveSettings();
        if (m_view)
            for (CViewListORVENX *grid : m_view->grids())
                grid->ShowHealthColumn(Settings().listShow.health != 0);
        break;
    case Cmd::TrayShowWindow:
        onShowHide();
        break;
    case Cmd::AppAbout: {
        CAboutDlg dlg(this);
        dlg.exec();
        break;
    }
    case Cmd::AppExit:
        exitProgram();
        break;
    default:
        break;
    }
}

// ---- commands ----

void CMainFrm::applyLook(int id)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_applicationLook = id;
    if (CMainApp *app = CMainApp::instance())
        app->applicationLook = id;
    ApplySkinToApplication(id);
    setDockOptions(EffectiveSkin(id).markerDocking ? dockOptions() | QMainWindow::AnimatedDocks
                                                   : dockOptions() & ~QMainWindow::AnimatedDocks);
    update();
    WriteApplicationLook(id);
    QApplication::restoreOverrideCursor();
}

void CMainFrm::onLanguage(int id)
{
    if (id == m_currentLanguageCommand)
        return;
    const int index = id - Cmd::LanguageFirst;
    if (index < 0 || index >= m_languageNames.size())
        return;
    const QString text = GetLangString(QStringLiteral("IDS_MSG_LANGUAGE_CHANGE"));
    if (!m_confirm || !m_confirm(PromptOf(text), TipOf(text)))
        return;
    LoadLanguage(m_languageNames[index]);
    // The new language takes effect at the next start: the console ends as Exit ends it and starts
    // again once it has let go of its lock.
    if (CMainApp *app = CMainApp::instance())
        app->requestRestart();
    QMetaObject::invokeMethod(this, [this] { OnCommand(Cmd::AppExit); }, Qt::QueuedConnection);
}

void CMainFrm::onShowHide()
{
    if (isVisible() && !m_minimised) {
        hide();
        return;
    }
    showAsBefore();
    raise();
    activateWindow();
}

// Shown and not minimised, maximised again when it was maximised before being minimised or hidden.
void CMainFrm::showAsBefore()
{
    Qt::WindowStates s = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (m_maximised)
        s |= Qt::WindowMaximized;
    setWindowState(s);
    show();
}

void CMainFrm::onLocalFile(int id)
{
    if (id == Cmd::FileNew)
        OnFileNew();
    else if (id == Cmd::FileSaveAs)
        OnFileSaveAs();
    else
        OnFileOpen();
}

void CMainFrm::onCloseList()
{
    SetSyncTimer(0);
    OnFileClose();
}

void CMainFrm::toggle(QWidget *w)
{
    w->setVisible(w->isHidden());
    for (int id : {Cmd::ViewError, Cmd::ViewLog, Cmd::ViewStatusBar})
        UpdateCommandUI(m_actions.value(id));
}

void CMainFrm::exitProgram()
{
    // Edits the server (or the disk) has not taken yet are asked about, not dropped silently.
    if (!MayLeaveOpenList())
        return;
    m_exiting = true;
    close();
    QCoreApplication::quit();
}

void CMainFrm::RequestExit()
{
    if (confirmExit())
        OnCommand(Cmd::AppExit);
}

int CMainFrm::SupervisedSiteCount() const
{
    int sites = 0;
    if (m_view)
        for (CViewListORVENX *g : m_view->grids())
            sites += int(g->CommandRowsOf(MakeSiteKey(g->modelIndex(), -1, -1)).rows.size());
    return sites;
}

bool CMainFrm::confirmExit()
{
    if (!Settings().def.askExit)
        return true;
    const int sites = SupervisedSiteCount();
    if (sites == 0)
        return true;
    const QString text = FormatLangStringOr(QStringLiteral("IDS_MSG_EXIT_ASK"),
                                            QStringLiteral("Stop supervising %d sites?\nExit"), {sites});
    if (m_exitConfirm)
        return m_exitConfirm(PromptOf(text), TipOf(text));
    QMessageBox box(QMessageBox::Question, TipOf(text), PromptOf(text), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    // The switch of the options, offered where the question is asked.
    auto *dontAsk = new QCheckBox(FormatLangStringOr(QStringLiteral("IDS_MSG_EXIT_DONTASK"), QStringLiteral("Do not ask again")));
    box.setCheckBox(dontAsk);
    if (box.exec() != QMessageBox::Yes)
        return false;
    if (dontAsk->isChecked()) {
        Settings().def.askExit = 0;
        SaveSettings();
    }
    return true;
}

void CMainFrm::SaveLayout() const
{
    QSettings s;
    s.beginGroup(QStringLiteral("MainFrm"));
    s.setValue(QStringLiteral("LayoutVersion"), kLayoutVersion);
    s.setValue(QStringLiteral("Geometry"), saveGeometry());
    s.setValue(QStringLiteral("State"), saveState(kLayoutVersion));
    // By its name: the next run's list may have other tabs, or the same ones in another order.
    const QWidget *tab = m_view ? m_view->tabWindow()->currentWidget() : nullptr;
    if (tab && IsTreeLoaded())
        s.setValue(QStringLiteral("CurrentTab"), tab->windowTitle());
    else
        s.remove(QStringLiteral("CurrentTab"));
}

bool CMainFrm::RestoreLayout()
{
    QSettings s;
    s.beginGroup(QStringLiteral("MainFrm"));
    if (s.value(QStringLiteral("LayoutVersion")).toInt() != kLayoutVersion)
        return false;
    // Each half on its own: a broken pane layout still leaves the window where it was. A value cut
    // short can read back as a window of almost no size: that is no size the operator chose.
    const QByteArray before = saveGeometry();
    bool geometry = restoreGeometry(s.value(QStringLiteral("Geometry")).toByteArray());
    if (geometry && (width() < 200 || height() < 150)) {
        restoreGeometry(before);
        geometry = false;
    }
    const bool state = restoreState(s.value(QStringLiteral("State")).toByteArray(), kLayoutVersion);
    if (geometry)
        m_maximised = windowState().testFlag(Qt::WindowMaximized);
    for (int id : {Cmd::ViewError, Cmd::ViewLog, Cmd::ViewStatusBar})
        UpdateCommandUI(m_actions.value(id));
    return geometry && state;
}

QString CMainFrm::DialogFilter(const QString &filter)
{
    if (!filter.contains(u'|'))
        return filter;
    QStringList parts = filter.split(u'|');
    while (!parts.isEmpty() && parts.last().trimmed().isEmpty())
        parts.removeLast();
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts[i].trimmed();
        // The pattern half decides what is listed; a pattern written into the text is replaced.
        if (text.endsWith(u')')) {
            const qsizetype open = text.lastIndexOf(u'(');
            if (open >= 0)
                text = text.left(open).trimmed();
        }
        QString pattern = parts[i + 1].trimmed();
        pattern.replace(u';', u' ');
        entries << QStringLiteral("%1 (%2)").arg(text, pattern);
    }
    return entries.join(QStringLiteral(";;"));
}

// ---- status bar ----

void CMainFrm::ShowListPath(const QString &path)
{
    if (path.isEmpty()) {
        m_statusBar->showListClosed(GetLangString(QStringLiteral("ID_INDICATOR_CLOSE")));
        return;
    }
    // A local list shows its file's name, which leaves the passing texts (a command's tally) their
    // room; the tooltip has the whole path.
    QString shown = IsServerPath(path) ? path : QFileInfo(path).fileName();
    QString tip = IsServerPath(path) ? path : QDir::toNativeSeparators(path);
    // A shared list is named by its file alone: the access code is never on screen.
    if (m_state->HasDownloadedServerCopy()) {
        const QString name = path.mid(1);
        shown = FormatLangString(QStringLiteral("IDS_INET_STATUS_PATH"), {name});
        if (shown.isEmpty())
            shown = QStringLiteral("server: ") + name;
        tip = shown;
    }
    if (shown.isEmpty()) // a path ending in a separator names no file
        shown = tip;
    m_statusBar->showListOpen(FormatLangString(QStringLiteral("ID_INDICATOR_PATH"), {shown}), tip);
}

// ---- timers ----

void CMainFrm::SetSyncTimer(int mode)
{
    switch (mode) {
    case 0:
        m_syncTimer->stop();
        break;
    case 1:
        m_syncTimer->stop();
        m_syncTimer->start();
        break;
    case 2:
        runSharedListCheck();
        break;
    default:
        break;
    }
}

void CMainFrm::StartShutdownTimer()
{
    m_shutdownTimer->start();
}

void CMainFrm::StopShutdownTimer()
{
    m_shutdownTimer->stop();
}

bool CMainFrm::isSyncTimerActive() const
{
    return m_syncTimer->isActive();
}

bool CMainFrm::isShutdownTimerActive() const
{
    return m_shutdownTimer->isActive();
}

// ---- messages ----

void CMainFrm::OnStartupDone()
{
    m_rememberedTab = QSettings().value(QStringLiteral("MainFrm/CurrentTab")).toString();
    connectSharedServer(Settings().cloud.host, Settings().cloud.code);
    openLastList(Settings().def.openFile);
    showRememberedTab();
}

void CMainFrm::OnInetFileMessage(int code, qint64 value)
{
    if (code == kInetFileDownloadEnded) {
        OnListDownloadEnded(value);
        showRememberedTab();
    }
}

void CMainFrm::showRememberedTab()
{
    if (m_rememberedTab.isEmpty() || !IsTreeLoaded() || !m_view)
        return;
    const QString name = std::exchange(m_rememberedTab, QString());
    for (CViewListORVENX *grid : m_view->grids())
        if (grid->windowTitle() == name) {
            m_view->tabWindow()->setCurrentWidget(grid);
            return;
        }
}

void CMainFrm::closeEvent(QCloseEvent *event)
{
    // While the tray icon exists the close button only hides the window.
    if (!m_exiting && trayWindowExists()) {
        hide();
        event->ignore();
        tellRunningInTray();
        return;
    }
    // Without a tray the close button ends the program: unsaved edits are asked about first.
    if (!m_exiting && (!confirmExit() || !MayLeaveOpenList())) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (!m_exiting)
        QCoreApplication::quit();
}

namespace {
// A menu's text as it reads on screen: "&File" and "파일(&F)" read "File" and "파일".
QString PlainMenuText(QString text)
{
    text = text.section(u'\t', 0, 0);
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)$"));
    text.remove(mnemonic);
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text.trimmed();
}
} // namespace

QString CMainFrm::RunningInTrayText() const
{
    const QString exit = PlainMenuText(CommandItemText(Cmd::AppExit, CommandResourceText(Cmd::AppExit)));
    return FormatLangStringOr(QStringLiteral("IDS_TRAY_STILLRUNNING"),
                              QStringLiteral("%s keeps running in the tray and goes on supervising the sites. To quit, "
                                             "choose %s > %s, or %s in the tray icon's menu."),
                              {windowTitle(), PlainMenuText(m_fileMenu->title()), exit, exit});
}

void CMainFrm::tellRunningInTray()
{
    // Said once: the operator who knows it does not need it at every close. Only a message the tray
    // took counts as said.
    QSettings settings;
    if (settings.value(QLatin1String(kToldInTrayKey)).toBool())
        return;
    if (m_tray->ShowMessage(windowTitle(), RunningInTrayText()))
        settings.setValue(QLatin1String(kToldInTrayKey), true);
}

void CMainFrm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates s = windowState();
        m_minimised = s.testFlag(Qt::WindowMinimized);
        // Minimising leaves the maximised flag as it was.
        if (!m_minimised && !s.testFlag(Qt::WindowFullScreen))
            m_maximised = s.testFlag(Qt::WindowMaximized);
    } else if (event->type() == QEvent::ActivationChange) {
        m_minimised = isMinimized();
    }
    QMainWindow::changeEvent(event);
}

void CMainFrm::PopUpForEvent()
{
    // A visible window that is not minimised is left alone; a hidden one comes back as it was.
    if (m_minimised || isMinimized() || !isVisible())
        showAsBefore();
}

void CMainFrm::restoreAndRaise()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool CMainFrm::trayWindowExists() const
{
    return m_tray && m_tray->IsAvailable();
}

// ---- operations of parts not built yet ----

void CMainFrm::connectSharedServer(const QString &host, const QString &code)
{
    TheInetServ().SetMaxDownloadBytes(qint64(Settings().cloud.maxListMiB) * 1024 * 1024);
    TheInetServ().ConnectServer(host, code);
}

void CMainFrm::openLastList(const QString &path)
{
    Q_UNUSED(path); // OpenList without a path takes OPENFILE itself
    OpenList();
}

void CMainFrm::runSharedListCheck()
{
    SyncCheck();
}

void CMainFrm::runScheduledShutdownCheck()
{
    m_schedule->Tick();
}

QMessageBox *CMainFrm::shutdownNotice() const
{
    return m_notice.data();
}

void CMainFrm::showShutdownNotice(const QTime &firstOrder, bool canPostpone)
{
    const QString at = firstOrder.second() ? firstOrder.toString(QStringLiteral("HH:mm:ss"))
                                           : firstOrder.toString(QStringLiteral("HH:mm"));
    QMessageBox *box = openScheduleNotice(FormatLangString(QStringLiteral("IDS_SHUTDOWN_NOTICE"), {at}));
    if (canPostpone) {
        QPushButton *postpone =
            box->addButton(GetLangString(QStringLiteral("IDS_SHUTDOWN_POSTPONE")), QMessageBox::ActionRole);
        postpone->setObjectName(QStringLiteral("postpone"));
        // The message box closes itself on any of its buttons. Left open past the start, the notice
        // still offers the button: pressing it then says that the orders have begun.
        connect(postpone, &QPushButton::clicked, this, [this, at] {
            if (!m_schedule->Postpone())
                openScheduleNotice(FormatLangStringOr(QStringLiteral("IDS_SHUTDOWN_TOOLATE"),
                                                      QStringLiteral("Too late to postpone: the automatic shutdown began "
                                                                     "at %s.\nAutomatic Controller Shutdown"),
                                                      {at}))
                    ->show();
        });
    }
    box->show();
}

QMessageBox *CMainFrm::openScheduleNotice(const QString &text)
{
    // One notice at a time: a newer one replaces one the operator left open.
    if (m_notice)
        m_notice->close();
    auto *box = new QMessageBox(QMessageBox::Information, TipOf(text), PromptOf(text), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("shutdownNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    box->button(QMessageBox::Ok)->setText(GetLangString(QStringLiteral("IDOK")));
    m_notice = box;
    return box;
}

void CMainFrm::showServerSettings()
{
    CDlgInetSetting dlg(this);
    dlg.exec();
    UpdateMenuCommands(m_fileMenu);
}

void CMainFrm::showServerFiles(int mode)
{
    CDlgInetFiles dlg(mode, this);
    dlg.exec();
    UpdateMenuCommands(m_fileMenu);
}

void CMainFrm::importSites()
{
    const QString path = AskOpenFile(
        this, FileKind::SiteTable, FormatLangStringOr(QStringLiteral("IDS_IMPORT_OPENTITLE"), QStringLiteral("Import Sites")),
        FormatLangStringOr(QStringLiteral("IDS_IMPORT_FILTER"),
                           QStringLiteral("Site tables (*.csv *.txt *.jsonl *.json);;All files (*)")));
    if (!path.isEmpty())
        ImportSitesFrom(path);
}

bool CMainFrm::ImportSitesFrom(const QString &path)
{
    // A site table is small; a file far larger than any list can be is no site table.
    constexpr qint64 kMaxTableBytes = 64 * 1024 * 1024;
    const QString title = FormatLangStringOr(QStringLiteral("IDS_IMPORT_OPENTITLE"), QStringLiteral("Import Sites"));
    QFile file(path);
    SiteTable table;
    QString error;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTableBytes)
        error = file.error() != QFileDevice::NoError ? file.errorString()
                                                     : FormatLangStringOr(QStringLiteral("IDS_IMPORT_TOOLARGE"), QStringLiteral("the file is larger than 64 MiB"));
    else if (!ReadSiteTable(file.readAll(), table, &error) && error.isEmpty())
        error = QStringLiteral("?");
    if (!error.isEmpty()) {
        QMessageBox::warning(this, title,
                             FormatLangStringOr(QStringLiteral("IDS_IMPORT_UNREADABLE"), QStringLiteral("%s cannot be read as a site table: %s"),
                                                {QDir::toNativeSeparators(path), error}));
        return false;
    }
    CDlgImportSites dlg(QFileInfo(path).fileName(), std::move(table), this);
    if (m_importHook ? !m_importHook(dlg) : dlg.exec() != QDialog::Accepted)
        return false;
    // Planned again at the last moment: the list may have moved while the preview was open.
    dlg.Replan();
    ListEdit edit = dlg.plan().edit;
    if (edit.isNone()) {
        // The list moved so that a removal the preview allowed is refused now: said, not dropped.
        if (dlg.plan().removalRefused != ImportPlan::Refusal::None)
            m_statusBar->showNote(CDlgImportSites::CountsText(dlg.plan()), 10000);
        return false;
    }
    edit.label = FormatLangStringOr(QStringLiteral("IDS_EDIT_DO_IMPORTFILE"), QStringLiteral("Import %s"), {QFileInfo(path).fileName()});
    TheListEditor().Submit(edit, EditOrigin::Import, [this](const EditOutcome &o) { reportEdit(o); });
    return true;
}

void CMainFrm::exportSites()
{
    QString suggested = QFileInfo(TheData().listPath).completeBaseName();
    if (suggested.isEmpty())
        suggested = QStringLiteral("sites");
    const QString path = AskSaveFile(this, FileKind::SiteExport,
                                     FormatLangStringOr(QStringLiteral("IDS_EXPORTSITES_TITLE"), QStringLiteral("Export Sites")),
                                     suggested + QStringLiteral(".csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    QSaveFile out(path);
    const QByteArray bytes = SitesCsv(TheData());
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        QMessageBox::warning(this, FormatLangStringOr(QStringLiteral("IDS_EXPORTSITES_TITLE"), QStringLiteral("Export Sites")),
                             FormatLangStringOr(QStringLiteral("IDS_EXPORTSITES_FAILED"), QStringLiteral("%s could not be written: %s"),
                                                {QDir::toNativeSeparators(path), out.errorString()}));
}

void CMainFrm::reportEdit(const EditOutcome &outcome)
{
    switch (outcome.code) {
    case EditOutcome::Code::Saved:
        if (!outcome.result.changes.isEmpty())
            m_statusBar->showNote(FormatLangStringOr(QStringLiteral("IDS_EDIT_SAVED"), QStringLiteral("Saved: %s"), {outcome.what}),
                                  10000);
        break;
    case EditOutcome::Code::NotSaved:
        break; // the status bar's save state says it, and the edit is tried again
    case EditOutcome::Code::NoTarget:
    case EditOutcome::Code::Refused:
        QMessageBox::warning(this, windowTitle(), outcome.message);
        break;
    }
}

void CMainFrm::showOptions()
{
    CDlgOptions dlg(Settings(), this);
    CDlgOptions::Hooks hooks = dlg.hooks();
    // The writer reads [LOG] USED and PATH itself, on this thread, when it starts again.
    hooks.restartLogWriter = [] { StartLogWriter(); };
    hooks.logFolderProblem = [] { return LogFolderProblem(); };
    hooks.openAlerts = m_openAlerts;
    dlg.SetHooks(std::move(hooks));
    dlg.exec();
}
