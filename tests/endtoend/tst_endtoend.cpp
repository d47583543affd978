// The assembled console against simulated controllers on loopback: rows, error pane (also across
// edits of the list), history, log.

#include "app/AckController.h"
#include "alerts/AlertService.h"
#include "app/AlertWiring.h"
#include "app/AppIcon.h"
#include "app/TrayIcon.h"
#include "app/ConsoleWiring.h"
#include "app/MainFrm.h"
#include "link/SockORVENX.h"
#include "link/StatusEvents.h"
#include "records/Log.h"
#include "records/LogWorkbook.h"
#include "records/PaneError.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/SiteData.h"
#include "sites/ListEdit.h"
#include "storage/ListDocument.h"
#include "storage/ListEditor.h"
#include "tools/simulator/ControllerSim.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/SiteConnection.h"
#include "views/ViewListORVENX.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void supervisesSites();
    void editsKeepTheErrorPaneRight_data();
    void editsKeepTheErrorPaneRight();
    void unreachableSiteShowsItsLastContact();
    void alertsFollowTheRows();
    void trayIconMarksWhatIsNotAcknowledged();
    void trayNotificationNamesTabGroupAndSite();

private:
    CGridRow *row(int site) const;
    QString cell(int site, int column) const;
    QStringList events(int site) const;

    QTemporaryDir m_dir;
    sim::CControllerSim m_sim;
    CMainFrm *m_frame = nullptr;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg")).toUtf8());
    AppPaths::CreateFolderPath(AppPaths::DataFolder());
    LoadSettings();
    AppSettings &s = Settings();
    s.def.language = QStringLiteral("English");
    s.log.used = 1;
    s.log.path = m_dir.filePath(QStringLiteral("log"));
    AppPaths::CreateFolderPath(s.log.path);
    s.error.pad = s.error.proj = s.error.amp = 1;
    LoadLanguage();
    QVERIFY(StartLogWriter());
    QTRY_VERIFY_WITH_TIMEOUT(!CurrentLogWorkbook().isEmpty(), 5000);

    // a: everything on and moving; b: keypad fault; c: never answers.
    for (int i = 0; i < 3; ++i)
        m_sim.Add("127.0.0.1", 0);
    m_sim.SetStatus(0, 0, 0x05, 0x21, 0);
    m_sim.SetStatus(1, 0x04, 0x01, 0, 0);
    m_sim.SetSilent(2, true);
    QVERIFY(m_sim.Start());

    const QString list = m_dir.filePath(QStringLiteral("list.xml"));
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n  <model id=\"ORVENX\" name=\"본관\">\n"
                           "    <group name=\"1층\">\n"
                           "      <site name=\"a\" addr=\"%1\" link=\"\" desc=\"\"/>\n"
                           "      <site name=\"b\" addr=\"%2\" link=\"\" desc=\"\"/>\n"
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
}

void TestEndToEnd::cleanupTestCase()
{
    delete m_frame;
    m_sim.Stop();
    StopLogWriter();
}

CGridRow *TestEndToEnd::row(int site) const
{
    const QList<CViewListORVENX *> grids = m_frame->mainView()->grids();
    return grids.isEmpty() ? nullptr : grids.first()->FindRow(MakeSiteKey(0, 0, site));
}

QString TestEndToEnd::cell(int site, int column) const
{
    CGridRow *r = row(site);
    return r ? r->text(column) : QString();
}

QStringList TestEndToEnd::events(int site) const
{
    QStringList out;
    CGridRow *r = row(site);
    CSockORVENX *link = r && r->connection() ? r->connection()->Protocol() : nullptr;
    if (!link)
        return out;
    const QStringList &h = link->History();
    for (qsizetype i = h.size() - 1; i > 0; i -= 2)
        out << h[i];
    return out;
}

