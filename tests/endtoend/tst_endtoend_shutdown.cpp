// The assembled console with simulated controllers on loopback: the scheduled shutdown puts the
// system-off write (address 0x025D, value 0) on the wire to every listed site; commands from the
// schedule and from the menu, and edits of the list, leave their record in the day workbook and its
// CSV export, whatever the Program switch says, under the account the console runs as; a command
// still waiting when the console ends is recorded as cut short, before the end row.

#include "PrivateFolders.h"
#include "app/ConsoleWiring.h"
#include "app/MainFrm.h"
#include "link/OrvenFrame.h"
#include "link/ScheduledShutdown.h"
#include "link/StatusEvents.h"
#include "records/Log.h"
#include "records/LogExport.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "settings/ShutdownTime.h"
#include "sites/SiteData.h"
#include "sites/ListEdit.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "tools/simulator/ControllerSim.h"
#include "views/CommandTally.h"
#include "views/MainView.h"
#include "views/ViewHooks.h"
#include "views/SiteConnection.h"
#include "views/SiteGridModel.h"
#include "views/ViewListORVENX.h"

#include <QBuffer>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestEndToEndShutdown : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstOrderAtTheStartSecond();
    void ordersAtEveryTermMultiple();
    void menuCommandRecorded();
    void auditRowsWhateverTheProgramSwitch();
    void exitCutsShortAWaitingCommand(); // ends the console: last

private:
    // "TAB|GROUP|SITE|DESC" of the Program rows of today's workbook, and today's CSV export.
    QStringList programRows() const;
    QString exportedToday() const;
    // System-off writes each controller has seen so far.
    QList<int> offWrites() const;
    QList<CGridRow *> siteRows() const; // the rows with a link, of every grid
    bool allConnected() const;

    // Runs `command` from the menu on the first group of grid `tab`, or on that group's first site.
    QPointer<CCommandTally> menuCommand(int tab, bool site, int command);

    QTemporaryDir m_dir;
    QString m_who; // the account the tests run as, as the system names it
    sim::CControllerSim m_sim;
    CMainFrm *m_frame = nullptr;
    static constexpr int kSites = 3;
};

void TestEndToEndShutdown::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(UsePrivateFolders(m_dir));
    AppPaths::CreateFolderPath(AppPaths::DataFolder());
    LoadSettings();
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    // Login variables anyone may set: the rows name the account instead.
    qputenv("USER", "boss");
    qputenv("LOGNAME", "boss");
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    QVERIFY(id.waitForFinished(10000));
    m_who = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
    QVERIFY(!m_who.isEmpty() && m_who != QLatin1String("boss"));
    Settings().log.used = 1;
    Settings().log.path = m_dir.filePath(QStringLiteral("log"));
    QVERIFY(QDir().mkpath(Settings().log.path));
    QVERIFY(StartLogWriter());

    for (int i = 0; i < kSites; ++i) {
        QCOMPARE(m_sim.Add("127.0.0.1", 0), i);
        m_sim.SetStatus(i, 0, DEF_ORVENX_PWR_SYSTEM, 0, 0);
    }
    QVERIFY(m_sim.Start());

    // Two groups in two tabs: the order reaches every grid.
    const QString list = m_dir.filePath(QStringLiteral("list.xml"));
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                           "  <model id=\"ORVENX\" name=\"East\">\n    <group name=\"1F\">\n"
                           "      <site name=\"a\" addr=\"%1\" link=\"\" desc=\"\"/>\n"
                           "      <site name=\"b\" addr=\"%2\" link=\"\" desc=\"\"/>\n"
                           "    </group>\n  </model>\n"
                           "  <model id=\"ORVENX\" name=\"West\">\n    <group name=\"2F\">\n"
                           "      <site name=\"c\" addr=\"%3\" link=\"\" desc=\"\"/>\n"
                           "    </group>\n  </model>\n</root>\n")
                .arg(QString::fromStdString(m_sim.Address(0)), QString::fromStdString(m_sim.Address(1)),
                     QString::fromStdString(m_sim.Address(2)))
                .toUtf8());
    f.close();

    m_frame = new CMainFrm;
    WireConsole(m_frame);
    m_frame->show();
    QCOMPARE(OpenList(list), 1);
    QVERIFY(m_frame->isShutdownTimerActive());
    QCOMPARE(m_frame->mainView()->grids().size(), 2);
    QCOMPARE(siteRows().size(), kSites);
    QTRY_VERIFY_WITH_TIMEOUT(allConnected(), 20000);
}

