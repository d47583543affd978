// The console as an operator drives it, in English and in Korean with the language files it ships:
// every key of the menus pressed on the real window with what it does seen, no key serving two
// things, the log pane's room at the default size, the import preview read whole, and the question
// before a group or tab goes.

#include "ConsoleTestMain.h"
#include "views/ViewTestSupport.h"

#include "app/CommandIds.h"
#include "app/ConsoleWiring.h"
#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "app/StatusPanes.h"
#include "records/PaneLog.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/ListFile.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "views/DlgImportSites.h"
#include "views/FilterBar.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QHeaderView>
#include <QWindow>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

using namespace viewtest;

namespace {

const QString kTab = QStringLiteral("본관");

// Whether a grid shows a row for the site `name`.
bool SiteShown(CMainView *view, const QString &name)
{
    for (const CViewListORVENX *grid : view->grids())
        for (const CGridRow *row : grid->RowsInOrder())
            if (row->kind() == CGridRow::Kind::Data && row->text(GridCol::Name) == name)
                return true;
    return false;
}

// The grouping row of a tab or a group named `label`, and its grid.
const CGridRow *GroupingRow(CMainView *view, const QString &label, CViewListORVENX **grid)
{
    for (CViewListORVENX *g : view->grids())
        for (const CGridRow *tab : g->gridModel()->topRows()) {
            if (tab->label() == label)
                return *grid = g, tab;
            for (const CGridRow *group : tab->children())
                if (group->isGrouping() && group->label() == label)
                    return *grid = g, group;
        }
    return nullptr;
}

// Saves a picture of `w` as <ORVEN_SHOTS>/<name>.png when ORVEN_SHOTS names a folder.
void Shot(QWidget *w, const QString &name)
{
    const QString folder = qEnvironmentVariable("ORVEN_SHOTS");
    if (!folder.isEmpty())
        w->grab().save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace

class TestOperator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyKeyInBothLanguages();
    void logPaneRoom();
    void importPreviewReadsWhole_data();
    void importPreviewReadsWhole();
    void removeQuestionCountsSites_data();
    void removeQuestionCountsSites();

private:
    struct Effect
    {
        std::function<void()> stage; // sets the scene the key acts on
        std::function<void()> seen;  // checks what it did, and puts things back
    };

    void startConsole();
    void stopConsole();
    // The keys go where a keyboard's go: an open menu, else the widget with the focus.
    QWidget *keyTarget() const;
    void press(const QKeySequence &key);
    // Runs `act` on the next modal window once it shows (the key that opens one returns only when
    // it has closed). Gives up after five seconds, closing what is open then.
    void onNextModal(std::function<void(QWidget *)> act);
    // Closes the next modal window with Escape, noting its class in m_closed.
    void closeNextModal();
    // Opens the menu that holds `action` from the keyboard, walks to it and presses Return.
    void chooseByKeys(QAction *action);
    QHash<int, Effect> effects();
    void checkKeys(const QString &language);
    void switchLanguageByKeys(const QString &language);

    QTemporaryDir m_dir;
    QString m_list;
    CMainFrm *m_frame = nullptr;
    QTimer m_modal;
    std::function<void(QWidget *)> m_modalAct;
    QPointer<QWidget> m_modalBefore; // the one open when the next was asked for
    int m_modalTries = 0;
    QString m_closed;
};

void TestOperator::initTestCase()
{
    QVERIFY(CMainApp::instance());
    QVERIFY(m_dir.isValid());
    // The language files the console ships, beside the program.
    AppPaths::SetLanguageFolder(QString());
    QVERIFY(QFile::exists(AppPaths::LanguageFolder() + QStringLiteral("Korean.ini")));
    QVERIFY(AppPaths::CreateFolderPath(AppPaths::DataFolder()));
    QVERIFY(AppPaths::CreateFolderPath(AppPaths::TempFolder()));
    InstallFakeLinks();

    QStringList lines{kTab + "/1층/a@10.0.0.1", kTab + "/1층/b@10.0.0.2", kTab + "/1층/c@10.0.0.3", kTab + "/2층"};
    for (int i = 1; i <= 15; ++i)
        lines << kTab + QStringLiteral("/10층/Room %1@10.0.1.%1").arg(i);
    lines << QStringLiteral("별관/B1/x@10.0.2.1");
    BuildTree(lines);
    m_list = m_dir.filePath(QStringLiteral("sites.xml"));
    QVERIFY(WriteListFile(m_list));
    TheData().ClearTree();

    m_modal.setInterval(20);
    connect(&m_modal, &QTimer::timeout, this, [this] {
        QWidget *w = QApplication::activeModalWidget();
        if (w && w->isVisible() && w != m_modalBefore) {
            m_modal.stop();
            std::exchange(m_modalAct, {})(w);
        } else if (++m_modalTries > 250) {
            // Never left open: a key that opened something else must not hold the test.
            m_modal.stop();
            if (w)
                w->close();
        }
    });
}

void TestOperator::init()
{
    QSettings().remove(QStringLiteral("MainFrm")); // the window as it first opens
    LoadSettings();
    Settings().def.language = QStringLiteral("English");
    Settings().def.openFile.clear();
    Settings().def.askExit = 1;
    WriteLanguageSetting(QStringLiteral("English"));
    LoadLanguage();
}

void TestOperator::cleanup()
{
    m_modal.stop();
    stopConsole();
    CMainApp::instance()->cancelRestart();
}

void TestOperator::startConsole()
{
    m_frame = new CMainFrm;
    WireConsole(m_frame);
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowActive(m_frame));
    QCOMPARE(OpenList(m_list), 1);
    QVERIFY(!m_frame->mainView()->grids().isEmpty());
}