void TestEndToEnd::supervisesSites()
{
    auto t = [](const char *key) { return GetLangString(QLatin1String(key)); };

    // Status cells of the site that answers with everything on.
    QTRY_COMPARE_WITH_TIMEOUT(cell(0, GridCol::System), t("IDS_VIEWLIST_ORVENX_PWR_ON"), 10000);
    QCOMPARE(cell(0, GridCol::Pc), t("IDS_VIEWLIST_ORVENX_PWR_OFF"));
    QCOMPARE(cell(0, GridCol::Motor1), t("IDS_VIEWLIST_ORVENX_MOTOR_UP"));
    QCOMPARE(cell(0, GridCol::Motor2), t("IDS_VIEWLIST_ORVENX_MOTOR_DOWN"));
    QVERIFY(cell(0, GridCol::Infor).contains(QStringLiteral("ORVENX")));
    QCOMPARE(row(0)->image(GridCol::Connection), StatusImageIndex::Connected);
    QCOMPARE(events(0), QStringList({t("IDS_LOG_CONNECTION"), t("IDS_LOG_SYSTEM_ON"), t("IDS_LOG_PROJ_ON"),
                                     t("IDS_LOG_MOTOR1_UP"), t("IDS_LOG_MOTOR2_DOWN")}));

    // The faulty and the silent site are listed in the error pane, red and grey.
    CPaneError *pane = CPaneError::instance();
    QVERIFY(pane);
    QTRY_VERIFY_WITH_TIMEOUT(pane->findEntry(MakeSiteKey(0, 0, 1)), 10000);
    QCOMPARE(cell(1, GridCol::Error), t("IDS_VIEWLIST_ORVENX_PAD_ERROR"));
    QTRY_VERIFY_WITH_TIMEOUT(pane->findEntry(MakeSiteKey(0, 0, 2)), 10000);
    QCOMPARE(pane->findEntry(MakeSiteKey(0, 0, 1))->data(0, Qt::UserRole + 1).toInt(), 3);
    QCOMPARE(pane->findEntry(MakeSiteKey(0, 0, 2))->data(0, Qt::UserRole + 1).toInt(), 2);
    QVERIFY(!pane->findEntry(MakeSiteKey(0, 0, 0)));
    QCOMPARE(row(2)->image(GridCol::Connection), StatusImageIndex::NotConnected);

    // A command from the console reaches the controller, and the change comes back to the row.
    row(0)->connection()->SetSystemPower(false);
    QTRY_COMPARE_WITH_TIMEOUT(cell(0, GridCol::System), t("IDS_VIEWLIST_ORVENX_PWR_OFF"), 10000);
    QCOMPARE(events(0).last(), t("IDS_LOG_SYSTEM_OFF"));

    // The fault clears: the site leaves the error pane and its group and tab go with it if empty.
    m_sim.ClearFault(1, 0x04);
    QTRY_VERIFY_WITH_TIMEOUT(!pane->findEntry(MakeSiteKey(0, 0, 1)), 20000);

    // The day workbook holds the rows, read back from the file.
    QVERIFY(FlushLog());
    QFile book(CurrentLogWorkbook());
    QVERIFY(book.open(QIODevice::ReadOnly));
    const auto rows = LogWorkbook::ReadRows(book.readAll());
    QVERIFY(rows.has_value());
    auto has = [&](const QString &site, const QString &desc) {
        for (const LogWorkbook::Row &r : *rows)
            if (r[4] == site && r[7] == desc && r[2] == QString::fromUtf8("본관") && r[3] == QString::fromUtf8("1층") &&
                r[1] == QStringLiteral("ORVEN"))
                return true;
        return false;
    };
    QVERIFY(has(QStringLiteral("a"), t("IDS_LOG_CONNECTION")));
    QVERIFY(has(QStringLiteral("a"), t("IDS_LOG_SYSTEM_ON")));
    QVERIFY(has(QStringLiteral("a"), t("IDS_LOG_SYSTEM_OFF")));
    QVERIFY(has(QStringLiteral("b"), t("IDS_LOG_PAD_ERROR")));
    QVERIFY(has(QStringLiteral("b"), t("IDS_LOG_PAD_RECOVERY")));
    QVERIFY(has(QStringLiteral("c"), t("IDS_LOG_CONNECTIONFAILED")));
    bool opened = false;
    for (const LogWorkbook::Row &r : *rows)
        opened = opened || r[7].contains(QStringLiteral("list.xml"));
    QVERIFY(opened);
}

