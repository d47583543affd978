// The options dialog: what it shows from the settings, which controls follow their master box,
// what OK stores and restarts, the schedules it refuses, and that Cancel changes nothing.

#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/DlgOptions.h"
#include "settings/Language.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

namespace {

// A settings record, a dialog over it and a count of every call that reaches outside.
struct Fixture
{
    AppSettings settings;
    std::unique_ptr<CDlgOptions> dlg;
    int restarts = 0;
    int saves = 0;
    QList<bool> runAtStartup;
    QString chosenFolder;
    QStringList problems; // "caption: message" of every refusal of OK
    QString logProblem;   // what the log writer says of its folder

    // Defaults first: logging on, a 60 s term inside the 30..3600 range, an 18:00:00 to 18:30:00
    // window, and day boxes 1 to 5 ticked with 0 and 6 not. `prepare` runs after the defaults, so
    // a row overrides only what it names. It runs before `open()`, so the dialog shows the
    // prepared record.
    explicit Fixture(const std::function<void(AppSettings &)> &prepare = {})
    {
        // Paths are compared as plain strings, so this exact text is what the log rows expect to
        // find unchanged.
        settings.log.path = QStringLiteral("/srv/orven/log");
        settings.log.used = 1;
        settings.shutdown.term = 60;
        settings.shutdown.time = QStringLiteral("18:00:00 ~ 18:30:00");
        settings.shutdown.dayOfWeek = {0, 1, 1, 1, 1, 1, 0};
        if (prepare)
            prepare(settings);
        open();
    }

    void open()
    {
        // Reassigning destroys the previous dialog, so any widget pointer taken before `open()` is
        // invalid afterwards; tests fetch controls again after reopening.
        dlg = std::make_unique<CDlgOptions>(settings);
        // Every hook leads back into this fixture, so OK, Cancel and Browse touch only these
        // counters and the record.
        CDlgOptions::Hooks h;
        h.restartLogWriter = [this] { ++restarts; };
        h.saveSettings = [this] { ++saves; };
        h.setRunAtStartup = [this](bool on) {
            runAtStartup << on;
            // Always reports success, so OK never meets a refused start-up entry here.
            return true;
        };
        h.chooseFolder = [this](QWidget *, const QString &) { return chosenFolder; };
        // Stores the caption, then ": ", then the message on one line. `scheduleRefusals` can then
        // match the text and check that the message itself carries no line break.
        h.showProblem = [this](QWidget *, const QString &message, const QString &caption) {
            problems << caption + QStringLiteral(": ") + message;
        };
        // The hook reads `logProblem` when it is called, so a test that sets it reopens the dialog
        // for the new value to be shown.
        h.logFolderProblem = [this] { return logProblem; };
        dlg->SetHooks(h);
    }

    // Looks a checkbox up by control id. Rows of boxes have consecutive ids, which `CheckLogApp +
    // i` and `CheckShutdownDay0 + i` use.
    QCheckBox *box(int id) const { return dlg->checkBox(id); }
};

// The whole record as the settings file would hold it, to compare before and after.
QByteArray fileImage(const AppSettings &s)
{
    // The directory and the file in it are removed when this function returns, after the bytes
    // have been read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    // Comparing whole serialised images catches a change in any field, including those a test
    // never names.
    SaveSettingsTo(s, path);
    QFile f(path);
    // Gives an empty array if the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using Ids = QList<int>;

} // namespace

// QtTest runs the private slots in declaration order, and each `_data` slot supplies the rows of
// the slot with the same name minus the suffix.
class TestDlgOptions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void textsComeFromTheLanguage();
    void term_data();
    void term();
    void pickers_data();
    void pickers();
    void enabling_data();
    void enabling();
    void disabledBoxKeepsItsCheck();
    void okStoresEveryBox();
    void logWriterRestartsOnlyOnChange_data();
    void logWriterRestartsOnlyOnChange();
    void scheduleRefusals_data();
    void scheduleRefusals();
    void cancelChangesNothing();
    void logFolderProblemIsShown_data();
    void logFolderProblemIsShown();

private:
    // Holds the XDG data home for the run; it is deleted together with the test object.
    QTemporaryDir m_dir;
};

