#pragma once
// The console's icon in the desktop's tray: a double-click (a click, where the tray host reports no
// double-click) shows or hides the main window (command 301), its menu offers 301 and Exit. The icon re-appears by itself when the tray host comes back.

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class CMainFrm;

class CTrayCtrl : public QObject
{
    Q_OBJECT
public:
    // Whether the desktop offers a tray now. The default asks QSystemTrayIcon.
    using AvailabilityProbe = std::function<bool()>;
    static void SetAvailabilityProbe(AvailabilityProbe probe);
    static bool IsTrayAvailable();
    // Whether the tray host reports one kind of activation only (the StatusNotifierItem hosts of
    // today's desktops): a click then opens the window, as a double-click does elsewhere. The
    // default asks the session bus for a StatusNotifierItem watcher, as Qt does to choose that tray.
    static void SetSingleActivationProbe(AvailabilityProbe probe);
    static bool HostReportsSingleActivation();

    explicit CTrayCtrl(QObject *parent = nullptr);
    ~CTrayCtrl() override;

    // Puts the icon into the tray. False when the desktop has no tray; the control then stays idle
    // but keeps watching, so the icon appears once a tray host starts.
    bool Create(const QString &tip, const QIcon &icon);
    // Command 301 is drawn as the menu's default (bold) item.
    void SetDefaultMenuItem(int command);
    // Removes the icon.
    void Destroy();

    // The window that receives the commands; none means the main frame.
    void SetTargetWnd(CMainFrm *frame) { m_target = frame; }

    // True while the desktop offers a tray: the main window may then hide instead of closing.
    bool IsAvailable() const;
    // True while the icon is shown in the tray.
    bool IsIconShown() const;
    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *trayIcon() const { return m_icon; }

    // The icon and tooltip while it is in the tray (kept when the tray host comes back).
    void SetLook(const QString &tip, const QIcon &icon);
    // "Kelmrond: 2 faults, 1 unreachable": the title alone when nothing is wrong.
    static QString TroubleTip(const QString &title, int faults, int unreachable, int incidents);

    // A desktop notification beside the icon; nothing when the icon is not shown. True when shown.
    bool ShowMessage(const QString &title, const QString &text);

    // Checks whether the tray host came or went, and adds the icon again when it came back.
    void CheckTrayHost();

    // Mouse notices of the icon, as the tray reports them.
    void OnActivated(int reason); // a QSystemTrayIcon::ActivationReason
    void OnDoubleClick();
    void OnMenuCommand(int command);

    static constexpr int kHostCheckMs = 2000;

signals:
    // A notification was handed to the tray host.
    void messageShown(const QString &title, const QString &text);

private:
    CMainFrm *target() const;
    void updateMenu();

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QTimer *m_hostCheck = nullptr;
    QPointer<CMainFrm> m_target;
    int m_defaultItem = 0;
    bool m_created = false;
    bool m_hostSeen = false;
};