void TestOperator::stopConsole()
{
    if (!m_frame)
        return;
    TheListEditor().Reset();
    OnFileClose();
    delete m_frame;
    m_frame = nullptr;
}

QWidget *TestOperator::keyTarget() const
{
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget *focus = QApplication::focusWidget())
        return focus;
    return m_frame;
}

void TestOperator::press(const QKeySequence &key)
{
    // A closed dialog hands the activation back to the window on a desktop; offscreen it does not.
    if (!QApplication::activePopupWidget() && !QApplication::activeModalWidget() && !m_frame->isActiveWindow()) {
        m_frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_frame));
    }
    QTest::keySequence(keyTarget(), key);
}

void TestOperator::onNextModal(std::function<void(QWidget *)> act)
{
    m_modalBefore = QApplication::activeModalWidget();
    m_modalAct = std::move(act);
    m_modalTries = 0;
    m_modal.start();
}

void TestOperator::closeNextModal()
{
    m_closed.clear();
    onNextModal([this](QWidget *w) {
        m_closed = QString::fromLatin1(w->metaObject()->className());
        QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Escape);
    });
}

void TestOperator::chooseByKeys(QAction *action)
{
    // The chain of menus down from the menu bar (the bar's overflow menu, which may still hold
    // items from a narrower moment, is no way down).
    const QList<QAction *> bar = m_frame->menuBar()->actions();
    const auto *more = m_frame->menuBar()->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
    const QMenu *overflow = more ? more->menu() : nullptr;
    const auto menuOf = [overflow](QAction *a) -> QMenu * {
        for (QObject *o : a->associatedObjects())
            if (auto *menu = qobject_cast<QMenu *>(o); menu && menu != overflow)
                return menu;
        return nullptr;
    };
    QList<QMenu *> chain;
    for (QMenu *menu = menuOf(action); menu; menu = bar.contains(menu->menuAction()) ? nullptr : menuOf(menu->menuAction()))
        chain.prepend(menu);
    QVERIFY2(!chain.isEmpty() && bar.contains(chain.first()->menuAction()), qPrintable(action->text() + " is in no menu"));
    const QKeySequence mnemonic = QKeySequence::mnemonic(chain.first()->title());
    QVERIFY2(!mnemonic.isEmpty(), qPrintable(chain.first()->title() + " has no key"));
    press(mnemonic);
    for (int level = 0; level < chain.size(); ++level) {
        QMenu *menu = chain[level];
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        QAction *goal = level + 1 < chain.size() ? chain[level + 1]->menuAction() : action;
        for (int step = 0; menu->activeAction() != goal && step <= menu->actions().size(); ++step)
            QTest::keyClick(menu, Qt::Key_Down);
        QVERIFY2(menu->activeAction() == goal, qPrintable(action->text() + " cannot be reached"));
        QTest::keyClick(menu, level + 1 < chain.size() ? Qt::Key_Right : Qt::Key_Return);
    }
}