void TestDlgOptions::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before any settings or language call, so data paths taken from the XDG data home land in
    // the temporary folder.
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg")).toUtf8());
    // `Settings()` is shared by every test in the run; English is loaded once so dialog texts
    // resolve.
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
}

void TestDlgOptions::textsComeFromTheLanguage()
{
    Fixture f;
    // Compares against the lookup rather than fixed text; the non-empty check keeps the comparison
    // from passing with both sides empty.
    QCOMPARE(f.dlg->windowTitle(), GetLangString(QStringLiteral("IDD_OPTIONS")));
    QVERIFY(!f.dlg->windowTitle().isEmpty());
    QCOMPARE(f.box(CDlgOptions::CheckShutdownDay0)->text(), GetLangString(QStringLiteral("IDC_OPTIONS_CHECK_SHUTDOWNDAY0")));
    QCOMPARE(qobject_cast<QPushButton *>(f.dlg->control(CDlgOptions::ButtonLogPath))->text(),
             GetLangString(QStringLiteral("IDC_OPTIONS_BUTTON_LOGPATH")));
    QCOMPARE(f.box(CDlgOptions::CheckShutdownNotice)->text(),
             GetLangString(QStringLiteral("IDC_OPTIONS_CHECK_SHUTDOWNNOTICE")));
    QCOMPARE(f.box(CDlgOptions::CheckErrorMem)->text(), GetLangString(QStringLiteral("IDC_OPTIONS_CHECK_ERRORMEM")));
    QVERIFY(!f.box(CDlgOptions::CheckErrorMem)->text().isEmpty());
    // With the other fault kinds.
    QCOMPARE(f.box(CDlgOptions::CheckErrorMem)->parentWidget(), f.dlg->control(CDlgOptions::GroupErrorInfo));
}

void TestDlgOptions::term_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");
    // Stored values outside 30..3600 are clamped to the nearer bound when shown. For example, 10
    // and 0 show 30 and 5000 shows 3600, and OK writes the clamped value back.
    QTest::newRow("in range") << 60 << 60;
    QTest::newRow("below 30") << 10 << 30;
    QTest::newRow("zero") << 0 << 30;
    QTest::newRow("above 3600") << 5000 << 3600;
    QTest::newRow("bounds") << 3600 << 3600;
}

void TestDlgOptions::term()
{
    QFETCH(int, stored);
    QFETCH(int, shown);
    Fixture f([&](AppSettings &s) {
        s.shutdown.term = stored;
        // The term spin follows the schedule's master box, so the schedule is switched on to keep
        // it enabled for the key press.
        s.shutdown.used = 1;
    });
    QCOMPARE(f.dlg->termSpin()->value(), shown);
    QCOMPARE(f.dlg->termSpin()->minimum(), 30);
    QCOMPARE(f.dlg->termSpin()->maximum(), 3600);
    f.dlg->accept();
    QCOMPARE(f.settings.shutdown.term, shown);

    // The arrow keys move it, within the range.
    f.open();
    // `keyClick` goes to the spin box, and focus makes it act on the key as an operator's press
    // would.
    f.dlg->termSpin()->setFocus();
    QTest::keyClick(f.dlg->termSpin(), Qt::Key_Up);
    QCOMPARE(f.dlg->termSpin()->value(), qMin(shown + 1, 3600));
}

void TestDlgOptions::pickers_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<QString>("written");
    // The stored text is read as "start ~ end", and a start alone sets both pickers. Empty text or
    // a two-part time leaves both at 23:59:59, while single-digit pieces and a missing space
    // before "~" are accepted. OK always writes zero-padded "hh:mm:ss ~ hh:mm:ss".
    QTest::newRow("window") << "08:30:00 ~ 09:00:00" << QTime(8, 30) << QTime(9, 0) << "08:30:00 ~ 09:00:00";
    QTest::newRow("start only") << "08:30:00" << QTime(8, 30) << QTime(8, 30) << "08:30:00 ~ 08:30:00";
    QTest::newRow("empty") << "" << QTime(23, 59, 59) << QTime(23, 59, 59) << "23:59:59 ~ 23:59:59";
    QTest::newRow("two parts") << "18:00" << QTime(23, 59, 59) << QTime(23, 59, 59) << "23:59:59 ~ 23:59:59";
    QTest::newRow("one-digit pieces") << "7:5:9~ 7:15:0" << QTime(7, 5, 9) << QTime(7, 15) << "07:05:09 ~ 07:15:00";
}