namespace {
// A row of the grids by its serial (it keeps it through edits); null once it went.
CGridRow *rowWithSerial(quint64 serial)
{
    for (CViewListORVENX *g : CMainView::Instance()->gridsInTabOrder())
        for (CGridRow *r : g->RowsInOrder())
            if (r->serial() == serial)
                return r;
    return nullptr;
}

// What the grids say belongs in the error pane, in their order, and what the pane lists: each site
// as "tab/group/site:image", with its key checked against the row's.
QStringList expectedEntries()
{
    QStringList out;
    for (CViewListORVENX *g : CMainView::Instance()->gridsInTabOrder())
        for (CGridRow *r : g->RowsInOrder()) {
            const int state = r->value(GridCol::ErrorState).toInt();
            if (DecodeSiteKey(r->key())._s >= 0 && (state == 0 || state == 1))
                out << QStringLiteral("%1/%2/%3:%4")
                           .arg(r->text(GridCol::Tab), r->text(GridCol::Group), r->text(GridCol::Name))
                           .arg(2 + state);
        }
    return out;
}

QStringList listedEntries(const CPaneError *pane)
{
    QStringList out;
    const QTreeWidget *tree = pane->tree();
    for (int t = 0; t < tree->topLevelItemCount(); ++t) {
        const QTreeWidgetItem *tab = tree->topLevelItem(t);
        for (int g = 0; g < tab->childCount(); ++g) {
            const QTreeWidgetItem *group = tab->child(g);
            for (int s = 0; s < group->childCount(); ++s) {
                const QTreeWidgetItem *site = group->child(s);
                out << QStringLiteral("%1/%2/%3:%4")
                           .arg(tab->data(0, CPaneError::NameRole).toString(),
                                group->data(0, CPaneError::NameRole).toString(),
                                site->data(0, CPaneError::NameRole).toString())
                           .arg(site->data(0, CPaneError::ImageRole).toInt());
            }
        }
    }
    return out;
}

bool paneMatchesGrids(const CPaneError *pane)
{
    if (listedEntries(pane) != expectedEntries())
        return false;
    for (CViewListORVENX *g : CMainView::Instance()->gridsInTabOrder())
        for (CGridRow *r : g->RowsInOrder())
            if (const QTreeWidgetItem *e = pane->findSite(r->serial()); e && e != pane->findEntry(r->key()))
                return false; // listed under a key that is not the row's
    return true;
}

ListEdit editNamed(const QString &what)
{
    const QString tab = QStringLiteral("본관"), group = QStringLiteral("1층");
    if (what == QLatin1String("new tab before"))
        return ListEdit::addTab(QStringLiteral("0 front")); // digits sort before Hangul
    if (what == QLatin1String("new tab after"))
        return ListEdit::addTab(QStringLiteral("신관"));
    if (what == QLatin1String("rename tab"))
        return ListEdit::renameTab(tab, QStringLiteral("별관"));
    if (what == QLatin1String("rename group"))
        return ListEdit::renameGroup(tab, group, QStringLiteral("2층"));
    if (what.startsWith(QLatin1String("rename site"))) {
        ListEdit e = ListEdit::setSite(tab, group, QStringLiteral("b"));
        e.name = what.endsWith(QLatin1String("last")) ? QStringLiteral("d") : QStringLiteral("b2");
        return e;
    }
    if (what == QLatin1String("remove site before"))
        return ListEdit::removeSite(tab, group, QStringLiteral("a"));
    if (what == QLatin1String("remove faulty site"))
        return ListEdit::removeSite(tab, group, QStringLiteral("b"));
    SiteRecord first;
    first.name = QStringLiteral("0 first");
    first.addr = QStringLiteral("127.0.0.1:9");
    if (what == QLatin1String("new group before"))
        return ListEdit::addGroup(tab, QStringLiteral("0층"));
    return ListEdit::addSite(tab, group, first);
}
} // namespace

