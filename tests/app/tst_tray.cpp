// The tray: close or hide with and without a tray, the tray menu and double-click, the pop-up on
// events, the end of the application, and the merging of desktop notifications.

#include "ConsoleTestMain.h"
#include "app/CommandIds.h"
#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "app/TrayIcon.h"
#include "app/TrayNotifier.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Read by the availability probe installed in initTestCase, so a test decides whether a tray host
// exists just by setting this flag; init resets it to false before every test.
bool g_trayAvailable = false;

// Drives the frame through window states, one letter per step, as the data column describes; any
// other letter is skipped. For example, "MIH" maximises, then minimises, then hides the frame.
void applySteps(CMainFrm &frame, const QString &steps)
{
    for (QChar step : steps) {
        switch (step.unicode()) {
        case u'N': frame.showNormal(); break;
        case u'M': frame.showMaximized(); break;
        case u'I': frame.showMinimized(); break;
        case u'H': frame.hide(); break;
        }
        // Pending events are processed after each step, so every state change has been handled
        // before the next step and before the test's checks.
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void closeButton_data();
    void closeButton();
    void popUpForEvent_data();
    void popUpForEvent();
    void trayMenuAndDoubleClick();
    void activationReasons_data();
    void activationReasons();
    void iconAppearsWhenTrayHostStarts();
    void closeToTraySaysOnceHowToQuit();

    void notifications_data();
    void notifications();
    void notificationTexts();

    // Last: the application's quit leaves the test's event loops stopped.
    void applicationQuitClosesDespiteTray();
};

void TestTray::initTestCase()
{
    // Installed once for the whole run: CTrayCtrl asks this lambda instead of a real tray host, so
    // each test switches availability through g_trayAvailable.
    CTrayCtrl::SetAvailabilityProbe([] { return g_trayAvailable; });
    QVERIFY(AppPaths::CreateFolderPath(AppPaths::DataFolder()));
    LoadSettings();
    // The language files beside the test executable, as the build places them.
    Settings().def.language = QStringLiteral("English");
    // LoadLanguage follows the assignment above so that English is the language it loads.
    LoadLanguage();
}

void TestTray::init()
{
    // A test that wants a tray sets the flag after this and, where availability at start matters,
    // before it constructs CMainFrm.
    g_trayAvailable = false;
}

void TestTray::closeButton_data()
{
    QTest::addColumn<bool>("trayAtStart");
    QTest::addColumn<bool>("trayAtClose");
    QTest::addColumn<bool>("closes");
    // Each row lists availability when the frame is built, availability at close, and what close()
    // returns. The last two rows show that only availability at close decides.
    QTest::newRow("tray: hides") << true << true << false;
    QTest::newRow("no tray: closes") << false << false << true;
    // The tray host went away: nothing could bring a hidden window back.
    QTest::newRow("tray gone since start: closes") << true << false << true;
    QTest::newRow("tray came later: hides") << false << true << false;
}

void TestTray::closeButton()
{
    QFETCH(bool, trayAtStart);
    QFETCH(bool, trayAtClose);
    QFETCH(bool, closes);
    // Availability is set before the frame exists and changed again before close, so what the
    // frame sees at start and at close can differ.
    g_trayAvailable = trayAtStart;
    CMainFrm frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    g_trayAvailable = trayAtClose;
    // close() returns false when the frame refuses to close and only hides; in every row the
    // window ends up invisible.
    QCOMPARE(frame.close(), closes);
    QVERIFY(!frame.isVisible());
    if (!closes) {
        // Still reachable: command 301 brings it back.
        frame.OnCommand(Cmd::TrayShowWindow);
        QVERIFY(frame.isVisible());
    }
}

void TestTray::popUpForEvent_data()
{
    QTest::addColumn<QString>("before"); // N normal, M maximised, I minimised, H hidden
    QTest::addColumn<bool>("maximised");
    QTest::newRow("minimised from normal") << "NI" << false;
    QTest::newRow("minimised from maximised keeps maximised") << "MI" << true;
    QTest::newRow("hidden from normal") << "NH" << false;
    QTest::newRow("hidden from maximised") << "MH" << true;
    QTest::newRow("minimised, then hidden, was maximised") << "MIH" << true;
    QTest::newRow("visible maximised left alone") << "M" << true;
    QTest::newRow("visible normal left alone") << "N" << false;
}

// Expected: the pop-up leaves the frame visible and not minimised, and it keeps a maximised state
// through minimising and hiding. For example, "MIH" ends maximised.
void TestTray::popUpForEvent()
{
    QFETCH(QString, before);
    QFETCH(bool, maximised);
    CMainFrm frame;
    applySteps(frame, before);
    frame.PopUpForEvent();
    // Lets the show requested by PopUpForEvent take effect before the checks.
    QCoreApplication::processEvents();
    QVERIFY(frame.isVisible());
    QVERIFY(!frame.isMinimized());
    QCOMPARE(frame.isMaximized(), maximised);
}

void TestTray::trayMenuAndDoubleClick()
{
    g_trayAvailable = true;
    CMainFrm frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    CTrayCtrl *tray = frame.trayCtrl();
    // The tray is checked for null before it is used, because the frame may have none.
    QVERIFY(tray && tray->IsAvailable());
    QCOMPARE(tray->trayIcon()->toolTip(), QStringLiteral("Kelmrond"));
    QVERIFY(!tray->trayIcon()->icon().isNull());

    QMenu *menu = tray->menu();
    QCOMPARE(tray->trayIcon()->contextMenu(), menu);
    const QList<QAction *> items = menu->actions();
    // Exactly three entries: the show-window command, a separator, and exit. Commands are
    // identified by each action's data read as an int, and only the show item is bold.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0]->data().toInt(), Cmd::TrayShowWindow);
    QVERIFY(items[0]->font().bold());
    QVERIFY(items[1]->isSeparator());
    QCOMPARE(items[2]->data().toInt(), Cmd::AppExit);
    QVERIFY(!items[2]->font().bold());
    // Emitted by hand in place of opening the menu. The texts are compared after it, against the
    // language strings for the two commands.
    emit menu->aboutToShow();
    QCOMPARE(items[0]->text(), GetLangString(QStringLiteral("IDM_TRAY_SHOWWINDOW")));
    QCOMPARE(items[2]->text(), GetLangString(QStringLiteral("ID_APP_EXIT")));

    // The menu's 301 hides the visible window; a double-click brings it back.
    items[0]->trigger();
    // The hide is awaited for up to 5 s rather than checked at once.
    QTRY_VERIFY_WITH_TIMEOUT(!frame.isVisible(), 5000);
    // Emitting activated directly stands for the tray host reporting a double-click.
    emit tray->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QTRY_VERIFY_WITH_TIMEOUT(frame.isVisible(), 5000);
}

void TestTray::activationReasons_data()
{
    QTest::addColumn<bool>("singleActivationHost");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("toggles");
    // A host that reports double-clicks: only a double-click opens the window. A StatusNotifierItem
    // host reports one activation per click: that click opens it.
    QTest::newRow("double-click host, click") << false << int(QSystemTrayIcon::Trigger) << false;
    QTest::newRow("double-click host, double-click") << false << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("double-click host, middle") << false << int(QSystemTrayIcon::MiddleClick) << false;
    QTest::newRow("double-click host, menu") << false << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("single host, click") << true << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("single host, double-click") << true << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("single host, middle") << true << int(QSystemTrayIcon::MiddleClick) << false;
    QTest::newRow("single host, menu") << true << int(QSystemTrayIcon::Context) << false;
}

void TestTray::activationReasons()
{
    QFETCH(bool, singleActivationHost);
    QFETCH(int, reason);
    QFETCH(bool, toggles);
    g_trayAvailable = true;
    // Set for this row and cleared at the end, so later tests run with the default probe.
    CTrayCtrl::SetSingleActivationProbe([singleActivationHost] { return singleActivationHost; });
    CMainFrm frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // On a visible window this command hides it, as the menu test shows; here it puts the frame in
    // the tray before the activation.
    frame.OnCommand(Cmd::TrayShowWindow); // hidden in the tray
    QTRY_VERIFY_WITH_TIMEOUT(!frame.isVisible(), 5000);
    emit frame.trayCtrl()->trayIcon()->activated(QSystemTrayIcon::ActivationReason(reason));
    if (toggles) {
        QTRY_VERIFY_WITH_TIMEOUT(frame.isVisible(), 5000);
    } else {
        // For the negative rows, a short wait gives any queued handling a chance to show the
        // window before the check that it stayed hidden.
        QTest::qWait(50);
        QVERIFY(!frame.isVisible());
    }
    CTrayCtrl::SetSingleActivationProbe({});
}

// A tray host that starts after the console (a panel still loading at login) gets the icon.
void TestTray::iconAppearsWhenTrayHostStarts()
{
    CMainFrm frame;
    CTrayCtrl *tray = frame.trayCtrl();
    // The frame was built without a tray, so no icon is shown, and a check while the tray is still
    // unavailable changes nothing.
    QVERIFY(!tray->IsIconShown());
    tray->CheckTrayHost();
    QVERIFY(!tray->IsIconShown());
    g_trayAvailable = true;
    // Called directly once availability turns true; the icon shows, and so does the frame's tray
    // window.
    tray->CheckTrayHost();
    QVERIFY(tray->IsIconShown());
    QVERIFY(frame.trayWindowExists());
}

// The first close that leaves the console in the tray says so, and how to quit; later ones, also
// after a restart, say nothing.
void TestTray::closeToTraySaysOnceHowToQuit()
{
    // The stored key is removed first, so a mark left in QSettings by an earlier run cannot
    // silence the first message.
    QSettings().remove(QLatin1String(CMainFrm::kToldInTrayKey));
    QStringList told;
    // Each call builds a new frame, so the second call stands for a restart and only the stored
    // setting carries over.
    auto closeTwice = [&] {
        CMainFrm frame;
        connect(frame.trayCtrl(), &CTrayCtrl::messageShown, this,
                [&](const QString &, const QString &text) { told << text; });
        for (int i = 0; i < 2; ++i) {
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            QVERIFY(!frame.close());
            QVERIFY(!frame.isVisible());
        }
    };
    g_trayAvailable = true;
    closeTwice();
    // Four closes across two frames give one message: the first close of the first frame.
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains(QStringLiteral("File > Exit")) && told[0].contains(QStringLiteral("tray")), qPrintable(told[0]));
    closeTwice(); // the next run
    QCOMPARE(told.size(), 1);

    // Named as the menus read in Korean, without their access keys ("파일(&F)").
    Settings().def.language = QStringLiteral("Korean");
    LoadLanguage();
    {
        CMainFrm frame;
        // Read directly rather than through a close. It must name the menu path, with no
        // access-key ampersand and no unfilled '%' argument.
        const QString text = frame.RunningInTrayText();
        QVERIFY2(text.contains(QStringLiteral("파일 > 프로그램 종료")) && !text.contains(u'&') && !text.contains(u'%'),
                 qPrintable(text));
    }
    // English is restored so later tests compare English texts.
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
}

