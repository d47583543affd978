// Main window: command enabling, skins and their persistence, status bar, language menu, texts.

#include "ConsoleTestMain.h"
#include "app/CommandIds.h"
#include "storage/DocumentState.h"
#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "app/Skins.h"
#include "app/StatusPanes.h"
#include "link/LinkHealth.h"
#include "link/ScheduledShutdown.h"
#include "link/StatusEvents.h"
#include "records/PaneError.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/DlgOptions.h"
#include "settings/IniFile.h"
#include "settings/Language.h"
#include "sites/ListFile.h"
#include "sites/SiteData.h"
#include "storage/ListDocument.h"
#include "views/MainView.h"
#include "views/SiteConnection.h"
#include "views/SiteImages.h"
#include "views/ViewHooks.h"
#include "views/ViewListORVENX.h"

#include <QAction>
#include <QDirIterator>
#include <QDockWidget>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <memory>

namespace {

// Stands in for the document state. Each query returns a plain field that the test sets, so a
// frame can be put into any mix of list open, server connected and server copy present. The fields
// can also be changed between menu openings. All three start false, which is the same "no list,
// not connected" state the frame falls back to when it is given no state at all.
struct FakeState : CDocumentState
{
    bool open = false;
    bool connected = false;
    bool serverCopy = false;
    bool IsListOpen() const override { return open; }
    bool IsServerConnected() const override { return connected; }
    bool HasDownloadedServerCopy() const override { return serverCopy; }
};

using Texts = QList<QPair<QString, QString>>;

// Writes `<folder>/<name>.ini` as a `[STRING]` section of key=value lines, with CRLF line ends and
// UTF-8 text. For example, name "Korean" with {{"ID_FILE_FILENEW", "New"}} gives
// "[STRING]\r\nID_FILE_FILENEW=New\r\n". Truncate lets a later call replace the file's contents
// completely. An empty Texts list leaves a file that holds only the section header.
void writeLanguage(const QString &folder, const QString &name, const Texts &texts)
{
    QFile f(folder + u'/' + name + QStringLiteral(".ini"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The section header comes first because every key the tests write belongs to this section.
    QByteArray bytes = "[STRING]\r\n";
    for (const auto &t : texts)
        bytes += (t.first + u'=' + t.second + QStringLiteral("\r\n")).toUtf8();
    f.write(bytes);
}

// The language folder as the file system lists it, unsorted.
QStringList listedNames(const QString &folder)
{
    // The names come back in QDirIterator's order, not sorted. The language tests compare the
    // frame's list against this order, so the menu is expected to keep the folder's own order.
    QStringList names;
    QDirIterator it(folder, {QStringLiteral("*.ini")}, QDir::Files);
    while (it.hasNext()) {
        it.next();
        // completeBaseName drops only the last suffix, so "Korean.ini" gives "Korean".
        names << it.fileInfo().completeBaseName();
    }
    return names;
}

// A link that is always there, for the sites the exit question counts.
class LinkedSite : public ISiteConnection
{
public:
    // Open and ChangeAddress only record the address; nothing connects. HasProtocol answers with
    // the public hasProtocol field, which exitQuestion sets per run to make every site count as
    // supervised or none.
    void Open(const QString &address) override { m_addr = address; }
    void ChangeAddress(const QString &address) override { m_addr = address; }
    bool HasProtocol() const override { return hasProtocol; }
    void Disconnect() override {}
    void SetSystemPower(bool) override {}
    QString Address() const override { return m_addr; }
    bool hasProtocol = true;

private:
    QString m_addr;
};

// A site as the console feeds it to the error pane, placed at tab t, group g, site s.
ErrorPaneSite paneSite(quint64 id, const QString &tab, const QString &group, const QString &name, int t, int g, int s,
                       int state, const QString &faults = {})
{
    // Fills an ErrorPaneSite the way the pane expects it: an id for lookups, a key from
    // MakeSiteKey, and a sort order. The tab, group and site names go into the entry's text and
    // tooltip. state and faults decide how the entry reads.
    ErrorPaneSite site;
    site.id = id;
    site.key = MakeSiteKey(t, g, s);
    // Packs tab, group and site into one number, with the tab from bit 16 up, the group in bits 8
    // to 15 and the site in bits 0 to 7. For example, t=0, g=1, s=0 gives 256 and t=1, g=0, s=0
    // gives 65536, so entries sort by tab, then group, then site while g and s stay below 256.
    site.order = (quint32(t) << 16) | (quint32(g) << 8) | quint32(s);
    site.tab = tab;
    site.group = group;
    site.site = name;
    site.state = state;
    site.faults = faults;
    return site;
}

void removeLayout()
{
    // Deletes the whole "MainFrm" group from the application's QSettings, so the next CMainFrm
    // finds no stored geometry or dock state and opens at its default layout.
    QSettings().remove(QStringLiteral("MainFrm"));
}

QList<int> checkedSkins(const CMainFrm &frame)
{
    // Walks every skin command from AppLookFirst to AppLookLast inclusive and collects the checked
    // ones. Tests compare the result to {id} to show exactly one skin is marked, or to an empty
    // list when the stored look is out of range.
    QList<int> ids;
    for (int id = Cmd::AppLookFirst; id <= Cmd::AppLookLast; ++id)
        if (frame.commandAction(id)->isChecked())
            ids << id;
    return ids;
}

} // namespace

// Runs the main-window tests inside one application that RunConsoleTest creates. m_lang owns the
// temporary language folder in use; each useLanguages call replaces it, and the old folder goes
// with its QTemporaryDir.
class TestMainFrm : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_lang;

    // The language files the console ships, as the operator has them.
    void useShippedLanguage(const QString &name)
    {
        // The folder named at build time holds the language files the console ships. The folder
        // must be set before the name, and LoadLanguage must run last, so the loader reads the new
        // folder under the new name.
        AppPaths::SetLanguageFolder(QStringLiteral(ORVEN_LANGUAGE_DIR));
        Settings().def.language = name;
        LoadLanguage();
    }

    // A fresh language folder with the given files; `current` becomes LANGUAGE.
    void useLanguages(const QList<QPair<QString, Texts>> &files, const QString &current)
    {
        // Assigning a new unique_ptr destroys the previous QTemporaryDir, which removes the
        // previous test's language files from disk.
        m_lang = std::make_unique<QTemporaryDir>();
        QVERIFY(m_lang->isValid());
        for (const auto &f : files)
            writeLanguage(m_lang->path(), f.first, f.second);
        // Only after the files exist is the folder switched and LoadLanguage run. A current name
        // with no matching file (for example "French") is still stored as LANGUAGE.
        AppPaths::SetLanguageFolder(m_lang->path());
        Settings().def.language = current;
        LoadLanguage();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandEnabling_data();
    void commandEnabling();
    void disabledCommandDoesNothing();
    void noKeyServesTwoActions();

    void skins_data();
    void skins();
    void skinsDiffer();
    void storedLook_data();
    void storedLook();

    void statusBar_data();
    void statusBar();

    void languageMenu_data();
    void languageMenu();
    void languageMenuLimit();
    void languageChoice_data();
    void languageChoice();
    void qtTextsFollowTheLanguage();

    void captionsAndTexts();
    void textsFollowLanguageFile();

    void toggles_data();
    void toggles();
    void panes();
    void errorPaneWidth_data();
    void errorPaneWidth();
    void errorPaneEntriesFit_data();
    void errorPaneEntriesFit();
    void errorPaneHoldsRowsUnderPointer();
    void showHide_data();
    void showHide();
    void closeButtonClosesWithoutTray();
    void syncTimer();
    void optionsCommand();
    void shutdownNotice_data();
    void shutdownNotice();

    void dialogFilter_data();
    void dialogFilter();

    void layoutKeptAcrossRestarts_data();
    void layoutKeptAcrossRestarts();
    void tabKeptAcrossRestarts_data();
    void tabKeptAcrossRestarts();
    void storedLayoutIgnored_data();
    void storedLayoutIgnored();
    void passingTextBesideListPath();
    void exitQuestion_data();
    void exitQuestion();

    // ---- the default size ----
    void defaultGeometry_data();
    void defaultGeometry();
    void gridAtDefaultSize_data();
    void gridAtDefaultSize();
    void statusTextsAtDefaultSize_data();
    void statusTextsAtDefaultSize();

    void screenshot();
};

// Needs the application object that RunConsoleTest created. The data folder is created so the
// settings file can be written by the options and language tests. The settings are loaded once for
// the whole run.
void TestMainFrm::initTestCase()
{
    QVERIFY(CMainApp::instance());
    QVERIFY(AppPaths::CreateFolderPath(AppPaths::DataFolder()));
    LoadSettings();
}

void TestMainFrm::cleanup()
{
    // Every frame writes its layout when it goes: the next test starts from the default one.
    removeLayout();
}

// Each test starts with no stored layout and no stored skin, so a new frame takes the default
// look, 224. The language folder holds only an empty Korean.ini, so every menu keeps its built-in
// text unless the test loads other files.
void TestMainFrm::init()
{
    removeLayout();
    QSettings().remove(QStringLiteral("ApplicationLook"));
    useLanguages({{QStringLiteral("Korean"), {}}}, QStringLiteral("Korean"));
}

// ---- menu enabling ----

void TestMainFrm::commandEnabling_data()
{
    // The rows pin down which state each command needs. FileClose and FileSaveAs need an open
    // list. InetNew, InetOpen and InetDelete need a connection. InetSaveAs needs both, so it is
    // disabled in every row but "both". Every other command in the checked list stays enabled.
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QList<int>>("disabled");

    const QList<int> none;
    QTest::newRow("nothing") << false << false
                             << QList<int>{Cmd::FileClose, Cmd::FileSaveAs, Cmd::InetNew, Cmd::InetOpen,
                                           Cmd::InetSaveAs, Cmd::InetDelete};
    QTest::newRow("list open") << true << false
                               << QList<int>{Cmd::InetNew, Cmd::InetOpen, Cmd::InetSaveAs, Cmd::InetDelete};
    QTest::newRow("connected") << false << true << QList<int>{Cmd::FileClose, Cmd::FileSaveAs, Cmd::InetSaveAs};
    QTest::newRow("both") << true << true << none;
}

void TestMainFrm::commandEnabling()
{
    QFETCH(bool, open);
    QFETCH(bool, connected);
    QFETCH(QList<int>, disabled);

    // The frame keeps only a pointer to the FakeState, so changing the struct's fields afterwards
    // changes what the frame reads at the next refresh.
    CMainFrm frame;
    FakeState state;
    state.open = open;
    state.connected = connected;
    frame.SetDocumentState(&state);

    // The states are refreshed when a menu is about to show.
    for (QMenu *m : {frame.fileMenu(), frame.viewMenu(), frame.skinMenu(), frame.officeStyleMenu(),
                     frame.languageMenu(), frame.helpMenu()})
        emit m->aboutToShow();

    // Each id must have an action, and the action's enabled flag and IsCommandEnabled must agree.
    // The raw numbers 221 to 229 are the skin commands. LanguageFirst exists because init left
    // exactly one language file in the folder.
    const QList<int> all = {Cmd::FileClose, Cmd::FileNew, Cmd::FileOpen, Cmd::FileSaveAs, Cmd::InetSetting,
                            Cmd::InetNew, Cmd::InetOpen, Cmd::InetSaveAs, Cmd::InetDelete, Cmd::LogOpenPath,
                            Cmd::AppOptions, Cmd::AppExit, Cmd::ViewError, Cmd::ViewLog, Cmd::ViewStatusBar,
                            221, 222, 223, 224, 225, 226, 227, 228, 229, Cmd::AppAbout, Cmd::LanguageFirst};
    for (int id : all) {
        QAction *a = frame.commandAction(id);
        QVERIFY2(a, qPrintable(QString::number(id)));
        QCOMPARE(a->isEnabled(), !disabled.contains(id));
        QCOMPARE(frame.IsCommandEnabled(id), !disabled.contains(id));
    }
    // Check items, checked while their pane or bar shows.
    for (int id : {Cmd::ViewError, Cmd::ViewLog, Cmd::ViewStatusBar}) {
        // The error pane, log pane and status bar are all shown in a new frame, so their check
        // items start checked.
        QVERIFY(frame.commandAction(id)->isCheckable());
        QVERIFY(frame.commandAction(id)->isChecked());
    }

    // A state that changes while the menu is closed shows at the next opening.
    state.open = !open;
    // Only the File menu is shown again, and FileSaveAs depends only on whether a list is open.
    // Its new enabled flag therefore equals the flipped value. This shows the refresh happens when
    // the menu opens, not when the state changes.
    emit frame.fileMenu()->aboutToShow();
    QCOMPARE(frame.commandAction(Cmd::FileSaveAs)->isEnabled(), !open);
}

void TestMainFrm::disabledCommandDoesNothing()
{
    // SetSyncTimer(1) starts the sync timer. That gives a visible side effect of FileClose, which
    // stops the timer when the command really runs.
    CMainFrm frame;
    FakeState state;
    frame.SetDocumentState(&state);
    frame.SetSyncTimer(1);

    frame.OnCommand(Cmd::FileClose); // no list: disabled, so the sync timer keeps running
    QVERIFY(frame.isSyncTimerActive());

    // Once a list is open, FileClose is enabled, so the same call now reaches the command and the
    // timer stops.
    state.open = true;
    frame.OnCommand(Cmd::FileClose);
    QVERIFY(!frame.isSyncTimerActive());

    // A null state counts as no list and no connection, so commands that need either become
    // disabled.
    frame.SetDocumentState(nullptr); // back to "no list open, not connected"
    QVERIFY(!frame.IsCommandEnabled(Cmd::FileClose));
    QVERIFY(!frame.IsCommandEnabled(Cmd::InetOpen));
}

// A key sequence on two actions, or twice on one, is refused by Qt as ambiguous: the key does
// nothing at all.
void TestMainFrm::noKeyServesTwoActions()
{
    // Maps each shortcut's portable text to the action's text with its '&' removed. A key seen a
    // second time, whether on another action or on the same one, fails and names both holders.
    // findChildren reaches every action under the frame, including those in its menus.
    CMainFrm frame;
    QMap<QString, QString> owner;
    for (const QAction *action : frame.findChildren<QAction *>()) {
        const QString name = action->text().remove(u'&');
        for (const QKeySequence &key : action->shortcuts()) {
            const QString k = key.toString(QKeySequence::PortableText);
            QVERIFY2(!owner.contains(k), qPrintable(QStringLiteral("%1 serves '%2' and '%3'").arg(k, owner.value(k), name)));
            owner.insert(k, name);
        }
    }
    // Ctrl+Shift+Z must belong to some action; it is the Redo key that the cases below always put
    // first.
    QVERIFY(owner.contains(QStringLiteral("Ctrl+Shift+Z")));

    // Redo's keys on the platforms' own bindings (X11 desktops, Windows, macOS-like, none).
    using Keys = QList<QKeySequence>;
    // In every case below, RedoKeys puts Ctrl+Shift+Z first and then adds the platform's own keys
    // that are not already in the list. For example, {Ctrl+Y, Ctrl+Shift+Z} becomes {Ctrl+Shift+Z,
    // Ctrl+Y}, and an empty list becomes {Ctrl+Shift+Z}.
    const QKeySequence shiftZ(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), ctrlY(Qt::CTRL | Qt::Key_Y);
    const QKeySequence metaShiftZ(Qt::META | Qt::SHIFT | Qt::Key_Z);
    const struct { Keys platform, expected; } cases[] = {
        {{shiftZ}, {shiftZ}},
        {{ctrlY, shiftZ}, {shiftZ, ctrlY}},
        {{metaShiftZ}, {shiftZ, metaShiftZ}},
        {{}, {shiftZ}},
    };
    for (const auto &c : cases)
        QCOMPARE(RedoKeys(c.platform), c.expected);
}

// ---- skins ----

void TestMainFrm::skins_data()
{
    // Skin 221 runs on the Windows style and the others on Fusion. Docks animate only from skin
    // 224 up.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("animatedDocks");
    QTest::newRow("221 Windows 2000") << 221 << "Windows" << false;
    QTest::newRow("222 Office XP") << 222 << "Fusion" << false;
    QTest::newRow("223 Windows XP") << 223 << "Fusion" << false;
    QTest::newRow("224 Office 2003") << 224 << "Fusion" << true;
    QTest::newRow("225 VS 2005") << 225 << "Fusion" << true;
    QTest::newRow("226 blue") << 226 << "Fusion" << true;
    QTest::newRow("227 black") << 227 << "Fusion" << true;
    QTest::newRow("228 silver") << 228 << "Fusion" << true;
    QTest::newRow("229 aqua") << 229 << "Fusion" << true;
}

// The first frame switches skins and is destroyed. A second frame then has to find the skin from
// QSettings alone.
void TestMainFrm::skins()
{
    QFETCH(int, id);
    QFETCH(QString, style);
    QFETCH(bool, animatedDocks);

    // Start from another skin so that every row really switches.
    const int other = id == 221 ? 227 : 221;
    {
        // Starting from `other` makes the command really change the skin, so the style, palette,
        // dock options and check mark all have to follow the switch.
        CMainFrm frame;
        frame.OnCommand(other);
        frame.OnCommand(id);
        QCOMPARE(frame.applicationLook(), id);
        // Both the frame and the application object hold the current look, and both must agree.
        QCOMPARE(CMainApp::instance()->applicationLook, id);
        QCOMPARE(QApplication::style()->name().toLower(), style.toLower());
        QCOMPARE(QApplication::palette().color(QPalette::Window), SkinPalette(id).color(QPalette::Window));
        QCOMPARE(QApplication::palette().color(QPalette::Highlight), SkinPalette(id).color(QPalette::Highlight));
        QCOMPARE(frame.dockOptions().testFlag(QMainWindow::AnimatedDocks), animatedDocks);
        QCOMPARE(checkedSkins(frame), QList<int>{id});
        // The look is written to QSettings while the frame still exists, at the moment of the
        // switch.
        QCOMPARE(QSettings().value(QStringLiteral("ApplicationLook")).toInt(), id);
    }
    // The next start restores it.
    QApplication::setPalette(SkinPalette(other));
    CMainFrm next;
    QCOMPARE(next.applicationLook(), id);
    QCOMPARE(QApplication::palette().color(QPalette::Window), SkinPalette(id).color(QPalette::Window));
    QCOMPARE(checkedSkins(next), QList<int>{id});
}

void TestMainFrm::skinsDiffer()
{
    // The set keeps one entry per distinct window colour. Reaching nine therefore requires every
    // skin command in the range to have its own window colour.
    QSet<QRgb> windows;
    for (int id = Cmd::AppLookFirst; id <= Cmd::AppLookLast; ++id)
        windows.insert(SkinPalette(id).color(QPalette::Window).rgb());
    QCOMPARE(windows.size(), 9);
}

void TestMainFrm::storedLook_data()
{
    // In each row, `look` is what the frame reports, `marked` is the checked skin items and
    // `palette` is the skin whose window colour is applied. A stored 300 is kept as the look, but
    // no item is checked and skin 226's palette is used. The string "blue" converts to 0 through
    // toInt, so the look is 0 with the same fallback palette.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("look");
    QTest::addColumn<QList<int>>("marked");
    QTest::addColumn<int>("palette");
    QTest::newRow("missing: Office 2003") << QVariant() << 224 << QList<int>{224} << 224;
    QTest::newRow("stored 228") << QVariant(228) << 228 << QList<int>{228} << 228;
    QTest::newRow("out of range") << QVariant(300) << 300 << QList<int>{} << 226;
    QTest::newRow("not a number") << QVariant(QStringLiteral("blue")) << 0 << QList<int>{} << 226;
}

void TestMainFrm::storedLook()
{
    QFETCH(QVariant, stored);
    QFETCH(int, look);
    QFETCH(QList<int>, marked);
    QFETCH(int, palette);

    // An invalid QVariant leaves the key absent, because init removed it, so that row shows the
    // default of 224.
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("ApplicationLook"), stored);
    CMainFrm frame;
    QCOMPARE(frame.applicationLook(), look);
    QCOMPARE(checkedSkins(frame), marked);
    QCOMPARE(QApplication::palette().color(QPalette::Window), SkinPalette(palette).color(QPalette::Window));
}

// ---- status bar ----

void TestMainFrm::statusBar_data()
{
    // `width` is the list pane's paneWidth: 500 when no list is open, 4000 for any path. A local
    // path shows only the file name, with the path in the tooltip. A path at the root with a
    // server copy reads "server: sites.xml"; without the copy it shows the path as it is.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("serverCopy");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("width");

    QTest::newRow("no list") << QString() << false << "No list" << QString() << 500;
    QTest::newRow("local list: its name, the path in the tooltip") << "/home/op/sites.xml" << false << "List: sites.xml"
                                                                   << "/home/op/sites.xml" << 4000;
    QTest::newRow("shared list with copy, code never shown") << "/sites.xml" << true << "List: server: sites.xml"
                                                             << "server: sites.xml" << 4000;
    QTest::newRow("shared list, no copy") << "/sites.xml" << false << "List: /sites.xml" << "/sites.xml" << 4000;
}

void TestMainFrm::statusBar()
{
    QFETCH(QString, path);
    QFETCH(bool, serverCopy);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(int, width);

    // The language file supplies the three indicator formats, and the panes fill their "%s" from
    // the version or the list name.
    useLanguages({{QStringLiteral("Korean"),
                   {{"ID_INDICATOR_VER", "Version %s"},
                    {"ID_INDICATOR_PATH", "List: %s"},
                    {"ID_INDICATOR_CLOSE", "No list"}}}},
                 QStringLiteral("Korean"));
    CMainFrm frame;
    FakeState state;
    state.serverCopy = serverCopy;
    frame.SetDocumentState(&state);

    CMainStatusBar *bar = frame.mainStatusBar();
    QCOMPARE(bar->versionPane()->text(), QStringLiteral("Version 1.4.9.1"));
    // The version pane has a fixed width of 140, and each pane carries the command id of its
    // indicator.
    QCOMPARE(bar->versionPane()->paneWidth(), 140);
    QCOMPARE(bar->versionPane()->paneId(), Cmd::IndicatorVer);
    QCOMPARE(bar->listPane()->paneId(), Cmd::IndicatorPath);

    // From the other state, so that width and tooltip must really change.
    frame.ShowListPath(path.isEmpty() ? QStringLiteral("/x.xml") : QString());
    frame.ShowListPath(path);
    QCOMPARE(bar->listPane()->text(), text);
    QCOMPARE(bar->listPane()->toolTip(), tip);
    QCOMPARE(bar->listPane()->paneWidth(), width);
    QVERIFY(bar->listPane()->isEnabled());

    // A wide pane must not force the window wider than it is.
    frame.resize(800, 600);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QCOMPARE(frame.width(), 800);
}

// ---- language menu ----

void TestMainFrm::languageMenu_data()
{
    // LANGUAGE matches file names regardless of case: "japanese" marks Japanese and "KOREAN" marks
    // Korean. A name with no file ("French") marks nothing, and the current command is then 0.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("marked"); // empty: none
    QTest::newRow("English") << "English" << "English";
    QTest::newRow("lower case") << "japanese" << "Japanese";
    QTest::newRow("upper case") << "KOREAN" << "Korean";
    QTest::newRow("no such file") << "French" << QString();
}

void TestMainFrm::languageMenu()
{
    QFETCH(QString, language);
    QFETCH(QString, marked);

    // A language file may name its language in its own script; the menu shows that name.
    useLanguages({{QStringLiteral("English"), {}},
                  {QStringLiteral("Korean"), {{"IDS_LANGUAGE_NAME", "한국어"}}},
                  {QStringLiteral("Japanese"), {}}},
                 language);
    // Three files give three names, in the file system's order, which the menu must keep.
    const QStringList listed = listedNames(m_lang->path());
    QCOMPARE(listed.size(), 3);

    CMainFrm frame;
    // The language menu fills itself when it is about to show, so the signal must come before the
    // names or actions are read.
    emit frame.languageMenu()->aboutToShow();
    QCOMPARE(frame.languageNames(), listed);
    for (int i = 0; i < listed.size(); ++i) {
        // Actions are numbered LanguageFirst plus the file's position in the listed order.
        // Korean's action shows the IDS_LANGUAGE_NAME text from its file, while languageNames
        // keeps the file name.
        QAction *a = frame.commandAction(Cmd::LanguageFirst + i);
        QVERIFY(a);
        QCOMPARE(a->text(), listed[i] == "Korean" ? QStringLiteral("한국어") : listed[i]);
        QVERIFY(a->isEnabled());
        QCOMPARE(a->isChecked(), listed[i] == marked);
    }
    QVERIFY(!frame.commandAction(Cmd::LanguageFirst + 3));
    // For example, with the listed order [Japanese, English, Korean] and English marked, the
    // expected command is LanguageFirst + 1. With nothing marked it is 0. The frame and the
    // application object must hold the same value.
    const int expected = marked.isEmpty() ? 0 : Cmd::LanguageFirst + int(listed.indexOf(marked));
    QCOMPARE(frame.currentLanguageCommand(), expected);
    QCOMPARE(CMainApp::instance()->currentLanguageCommand, expected);
}

void TestMainFrm::languageMenuLimit()
{
    // arg(i, 2, 10, '0') pads to two digits, giving Lang00 to Lang31.
    QList<QPair<QString, Texts>> files;
    for (int i = 0; i < 32; ++i)
        files.append({QStringLiteral("Lang%1").arg(i, 2, 10, QLatin1Char('0')), {}});
    useLanguages(files, QStringLiteral("Lang00"));

    // All 32 names are listed, but commands stop at LanguageLast. The last menu entry still shows
    // its name, disabled and unchecked, and no action exists for LanguageLast + 1.
    CMainFrm frame;
    emit frame.languageMenu()->aboutToShow();
    QCOMPARE(frame.languageNames().size(), 32);
    QVERIFY(frame.commandAction(Cmd::LanguageLast));
    QVERIFY(frame.commandAction(Cmd::LanguageLast)->isEnabled());
    QVERIFY(!frame.commandAction(Cmd::LanguageLast + 1));
    QVERIFY(!frame.IsCommandEnabled(Cmd::LanguageLast + 1));
    const QList<QAction *> items = frame.languageMenu()->actions();
    QCOMPARE(items.last()->text(), frame.languageNames().last());
    QVERIFY(!items.last()->isEnabled());
    QVERIFY(!items.last()->isChecked());
}

void TestMainFrm::languageChoice_data()
{
    // The settings hold "english" in lower case. Choosing the language already in force asks
    // nothing and leaves "english" unchanged in memory and in the file. A cancelled question also
    // leaves it. Only an accepted question writes the file's own name, "Japanese".
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("saved");
    QTest::newRow("current language") << "English" << true << false << "english";
    QTest::newRow("other, cancelled") << "Japanese" << false << true << "english";
    QTest::newRow("other, OK") << "Japanese" << true << true << "Japanese";
}

void TestMainFrm::languageChoice()
{
    QFETCH(QString, choice);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(QString, saved);

    // The text holds a literal backslash-n. The part before it becomes the question and the part
    // after it becomes the caption, as the checks on message and caption show.
    const Texts texts = {{"IDS_MSG_LANGUAGE_CHANGE", "Restart to change the language.\\nLanguage"}};
    useLanguages({{QStringLiteral("English"), texts}, {QStringLiteral("Korean"), texts},
                  {QStringLiteral("Japanese"), texts}},
                 QStringLiteral("english"));
    // The setting is also written to the settings file, so the ReadProfileString check below reads
    // a real file value in every row.
    WriteLanguageSetting(QStringLiteral("english"));

    CMainFrm frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    int questions = 0;
    QString message, caption;
    // The hook stands in for the dialog. It counts the questions, keeps their texts and returns
    // the row's answer.
    frame.SetLanguageConfirm([&](const QString &m, const QString &c) {
        ++questions;
        message = m;
        caption = c;
        return answer;
    });

    // The language's command comes from its position in languageNames. The command in force is
    // captured before the trigger, so the "nothing changed" branch can compare against it.
    const int id = Cmd::LanguageFirst + int(frame.languageNames().indexOf(choice));
    const int current = frame.currentLanguageCommand();
    frame.commandAction(id)->trigger();

    QCOMPARE(questions, asked ? 1 : 0);
    if (asked) {
        QCOMPARE(message, QStringLiteral("Restart to change the language."));
        QCOMPARE(caption, QStringLiteral("Language"));
    }
    QCOMPARE(Settings().def.language, saved);
    QCOMPARE(ReadProfileString(AppPaths::SettingsFile(), QStringLiteral("DEFAULT"), QStringLiteral("LANGUAGE")),
             saved);
    // The program ends and starts again in the new language; nothing else asks for a restart.
    QCOMPARE(CMainApp::instance()->restartRequested(), asked && answer);
    if (asked && answer) {
        // LanguageFolder() is joined to the name with no separator added, so the folder path it
        // returns ends in one.
        QCOMPARE(CurrentLanguageFile(), AppPaths::LanguageFolder() + choice + QStringLiteral(".ini"));
        QTRY_VERIFY_WITH_TIMEOUT(!frame.isVisible(), 5000); // the program exits
        CMainApp::instance()->cancelRestart();
    } else {
        // Nothing changed: the mark stays on the language in force, the window stays.
        QCOMPARE(frame.currentLanguageCommand(), current);
        QVERIFY(frame.commandAction(current)->isChecked());
        QVERIFY(!frame.commandAction(id)->isChecked() || id == current);
        // A zero wait lets queued events run, so a close scheduled after the trigger would already
        // have hidden the window by the visibility check.
        QTest::qWait(0);
        QVERIFY(frame.isVisible());
    }
}

void TestMainFrm::qtTextsFollowTheLanguage()
{
    // Qt's own buttons in the chosen language (Debian: qt6-translations-l10n), and back.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    // With the "ko" catalogue loaded, Qt's own Cancel text translates. An empty code reports false
    // and Qt's text returns to English. The unknown code "xx" also reports false.
    QVERIFY(InstallQtTranslations(QStringLiteral("ko")));
    QCOMPARE(cancel(), QStringLiteral("취소"));
    QVERIFY(!InstallQtTranslations(QString()));
    QCOMPARE(cancel(), QStringLiteral("Cancel"));
    QVERIFY(!InstallQtTranslations(QStringLiteral("xx")));
    // Restart arguments drop the program name and "/STARTUP" and keep other switches such as
    // "/debug".
    QCOMPARE(CMainApp::RestartArguments({"OrvenManager", "/STARTUP", "/debug"}), QStringList{"/debug"});
}

// ---- texts ----

void TestMainFrm::captionsAndTexts()
{
    // English is current and Korean serves as the fallback, so a key found only in Korean.ini is
    // still used. Menu titles take whatever the files give, even an empty one. An action whose key
    // is empty in both files, or missing from both, keeps its built-in text.
    useLanguages({{QStringLiteral("English"),
                   {{"IDR_MAINFRM_MENU1", "File"},
                    {"IDR_MAINFRM_MENU2", "View"},
                    {"POPUP_SKIN", "Skins"},
                    {"POPUP_OFFICESTYLE", "Office 2007"},
                    {"ID_FILE_FILECLOSE", "Close list"},
                    {"ID_VIEW_ERROR", "Error pane\\nErrors"},
                    {"ID_VIEW_LOG", "Log pane\\nLog"},
                    {"ID_VIEW_APPLOOK_OFF_2007_AQUA", "Aqua"},
                    {"ID_APP_EXIT", ""}}},
                  {QStringLiteral("Korean"),
                   {{"IDR_MAINFRM_MENU3", "도움말"},
                    {"ID_APP_ABOUT", "정보..."},
                    {"ID_APP_EXIT", ""}}}},
                 QStringLiteral("English"));
    CMainFrm frame;
    for (QMenu *m : {frame.fileMenu(), frame.viewMenu(), frame.officeStyleMenu(), frame.helpMenu()})
        emit m->aboutToShow();

    QCOMPARE(frame.fileMenu()->title(), QStringLiteral("File"));
    QCOMPARE(frame.viewMenu()->title(), QStringLiteral("View"));
    // IDR_MAINFRM_MENU3 exists only in Korean.ini, so this title comes from the fallback file.
    QCOMPARE(frame.helpMenu()->title(), QStringLiteral("도움말")); // from the fallback file
    QCOMPARE(frame.skinMenu()->title(), QStringLiteral("Skins"));
    QCOMPARE(frame.officeStyleMenu()->title(), QStringLiteral("Office 2007"));
    QCOMPARE(frame.languageMenu()->title(), QString()); // captions are replaced even by nothing

    QCOMPARE(frame.commandAction(Cmd::FileClose)->text(), QStringLiteral("Close list"));
    // For ID_VIEW_ERROR, the text before the backslash-n becomes the menu item and the part after
    // it becomes the error pane's title.
    QCOMPARE(frame.commandAction(Cmd::ViewError)->text(), QStringLiteral("Error pane"));
    QCOMPARE(frame.commandAction(Cmd::ViewLog)->text(), QStringLiteral("Log pane"));
    QCOMPARE(frame.commandAction(Cmd::AppLookOff2007Aqua)->text(), QStringLiteral("Aqua"));
    QCOMPARE(frame.commandAction(Cmd::AppAbout)->text(), QStringLiteral("정보..."));
    // Empty in both files: the menu keeps its own text.
    QCOMPARE(frame.commandAction(Cmd::AppExit)->text(), QStringLiteral("프로그램 종료"));
    QCOMPARE(frame.commandAction(Cmd::FileOpen)->text(), QStringLiteral("내 컴퓨터에서 열기"));

    QCOMPARE(frame.errorPane()->windowTitle(), QStringLiteral("Errors"));
    QCOMPARE(frame.logPane()->windowTitle(), QString());

    // The tray menu's items go through the same routing.
    QMenu tray;
    // Tray actions carry their command id in data(), and UpdateMenuCommands routes them by that
    // id. ShowWindow has no key, and AppExit's key is empty in both files, so both keep the texts
    // given here. ShowWindow stays enabled.
    QAction *show = tray.addAction(QStringLiteral("ShowWindow"));
    show->setData(Cmd::TrayShowWindow);
    QAction *exit = tray.addAction(QStringLiteral("EXIT"));
    exit->setData(Cmd::AppExit);
    frame.UpdateMenuCommands(&tray);
    QCOMPARE(show->text(), QStringLiteral("ShowWindow"));
    QCOMPARE(exit->text(), QStringLiteral("EXIT"));
    QVERIFY(show->isEnabled());
}

void TestMainFrm::textsFollowLanguageFile()
{
    // The Korean file is rewritten between showings of the same menu. Each aboutToShow reads the
    // file again instead of keeping the text loaded at construction.
    useLanguages({{QStringLiteral("Korean"), {{"ID_FILE_FILENEW", "New"}}}}, QStringLiteral("Korean"));
    CMainFrm frame;
    emit frame.fileMenu()->aboutToShow();
    QCOMPARE(frame.commandAction(Cmd::FileNew)->text(), QStringLiteral("New"));

    // Texts are looked up whenever the menu shows; an emptied key leaves the last text in place.
    writeLanguage(m_lang->path(), QStringLiteral("Korean"), {{"ID_FILE_FILENEW", "New local list"}});
    emit frame.fileMenu()->aboutToShow();
    QCOMPARE(frame.commandAction(Cmd::FileNew)->text(), QStringLiteral("New local list"));
    // The "X" entry makes this file a different size from the previous write. An emptied
    // ID_FILE_FILENEW then leaves "New local list" in place, not the built-in text.
    writeLanguage(m_lang->path(), QStringLiteral("Korean"), {{"ID_FILE_FILENEW", ""}, {"X", "padding to change size"}});
    emit frame.fileMenu()->aboutToShow();
    QCOMPARE(frame.commandAction(Cmd::FileNew)->text(), QStringLiteral("New local list"));
}

// ---- window ----

void TestMainFrm::toggles_data()
{
    QTest::addColumn<int>("id");
    QTest::newRow("error pane") << Cmd::ViewError;
    QTest::newRow("log pane") << Cmd::ViewLog;
    QTest::newRow("status bar") << Cmd::ViewStatusBar;
}

void TestMainFrm::toggles()
{
    // Each row toggles one part of the window and checks that visibility and the item's check mark
    // move together, first through OnCommand and then through the checkable item's own trigger.
    QFETCH(int, id);
    CMainFrm frame;
    frame.show();
    // The error and log panes are QDockWidgets and the status bar is not, so only the two panes
    // reach the close-button part below.
    QWidget *w = id == Cmd::ViewError ? static_cast<QWidget *>(frame.errorPane())
               : id == Cmd::ViewLog   ? static_cast<QWidget *>(frame.logPane())
                                      : static_cast<QWidget *>(frame.mainStatusBar());
    QAction *item = frame.commandAction(id);
    QVERIFY(w->isVisible());
    QVERIFY(item->isChecked());
    frame.OnCommand(id);
    QVERIFY(!w->isVisible());
    QVERIFY(!item->isChecked());
    frame.OnCommand(id);
    QVERIFY(w->isVisible());
    QVERIFY(item->isChecked());
    // Clicked in the menu, the item's own toggle and the command agree.
    item->trigger();
    QVERIFY(!w->isVisible());
    QVERIFY(!item->isChecked());
    item->trigger();
    QVERIFY(w->isVisible());

    // A pane closed by its own button comes back the same way.
    if (auto *dock = qobject_cast<QDockWidget *>(w)) {
        dock->close();
        // Closing a dock by its own button leaves the mark checked until the menu refresh runs.
        // After the refresh, one command shows the pane again.
        frame.UpdateMenuCommands(frame.viewMenu()); // as the menu does when it opens
        QVERIFY(!item->isChecked());
        frame.OnCommand(id);
        QVERIFY(dock->isVisible());
    }
}

void TestMainFrm::panes()
{
    // Both panes can be closed and moved but not floated, and either may dock on any side. They
    // start with the error pane on the left and the log pane at the bottom. instance() returns the
    // frame most recently built.
    CMainFrm frame;
    for (QDockWidget *d : {frame.errorPane(), frame.logPane()}) {
        QVERIFY(d->features().testFlag(QDockWidget::DockWidgetClosable));
        QVERIFY(d->features().testFlag(QDockWidget::DockWidgetMovable));
        QVERIFY(!d->features().testFlag(QDockWidget::DockWidgetFloatable));
        QCOMPARE(d->allowedAreas(), Qt::AllDockWidgetAreas);
    }
    QCOMPARE(frame.dockWidgetArea(frame.errorPane()), Qt::LeftDockWidgetArea);
    QCOMPARE(frame.dockWidgetArea(frame.logPane()), Qt::BottomDockWidgetArea);
    QCOMPARE(frame.windowTitle(), QStringLiteral("Kelmrond"));
    QCOMPARE(CMainFrm::instance(), &frame);
}

// Until the operator sets a width, the error pane is wide enough for what its entries say, within
// limits and at most a third of the window.
void TestMainFrm::errorPaneWidth_data()
{
    // The rule gives the entry width, limited to between 240 and 420 pixels and to a third of the
    // window, with the third taking precedence. For a 1024-wide window a third is 341, so 300
    // stays 300, 120 rises to 240 and 400 falls to 341. For 1920, 600 is capped at 420. For 600,
    // the third, 200, beats the least width of 240.
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("entryWidth");
    QTest::addColumn<int>("expected");
    QTest::newRow("fitted") << 1024 << 300 << 300;
    QTest::newRow("short entries: the least") << 1024 << 120 << 240;
    QTest::newRow("long entries: a third of the window") << 1024 << 400 << 341;
    QTest::newRow("long entries, wide window: the most") << 1920 << 600 << 420;
    QTest::newRow("narrow window") << 600 << 300 << 200;
}

void TestMainFrm::errorPaneWidth()
{
    QFETCH(int, windowWidth);
    QFETCH(int, entryWidth);
    QFETCH(int, expected);
    QCOMPARE(CMainFrm::DefaultErrorPaneWidth(windowWidth, entryWidth), expected);
    // Only the "fitted" row goes on to open a window. The other rows test the rule alone.
    if (QByteArray(QTest::currentDataTag()) != "fitted")
        return;

    // The window as it first opens: a usual entry shows whole, and the pane takes what the rule gives.
    useLanguages({{QStringLiteral("English"),
                   {{"IDS_ERRORPANE_FAULT", "%s - %s since %s"}, {"IDS_VIEWLIST_ORVENX_PAD_ERROR", "Keypad fault"}}}},
                 QStringLiteral("English"));
    CMainFrm frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // The error pane's dock holds a CPaneError. A site with one keypad fault gives the pane a
    // usual entry to size against.
    auto *pane = qobject_cast<CPaneError *>(frame.errorPane()->widget());
    QVERIFY(pane);
    ErrorPaneSite site;
    site.id = 1;
    site.key = MakeSiteKey(0, 0, 0);
    site.tab = QStringLiteral("Main Hall");
    site.group = QStringLiteral("Floor 3");
    site.site = QStringLiteral("Seminar Room");
    site.state = 1;
    site.faults = QStringLiteral("Keypad fault");
    pane->showSite(site);
    const int shown = frame.errorPane()->width();
    // The shown width has to lie between the least width and a third of the window (one pixel of
    // slack). It also has to be within a pixel of the rule applied to the window's real width and
    // the pane's own usualEntryWidth.
    QVERIFY2(shown >= CMainFrm::kErrorPaneMinWidth && shown <= frame.width() / 3 + 1, qPrintable(QString::number(shown)));
    QVERIFY2(qAbs(shown - CMainFrm::DefaultErrorPaneWidth(frame.width(), pane->usualEntryWidth())) <= 1,
             qPrintable(QString::number(shown)));
    // The fitted width holds such an entry as the tree lays it out.
    const QAbstractItemView *view = pane->tree(); // QTreeView keeps the widths of its items to itself
    // The usual entry width has to cover column 0's size hint plus the frame on both sides.
    QVERIFY2(pane->usualEntryWidth() >= view->sizeHintForColumn(0) + 2 * view->frameWidth(),
             qPrintable(QStringLiteral("%1 for %2").arg(pane->usualEntryWidth()).arg(view->sizeHintForColumn(0))));
}

// At the default size the entries show whole: what does not fit is shortened (the time, the state's
// details, the figures) before the name, and the tooltip keeps everything.
void TestMainFrm::errorPaneEntriesFit_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    QTest::newRow("English") << "English" << "Seminar Room 406";
    QTest::newRow("Korean") << "Korean" << QStringLiteral("406호 세미나실");
}