void TestEndToEnd::editsKeepTheErrorPaneRight_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("faultySiteStays");
    for (const char *what : {"new tab before", "new tab after", "rename tab", "rename group", "rename site",
                             "rename site to last", "new group before", "add site before", "remove site before"})
        QTest::newRow(what) << QString::fromLatin1(what) << true;
    QTest::newRow("remove faulty site") << QStringLiteral("remove faulty site") << false;
}

void TestEndToEnd::editsKeepTheErrorPaneRight()
{
    // Site b gets a keypad fault that is acknowledged; site c never answers. An edit of the list
    // moves, renames or removes them: their entries follow (greyed, since unchanged), the fault goes
    // and comes back, and the pane lists what the grids show in their order, nothing twice.
    QFETCH(QString, edit);
    QFETCH(bool, faultySiteStays);
    CPaneError *pane = CPaneError::instance();
    auto *acks = m_frame->findChild<CAckController *>(QStringLiteral("ackController"));
    QVERIFY(pane && acks);
    auto poll = [](quint64 serial) {
        if (CGridRow *r = rowWithSerial(serial); r && r->connection())
            r->connection()->RequestStatus();
    };
    auto stateOf = [](quint64 serial) {
        const CGridRow *r = rowWithSerial(serial);
        return r ? r->value(GridCol::ErrorState).toInt() : -9;
    };
    const quint64 b = row(1)->serial(), c = row(2)->serial();

    m_sim.RaiseFault(1, 0x04);
    poll(b);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(b), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(pane->findSite(c), 10000);
    QVERIFY(paneMatchesGrids(pane));
    QVERIFY(acks->acknowledge(rowWithSerial(b)->key(), QStringLiteral("on it")));
    const QDateTime bSince = pane->findSite(b)->data(0, CPaneError::SinceRole).toDateTime();
    const QDateTime cSince = pane->findSite(c)->data(0, CPaneError::SinceRole).toDateTime();
    QVERIFY(pane->findSite(c)->text(0).endsWith(QStringLiteral(", last contact never")));

    EditOutcome outcome;
    TheListEditor().Submit(editNamed(edit), EditOrigin::Operator, [&](const EditOutcome &o) { outcome = o; });
    QCOMPARE(outcome.code, EditOutcome::Code::Saved);
    QVERIFY2(paneMatchesGrids(pane), qPrintable(listedEntries(pane).join(u' ') + u'|' + expectedEntries().join(u' ')));
    QCOMPARE(pane->findSite(c)->data(0, CPaneError::SinceRole).toDateTime(), cSince);
    if (faultySiteStays) {
        const CGridRow *faulty = rowWithSerial(b);
        QVERIFY(faulty);
        QVERIFY(pane->isAcknowledged(faulty->key()));
        QTreeWidgetItem *entry = pane->findSite(b);
        QCOMPARE(entry->data(0, CPaneError::SinceRole).toDateTime(), bSince);
        QVERIFY(entry->text(0).startsWith(faulty->text(GridCol::Name) + QStringLiteral(" - Keypad fault since ")));
        QVERIFY(entry->toolTip(0).contains(faulty->text(GridCol::Tab) + QStringLiteral(" > ") +
                                           faulty->text(GridCol::Group) + QStringLiteral(" > ") +
                                           faulty->text(GridCol::Name)));

        // The fault clears: no entry stays behind. It comes back: one entry, where the grid has it.
        m_sim.ClearFault(1, 0x04);
        poll(b);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(b), -1, 10000);
        QVERIFY(!pane->findSite(b));
        QVERIFY(paneMatchesGrids(pane));
        m_sim.RaiseFault(1, 0x04);
        poll(b);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(b), 1, 10000);
        QVERIFY(paneMatchesGrids(pane));
        QVERIFY(!pane->isAcknowledged(rowWithSerial(b)->key())); // the acknowledgement ended on recovery
    } else {
        QVERIFY(!pane->findSite(b));
    }

    // Undone, the list is as before and the pane follows again.
    bool undone = false;
    TheListEditor().Undo([&](const EditOutcome &o) { undone = o.code == EditOutcome::Code::Saved; });
    QVERIFY(undone);
    QVERIFY(paneMatchesGrids(pane));
    m_sim.ClearFault(1, 0x04);
    const quint64 bNow = row(1)->serial();
    poll(bNow);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(bNow), -1, 10000);
    QVERIFY(paneMatchesGrids(pane));
}