// ---- notifications ----

void TestTray::notifications_data()
{
    // Steps "t:key:state[:fault text]" (time in ms, site key, error state), or "w0"/"w1" (window
    // hidden or not),
    // or "p:t" (poll at t). Site k is named "S<k>".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown");

    // Site 1 is at -1, then faults at 100 ms. A poll at 2099 shows nothing and a poll at 2100
    // shows the message, so the merge window lasts 2000 ms from the first event (100 + 2000).
    QTest::newRow("one fault, shown after the merge window")
        << QStringList{"0:1:-1", "100:1:1", "p:2099", "p:2100"}
        << QStringList{"S1: a fault occurred"};
    QTest::newRow("the fault's own text")
        << QStringList{"0:1:-1", "100:1:1:Projector fault", "p:2100"}
        << QStringList{"S1: Projector fault"};
    QTest::newRow("the fault's text read when the message is made")
        << QStringList{"0:2:-1", "100:2:1", "p:2100"}
        << QStringList{"S2: Amplifier fault (looked up)"};
    // Losses at 10 to 2000 ms, polled at 2010, fall within one window that starts at 10, so they
    // are counted in a single message.
    QTest::newRow("five links lost within two seconds: one message")
        << QStringList{"0:1:-1", "0:2:-1", "0:3:-1", "0:4:-1", "0:5:-1",
                       "10:1:0", "500:2:0", "900:3:0", "1500:4:0", "2000:5:0", "p:2010"}
        << QStringList{"5 sites lost their link"};
    // Both kinds are counted in one message, worded exactly as the expected text, including "1
    // sites".
    QTest::newRow("faults and lost links mixed")
        << QStringList{"0:1:-1", "0:2:-1", "0:3:-1", "10:1:1", "20:2:1", "30:3:0", "p:2010"}
        << QStringList{"2 sites report a fault, 1 sites lost their link"};
    // The loss at 10 ms is told at the poll at 2010. The loss at 3000 ms opens a new window and is
    // told at 5000.
    QTest::newRow("further apart: two messages")
        << QStringList{"0:1:-1", "0:2:-1", "10:1:0", "p:2010", "3000:2:0", "p:5000"}
        << QStringList{"S1: the link was lost", "S2: the link was lost"};
    // The site is first reported at 0 without ever being at -1, so no loss is told.
    QTest::newRow("never connected is not a lost link")
        << QStringList{"0:1:0", "p:5000"} << QStringList{};
    // Repeated fault reports while the fault stays give no new message.
    QTest::newRow("a fault that stays is told once")
        << QStringList{"0:1:1", "10:1:1", "p:2000", "3000:1:1", "p:6000"}
        << QStringList{"S1: a fault occurred"};
    // A -1 between the faults lets the second fault be told again.
    QTest::newRow("fault cleared, then back: told again")
        << QStringList{"0:1:1", "p:2000", "2100:1:-1", "2200:1:1", "p:4200"}
        << QStringList{"S1: a fault occurred", "S1: a fault occurred"};
    // "w0" makes the wanted callback return false. In the next row it arrives after the fault but
    // before the poll, and still suppresses the message.
    QTest::newRow("window visible: nothing")
        << QStringList{"w0", "0:1:-1", "10:1:1", "p:3000"} << QStringList{};
    QTest::newRow("window came back before the message: nothing")
        << QStringList{"0:1:-1", "10:1:1", "w0", "p:3000"} << QStringList{};
}