void TestMainFrm::errorPaneEntriesFit()
{
    QFETCH(QString, language);
    QFETCH(QString, name);
    // An empty folder selects the shipped language files, as the comment there says. The chosen
    // language is then loaded from them.
    AppPaths::SetLanguageFolder(QString()); // the language files the console ships
    Settings().def.language = language;
    LoadLanguage();
    CMainFrm frame;
    frame.resize(1024, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto *pane = qobject_cast<CPaneError *>(frame.errorPane()->widget());
    QVERIFY(pane);
    // The pane as a window first opened at 1024 wide gives it (the test screen opens narrower).
    frame.resizeDocks({frame.errorPane()}, {CMainFrm::DefaultErrorPaneWidth(1024, pane->usualEntryWidth())}, Qt::Horizontal);
    QCoreApplication::processEvents();
    // The clock is fixed at 21:04:30 on the day before today, so the times in the entries and
    // tooltips do not depend on when the test runs.
    const QDateTime since = QDateTime(QDate::currentDate().addDays(-1), QTime(21, 4, 30));
    pane->now = [since] { return since; };

    const QString tab = QStringLiteral("Main Hall"), group = QStringLiteral("Floor 4");
    QList<ErrorPaneSite> sites;
    // Three entries for the same site name. The first is in state 1 with two faults joined by ",
    // ". The second is in state 0 with its last contact 75 seconds before the clock. The third is
    // in state 2 with degraded link figures, where 30 unanswered out of 120 requests is the 25%
    // loss given.
    sites << paneSite(1, tab, group, name, 0, 0, 0, 1,
                      GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_PAD_ERROR")) + QStringLiteral(", ")
                          + GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_PROJ_ERROR")));
    sites << paneSite(2, tab, group, name, 0, 0, 1, 0);
    sites.last().lastContact = since.addSecs(-75);
    LinkHealthFigures health;
    health.requests = 120;
    health.unanswered = 30;
    health.lossPct = 25;
    health.rttMs = 182.5;
    health.rtt95Ms = 941;
    sites << paneSite(3, tab, group, name, 0, 0, 2, 2,
                      FormatLangString(QStringLiteral("IDS_HEALTH_DEGRADED"), {LinkHealthText(health)}));
    sites.last().brief = LinkHealthCellText(health, true);
    for (const ErrorPaneSite &s : sites)
        pane->showSite(s);
    QCoreApplication::processEvents();

    const QTreeWidget *tree = pane->tree();
    const QFontMetrics metrics(tree->font());
    for (const ErrorPaneSite &s : sites) {
        const QTreeWidgetItem *entry = pane->findSite(s.id);
        QVERIFY(entry);
        const QString shown = pane->shownText(entry);
        const QRect row = tree->visualItemRect(entry);
        // The room for the text is the row's width less the icon, and the shown text has to
        // measure strictly less than that.
        const int room = row.width() - tree->iconSize().width();
        QVERIFY2(metrics.horizontalAdvance(shown) < room,
                 qPrintable(QStringLiteral("%1 (%2 px) in %3 px").arg(shown).arg(metrics.horizontalAdvance(shown)).arg(room)));
        // The name whole, then what is wrong, without a cut word.
        QVERIFY2(shown.startsWith(name + QStringLiteral(" - ")) && !shown.contains(QChar(0x2026)), qPrintable(shown));
        // The tooltip keeps the full "tab > group > name" path and the time, however much of the
        // entry's text was shortened.
        QVERIFY(entry->toolTip(0).contains(tab + QStringLiteral(" > ") + group + QStringLiteral(" > ") + name));
        QVERIFY(entry->toolTip(0).contains(HistoryTimeText(since)));
    }
    // The state is still told apart when the time gives way.
    QVERIFY(pane->shownText(pane->findSite(2)).contains(GetLangString(QStringLiteral("IDS_ERRORPANE_UNREACHABLE_WORD"))));
}

// While the pointer is over the pane its rows stay where they are: a site that comes and goes moves
// nothing under a click. The changes show when the pointer leaves, or when it rests.
void TestMainFrm::errorPaneHoldsRowsUnderPointer()
{
    // The pane must not move its rows while the pointer is over it, and must bring them up to date
    // when the pointer leaves or rests.
    CMainFrm frame;
    frame.resize(1024, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto *pane = qobject_cast<CPaneError *>(frame.errorPane()->widget());
    QVERIFY(pane);
    QTreeWidget *tree = pane->tree();
    const QString a = QStringLiteral("A"), b = QStringLiteral("B");
    const ErrorPaneSite s0 = paneSite(1, a, QStringLiteral("G0"), QStringLiteral("s0"), 0, 0, 0, 1);
    const ErrorPaneSite s1 = paneSite(2, a, QStringLiteral("G0"), QStringLiteral("s1"), 0, 0, 1, 0);
    const ErrorPaneSite t0 = paneSite(3, a, QStringLiteral("G1"), QStringLiteral("t0"), 0, 1, 0, 1);
    const ErrorPaneSite u0 = paneSite(4, b, QStringLiteral("H0"), QStringLiteral("u0"), 1, 0, 0, 0);
    for (const ErrorPaneSite &s : {s0, s1, t0, u0})
        pane->showSite(s);
    // Flattens the tree in QTreeWidgetItemIterator order, so each tab is followed by its groups
    // and each group by its sites. Four sites give "A G0 s0 s1 G1 t0 B H0 u0".
    auto rows = [tree] {
        QStringList names;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            names << (*it)->data(0, CPaneError::NameRole).toString();
        return names.join(u' ');
    };
    QCoreApplication::processEvents(); // the tree lays its rows out
    QCOMPARE(rows(), QStringLiteral("A G0 s0 s1 G1 t0 B H0 u0"));

    // The pointer and the clicks go to the window, which finds the widget under them (and tells
    // widgets that the pointer entered or left) as it does for a person's mouse.
    QWindow *window = frame.windowHandle();
    auto inWindow = [&frame](const QWidget *w, QPoint p) { return w->mapTo(&frame, p); };

    // The pointer comes to rest on t0; meanwhile s0 and s1 recover, which would move t0 two rows up
    // and put u0 under the pointer.
    const QPoint onT0 = inWindow(tree->viewport(), tree->visualItemRect(pane->findSite(t0.id)).center());
    QTest::mouseMove(window, inWindow(frame.mainView(), frame.mainView()->rect().center()));
    QTest::mouseMove(window, onT0);
    QSignalSpy shown(pane, &CPaneError::showSiteRequested);
    // State -1 takes s0 and s1 off the list at once (lists() turns false), but their rows stay
    // while the pointer is over the pane.
    for (ErrorPaneSite s : {s0, s1}) {
        s.state = -1;
        pane->showSite(s);
    }
    QVERIFY(!pane->lists(s0.id) && !pane->lists(s1.id)); // what is listed follows at once
    // The click and double-click land on t0's old place. The current item is still t0, and exactly
    // one showSiteRequested carries t0's key.
    QTest::mouseClick(window, Qt::LeftButton, {}, onT0);
    QTest::mouseDClick(window, Qt::LeftButton, {}, onT0);
    QCOMPARE(tree->currentItem()->data(0, CPaneError::NameRole).toString(), QStringLiteral("t0"));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).value<SiteKey>(), t0.key);
    QCOMPARE(rows(), QStringLiteral("A G0 s0 s1 G1 t0 B H0 u0"));

    // The pointer goes to the grids: the pane catches up.
    QTest::mouseMove(window, inWindow(frame.mainView(), frame.mainView()->rect().center()));
    QCOMPARE(rows(), QStringLiteral("A G1 t0 B H0 u0"));
    QCOMPARE(tree->currentItem()->data(0, CPaneError::NameRole).toString(), QStringLiteral("t0"));

    // Back over the pane and still: s1 fails again, and shows once the pointer has rested.
    QTest::mouseMove(window, inWindow(tree->viewport(), tree->visualItemRect(pane->findSite(u0.id)).center()));
    pane->showSite(s1);
    QCoreApplication::processEvents();
    QCOMPARE(rows(), QStringLiteral("A G1 t0 B H0 u0"));
    QTRY_COMPARE_WITH_TIMEOUT(rows(), QStringLiteral("A G0 s1 G1 t0 B H0 u0"), CPaneError::kRestMs + 3000);
}

void TestMainFrm::showHide_data()
{
    // Each row runs its steps in order, processing events after each one. A single TrayShowWindow
    // then either hides a visible normal window or brings the window back. When the window comes
    // back it is never minimised, and it is maximised only if it was maximised before it was
    // minimised or hidden.
    QTest::addColumn<QString>("before"); // steps: N normal, M maximised, I minimised, H hidden
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("maximised");

    QTest::newRow("visible, normal: hides") << "N" << false << false;
    QTest::newRow("visible, minimised: restores") << "NI" << true << false;
    QTest::newRow("minimised from maximised: restores maximised") << "MI" << true << true;
    QTest::newRow("hidden, was normal: shows normal") << "NH" << true << false;
    QTest::newRow("hidden, was maximised: shows maximised") << "MH" << true << true;
    QTest::newRow("hidden after minimising a maximised window") << "MIH" << true << true;
    QTest::newRow("maximised, then restored, hidden") << "MNH" << true << false;
}

void TestMainFrm::showHide()
{
    QFETCH(QString, before);
    QFETCH(bool, visible);
    QFETCH(bool, maximised);

    CMainFrm frame;
    for (QChar step : before) {
        switch (step.unicode()) {
        case u'N': frame.showNormal(); break;
        case u'M': frame.showMaximized(); break;
        case u'I': frame.showMinimized(); break;
        case u'H': frame.hide(); break;
        }
        QCoreApplication::processEvents();
    }

    // One command either hides or shows the window. Once shown, the frame's own minimised flag
    // must be clear as well.
    frame.OnCommand(Cmd::TrayShowWindow);
    QCoreApplication::processEvents();
    QCOMPARE(frame.isVisible(), visible);
    if (visible) {
        QVERIFY(!frame.isMinimized());
        QCOMPARE(frame.isMaximized(), maximised);
        QVERIFY(!frame.minimisedFlag());
    }
}

// close() returns true and hides the window, so the close request is accepted as given.
void TestMainFrm::closeButtonClosesWithoutTray()
{
    CMainFrm frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(frame.close());
    QVERIFY(!frame.isVisible());
}

// Neither timer runs in a new frame. SetSyncTimer(1) starts the sync timer and SetSyncTimer(0)
// stops it. The shutdown timer has its own start and stop calls.
void TestMainFrm::syncTimer()
{
    CMainFrm frame;
    QVERIFY(!frame.isSyncTimerActive());
    QVERIFY(!frame.isShutdownTimerActive());
    frame.SetSyncTimer(1);
    QVERIFY(frame.isSyncTimerActive());
    frame.SetSyncTimer(2); // runs the check at once, leaves the timer alone
    QVERIFY(frame.isSyncTimerActive());
    frame.SetSyncTimer(0);
    QVERIFY(!frame.isSyncTimerActive());
    frame.StartShutdownTimer();
    QVERIFY(frame.isShutdownTimerActive());
    frame.StopShutdownTimer();
    QVERIFY(!frame.isShutdownTimerActive());
}

// Command 161 runs the options dialog modally; OK saves the settings file.
void TestMainFrm::optionsCommand()
{
    // The settings file is removed first, so reading PROJ back with a default of -1 proves that OK
    // wrote a new file. The earlier proj value is put back in memory at the end.
    CMainFrm frame;
    const int proj = Settings().error.proj;
    QFile::remove(AppPaths::SettingsFile());
    bool seen = false;
    // OnCommand runs the dialog modally and blocks. The zero-delay timer fires inside the dialog's
    // event loop, where it finds the dialog as the active modal widget, flips the PROJ check box
    // and accepts.
    QTimer::singleShot(0, &frame, [&] {
        auto *dlg = qobject_cast<CDlgOptions *>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        seen = true;
        dlg->checkBox(CDlgOptions::CheckErrorProj)->toggle();
        dlg->accept();
    });
    frame.OnCommand(Cmd::AppOptions);
    QVERIFY(seen);
    QCOMPARE(Settings().error.proj, proj ? 0 : 1);
    QCOMPARE(CIniFile(AppPaths::SettingsFile()).readInt(QStringLiteral("ERROR"), QStringLiteral("PROJ"), -1),
             Settings().error.proj);
    Settings().error.proj = proj;
}

void TestMainFrm::shutdownNotice_data()
{
    // The shutdown window opens at 18:00. Pressing "Later" at 17:55 postpones by kPostponeSeconds.
    // Pressing it at 18:00:05 postpones nothing and replaces the notice with a "too late" box that
    // names the start time.
    QTest::addColumn<QTime>("pressedAt"); // when the operator presses the notice's button
    QTest::addColumn<int>("postponedBy");
    QTest::addColumn<QString>("then"); // the notice shown afterwards; empty: none
    QTest::newRow("before the start") << QTime(17, 55) << int(CScheduledShutdown::kPostponeSeconds) << "";
    QTest::newRow("after the start") << QTime(18, 0, 5) << 0 << "Too late, began at 18:00";
}

// The notice before the day's first order is a non-modal box; its button moves the window once, or,
// pressed once the orders began, says that it is too late.
void TestMainFrm::shutdownNotice()
{
    QFETCH(QTime, pressedAt);
    QFETCH(int, postponedBy);
    QFETCH(QString, then);
    useLanguages({{QStringLiteral("English"),
                   {{"IDS_SHUTDOWN_NOTICE", "Off at %s\\nShutdown"}, {"IDS_SHUTDOWN_POSTPONE", "Later"},
                    {"IDS_SHUTDOWN_TOOLATE", "Too late, began at %s\\nShutdown"}}},
                  {QStringLiteral("Korean"), {}}},
                 QStringLiteral("English"));
    // The whole shutdown block is copied here and written back at the end, because the fields
    // below change the shared settings.
    const AppSettings::Shutdown saved = Settings().shutdown;
    AppSettings::Shutdown &s = Settings().shutdown;
    s.used = 1;
    // All seven days, a window from 18:00 to 18:30, and a notice 5 minutes ahead. The notice is
    // due at 18:00 minus 5 minutes, which is 17:55.
    s.dayOfWeek = ParseDayOfWeek(QStringLiteral("1,1,1,1,1,1,1"));
    s.time = QStringLiteral("18:00:00 ~ 18:30:00");
    s.term = 600;
    s.notice = 1;
    s.noticeMinutes = 5;

    CMainFrm frame;
    FakeState state;
    state.open = true;
    frame.SetDocumentState(&state);
    // The clock starts three seconds before the notice is due and advances one second per reading
    // until the notice appears. The notice's time therefore reads exactly 17:55.
    QDateTime now(QDate(2026, 12, 14), QTime(17, 54, 57));
    frame.scheduledShutdown().hooks().clock = [&] {
        // Stands still once the notice is up, so that the window cannot start meanwhile.
        if (!frame.shutdownNotice())
            now = now.addSecs(1);
        return now;
    };
    frame.StartShutdownTimer();
    QTRY_VERIFY(frame.shutdownNotice());
    QMessageBox *box = frame.shutdownNotice();
    QCOMPARE(now.time(), QTime(17, 55));
    QCOMPARE(box->text(), QStringLiteral("Off at 18:00"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Shutdown"));
    QVERIFY(!box->isModal());
    QVERIFY(box->isVisible());
    auto *later = box->findChild<QPushButton *>(QStringLiteral("postpone"));
    QVERIFY(later);
    QCOMPARE(later->text(), QStringLiteral("Later"));
    // In the "after the start" row, the time moves to 18:00:05 and one Tick runs before the click,
    // so the scheduler already knows the window has begun.
    if (pressedAt != now.time()) {
        // Left open until the window began: that second is examined before the button is pressed.
        now.setTime(pressedAt);
        frame.scheduledShutdown().Tick();
    }
    later->click();
    QCOMPARE(frame.scheduledShutdown().PostponedBy(), postponedBy);
    // With no follow-up text, the notice is gone or hidden. Otherwise a different box, without a
    // postpone button, shows the too-late text under the same title.
    if (then.isEmpty()) {
        QTRY_VERIFY(!frame.shutdownNotice() || !frame.shutdownNotice()->isVisible());
    } else {
        QTRY_VERIFY(frame.shutdownNotice() && frame.shutdownNotice() != box && frame.shutdownNotice()->isVisible());
        QCOMPARE(frame.shutdownNotice()->text(), then);
        QCOMPARE(frame.shutdownNotice()->windowTitle(), QStringLiteral("Shutdown"));
        QVERIFY(!frame.shutdownNotice()->findChild<QPushButton *>(QStringLiteral("postpone")));
        frame.shutdownNotice()->close();
    }
    frame.StopShutdownTimer();
    Settings().shutdown = saved;
}

// ---- local file dialogs ----

void TestMainFrm::dialogFilter_data()
{
    // Pipe-separated "text|patterns|" pairs ending in "||" become Qt's "text (patterns)" entries
    // joined by ";;", and a ';' between patterns becomes a space. A text that already ends with
    // its patterns is not given them twice. Input with no '|' passes through unchanged, and empty
    // input gives an empty string.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("result");
    QTest::newRow("pairs") << "XML files (*.xml)|*.xml|All files (*.*)|*.*||"
                           << "XML files (*.xml);;All files (*.*)";
    QTest::newRow("text without pattern") << "Site list|*.xml||" << "Site list (*.xml)";
    QTest::newRow("several patterns") << "Lists|*.xml;*.lst||" << "Lists (*.xml *.lst)";
    QTest::newRow("already in dialog form") << "XML (*.xml)" << "XML (*.xml)";
    QTest::newRow("empty") << "" << "";
}

void TestMainFrm::dialogFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, result);
    QCOMPARE(CMainFrm::DialogFilter(filter), result);
}

// Saves a picture of the window when ORVEN_FRAME_SHOT names a file.
void TestMainFrm::screenshot()
{
    // Without ORVEN_FRAME_SHOT the test is skipped. Otherwise it saves the window and then the
    // open skin menu.
    const QString out = qEnvironmentVariable("ORVEN_FRAME_SHOT");
    if (out.isEmpty())
        QSKIP("ORVEN_FRAME_SHOT not set");
    useLanguages({{QStringLiteral("English"),
                   {{"IDR_MAINFRM_MENU1", "&File"},
                    {"IDR_MAINFRM_MENU2", "&View"},
                    {"IDR_MAINFRM_MENU3", "&Help"},
                    {"ID_VIEW_ERROR", "Error pane\\nErrors"},
                    {"ID_INDICATOR_VER", "Version %s"},
                    {"ID_INDICATOR_PATH", "List: %s"}}},
                  {QStringLiteral("Korean"), {}}},
                 QStringLiteral("English"));
    CMainFrm frame;
    frame.resize(900, 560);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    frame.ShowListPath(QStringLiteral("/home/op/sites.xml"));
    QCoreApplication::processEvents();
    QVERIFY(frame.grab().save(out));

    // The skin menu as it shows, beside the window's picture.
    QMenu *skins = frame.skinMenu();
    skins->popup(frame.mapToGlobal(QPoint(40, 40)));
    QVERIFY(QTest::qWaitForWindowExposed(skins));
    QString menuOut = out;
    // "-skins" goes before the last dot, or at the end if there is none, so "/tmp/frame.png" gives
    // "/tmp/frame-skins.png".
    menuOut.insert(out.lastIndexOf(u'.') < 0 ? out.size() : out.lastIndexOf(u'.'), QStringLiteral("-skins"));
    QVERIFY(skins->grab().save(menuOut));
    skins->close();
}

// ---- layout, status bar texts, exit ----

void TestMainFrm::layoutKeptAcrossRestarts_data()
{
    // Each row changes the layout in the first frame and then checks what a second frame restores
    // from what the first one stored when it was destroyed.
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<bool>("errorPaneShown");
    QTest::newRow("moved, sized, error pane closed") << false << false;
    QTest::newRow("moved, sized, panes shown") << false << true;
    QTest::newRow("maximised, panes shown") << true << true;
}

// The first frame sits at 40,50 at 640 by 480, with a 170-high log pane and a 180-wide error pane.
// 180 is below the 240 least default width, so the restored width has to come from the stored
// layout. For a maximised window, the normal geometry is what gets compared.
void TestMainFrm::layoutKeptAcrossRestarts()
{
    QFETCH(bool, maximised);
    QFETCH(bool, errorPaneShown);
    QRect normal;
    int logHeight = 0;
    {
        CMainFrm frame;
        frame.setGeometry(40, 50, 640, 480);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.resizeDocks({frame.logPane()}, {170}, Qt::Vertical);
        QTRY_COMPARE(frame.logPane()->height(), 170);
        // Narrower than the error pane's default: the operator's width wins over it.
        frame.resizeDocks({frame.errorPane()}, {180}, Qt::Horizontal);
        QTRY_COMPARE(frame.errorPane()->width(), 180);
        if (!errorPaneShown)
            frame.OnCommand(Cmd::ViewError);
        if (maximised)
            frame.showMaximized();
        QTRY_COMPARE(frame.isMaximized(), maximised);
        normal = frame.normalGeometry().isValid() && maximised ? frame.normalGeometry() : frame.geometry();
        logHeight = frame.logPane()->height();
    } // the first run ends
    CMainFrm again;
    // The second frame is not shown yet, so being maximised is accepted from either isMaximized or
    // the window-state flag.
    QCOMPARE(again.isMaximized() || again.windowState().testFlag(Qt::WindowMaximized), maximised);
    QCOMPARE(again.errorPane()->isHidden(), !errorPaneShown);
    QCOMPARE(again.commandAction(Cmd::ViewError)->isChecked(), errorPaneShown);
    // Geometry and pane sizes are compared only for a window that was not maximised. The pane
    // sizes are checked after showing, once the docks have been laid out.
    if (!maximised) {
        QCOMPARE(again.geometry().size(), normal.size());
        QCOMPARE(again.geometry().topLeft(), normal.topLeft());
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QTRY_COMPARE(again.logPane()->height(), logHeight);
        if (errorPaneShown)
            QTRY_COMPARE(again.errorPane()->width(), 180);
    }
}

// The tab showing when the console ends (a language change restarts it) shows again at the next start,
// found by its name in the list as it is then.
void TestMainFrm::tabKeptAcrossRestarts_data()
{
    // The tab is found again by its title in the list as it stands at the next start. A tab added
    // before it does not matter, and a tab that has gone leaves the first tab showing.
    QTest::addColumn<QStringList>("before"); // the list's tabs in the first run
    QTest::addColumn<QString>("shown");      // the tab showing when it ends
    QTest::addColumn<QStringList>("after");  // the list's tabs at the next start
    QTest::addColumn<QString>("expected");   // empty: the first tab, as any list opens
    const QStringList tabs{"Main Hall", "Annex", "Gym"};
    QTest::newRow("same list") << tabs << "Gym" << tabs << "Gym";
    QTest::newRow("a tab added meanwhile") << tabs << "Gym" << QStringList{"Main Hall", "Annex", "Archive", "Gym"}
                                           << "Gym";
    QTest::newRow("tab gone meanwhile") << tabs << "Gym" << QStringList{"Main Hall", "Annex"} << QString();
}

// TabHooks connects the list document's clear and create calls to the main view, so opening a list
// builds its tabs. The scope guard closes the list, removes the hooks and puts back the stored
// open file, even when a check fails.
void TestMainFrm::tabKeptAcrossRestarts()
{
    QFETCH(QStringList, before);
    QFETCH(QString, shown);
    QFETCH(QStringList, after);
    QFETCH(QString, expected);
    // The tab view follows the list document as the wiring makes it.
    struct TabHooks : CListDocumentHooks
    {
        void ClearTabs() override
        {
            if (CMainView *v = CMainView::Instance())
                v->ClearAllTabs();
        }
        void CreateTabs() override
        {
            if (CMainView *v = CMainView::Instance())
                v->CreateAllTabs();
        }
    } hooks;
    SetListDocumentHooks(&hooks);
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("sites.xml"));
    const QString savedOpenFile = Settings().def.openFile;
    auto restore = qScopeGuard([&] {
        ClearOpenList();
        SetListDocumentHooks(nullptr);
        Settings().def.openFile = savedOpenFile;
    });
    // Each tab gets one group "g" with one site. The tree is written to the list file and then
    // cleared, so the frame can only get the tabs by opening the file.
    auto writeList = [&](const QStringList &tabs) {
        TheData().ClearTree();
        for (const QString &t : tabs) {
            const int tab = TheData().AddModel(t);
            TheData().AddSite(tab, TheData().AddGroup(tab, "g"), "s", "10.0.0.1", QString(), QString());
        }
        QVERIFY(WriteListFile(list));
        TheData().ClearTree();
    };
    auto currentTab = [](const CMainFrm &frame) {
        const QWidget *tab = frame.mainView()->tabWindow()->currentWidget();
        return tab ? tab->windowTitle() : QString();
    };
    Settings().cloud.host.clear();

    writeList(before);
    Settings().def.openFile = list;
    {
        CMainFrm frame;
        // OnStartupDone opens the list named in the settings, building one tab per list tab.
        frame.OnStartupDone();
        QCOMPARE(frame.mainView()->tabWindow()->count(), int(before.size()));
        for (CViewListORVENX *grid : frame.mainView()->grids())
            if (grid->windowTitle() == shown)
                frame.mainView()->tabWindow()->setCurrentWidget(grid);
        QCOMPARE(currentTab(frame), shown);
    } // the run ends
    writeList(after);
    Settings().def.openFile = list;
    CMainFrm again;
    again.OnStartupDone();
    QTabWidget *tabWindow = again.mainView()->tabWindow();
    QCOMPARE(tabWindow->count(), int(after.size()));
    // An empty expectation means the first tab's title. Otherwise the current tab must not be
    // index 0, so a match cannot come from the default choice; "Gym" sits at index 2 or 3.
    if (expected.isEmpty())
        expected = tabWindow->widget(0)->windowTitle();
    else
        QVERIFY(tabWindow->currentIndex() != 0); // not the first tab by chance
    QCOMPARE(currentTab(again), expected);
}