void TestEndToEnd::unreachableSiteShowsItsLastContact()
{
    // Site a stops answering: its entry says since when, and when it last answered.
    CPaneError *pane = CPaneError::instance();
    const quint64 a = row(0)->serial();
    CSockORVENX *link = row(0)->connection()->Protocol();
    QVERIFY(link && link->GetLastReplyTime() > 0);
    m_sim.SetSilent(0, true);
    // Its first missed replies may show it degraded for a moment before it is given up.
    QTRY_VERIFY_WITH_TIMEOUT(pane->findSite(a) && pane->findSite(a)->data(0, CPaneError::ImageRole).toInt() == 2, 30000);
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(link->GetLastReplyTime());
    QTreeWidgetItem *entry = pane->findSite(a);
    QCOMPARE(entry->data(0, CPaneError::ImageRole).toInt(), 2);
    QVERIFY(last <= entry->data(0, CPaneError::SinceRole).toDateTime().addSecs(1));
    QVERIFY2(entry->text(0).endsWith(QStringLiteral(", last contact ") + last.toString(QStringLiteral("HH:mm"))),
             qPrintable(entry->text(0)));
    QVERIFY(entry->toolTip(0).endsWith(QStringLiteral("\nLast contact ") + HistoryTimeText(last)));
    m_sim.SetSilent(0, false);
    QTRY_VERIFY_WITH_TIMEOUT(!pane->findSite(a), 30000);
}