void TestEndToEndShutdown::cleanupTestCase()
{
    CCommandTally::SetWaits(0, 0, 0);
    delete m_frame;
    m_sim.Stop();
    StopLogWriter(); // before the temporary folder goes
}

QStringList TestEndToEndShutdown::programRows() const
{
    QStringList out;
    FlushLog();
    const auto rows = LogExport::ReadDayRows(CurrentLogWorkbook());
    for (const LogWorkbook::Row &r : rows.value_or(std::vector<LogWorkbook::Row>{}))
        if (r[6] == QLatin1String("Program"))
            out << QStringList{r[2], r[3], r[4], r[7]}.join(u'|');
    return out;
}

QString TestEndToEndShutdown::exportedToday() const
{
    FlushLog();
    LogExport::Options o;
    o.folder = Settings().log.path;
    o.from = o.to = QDate::currentDate();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    LogExport::ExportTo(o, out);
    return QString::fromUtf8(out.data());
}

QList<int> TestEndToEndShutdown::offWrites() const
{
    QList<int> out;
    for (int i = 0; i < kSites; ++i) {
        int n = 0;
        for (const sim::WriteSeen &w : m_sim.View(i).writes)
            n += w.address == DEF_ORVENX_ADDR_SYSTEM_POWER && w.value == 0;
        out << n;
    }
    return out;
}

QList<CGridRow *> TestEndToEndShutdown::siteRows() const
{
    QList<CGridRow *> out;
    for (CViewListORVENX *g : m_frame->mainView()->grids())
        for (CGridRow *row : g->gridModel()->dataRows())
            if (row->connection())
                out << row;
    return out;
}

bool TestEndToEndShutdown::allConnected() const
{
    int connected = 0;
    for (CGridRow *row : siteRows())
        connected += row->image(GridCol::Connection) == StatusImageIndex::Connected;
    return connected == kSites;
}

void TestEndToEndShutdown::firstOrderAtTheStartSecond()
{
    // Real time: a start a few seconds ahead, on every day, no end (one order).
    // The schedule does not wrap past midnight, so a run just before it waits for the new day.
    QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime() < QTime(23, 59, 50), 15000);
    const QTime now = QTime::currentTime();
    const int start = now.hour() * 3600 + now.minute() * 60 + now.second() + 3;
    AppSettings::Shutdown &s = Settings().shutdown;
    s.dayOfWeek = ParseDayOfWeek(QStringLiteral("1,1,1,1,1,1,1"));
    s.time = FormatTimeText(start);
    s.term = 30;
    s.used = 1;

    QCOMPARE(offWrites(), QList<int>(kSites, 0));
    QTRY_COMPARE_WITH_TIMEOUT(offWrites(), QList<int>(kSites, 1), 15000);
    const QTime sent = QTime::currentTime();
    QVERIFY2(sent >= QTime(0, 0).addSecs(start), qPrintable(sent.toString()));

    // The controllers report the change back and the rows show it.
    const QString off = GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_PWR_OFF"));
    for (CGridRow *row : siteRows())
        QTRY_COMPARE_WITH_TIMEOUT(row->text(GridCol::System), off, 20000);
    s.used = 0;

    // The order and its outcome are recorded as the schedule's, in the workbook and its export.
    const QStringList expected{
        QStringLiteral("|||System Power Off sent to 3 sites of every tab (schedule, by %1)").arg(m_who),
        QStringLiteral("|||System Power Off: 3 of 3 confirmed, 0 not applied, 0 not answering (schedule, by %1)").arg(m_who)};
    QTRY_VERIFY_WITH_TIMEOUT(programRows().filter("schedule") == expected, 15000);
    const QString csv = exportedToday();
    QVERIFY2(csv.contains(QStringLiteral(",Program,\"System Power Off sent to 3 sites of every tab (schedule, by %1)\"\r\n").arg(m_who)),
             qPrintable(csv));
}