void TestTray::notifications()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    qint64 clock = 0;
    bool wanted = true;
    QStringList messages;
    // The first callback receives the title and text of each message; the second tells whether
    // messages are wanted at that moment.
    CTrayNotifier notifier([&](const QString &title, const QString &text) {
        QCOMPARE(title, QStringLiteral("Kelmrond"));
        messages << text;
    },
                           [&] { return wanted; });
    // The injected clock makes each step's time the notifier's current time.
    notifier.SetClock([&] { return clock; });
    // Only site 2 has a looked-up text. A fault text given in the step wins, as the "Projector
    // fault" row shows.
    notifier.SetFaultTextLookup([](quint32 key) { return key == 2 ? QStringLiteral("Amplifier fault (looked up)") : QString(); });
    for (const QString &step : steps) {
        if (step.startsWith(u'w')) {
            wanted = step == QLatin1String("w1");
            continue;
        }
        // A step other than a poll sets the clock, then reports the site key, the name "S" plus
        // the key, the state and an optional fault text; value(3) gives an empty string when the
        // fault text is absent.
        const QStringList f = step.split(u':');
        if (f[0] == QLatin1String("p")) {
            clock = f[1].toLongLong();
            notifier.Poll();
            continue;
        }
        clock = f[0].toLongLong();
        notifier.OnErrorState(f[1].toUInt(), QStringLiteral("S") + f[1], f[2].toInt(), f.value(3));
    }
    // Compared in order, so both the order of the messages and their count must match.
    QCOMPARE(messages, shown);
}