void TestMainFrm::storedLayoutIgnored_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("geometry");
    QTest::addColumn<QByteArray>("state");
    // A real frame with its error pane hidden supplies valid layout bytes that differ from the
    // default. The layout its destructor stores is then removed.
    QByteArray goodGeometry, goodState;
    {
        CMainFrm frame;
        frame.setGeometry(10, 10, 500, 400);
        frame.OnCommand(Cmd::ViewError); // a layout that differs from the default
        goodGeometry = frame.saveGeometry();
        goodState = frame.saveState(CMainFrm::kLayoutVersion);
    }
    removeLayout();
    QTest::newRow("another version") << CMainFrm::kLayoutVersion + 1 << goodGeometry << goodState;
    QTest::newRow("no version") << 0 << goodGeometry << goodState;
    // Each row breaks the stored layout in one way: a version one above kLayoutVersion, no version
    // key, bytes that are not a layout, or valid bytes cut down to 9 and 11.
    QTest::newRow("broken values") << CMainFrm::kLayoutVersion << QByteArray("\x01\x02garbage") << QByteArray("nonsense");
    QTest::newRow("cut short") << CMainFrm::kLayoutVersion << goodGeometry.left(9) << goodState.left(11);
}

void TestMainFrm::storedLayoutIgnored()
{
    QFETCH(int, version);
    QFETCH(QByteArray, geometry);
    QFETCH(QByteArray, state);
    // The default size is measured from a frame built with no stored layout, before the broken
    // keys are written.
    QSize defaultSize;
    {
        CMainFrm plain;
        defaultSize = plain.size();
    }
    {
        QSettings s;
        s.beginGroup(QStringLiteral("MainFrm"));
        if (version)
            s.setValue(QStringLiteral("LayoutVersion"), version);
        else
            s.remove(QStringLiteral("LayoutVersion"));
        s.setValue(QStringLiteral("Geometry"), geometry);
        s.setValue(QStringLiteral("State"), state);
    }
    CMainFrm frame;
    // RestoreLayout reports false. The frame keeps the default size and both panes stay shown,
    // whereas the good state would have hidden the error pane.
    QVERIFY(!frame.RestoreLayout());
    QCOMPARE(frame.size(), defaultSize);
    QVERIFY(!frame.errorPane()->isHidden());
    QVERIFY(!frame.logPane()->isHidden());
}