void TestEndToEndShutdown::ordersAtEveryTermMultiple()
{
    // A clock of our own, five seconds on at every tick of the real timer, so that a window with
    // the dialog's shortest period passes in a few seconds.
    QDateTime fake(QDate(2026, 12, 14), QTime(17, 59, 45));
    QStringList ordersAt;
    CScheduledShutdown::Hooks &hooks = m_frame->scheduledShutdown().hooks();
    const auto realClock = hooks.clock;
    const auto realSwitchOff = hooks.switchOffAll;
    hooks.clock = [&] {
        fake = fake.addSecs(5);
        return fake;
    };
    hooks.switchOffAll = [&] {
        ordersAt << fake.time().toString(QStringLiteral("HH:mm:ss"));
        realSwitchOff();
    };

    const QList<int> before = offWrites();
    AppSettings::Shutdown &s = Settings().shutdown;
    s.dayOfWeek = ParseDayOfWeek(QStringLiteral("0,1,1,1,1,1,0"));
    s.time = QStringLiteral("18:00:00 ~ 18:01:00");
    s.term = 30;
    s.used = 1;

    QTRY_VERIFY_WITH_TIMEOUT(fake.time() > QTime(18, 1, 20), 30000);
    s.used = 0;
    hooks.clock = realClock;
    hooks.switchOffAll = realSwitchOff;
    QCOMPARE(ordersAt, (QStringList{"18:00:00", "18:00:30", "18:01:00"}));

    QList<int> expected;
    for (int n : before)
        expected << n + 3;
    QTRY_COMPARE_WITH_TIMEOUT(offWrites(), expected, 15000);
}