// Every text exists in both language files and takes its arguments.
void TestTray::notificationTexts()
{
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("Korean")}) {
        Settings().def.language = language;
        LoadLanguage();
        const CTrayNotifier::Sites one{{1u, QStringLiteral("세미나실")}};
        const CTrayNotifier::Sites two{{1u, QStringLiteral("A")}, {2u, QStringLiteral("B")}};
        // Five combinations: one fault, one loss, two faults, two losses, and two faults with one
        // loss.
        for (const auto &[faults, lost] : {std::pair{one, CTrayNotifier::Sites{}}, std::pair{CTrayNotifier::Sites{}, one},
                                           std::pair{two, CTrayNotifier::Sites{}}, std::pair{CTrayNotifier::Sites{}, two},
                                           std::pair{two, one}}) {
            const QString text = CTrayNotifier::MessageText(faults, lost);
            QVERIFY2(!text.isEmpty() && !text.contains(u'%'), qPrintable(language + u' ' + text));
        }
        // A single fault starts with the site name and a colon in both languages.
        QVERIFY(CTrayNotifier::MessageText(one, {}).startsWith(QStringLiteral("세미나실: ")));
        QVERIFY(!GetLangString(QStringLiteral("IDS_MSG_NO_DATAFOLDER")).isEmpty());
    }
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
}

void TestTray::applicationQuitClosesDespiteTray()
{
    // Last in the test list: the close first proves the tray makes the frame refuse closing, and
    // then the Quit event must still get through.
    g_trayAvailable = true;
    CMainFrm frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(!frame.close()); // the close button hides
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // The session manager's end (or any quit) reaches the application as a Quit event; a window
    // that refused to close would cancel it.
    QEvent quit(QEvent::Quit);
    // sendEvent delivers the event synchronously, so quit.isAccepted() reflects the frame's answer
    // at once.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    QVERIFY(quit.isAccepted());
    QVERIFY(!frame.isVisible());
}

int main(int argc, char **argv)
{
    return RunConsoleTest<TestTray>(argc, argv);
}

#include "tst_tray.moc"