void TestMainFrm::passingTextBesideListPath()
{
    useLanguages({{QStringLiteral("English"), {{"ID_INDICATOR_VER", "Version %s"}, {"ID_INDICATOR_PATH", "Open list: %s"}}}},
                 QStringLiteral("English"));
    CMainFrm frame;
    frame.resize(1024, 700);
    frame.ShowListPath(QStringLiteral("/home/operator/lists/theatre-east-wing.xml"));
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    CMainStatusBar *bar = frame.mainStatusBar();
    const QString tally = QStringLiteral("System power on: 12 of 14 sites confirmed, 2 not answering");
    // A zero timeout keeps the note up until it is replaced.
    bar->showNote(tally, 0);
    // A message sent the old way lands in the same place instead of painting over the panes.
    bar->showMessage(QStringLiteral("Saved: Rename Site 'Lobby'"), 0);
    // showMessage leaves QStatusBar's own message empty and puts the text in the note pane, where
    // it replaces the note shown before.
    QCOMPARE(bar->currentMessage(), QString());
    QCOMPARE(bar->notePane()->text(), QStringLiteral("Saved: Rename Site 'Lobby'"));
    bar->showNote(tally, 0);
    QTRY_VERIFY(bar->notePane()->isVisible() && bar->listPane()->isVisible());

    // The list pane, version pane and note pane must not overlap, and both the list name and the
    // tally must fit their panes' widths.
    const QRect list = bar->listPane()->geometry();
    const QRect note = bar->notePane()->geometry();
    QVERIFY2(!list.intersects(note), qPrintable(QStringLiteral("list %1,%2 %3 wide; note %4,%5 %6 wide")
                                                    .arg(list.x()).arg(list.y()).arg(list.width())
                                                    .arg(note.x()).arg(note.y()).arg(note.width())));
    QVERIFY(!bar->versionPane()->geometry().intersects(note));
    QCOMPARE(bar->listPane()->text(), QStringLiteral("Open list: theatre-east-wing.xml"));
    QVERIFY(bar->listPane()->fontMetrics().horizontalAdvance(bar->listPane()->text()) <= list.width());
    QVERIFY(bar->notePane()->fontMetrics().horizontalAdvance(tally) <= note.width());

    QCOMPARE(bar->notePane()->shownText(), tally);

    // With the fleet summary beside it, at the default width, a long tally is cut with "…" inside its
    // own place, and the tooltip has it whole.
    auto *summary = new QLabel(QStringLiteral("1,204 sites · 1,190 connected · 9 faults · 5 unreachable"));
    // With the fleet summary added as a permanent widget there is less room, so the long tally is
    // cut. The shown text ends in "…" and is a prefix of the tally. The pane's text and tooltip
    // keep the whole tally.
    bar->addPermanentWidget(summary);
    const QString longTally = QStringLiteral("Raise Screen: 3 of 4 confirmed, 0 not applied, 1 waiting; "
                                             "Lower Screen: 12 of 14 confirmed, 1 not applied, 1 not answering");
    bar->showNote(longTally, 0);
    QTRY_VERIFY(summary->isVisible() && !summary->geometry().intersects(bar->notePane()->geometry()));
    const QString shown = bar->notePane()->shownText();
    QVERIFY2(shown.endsWith(u'…') && shown.size() > 1, qPrintable(shown));
    QVERIFY(longTally.startsWith(shown.chopped(1)));
    QVERIFY(bar->notePane()->fontMetrics().horizontalAdvance(shown) <= bar->notePane()->contentsRect().width());
    QCOMPARE(bar->notePane()->text(), longTally);
    QCOMPARE(bar->notePane()->toolTip(), longTally);
    // Given the room again, it shows whole.
    frame.resize(2400, 700);
    QTRY_COMPARE(bar->notePane()->shownText(), longTally);

    // A passing text goes when its time is up; the list path stays.
    bar->showNote(tally, 50);
    QTRY_VERIFY(bar->notePane()->text().isEmpty());
    QVERIFY(bar->listPane()->text().contains(QStringLiteral("theatre-east-wing.xml")));
}

