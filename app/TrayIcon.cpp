/*
 * Keeps the console's icon in the desktop tray and routes its clicks and menu picks to a main
 * frame. Create builds the menu and icon once, then on every call sets tooltip and icon and starts
 * a timer that runs CheckTrayHost, which re-adds the icon when a tray host appears; Destroy stops
 * the timer and hides the icon. Two shared probes, replaceable by static setters, answer whether a
 * tray exists and whether a single click counts as activation. Commands reach the frame through
 * queued calls, after the tray's notice returns.
 */
#include "app/TrayIcon.h"

#include "app/CommandIds.h"
#include "app/FleetSummary.h"
#include "app/MainFrm.h"
#include "settings/Language.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// Empty until a setter runs; an empty probe falls back to Qt or the session bus.
CTrayCtrl::AvailabilityProbe g_probe;
CTrayCtrl::AvailabilityProbe g_singleActivation;
} // namespace

void CTrayCtrl::SetSingleActivationProbe(AvailabilityProbe probe)
{
    g_singleActivation = std::move(probe);
}

bool CTrayCtrl::HostReportsSingleActivation()
{
    if (g_singleActivation)
        return g_singleActivation();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // A bus that is not connected or lacks an interface yields false.
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

void CTrayCtrl::SetAvailabilityProbe(AvailabilityProbe probe)
{
    g_probe = std::move(probe);
}

bool CTrayCtrl::IsTrayAvailable()
{
    return g_probe ? g_probe() : QSystemTrayIcon::isSystemTrayAvailable();
}

CTrayCtrl::CTrayCtrl(QObject *parent)
    : QObject(parent)
{
}

CTrayCtrl::~CTrayCtrl()
{
    Destroy();
    // The menu has no parent, so it is deleted here; the icon and timer are children of this
    // object.
    delete m_menu;
}

bool CTrayCtrl::Create(const QString &tip, const QIcon &icon)
{
    if (!m_menu) {
        // Menu 300: 301, a separator, Exit. The texts follow the language when the menu opens.
        m_menu = new QMenu;
        m_menu->setObjectName(QStringLiteral("menu%1").arg(Cmd::TrayMenu));
        QAction *show = m_menu->addAction(QStringLiteral("ShowWindow"));
        show->setData(Cmd::TrayShowWindow);
        m_menu->addSeparator();
        QAction *exit = m_menu->addAction(QStringLiteral("EXIT"));
        exit->setData(Cmd::AppExit);
        // Each id is read from the action's data and captured by value.
        for (QAction *a : {show, exit}) {
            const int id = a->data().toInt();
            connect(a, &QAction::triggered, this, [this, id] { OnMenuCommand(id); });
        }
        connect(m_menu, &QMenu::aboutToShow, this, &CTrayCtrl::updateMenu);
    }
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(int(reason)); });
    }
    // Tooltips are short in every tray; the Windows limit of 127 characters is kept.
    m_icon->setToolTip(tip.left(127));
    m_icon->setIcon(icon);
    m_created = true;

    // The tray host may start later or restart (a new panel, a crashed shell): keep looking.
    if (!m_hostCheck) {
        m_hostCheck = new QTimer(this);
        m_hostCheck->setInterval(kHostCheckMs);
        connect(m_hostCheck, &QTimer::timeout, this, &CTrayCtrl::CheckTrayHost);
    }
    m_hostCheck->start();

    // m_created is already true, so CheckTrayHost shows the icon once a host appears.
    m_hostSeen = IsTrayAvailable();
    if (!m_hostSeen)
        return false;
    m_icon->show();
    return true;
}

void CTrayCtrl::SetLook(const QString &tip, const QIcon &icon)
{
    if (!m_icon)
        return;
    // Unchanged values are not set again; icons compare by cacheKey, so an icon with another key
    // counts as changed even if it looks the same. Does nothing before Create.
    if (m_icon->toolTip() != tip.left(127))
        m_icon->setToolTip(tip.left(127));
    if (m_icon->icon().cacheKey() != icon.cacheKey())
        m_icon->setIcon(icon);
}