// The alert service is fed from the rows: a site that stays unreachable opens one incident naming
// its group (an acknowledged one opens none), the tray counts it, and its return recovers it.
void TestEndToEnd::alertsFollowTheRows()
{
    CAlertService *alerts = ConsoleAlerts();
    CPaneError *pane = CPaneError::instance();
    auto *acks = m_frame->findChild<CAckController *>(QStringLiteral("ackController"));
    QVERIFY(alerts && pane && acks);
    qint64 offset = 0;
    alerts->SetClock([&offset] { return QDateTime::currentDateTime().addSecs(offset); });
    AlertSettings settings;
    settings.used = true;
    settings.afterMinutes = 1;
    alerts->Configure(settings);
    QList<AlertMessage> made;
    QStringList rows;
    // What refers to this function's locals goes with them, also when a check ends it early.
    QObject listening;
    const auto restore = qScopeGuard([alerts] {
        alerts->SetClock({});
        alerts->Configure(AlertSettings{});
    });
    QObject::connect(alerts, &CAlertService::messageMade, &listening, [&](const AlertMessage &m) { made << m; });
    QObject::connect(alerts, &CAlertService::logRow, &listening, [&](const QString &t) { rows << t; });

    // b without its fault, c never answers and is acknowledged; a goes silent.
    m_sim.ClearFault(1, 0xFF);
    row(1)->connection()->RequestStatus();
    QTRY_COMPARE_WITH_TIMEOUT(row(1)->value(GridCol::ErrorState).toInt(), -1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(row(2)->value(GridCol::ErrorState).toInt(), 0, 10000);
    if (!pane->isAcknowledged(row(2)->key()))
        QVERIFY(acks->acknowledge(row(2)->key(), QString()));
    m_sim.SetSilent(0, true); // noticed after several missed keep-alives; a busy machine stretches them
    QTRY_COMPARE_WITH_TIMEOUT(row(0)->value(GridCol::ErrorState).toInt(), 0, 60000);
    FeedAlerts(alerts);
    QVERIFY(made.isEmpty()); // not for a minute yet
    offset = 90;
    FeedAlerts(alerts);
    FeedAlerts(alerts); // the grouping window has passed as well
    offset = 200;
    FeedAlerts(alerts);
    QCOMPARE(made.size(), 1);
    QCOMPARE(made[0].kind, AlertKind::Opened);
    QCOMPARE(made[0].group, QStringLiteral("1층"));
    QCOMPARE(made[0].sites.first().site, QStringLiteral("a"));
    QCOMPARE(alerts->UnacknowledgedIncidentCount(), 1);
    QVERIFY(rows.filter(QStringLiteral("opened")).size() == 1);

    m_sim.SetSilent(0, false);
    QTRY_COMPARE_WITH_TIMEOUT(row(0)->value(GridCol::ErrorState).toInt(), -1, 60000);
    // Its first status after the link came back, not the link alone, tells it has no fault.
    QTRY_VERIFY_WITH_TIMEOUT(!cell(0, GridCol::Error).isEmpty(), 30000);
    FeedAlerts(alerts);
    QCOMPARE(made.size(), 2);
    QCOMPARE(made[1].kind, AlertKind::Recovered);
    QCOMPARE(alerts->OpenIncidentCount(), 0);
}

// The tray icon counts faults and lost links in its tooltip and carries a mark until each of them
// is acknowledged.
void TestEndToEnd::trayIconMarksWhatIsNotAcknowledged()
{
    QSystemTrayIcon *icon = m_frame->trayCtrl()->trayIcon();
    CPaneError *pane = CPaneError::instance();
    auto *acks = m_frame->findChild<CAckController *>(QStringLiteral("ackController"));
    QVERIFY(icon && pane && acks);
    m_sim.RaiseFault(1, 0x04);
    if (CGridRow *b = row(1); b && b->connection())
        b->connection()->RequestStatus();
    QTRY_COMPARE_WITH_TIMEOUT(row(1)->value(GridCol::ErrorState).toInt(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(row(2)->value(GridCol::ErrorState).toInt(), 0, 10000);

    const QString tip = CTrayCtrl::TroubleTip(m_frame->windowTitle(), 1, 1, 0);
    QCOMPARE(tip, m_frame->windowTitle() + QStringLiteral(": 1 fault, 1 unreachable"));
    QTRY_COMPARE_WITH_TIMEOUT(icon->toolTip(), tip, 5000);
    QCOMPARE(icon->icon().cacheKey(), AppIconWithMark().cacheKey());

    // Acknowledged, both still count, but nothing asks for the operator any more.
    for (int site : {1, 2})
        if (!pane->isAcknowledged(row(site)->key()))
            QVERIFY(acks->acknowledge(row(site)->key(), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(icon->icon().cacheKey(), AppIcon().cacheKey(), 5000);
    QCOMPARE(icon->toolTip(), tip);

    // Recovered: the title alone.
    m_sim.ClearFault(1, 0x04);
    m_sim.SetSilent(2, false);
    QTRY_COMPARE_WITH_TIMEOUT(icon->toolTip(), m_frame->windowTitle(), 20000);
    m_sim.SetSilent(2, true);
}

// With the window in the tray, a new fault is told with the site's tab and group: site names repeat
// from building to building.
void TestEndToEnd::trayNotificationNamesTabGroupAndSite()
{
    CTrayCtrl *tray = m_frame->trayCtrl();
    CTrayCtrl::SetAvailabilityProbe([] { return true; });
    auto restore = qScopeGuard([this] {
        CTrayCtrl::SetAvailabilityProbe({});
        m_frame->show();
    });
    tray->CheckTrayHost();
    QVERIFY(tray->IsIconShown());
    // The silent site's loss, left by the test before, is over before the window goes.
    QTRY_COMPARE_WITH_TIMEOUT(row(2)->value(GridCol::ErrorState).toInt(), 0, 45000);
    QSignalSpy told(tray, &CTrayCtrl::messageShown);
    QVERIFY(!m_frame->close()); // into the tray
    told.clear();                // the first close's word about the tray
    m_sim.ClearFault(1, 0x04);
    QTRY_COMPARE_WITH_TIMEOUT(row(1)->value(GridCol::ErrorState).toInt(), -1, 20000);
    m_sim.RaiseFault(1, 0x04);
    if (CGridRow *b = row(1); b && b->connection())
        b->connection()->RequestStatus();
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 15000);
    const QString text = told.first().at(1).toString();
    QVERIFY2(text.startsWith(QStringLiteral("본관 > 1층 > b: ")) && text.size() > 13, qPrintable(text));
    m_sim.ClearFault(1, 0x04);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