void TestMainFrm::exitQuestion_data()
{
    // The question comes only when askExit is 1 and the sites have a link. The window closes
    // unless that question was answered no.
    QTest::addColumn<int>("askExit");
    QTest::addColumn<bool>("linked"); // the sites have a link
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("exits");
    QTest::newRow("linked sites, yes") << 1 << true << true << true << true;
    QTest::newRow("linked sites, no") << 1 << true << false << true << false;
    QTest::newRow("sites without links") << 1 << false << false << false << true;
    QTest::newRow("switched off") << 0 << true << false << false << true;
}

void TestMainFrm::exitQuestion()
{
    QFETCH(int, askExit);
    QFETCH(bool, linked);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, exits);

    useLanguages({{QStringLiteral("English"), {}}}, QStringLiteral("English"));
    Settings().def.askExit = askExit;
    // Every grid row gets a LinkedSite whose hasProtocol follows the row's `linked`, so all three
    // sites count as supervised, or none do.
    SetSiteConnectionFactory([linked](CViewListORVENX *, CGridRow *) -> std::unique_ptr<ISiteConnection> {
        auto c = std::make_unique<LinkedSite>();
        c->hasProtocol = linked;
        return c;
    });
    // Two tabs hold three sites in total, one in Hall and two in Annex's Lobby, which gives the "3
    // sites" in the expected question.
    CData &d = TheData();
    d.ClearTree();
    const int hall = d.AddModel(QStringLiteral("Hall"));
    const int annex = d.AddModel(QStringLiteral("Annex"));
    d.AddSite(hall, d.AddGroup(hall, QStringLiteral("Stage")), QStringLiteral("A"), QStringLiteral("10.0.0.1"), QString(), QString());
    const int lobby = d.AddGroup(annex, QStringLiteral("Lobby"));
    d.AddSite(annex, lobby, QStringLiteral("B"), QStringLiteral("10.0.0.2"), QString(), QString());
    d.AddSite(annex, lobby, QStringLiteral("C"), QStringLiteral("10.0.0.3"), QString(), QString());

    QStringList questions;
    {
        CMainFrm frame;
        frame.mainView()->CreateAllTabs();
        QCOMPARE(frame.SupervisedSiteCount(), linked ? 3 : 0);
        frame.SetExitConfirm([&](const QString &message, const QString &) {
            questions << message;
            return answer;
        });
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Exit from the menu goes through the confirmation hook. A no keeps the window open, and
        // that window is shown again below anyway.
        frame.commandAction(Cmd::AppExit)->trigger(); // the menu's Exit
        QCOMPARE(questions, asked ? QStringList{QStringLiteral("Stop supervising 3 sites?")} : QStringList());
        QCOMPARE(frame.isVisible(), !exits);

        // A signal or the session's end goes the command's way: never asked.
        questions.clear();
        frame.show();
        frame.OnCommand(Cmd::AppExit);
        QVERIFY(questions.isEmpty());
        QVERIFY(!frame.isVisible());
        // The tabs are cleared while the frame still exists. The tree and the connection factory
        // are reset after it goes, and askExit is set back to 1.
        frame.mainView()->ClearAllTabs();
    }
    d.ClearTree();
    SetSiteConnectionFactory({});
    Settings().def.askExit = 1;
}