QString CTrayCtrl::TroubleTip(const QString &title, int faults, int unreachable, int incidents)
{
    QStringList parts;
    // Only positive counts add a part: faults 2, unreachable 1, incidents 0 give two count texts
    // joined by a comma after the title.
    auto part = [&](const char *key, int n) {
        if (n > 0)
            parts << CFleetSummary::CountText(key, n);
    };
    part("IDS_SUMMARY_FAULTS", faults);
    part("IDS_SUMMARY_UNREACHABLE", unreachable);
    part("IDS_TRAY_INCIDENTS", incidents);
    if (parts.isEmpty())
        return title;
    return FormatLangStringOr(QStringLiteral("IDS_TRAY_TROUBLE"), QStringLiteral("%s: %s"),
                              {title, parts.join(QStringLiteral(", "))});
}

void CTrayCtrl::SetDefaultMenuItem(int command)
{
    m_defaultItem = command;
    if (!m_menu)
        return;
    for (QAction *a : m_menu->actions()) {
        QFont f = a->font();
        // Only the action whose data equals a nonzero command is bold, so 0 unbolds all; the
        // stored command also drives OnDoubleClick.
        f.setBold(a->data().toInt() == command && command != 0);
        a->setFont(f);
    }
}

void CTrayCtrl::Destroy()
{
    if (m_hostCheck)
        m_hostCheck->stop();
    if (m_icon)
        m_icon->hide();
    // Icon, menu and timer are kept for a later Create.
    m_created = false;
}

bool CTrayCtrl::IsAvailable() const
{
    return m_created && IsTrayAvailable();
}

bool CTrayCtrl::IsIconShown() const
{
    return m_created && m_icon && m_icon->isVisible();
}

bool CTrayCtrl::ShowMessage(const QString &title, const QString &text)
{
    // The signal fires only after the message was handed to the icon.
    if (!IsAvailable() || !m_icon || !m_icon->isVisible())
        return false;
    m_icon->showMessage(title, text, m_icon->icon());
    emit messageShown(title, text);
    return true;
}

void CTrayCtrl::CheckTrayHost()
{
    if (!m_created)
        return;
    const bool now = IsTrayAvailable();
    // Only a change from unseen to seen acts; a host that stays, or stays away, leaves the icon
    // alone.
    if (now && !m_hostSeen && m_icon) {
        // A host that came (back) knows nothing of the icon: add it again.
        m_icon->hide();
        m_icon->show();
    }
    m_hostSeen = now;
}

CMainFrm *CTrayCtrl::target() const
{
    // QPointer turns null when the set frame is deleted, falling back to the main frame.
    return m_target ? m_target.data() : CMainFrm::instance();
}

void CTrayCtrl::OnActivated(int reason)
{
    // Asked at each click: the desktop's tray host may change while the console runs.
    if (reason == QSystemTrayIcon::DoubleClick || (reason == QSystemTrayIcon::Trigger && HostReportsSingleActivation()))
        OnDoubleClick();
}

void CTrayCtrl::OnDoubleClick()
{
    CMainFrm *frame = target();
    // With no default item (0) a click does nothing.
    if (!frame || m_defaultItem == 0)
        return;
    const int id = m_defaultItem;
    if (frame->isVisible())
        frame->activateWindow();
    // Posted, as the tray's notices are: the command runs after the click has been handled.
    QMetaObject::invokeMethod(frame, [frame, id] { frame->OnCommand(id); }, Qt::QueuedConnection);
}

void CTrayCtrl::OnMenuCommand(int command)
{
    CMainFrm *frame = target();
    if (!frame)
        return;
    // Exit goes to RequestExit, every other id to OnCommand.
    QMetaObject::invokeMethod(
        frame,
        [frame, command] {
            if (command == Cmd::AppExit)
                frame->RequestExit(); // the operator's Exit asks like the menu's
            else
                frame->OnCommand(command);
        },
        Qt::QueuedConnection);
}

void CTrayCtrl::updateMenu()
{
    if (CMainFrm *frame = target())
        frame->UpdateMenuCommands(m_menu);
}