void TestDlgOptions::pickers()
{
    QFETCH(QString, stored);
    QFETCH(QTime, start);
    QFETCH(QTime, end);
    QFETCH(QString, written);
    Fixture f([&](AppSettings &s) { s.shutdown.time = stored; });
    QCOMPARE(f.dlg->startPicker()->time(), start);
    QCOMPARE(f.dlg->endPicker()->time(), end);
    f.dlg->accept();
    QCOMPARE(f.settings.shutdown.time, written);

    // What the operator sets is what is written.
    f.open();
    // The pickers are set directly on the reopened dialog.
    f.dlg->startPicker()->setTime(QTime(6, 4, 2));
    f.dlg->endPicker()->setTime(QTime(22, 0, 0));
    f.dlg->accept();
    QCOMPARE(f.settings.shutdown.time, QStringLiteral("06:04:02 ~ 22:00:00"));
}

void TestDlgOptions::enabling_data()
{
    QTest::addColumn<int>("master");
    QTest::addColumn<Ids>("dependents");
    QTest::addColumn<Ids>("independents");
    using C = CDlgOptions;
    // Each row gives a master box, the controls that follow its check, and controls that must stay
    // enabled either way.
    QTest::newRow("start-up") << int(C::CheckAppStartup) << Ids{C::CheckTrayStartup}
                              << Ids{C::CheckErrorPopup, C::CheckEventPopup};
    // The categories stay enabled whatever the switch of the log.
    QTest::newRow("event log") << int(C::CheckLogUsed) << Ids{C::StaticLogPath, C::EditLogPath, C::ButtonLogPath}
                               << Ids{C::CheckLogApp, C::CheckLogApp + 3, C::CheckLogMotor};
    QTest::newRow("shutdown") << int(C::CheckShutdownUsed)
                              << Ids{C::StaticShutdownTime, C::PickerStart, C::StaticTilde, C::PickerEnd,
                                     C::StaticShutdownDay, C::CheckShutdownDay0, C::CheckShutdownDay0 + 6,
                                     C::StaticTerm1, C::EditTerm, C::SpinTerm, C::StaticTerm2,
                                     C::CheckShutdownNotice}
                              << Ids{C::CheckErrorPad, C::CheckLogUsed};
    QTest::newRow("notice") << int(C::CheckShutdownNotice) << Ids{C::SpinNoticeMinutes, C::StaticNoticeMinutes}
                            << Ids{C::PickerStart, C::SpinTerm};
}

void TestDlgOptions::enabling()
{
    QFETCH(int, master);
    QFETCH(Ids, dependents);
    QFETCH(Ids, independents);
    // Both starting states are run, so each direction of the click is checked.
    for (bool initially : {false, true}) {
        Fixture f([&](AppSettings &s) {
            // The chained assignment gives all three master fields the same starting state,
            // whichever row is running.
            s.def.appStartup = s.log.used = s.shutdown.notice = initially;
            s.shutdown.used = 1; // the notice box itself needs the schedule on
            // Only the shutdown row starts its own master from `initially`; the others keep the
            // schedule on.
            if (master == CDlgOptions::CheckShutdownUsed)
                s.shutdown.used = initially;
        });
        // Shown so the mouse click below lands on a laid-out box.
        f.dlg->show();
        auto enabledStates = [&](const Ids &ids) {
            QList<bool> out;
            for (int id : ids)
                out << f.dlg->control(id)->isEnabled();
            return out;
        };
        const QList<bool> allOn(dependents.size(), true);
        const QList<bool> allOff(dependents.size(), false);
        QCOMPARE(enabledStates(dependents), initially ? allOn : allOff);
        // Clicks 4 px from the left at mid-height, on the indicator, so the click toggles the box.
        QTest::mouseClick(f.box(master), Qt::LeftButton, {}, QPoint(4, f.box(master)->height() / 2));
        QCOMPARE(f.box(master)->isChecked(), !initially);
        QCOMPARE(enabledStates(dependents), initially ? allOff : allOn);
        // The independents are checked after the click, in both runs.
        QCOMPARE(enabledStates(independents), QList<bool>(independents.size(), true));
    }
}