// ---- the default size ----

void TestMainFrm::defaultGeometry_data()
{
    // The window takes 90% of the available area, centred on it, but is at least 1024 by 700 and
    // never larger than the area. For 1920 by 1080 that is 1728 by 972 at 96,54. For the second
    // screen it is 2304 by 1296 at 1920+128=2048, 72. For 1024 by 728 at y 40 it is 1024 by 700 at
    // y 40+14=54. An 800 by 600 area is used whole.
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("window");
    QTest::newRow("wide screen: most of it, centred") << QRect(0, 0, 1920, 1080) << QRect(96, 54, 1728, 972);
    QTest::newRow("second screen, right of the first") << QRect(1920, 0, 2560, 1440) << QRect(2048, 72, 2304, 1296);
    QTest::newRow("1024 by 768 below a panel: 1024 by 700") << QRect(0, 40, 1024, 728) << QRect(0, 54, 1024, 700);
    QTest::newRow("smaller than 1024 by 700: all of it") << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
}

void TestMainFrm::defaultGeometry()
{
    QFETCH(QRect, available);
    QFETCH(QRect, window);
    QCOMPARE(CMainFrm::DefaultGeometry(available), window);
    // Only the first row opens a real frame. Its size follows the rule for the primary screen's
    // available area, and its frame's top-left corner lies on that screen.
    if (QByteArray(QTest::currentDataTag()) != "wide screen: most of it, centred")
        return;
    // A first start (nothing stored) opens so on the screen at hand.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    CMainFrm frame;
    QCOMPARE(frame.size(), CMainFrm::DefaultGeometry(screen).size());
    QVERIFY(screen.contains(frame.frameGeometry().topLeft()));
}