// What each command's key does, as the operator sees it; each leaves things as they were.
QHash<int, TestOperator::Effect> TestOperator::effects()
{
    CMainView *view = m_frame->mainView();
    // Looked up each time: File > Close and the reopening make new grids.
    const auto grid = [view] { return view->grids().value(0); };
    const auto focusGrid = [grid] {
        QVERIFY(grid());
        grid()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(grid()->hasFocus());
    };
    const Effect dialog{[this] { closeNextModal(); }, [this] { QVERIFY2(!m_closed.isEmpty(), "no window opened"); }};
    const auto shows = [this](QWidget *w) {
        return Effect{{}, [this, w] {
                          QTRY_VERIFY(w->isHidden());
                          // Back through the same key.
                          m_frame->OnCommand(w == m_frame->errorPane()  ? Cmd::ViewError
                                             : w == m_frame->logPane() ? Cmd::ViewLog
                                                                       : Cmd::ViewStatusBar);
                          QVERIFY(!w->isHidden());
                      }};
    };
    const Effect undo{[focusGrid] {
                          QVERIFY(!TheListEditor().CanUndo());
                          TheListEditor().Submit(ListEdit::removeSite(kTab, QStringLiteral("1층"), QStringLiteral("c")),
                                                 EditOrigin::Operator);
                          focusGrid();
                      },
                      [view] {
                          QTRY_VERIFY(SiteShown(view, QStringLiteral("c")));
                          TheListEditor().Reset();
                      }};
    const Effect redo{[undo] {
                          undo.stage();
                          TheListEditor().Undo();
                      },
                      [view] {
                          QTRY_VERIFY(!SiteShown(view, QStringLiteral("c")));
                          TheListEditor().Undo();
                          QVERIFY(SiteShown(view, QStringLiteral("c")));
                          TheListEditor().Reset();
                      }};
    const Effect find{focusGrid, [this, view, grid] {
                          QLineEdit *text = view->filterBar()->textField();
                          QTRY_COMPARE(QApplication::focusWidget(), text);
                          QTest::keyClicks(text, QStringLiteral("no such site"));
                          QTRY_COMPARE(view->MatchCount(grid()), 0);
                          // Back in the grid, Escape clears the filter.
                          QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
                          QTRY_VERIFY(grid()->hasFocus());
                          press(QKeySequence(Qt::Key_Escape));
                          QTRY_VERIFY(!view->filter().isActive());
                          QVERIFY(text->text().isEmpty());
                          QTRY_VERIFY(view->MatchCount(grid()) > 0);
                      }};
    const int healthBefore = Settings().listShow.health;
    const int lookBefore = m_frame->applicationLook();

    QHash<int, Effect> out;
    for (int id : {Cmd::FileNew, Cmd::FileOpen, Cmd::FileSaveAs, Cmd::ImportSites, Cmd::ExportSites, Cmd::InetSetting,
                   Cmd::ExportEvents, Cmd::AppOptions, Cmd::AppAbout})
        out.insert(id, dialog);
    out.insert(Cmd::EditUndo, undo);
    out.insert(Cmd::EditRedo, redo);
    out.insert(Cmd::ViewFilter, find);
    out.insert(Cmd::ViewError, shows(m_frame->errorPane()));
    out.insert(Cmd::ViewLog, shows(m_frame->logPane()));
    out.insert(Cmd::ViewStatusBar, shows(m_frame->mainStatusBar()));
    out.insert(Cmd::ViewHealth, Effect{{}, [this, healthBefore] {
                                           QCOMPARE(Settings().listShow.health != 0, healthBefore == 0);
                                           m_frame->OnCommand(Cmd::ViewHealth);
                                       }});
    for (int id = Cmd::AppLookFirst; id <= Cmd::AppLookLast; ++id)
        out.insert(id, Effect{{}, [this, id, lookBefore] {
                                  QCOMPARE(m_frame->applicationLook(), id);
                                  m_frame->OnCommand(lookBefore);
                              }});
    out.insert(Cmd::FileClose, Effect{{}, [this, view] {
                                          QTRY_VERIFY(view->grids().isEmpty());
                                          QCOMPARE(OpenList(m_list), 1);
                                      }});
    // Exit asks first while sites are supervised; Escape answers no and the console stays.
    out.insert(Cmd::AppExit, Effect{dialog.stage, [this] {
                                        QCOMPARE(m_closed, QStringLiteral("QMessageBox"));
                                        QVERIFY(m_frame->isVisible());
                                    }});
    return out;
}