// Unchecking the start-up box disables the tray box but leaves its check, and OK stores the tray
// value as it stands.
void TestDlgOptions::disabledBoxKeepsItsCheck()
{
    Fixture f([](AppSettings &s) {
        s.def.appStartup = 1;
        s.def.trayStartup = 1;
    });
    f.box(CDlgOptions::CheckAppStartup)->setChecked(false);
    QVERIFY(!f.box(CDlgOptions::CheckTrayStartup)->isEnabled());
    QVERIFY(f.box(CDlgOptions::CheckTrayStartup)->isChecked());
    f.dlg->accept();
    QCOMPARE(f.settings.def.appStartup, 0);
    QCOMPARE(f.settings.def.trayStartup, 1);
    // The start-up hook gets the new application start-up value, once.
    QCOMPARE(f.runAtStartup, QList<bool>{false});
}

void TestDlgOptions::okStoresEveryBox()
{
    // Each box flipped from the record's value must land in its own field, not a neighbour's.
    Fixture f([](AppSettings &s) {
        // These fields start at 1 so that a flip to 0 is visible: for example pad goes 1 to 0, and
        // days {1,0,0,0,0,0,1} become {0,1,1,1,1,1,0}.
        s.error.pad = 1;
        s.log.connInfo = 1;
        s.log.motorInfo = 1;
        s.shutdown.dayOfWeek = {1, 0, 0, 0, 0, 0, 1};
    });
    using C = CDlgOptions;
    const Ids boxes{C::CheckAppStartup, C::CheckTrayStartup, C::CheckErrorPopup, C::CheckEventPopup,
                    C::CheckErrorPad, C::CheckErrorProj, C::CheckErrorAmp, C::CheckErrorMem,
                    C::CheckShutdownUsed, C::CheckShutdownNotice, C::CheckAskCommands, C::CheckAskExit};
    for (int id : boxes)
        f.box(id)->toggle();
    // `CheckLogApp + i` walks the seven log categories in the field order compared below: app,
    // conn, error, system, pc, proj, motor.
    for (int i = 0; i < 7; ++i) {
        f.box(C::CheckLogApp + i)->toggle();
        f.box(C::CheckShutdownDay0 + i)->toggle();
    }
    f.dlg->accept();
    const AppSettings &s = f.settings;
    QCOMPARE((QList<int>{s.def.appStartup, s.def.trayStartup, s.def.errorPopup, s.def.eventPopup, s.error.pad,
                         s.error.proj, s.error.amp, s.error.mem, s.shutdown.used, s.shutdown.notice,
                         s.def.askCommands, s.def.askExit}),
             (QList<int>{1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0}));
    QCOMPARE((QList<int>{s.log.appInfo, s.log.connInfo, s.log.errorInfo, s.log.systemInfo, s.log.pcInfo,
                         s.log.projInfo, s.log.motorInfo}),
             (QList<int>{1, 0, 1, 1, 1, 1, 0}));
    QCOMPARE(s.shutdown.dayOfWeek, (std::array<std::uint8_t, 7>{0, 1, 1, 1, 1, 1, 0}));
    QCOMPARE(f.saves, 1);
    // Start-up went from unchecked to checked, so the hook receives true.
    QCOMPARE(f.runAtStartup, QList<bool>{true});
}

void TestDlgOptions::logWriterRestartsOnlyOnChange_data()
{
    QTest::addColumn<bool>("toggleUsed");
    QTest::addColumn<QString>("chosen"); // folder picked with Browse; empty: none picked
    QTest::addColumn<int>("restarts");
    QTest::addColumn<QString>("path");
    // A restart happens only when the switch or the folder differs from the record. Re-picking the
    // same folder counts as no change, an empty pick keeps the path, and both changes together
    // still give one restart.
    QTest::newRow("nothing changed") << false << QString() << 0 << "/srv/orven/log";
    QTest::newRow("same folder picked again") << false << "/srv/orven/log" << 0 << "/srv/orven/log";
    QTest::newRow("switch toggled") << true << QString() << 1 << "/srv/orven/log";
    QTest::newRow("other folder") << false << "/home/op/logs" << 1 << "/home/op/logs";
    QTest::newRow("both") << true << "/home/op/logs" << 1 << "/home/op/logs";
#ifndef Q_OS_WIN
    // Letter case names another folder here.
    QTest::newRow("case only") << false << "/srv/orven/LOG" << 1 << "/srv/orven/LOG";
#endif
}