// The shipped languages, one row each.
static void addLanguageRows()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Korean") << "Korean";
}

void TestMainFrm::gridAtDefaultSize_data()
{
    addLanguageRows();
}

// At the default size the columns an operator acts on stand in view beside the site's name, the
// faults whole; scrolled sideways to the last column, the grid keeps the name where it was.
void TestMainFrm::gridAtDefaultSize()
{
    // Every list column is switched on and the stored header state is removed, so the columns
    // start at their default widths. The first site gets a red circle and the projector fault text
    // in its Error cell.
    QFETCH(QString, language);
    useShippedLanguage(language);
    Settings().listShow = {1, 1, 1, 1, 1, 1, 1, 1};
    QSettings().remove(QLatin1String(CViewListORVENX::kHeaderStateKey));
    SetSiteConnectionFactory([](CViewListORVENX *, CGridRow *) { return std::make_unique<LinkedSite>(); });
    auto restore = qScopeGuard([] {
        TheData().ClearTree();
        SetSiteConnectionFactory({});
    });
    CData &d = TheData();
    d.ClearTree();
    const int tab = d.AddModel(QStringLiteral("본관"));
    const int floor = d.AddGroup(tab, QStringLiteral("4층"));
    d.AddSite(tab, floor, QStringLiteral("406호 강의실"), QStringLiteral("10.0.4.6"), QString(), QString());
    d.AddSite(tab, floor, QStringLiteral("Seminar Room B"), QStringLiteral("10.0.4.7"), QString(), QString());

    CMainFrm frame;
    frame.mainView()->CreateAllTabs();
    frame.resize(1024, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    CViewListORVENX *grid = frame.mainView()->grids().value(0);
    QVERIFY(grid);
    CGridRow *site = grid->FindRow(MakeSiteKey(tab, floor, 0));
    QVERIFY(site);
    grid->SetCellImage(site, GridCol::Error, SiteImage::RedCircle);
    grid->SetCellText(site, GridCol::Error, GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_PROJ_ERROR")));

    const QStringList header = CViewListORVENX::HeaderNames(GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_HEADER")));
    const int room = grid->viewport()->width();
    int left = 0;
    // Name, Error, Health and Infor must all be shown, left to right, and end within the viewport.
    // CutCellText being empty means the fault text is not shortened.
    for (int c : {GridCol::Name, GridCol::Error, GridCol::Health, GridCol::Infor}) {
        const int x = grid->columnViewportPosition(c);
        QVERIFY2(!grid->isColumnHidden(c) && x >= left && x + grid->columnWidth(c) <= room,
                 qPrintable(QStringLiteral("%1 at %2, %3 wide, in %4").arg(header[c]).arg(x).arg(grid->columnWidth(c)).arg(room)));
        left = x;
    }
    const QModelIndex fault = grid->gridModel()->indexOf(site, GridCol::Error);
    QCOMPARE(grid->CutCellText(fault), QString());

    // The rest scroll: the operator pages through them with the scroll bar.
    QScrollBar *bar = grid->horizontalScrollBar();
    QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
    const QModelIndex name = grid->gridModel()->indexOf(site, GridCol::Name);
    // The cell's last pixel column is left out because it may draw the edge mark. The header
    // section is trimmed the same way.
    const QRect nameCell = grid->visualRect(name).adjusted(0, 0, -1, 0); // the last pixel may mark the edge
    QHeaderView *head = grid->header();
    const QRect nameSection(head->sectionViewportPosition(GridCol::Name), 0, head->sectionSize(GridCol::Name) - 1,
                            head->viewport()->height());
    const QImage cellBefore = grid->viewport()->grab(nameCell).toImage();
    const QImage sectionBefore = head->viewport()->grab(nameSection).toImage();
    // Pages through the groove, then the last steps on the arrow.
    for (int i = 0; i < 20 && bar->value() < bar->maximum(); ++i)
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 2 * bar->height(), bar->height() / 2));
    for (int i = 0; i < 400 && bar->value() < bar->maximum(); ++i)
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 3, bar->height() / 2));
    QCOMPARE(bar->value(), bar->maximum());
    // The Error column has scrolled out to the left, yet the name cell and its header section must
    // look exactly as before scrolling. The grid keeps the Name column in place while the rest
    // scroll.
    QVERIFY(grid->columnViewportPosition(GridCol::Error) < 0); // scrolled past the first of the rest

    QTRY_COMPARE(grid->viewport()->grab(nameCell).toImage(), cellBefore);
    QTRY_COMPARE(head->viewport()->grab(nameSection).toImage(), sectionBefore);
    QCOMPARE(grid->indexAt(nameCell.center()), name);
    // Chosen by its name, the site is selected, marked across the row, and the columns stay as scrolled.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, nameCell.center());
    QCOMPARE(grid->SelectedRow(), site);
    QCOMPARE(bar->value(), bar->maximum());
    // (The skins' highlight is a gradient: alike, not equal.)
    const QImage row = grid->viewport()->grab(QRect(0, nameCell.top(), room, nameCell.height())).toImage();
    const QColor frozen = row.pixelColor(nameCell.left() + 2, 2), scrolled = row.pixelColor(room - 3, 2);
    QVERIFY2(qAbs(frozen.red() - scrolled.red()) + qAbs(frozen.green() - scrolled.green()) + qAbs(frozen.blue() - scrolled.blue()) < 16,
             qPrintable(frozen.name() + QStringLiteral(" beside ") + scrolled.name()));
    QVERIFY(frozen != cellBefore.pixelColor(2, 2));
}