void TestOperator::checkKeys(const QString &language)
{
    // No key serves two things: actions, the menu bar's keys and the window's own.
    QMap<QString, QString> owner;
    const auto claim = [&](const QKeySequence &key, const QString &what) {
        const QString k = key.toString(QKeySequence::PortableText);
        QVERIFY2(!owner.contains(k), qPrintable(QStringLiteral("%1 in %2: %3 and %4").arg(k, language, owner.value(k), what)));
        owner.insert(k, what);
    };
    for (QAction *menu : m_frame->menuBar()->actions()) {
        const QKeySequence key = QKeySequence::mnemonic(menu->text());
        QVERIFY2(!key.isEmpty(), qPrintable(menu->text() + " has no key in " + language));
        claim(key, menu->text());
    }
    for (const QAction *action : m_frame->findChildren<QAction *>())
        for (const QKeySequence &key : action->shortcuts())
            claim(key, action->text());
    for (const QShortcut *shortcut : m_frame->findChildren<QShortcut *>())
        for (const QKeySequence &key : shortcut->keys())
            claim(key, shortcut->objectName().isEmpty() ? QStringLiteral("window key") : shortcut->objectName());
    if (QTest::currentTestFailed())
        return;

    const QHash<int, Effect> table = effects();
    QList<QAction *> items;
    for (QMenu *menu : {m_frame->fileMenu(), m_frame->editMenu(), m_frame->viewMenu(), m_frame->skinMenu(),
                        m_frame->officeStyleMenu(), m_frame->helpMenu()})
        for (QAction *a : menu->actions())
            if (!a->isSeparator() && !a->menu())
                items << a;

    // Each key of each item, pressed where the operator's focus is.
    for (QAction *a : std::as_const(items)) {
        for (const QKeySequence &key : a->shortcuts()) {
            const int id = a->data().toInt();
            QVERIFY2(table.contains(id), qPrintable(QStringLiteral("nothing known of what %1 does").arg(a->text())));
            const Effect &e = table[id];
            if (e.stage)
                e.stage();
            press(key);
            e.seen();
            if (QTest::currentTestFailed()) {
                qWarning("%s, key %s", qPrintable(language), qPrintable(key.toString()));
                return;
            }
        }
    }

    // Each item the keyboard reaches through the menus (with a list open and no shared server).
    for (QAction *a : std::as_const(items)) {
        const int id = a->data().toInt();
        if (id == Cmd::LogOpenPath) // hands the folder to the desktop's file manager
            continue;
        m_frame->UpdateMenuCommands(qobject_cast<QMenu *>(a->associatedObjects().value(0)));
        if (!a->isEnabled())
            continue;
        QVERIFY2(table.contains(id), qPrintable(QStringLiteral("nothing known of what %1 does").arg(a->text())));
        const Effect &e = table[id];
        if (e.stage)
            e.stage();
        chooseByKeys(a);
        if (!QTest::currentTestFailed())
            e.seen();
        if (QTest::currentTestFailed()) {
            qWarning("%s, menu item %s", qPrintable(language), qPrintable(a->text()));
            return;
        }
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
}

// View > Language > the language, by keys; the console asks, ends and starts again in it.
void TestOperator::switchLanguageByKeys(const QString &language)
{
    const int index = int(m_frame->languageNames().indexOf(language));
    QVERIFY(index >= 0);
    QAction *item = m_frame->commandAction(Cmd::LanguageFirst + index);
    QString asked;
    onNextModal([&asked](QWidget *w) {
        asked = w->metaObject()->className();
        QTest::keyClick(w, Qt::Key_Return); // OK is the default button
    });
    chooseByKeys(item);
    QCOMPARE(asked, QStringLiteral("QMessageBox"));
    QVERIFY(CMainApp::instance()->restartRequested());
    QTRY_VERIFY(!m_frame->isVisible());
    CMainApp::instance()->cancelRestart();
    stopConsole();
    LoadSettings(); // as the new run reads them
    QCOMPARE(Settings().def.language, language);
    LoadLanguage();
    startConsole();
}

void TestOperator::everyKeyInBothLanguages()
{
    startConsole();
    QCOMPARE(m_frame->fileMenu()->title(), QStringLiteral("&File"));
    checkKeys(QStringLiteral("English"));
    if (QTest::currentTestFailed())
        return;
    switchLanguageByKeys(QStringLiteral("Korean"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_frame->fileMenu()->title(), QStringLiteral("파일(&F)"));
    checkKeys(QStringLiteral("Korean"));
}

// At the default size the log pane shows a useful number of events; the height the operator drags
// it to is kept at the next start.
void TestOperator::logPaneRoom()
{
    startConsole(); // the window as it first opens on the test screen (no taller than 1024x700's)
    QVERIFY2(m_frame->height() <= 720, qPrintable(QString::number(m_frame->height())));
    auto *log = qobject_cast<CPaneLog *>(m_frame->logPane()->widget());
    QVERIFY(log);
    QTreeWidget *events = log->list();
    for (int i = 0; i < 20; ++i)
        events->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("12:00:%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("event")}));
    QTRY_VERIFY(events->isVisible());
    const int rowHeight = events->visualItemRect(events->topLevelItem(0)).height();
    QVERIFY(rowHeight > 0);
    const int rows = events->viewport()->height() / rowHeight;
    Shot(m_frame, QStringLiteral("logpane"));
    QVERIFY2(rows >= 6, qPrintable(QStringLiteral("%1 events in view").arg(rows)));
    QVERIFY2(m_frame->logPane()->height() <= m_frame->height() / 3 + 2,
             qPrintable(QStringLiteral("%1 of %2").arg(m_frame->logPane()->height()).arg(m_frame->height())));

    // The operator drags the edge between the grids and the pane down by 60 pixels.
    const QRect pane = m_frame->logPane()->geometry();
    const QPoint edge(pane.center().x(), (m_frame->centralWidget()->geometry().bottom() + pane.top()) / 2);
    const int before = pane.height();
    QWindow *window = m_frame->windowHandle();
    QTest::mouseMove(window, edge);
    QTest::mousePress(window, Qt::LeftButton, {}, edge);
    QTest::mouseMove(window, edge + QPoint(0, 30));
    QTest::mouseMove(window, edge + QPoint(0, 60));
    QTest::mouseRelease(window, Qt::LeftButton, {}, edge + QPoint(0, 60));
    QTRY_COMPARE(m_frame->logPane()->height(), before - 60);

    stopConsole(); // and the next start
    startConsole();
    QTRY_COMPARE(m_frame->logPane()->height(), before - 60);
}

void TestOperator::importPreviewReadsWhole_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("notesHeader");
    QTest::newRow("English") << "English" << "Notes";
    QTest::newRow("Korean") << "Korean" << "사용자 입력 정보";
}

// File > Import Sites, a file typed in the file dialog: the preview shows each row's notes and its
// whole reason at the dialog's own size.
void TestOperator::importPreviewReadsWhole()
{
    QFETCH(QString, language);
    QFETCH(QString, notesHeader);
    Settings().def.language = language;
    LoadLanguage();
    const QString csv = m_dir.filePath(QStringLiteral("rooms-%1.csv").arg(language));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("tab,group,site,address,notes\n"
                           "%1,1층,a,10.0.0.9,\"projector replaced\nin May\"\n"
                           "%1,1층,Room \u200B7,10.0.0.7,spare room\n"
                           "%1,1층,d,not an address at all,\n"
                           "%1,1층,e,10.0.0.11,desk by the window\n")
                .arg(kTab)
                .toUtf8());
    f.close();
    startConsole();

    QStringList headers, notes, unread;
    QString typedInto;
    onNextModal([&](QWidget *w) {
        auto *files = qobject_cast<QFileDialog *>(w);
        typedInto = w->metaObject()->className();
        if (!files)
            return QTest::keyClick(w, Qt::Key_Escape);
        QLineEdit *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            return QTest::keyClick(w, Qt::Key_Escape);
        onNextModal([&](QWidget *preview) {
            auto *dlg = qobject_cast<CDlgImportSites *>(preview);
            if (dlg) {
                QTableView *table = dlg->rowView();
                QAbstractItemModel *rows = table->model();
                QTest::qWait(50); // rows fit as they come into view
                for (int c = 0; c < rows->columnCount(); ++c)
                    headers << rows->headerData(c, Qt::Horizontal).toString();
                const int notesColumn = int(headers.indexOf(notesHeader));
                const int reasonColumn = rows->columnCount() - 1;
                const QFontMetrics fm(table->font());
                for (int r = 0; r < rows->rowCount(); ++r) {
                    if (notesColumn >= 0)
                        notes << rows->index(r, notesColumn).data().toString();
                    const QModelIndex reason = rows->index(r, reasonColumn);
                    const QString text = reason.data().toString();
                    const QRect cell = table->visualRect(reason);
                    // Whole: on one line within the cell, or wrapped within its height.
                    const int room = cell.width() - 8;
                    const QRect wrapped = fm.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, text);
                    if (fm.horizontalAdvance(text) > room && wrapped.height() > cell.height())
                        unread << QStringLiteral("%1 (%2 of %3 px high)").arg(text).arg(cell.height()).arg(wrapped.height());
                }
            }
            Shot(preview, QStringLiteral("preview-") + language);
            QTest::keyClick(preview, Qt::Key_Escape); // Cancel
        });
        // The file chosen in the dialog's folder (typing a whole path races the folder's loading).
        files->setDirectory(QFileInfo(csv).absolutePath());
        QTest::keyClicks(name, QFileInfo(csv).fileName());
        if (QWidget *completion = QApplication::activePopupWidget())
            QTest::keyClick(completion, Qt::Key_Escape);
        QTest::keyClick(name, Qt::Key_Return);
    });
    chooseByKeys(m_frame->commandAction(Cmd::ImportSites));
    QCOMPARE(typedInto, QStringLiteral("QFileDialog"));
    QVERIFY2(headers.contains(notesHeader), qPrintable(headers.join(u'|')));
    QCOMPARE(notes.size(), 4);
    QVERIFY2(notes.contains(QStringLiteral("spare room")), qPrintable(notes.join(u'|')));
    QVERIFY2(notes.filter(QStringLiteral("projector replaced")).size() == 1
                 && notes.filter(QStringLiteral("in May")).size() == 1,
             qPrintable(notes.join(u'|')));
    QVERIFY2(unread.isEmpty(), qPrintable(unread.join(u'\n')));
    QVERIFY(!SiteShown(m_frame->mainView(), QStringLiteral("e"))); // cancelled: nothing imported
}