void TestDlgOptions::logWriterRestartsOnlyOnChange()
{
    QFETCH(bool, toggleUsed);
    QFETCH(QString, chosen);
    QFETCH(int, restarts);
    QFETCH(QString, path);
    Fixture f;
    f.chosenFolder = chosen;
    // The click calls the `chooseFolder` hook; a non-empty answer replaces the path text.
    QTest::mouseClick(qobject_cast<QPushButton *>(f.dlg->control(CDlgOptions::ButtonLogPath)), Qt::LeftButton);
    if (toggleUsed)
        f.box(CDlgOptions::CheckLogUsed)->toggle();
    QCOMPARE(f.dlg->pathEdit()->text(), path);
    // The path can be changed only through Browse.
    QVERIFY(f.dlg->pathEdit()->isReadOnly());
    f.dlg->accept();
    QCOMPARE(f.restarts, restarts);
    QCOMPARE(f.settings.log.path, path);
    // The fixture starts with logging on, so toggling stores 0.
    QCOMPARE(f.settings.log.used, toggleUsed ? 0 : 1);
    // OK always saves and brings the start-up entry in line, changed or not.
    QCOMPARE(f.saves, 1);
    QCOMPARE(f.runAtStartup.size(), 1);
}

void TestDlgOptions::scheduleRefusals_data()
{
    QTest::addColumn<bool>("used");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<QString>("problem"); // a part of the refusal; empty: stored
    // The expected texts are "caption: message" with the caption "Options". The second has no
    // final period because rows match through `contains`.
    const QString noDay = QStringLiteral("Options: The automatic shutdown is switched on, but no day is ticked.");
    const QString endFirst = QStringLiteral("Options: The automatic shutdown ends at 18:00:00, before it starts at 18:30:00");
    QTest::newRow("on, no day") << true << "0,0,0,0,0,0,0" << QTime(18, 0) << QTime(18, 30) << noDay;
    QTest::newRow("on, end before start") << true << "0,1,1,1,1,1,0" << QTime(18, 30) << QTime(18, 0) << endFirst;
    // The day check comes before the order check, so a schedule with both faults shows only the
    // day message.
    QTest::newRow("on, both: the days first") << true << "0,0,0,0,0,0,0" << QTime(18, 30) << QTime(18, 0) << noDay;
    // A start one second after the end is refused, while an equal start and end is stored in the
    // next row.
    QTest::newRow("on, one second early") << true << "1,0,0,0,0,0,0" << QTime(18, 0, 1) << QTime(18, 0) << "ends at 18:00:00";
    QTest::newRow("on, end equals start") << true << "0,0,0,0,0,0,1" << QTime(18, 0) << QTime(18, 0) << "";
    QTest::newRow("on, window") << true << "0,1,0,0,0,0,0" << QTime(18, 0) << QTime(18, 30) << "";
    // A schedule that is off is kept as shown, for the day it is switched on again.
    QTest::newRow("off, no day") << false << "0,0,0,0,0,0,0" << QTime(18, 0) << QTime(18, 30) << "";
    QTest::newRow("off, end before start") << false << "0,1,1,1,1,1,0" << QTime(18, 30) << QTime(18, 0) << "";
}