void TestMainFrm::statusTextsAtDefaultSize_data()
{
    addLanguageRows();
}

// Beside an open list with a long path, at the default size, a command's tally and the refusal of
// a command to an empty group show whole; the list pane names the file, the tooltip has the path.
void TestMainFrm::statusTextsAtDefaultSize()
{
    // One tab holds group "1층" with a site and group "10층" with none. Status texts are routed to
    // the note pane with no timeout, and a permanent summary label takes room at the right, as the
    // wiring in use does. The scope guard resets the tree, the factory and the view hooks.
    QFETCH(QString, language);
    useShippedLanguage(language);
    SetSiteConnectionFactory([](CViewListORVENX *, CGridRow *) { return std::make_unique<LinkedSite>(); });
    auto restore = qScopeGuard([] {
        TheData().ClearTree();
        SetSiteConnectionFactory({});
        ViewHooks() = CViewHooks();
    });
    CData &d = TheData();
    d.ClearTree();
    const int tab = d.AddModel(QStringLiteral("본관"));
    d.AddSite(tab, d.AddGroup(tab, QStringLiteral("1층")), QStringLiteral("101호"), QStringLiteral("10.0.1.1"), QString(), QString());
    d.AddGroup(tab, QStringLiteral("10층"));

    CMainFrm frame;
    CMainStatusBar *bar = frame.mainStatusBar();
    // As the console wires them: passing texts, and the fleet's counts at the right.
    ViewHooks().showStatusText = [bar](const QString &text) { bar->showNote(text, 0); };
    bar->addPermanentWidget(new QLabel(QStringLiteral("24 sites · 23 connected · 3 faults · 1 unreachable")));
    frame.mainView()->CreateAllTabs();
    frame.resize(1024, 700);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    const QString path = QStringLiteral("/home/operator/Documents/site lists/2026 spring term/campus-main-building.xml");
    frame.ShowListPath(path);
    QCOMPARE(bar->listPane()->text(), FormatLangString(QStringLiteral("ID_INDICATOR_PATH"), {QStringLiteral("campus-main-building.xml")}));
    QCOMPARE(bar->listPane()->toolTip(), path);

    // The operator right-clicks the empty floor and picks System power on.
    CViewListORVENX *grid = frame.mainView()->grids().value(0);
    QVERIFY(grid);
    const CGridRow *empty = nullptr;
    // Looks for the empty group by its label among the first top row's children.
    for (const CGridRow *group : grid->gridModel()->topRows().front()->children())
        if (group->label() == QStringLiteral("10층"))
            empty = group;
    QVERIFY(empty);
    const QPoint at = grid->visualRect(grid->gridModel()->indexOf(empty, GridCol::Name)).center();
    // A context-menu event on the group's name cell opens the grid's menu as a popup. The action
    // with data 412 is then looked up across its submenus and must be enabled for the empty group.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &click);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *systemOn = nullptr;
    for (QMenu *m : menu->findChildren<QMenu *>())
        for (QAction *a : m->actions())
            if (a->data().toInt() == 412)
                systemOn = a;
    QVERIFY(systemOn && systemOn->isEnabled());
    systemOn->trigger();
    menu->close();
    // The refusal arrives as a note that names the group, and once laid out it shows whole.
    QTRY_VERIFY(bar->notePane()->text().contains(QStringLiteral("10층")));
    QTRY_COMPARE(bar->notePane()->shownText(), bar->notePane()->text());

    // A tally as it ends over a floor of sites.
    const QString tally = FormatLangString(QStringLiteral("IDS_MSG_TALLY_STATE_FINAL"),
                                           {GetLangString(QStringLiteral("IDM_VIEWLISTORVENX_SYSTEMON")), 12, 15, 1, 2});
    ViewHooks().showStatusText(tally);
    QTRY_COMPARE(bar->notePane()->shownText(), tally);
    QVERIFY(bar->listPane()->isVisible() && !bar->listPane()->geometry().intersects(bar->notePane()->geometry()));

    // A list whose very name is long gives way to the tally, cut with "…", and has it back after.
    const QString longName = QStringLiteral("/home/operator/lists/Main building - lecture rooms, projectors and screens (spring 2026).xml");
    // With a list whose file name is long, the tally keeps its full text while the list pane is
    // cut with "…". The tooltip keeps the full path, and clearing the note gives the list name its
    // room back.
    frame.ShowListPath(longName);
    QTRY_COMPARE(bar->notePane()->shownText(), tally);
    QVERIFY2(bar->listPane()->shownText().endsWith(u'…'), qPrintable(bar->listPane()->shownText()));
    QCOMPARE(bar->listPane()->toolTip(), longName);
    bar->clearNote();
    QTRY_COMPARE(bar->listPane()->shownText(), bar->listPane()->text());
}

int main(int argc, char **argv)
{
    // RunConsoleTest creates the application and then runs the TestMainFrm slots.
    return RunConsoleTest<TestMainFrm>(argc, argv);
}

#include "tst_mainfrm.moc"