void TestEndToEndShutdown::menuCommandRecorded()
{
    // A group command from the menu: the question first, then one row when sent and one with the
    // outcome, and the site histories name who sent it.
    CViewListORVENX *grid = m_frame->mainView()->grids().front();
    QStringList asked;
    const auto realAsk = ViewHooks().askYesNo;
    ViewHooks().askYesNo = [&](const QString &message, const QString &) {
        asked << message;
        return true;
    };
    grid->clearSelection();
    grid->selectionModel()->select(grid->gridModel()->indexOf(grid->gridModel()->topRows().front()->firstChild()),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QPointer<CCommandTally> tally = grid->SendPowerCommand(414);
    ViewHooks().askYesNo = realAsk;
    QVERIFY(tally);
    QCOMPARE(asked, QStringList{"Switch computer power on for 2 sites of 'East > 1F'?"});
    QSignalSpy done(tally.data(), &CCommandTally::finished);
    QVERIFY(done.wait(15000));
    const QStringList expected{
        QStringLiteral("East|1F||Computer Power On sent to 2 sites of 'East > 1F' (menu, by %1)").arg(m_who),
        QStringLiteral("East|1F||Computer Power On: 2 of 2 confirmed, 0 not applied, 0 not answering (menu, by %1)").arg(m_who)};
    QTRY_VERIFY_WITH_TIMEOUT(programRows().filter("menu") == expected, 15000);
    QVERIFY(exportedToday().contains(
        QStringLiteral(",East,1F,,,Program,\"Computer Power On sent to 2 sites of 'East > 1F' (menu, by %1)\"\r\n").arg(m_who)));
    const CSockORVENX *link = siteRows().front()->connection()->Protocol();
    QVERIFY(link->History().filter(QStringLiteral("Computer Power On sent by %1").arg(m_who)).size() == 1);
}

QPointer<CCommandTally> TestEndToEndShutdown::menuCommand(int tab, bool site, int command)
{
    CViewListORVENX *grid = m_frame->mainView()->grids().at(tab);
    CGridRow *group = grid->gridModel()->topRows().front()->firstChild();
    CGridRow *row = site ? group->firstChild() : group;
    grid->clearSelection();
    grid->selectionModel()->select(grid->gridModel()->indexOf(row),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const auto realAsk = ViewHooks().askYesNo;
    ViewHooks().askYesNo = [](const QString &, const QString &) { return true; };
    QPointer<CCommandTally> tally = grid->SendPowerCommand(command);
    ViewHooks().askYesNo = realAsk;
    return tally;
}

void TestEndToEndShutdown::auditRowsWhateverTheProgramSwitch()
{
    // The Program switch off: a command from the menu and an edit of the list are still recorded,
    // naming the account, not the login variables.
    Settings().log.appInfo = 0;
    const int before = int(programRows().size());
    QPointer<CCommandTally> tally = menuCommand(0, false, 415); // computer off, East > 1F
    QVERIFY(tally);
    QSignalSpy done(tally.data(), &CCommandTally::finished);
    QVERIFY(done.wait(15000));

    ListEdit notes = ListEdit::setSite(QStringLiteral("East"), QStringLiteral("1F"), QStringLiteral("b"));
    notes.desc = QStringLiteral("checked");
    int code = -1;
    TheListEditor().Submit(notes, EditOrigin::Operator, [&](const EditOutcome &o) { code = int(o.code); });
    QTRY_COMPARE_WITH_TIMEOUT(code, int(EditOutcome::Code::Saved), 10000);

    const QStringList expected{
        QStringLiteral("East|1F||Computer Power Off sent to 2 sites of 'East > 1F' (menu, by %1)").arg(m_who),
        QStringLiteral("East|1F||Computer Power Off: 2 of 2 confirmed, 0 not applied, 0 not answering (menu, by %1)").arg(m_who),
        QStringLiteral("East|1F|b|Notes changed, by %1").arg(m_who)};
    QTRY_COMPARE_WITH_TIMEOUT(programRows().mid(before), expected, 15000);
    QVERIFY(!exportedToday().contains(QLatin1String("boss")));
    Settings().log.appInfo = 1;
}

void TestEndToEndShutdown::exitCutsShortAWaitingCommand()
{
    // Site c falls silent; a command to it waits far longer than the test. The console ends: the
    // command's record closes as cut short with its counts so far, before the end row, and nothing
    // about it follows that row.
    Settings().log.appInfo = 1; // the end row too
    m_sim.SetSilent(2, true);
    CCommandTally::SetWaits(0, 600000, 600000);
    QPointer<CCommandTally> tally = menuCommand(1, true, 412); // system on, West > 2F > c
    QVERIFY(tally);
    QTest::qWait(500);
    QVERIFY(!tally->isFinal());
    delete m_frame;
    m_frame = nullptr;
    QVERIFY(!tally);

    const QStringList rows = programRows();
    const QString cut = QStringLiteral("West|2F|c|System Power On: 0 of 1 confirmed, 0 not applied, 1 waiting, "
                                       "cut short: the console closed (menu, by %1)")
                            .arg(m_who);
    const QString end = QStringLiteral("|||") + GetLangString(QStringLiteral("IDS_LOG_APPEXIT"));
    QVERIFY2(rows.size() >= 2, qPrintable(rows.join(u'\n')));
    QCOMPARE(rows.mid(rows.size() - 2), (QStringList{cut, end}));
    QVERIFY2(rows.filter(QLatin1String("System Power On: 0 of 1")).size() == 1, qPrintable(rows.join(u'\n')));
}

QTEST_MAIN(TestEndToEndShutdown)
#include "tst_endtoend_shutdown.moc"