void TestDlgOptions::scheduleRefusals()
{
    QFETCH(bool, used);
    QFETCH(QString, days);
    QFETCH(QTime, start);
    QFETCH(QTime, end);
    QFETCH(QString, problem);
    // `error.amp` starts at 1, so unchecking it shows as 0 after a stored OK and as no change
    // after a refusal.
    Fixture f([](AppSettings &s) { s.error.amp = 1; });
    // Taken before anything is edited and compared after a refusal.
    const QByteArray before = fileImage(f.settings);
    f.dlg->show();
    // Set as the operator would: the master box, the days, the pickers, and a box elsewhere.
    f.box(CDlgOptions::CheckShutdownUsed)->setChecked(used);
    // `flags[i]` drives day box i, from the same comma-separated form that `FormatDayOfWeek` gives
    // back.
    const QStringList flags = days.split(u',');
    for (int i = 0; i < 7; ++i)
        f.box(CDlgOptions::CheckShutdownDay0 + i)->setChecked(flags[i] == QLatin1String("1"));
    f.dlg->startPicker()->setTime(start);
    f.dlg->endPicker()->setTime(end);
    f.box(CDlgOptions::CheckErrorAmp)->setChecked(false);
    f.dlg->accept();

    if (problem.isEmpty()) {
        QVERIFY2(f.problems.isEmpty(), qPrintable(f.problems.join(u'\n')));
        QCOMPARE(f.dlg->result(), int(QDialog::Accepted));
        QCOMPARE(f.saves, 1);
        QCOMPARE(f.settings.shutdown.used, used ? 1 : 0);
        QCOMPARE(FormatDayOfWeek(f.settings.shutdown.dayOfWeek), days);
        QCOMPARE(f.settings.error.amp, 0);
        return;
    }
    QCOMPARE(f.problems.size(), 1);
    QVERIFY2(f.problems.first().contains(problem), qPrintable(f.problems.first()));
    // The message alone: its caption line is the box's title, not part of the text.
    QCOMPARE(f.problems.first().count(u'\n'), 0);
    // Nothing stored, saved or restarted; the dialog stays open for a correction.
    QVERIFY(f.dlg->isVisible());
    // A dialog never accepted keeps QDialog's initial result, Rejected.
    QCOMPARE(f.dlg->result(), int(QDialog::Rejected));
    QCOMPARE(fileImage(f.settings), before);
    QCOMPARE(f.saves, 0);
    QVERIFY(f.runAtStartup.isEmpty());
    QCOMPARE(f.restarts, 0);
}

void TestDlgOptions::cancelChangesNothing()
{
    Fixture f;
    const QByteArray before = fileImage(f.settings);
    f.chosenFolder = QStringLiteral("/elsewhere");
    QTest::mouseClick(qobject_cast<QPushButton *>(f.dlg->control(CDlgOptions::ButtonLogPath)), Qt::LeftButton);
    // `CheckShutdownDay0 + 3` is a day box from the middle of the row.
    for (int id : {int(CDlgOptions::CheckAppStartup), int(CDlgOptions::CheckLogUsed), int(CDlgOptions::CheckShutdownUsed),
                   int(CDlgOptions::CheckErrorAmp), int(CDlgOptions::CheckShutdownDay0) + 3})
        f.box(id)->toggle();
    // 900 lies inside the range, so the spin really changes before Cancel.
    f.dlg->termSpin()->setValue(900);
    f.dlg->startPicker()->setTime(QTime(1, 2, 3));
    // Cancel follows changes to the folder, boxes, spin and picker, and the record's image must
    // match the earlier one byte for byte.
    f.dlg->reject();
    QCOMPARE(fileImage(f.settings), before);
    QCOMPARE(f.restarts, 0);
    QCOMPARE(f.saves, 0);
    QVERIFY(f.runAtStartup.isEmpty());
}

void TestDlgOptions::logFolderProblemIsShown_data()
{
    QTest::addColumn<QString>("problem");
    // An empty problem means the folder is in use, and the label must then be hidden.
    QTest::newRow("folder in use") << QString();
    QTest::newRow("folder cannot be made")
        << QStringLiteral("The log folder /srv/orven/log cannot be used (Not a directory); events are written to "
                          "/home/op/.local/share/OrvenManager/log meanwhile.");
}

// The writer's word on its folder shows under the folder, in the log group, and only when there is one.
void TestDlgOptions::logFolderProblemIsShown()
{
    QFETCH(QString, problem);
    Fixture f;
    f.logProblem = problem;
    f.open();
    // `qobject_cast` gives null if the control is not a QLabel, and the `QVERIFY` then stops the
    // test.
    auto *label = qobject_cast<QLabel *>(f.dlg->control(CDlgOptions::StaticLogProblem));
    QVERIFY(label);
    QCOMPARE(label->text(), problem);
    QCOMPARE(label->isHidden(), problem.isEmpty());
    // Sharing the path edit's parent puts the label in the log group.
    QCOMPARE(label->parentWidget(), f.dlg->control(CDlgOptions::EditLogPath)->parentWidget());
}

QTEST_MAIN(TestDlgOptions)
#include "tst_dlgoptions.moc"