void TestOperator::removeQuestionCountsSites_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("row"); // the grouping row right-clicked: a group's name, or the tab's
    QTest::addColumn<QString>("question");
    QTest::newRow("English, group") << "English" << "10층" << "Remove the group \"10층\" and its 15 sites?";
    QTest::newRow("English, group of one") << "English" << "B1" << "Remove the group \"B1\" and its one site?";
    QTest::newRow("English, empty group") << "English" << "2층" << "Remove the group \"2층\"?\nAll sites in it are removed as well.";
    QTest::newRow("English, tab") << "English" << kTab
                                  << "Remove the tab \"본관\" and its 18 sites?\nIts groups are removed as well.";
    QTest::newRow("Korean, group") << "Korean" << "10층" << "그룹 '10층'과(와) 그 안의 사이트 15개를 제거하시겠습니까?";
    QTest::newRow("Korean, tab") << "Korean" << kTab
                                 << "탭 '본관'과(와) 그 안의 사이트 18개를 제거하시겠습니까?\n탭 안의 모든 그룹도 함께 제거됩니다.";
}

// Right-click on a group or tab row, Remove from the menu by keys: the question says how many sites
// go with it; No keeps them.
void TestOperator::removeQuestionCountsSites()
{
    QFETCH(QString, language);
    QFETCH(QString, row);
    QFETCH(QString, question);
    Settings().def.language = language;
    LoadLanguage();
    startConsole();

    CViewListORVENX *grid = nullptr;
    const CGridRow *target = GroupingRow(m_frame->mainView(), row, &grid);
    QVERIFY(target);
    m_frame->mainView()->tabWindow()->setCurrentWidget(grid);
    const QModelIndex index = grid->gridModel()->indexOf(target, grid->header()->logicalIndexAt(0));
    grid->scrollTo(index);
    const QPoint at = grid->visualRect(index).center();
    QVERIFY(grid->viewport()->rect().contains(at));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &right);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));

    QString shown;
    onNextModal([&shown](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w))
            shown = box->text();
        Shot(w, QStringLiteral("remove-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
        QTest::keyClick(w, Qt::Key_Escape); // No
    });
    const QString remove = GetLangString(QStringLiteral("IDM_VIEWLISTORVENX_REMOVE"));
    for (int step = 0; (!menu->activeAction() || menu->activeAction()->text() != remove) && step <= menu->actions().size(); ++step)
        QTest::keyClick(menu, Qt::Key_Down);
    QVERIFY(menu->activeAction() && menu->activeAction()->text() == remove);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!shown.isEmpty());
    QCOMPARE(shown, question);
    QVERIFY(SiteShown(m_frame->mainView(), QStringLiteral("Room 15")));
}

int main(int argc, char **argv)
{
    return RunConsoleTest<TestOperator>(argc, argv);
}

#include "tst_operator.moc"
