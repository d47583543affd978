// The assembled console restarted over the same data folder while simulated controllers on loopback
// stay in trouble (one with a keypad fault, one silent): the error pane says the same "since", the
// alert incident open at exit goes on under its number without a second "opened", and recovers when
// the sites do; a fault kind switched off in the options closes an incident instead of recovering it.

#include "alerts/AlertService.h"
#include "alerts/AlertSettings.h"
#include "app/AlertWiring.h"
#include "app/ConsoleWiring.h"
#include "app/MainFrm.h"
#include "link/StatusEvents.h"
#include "records/Log.h"
#include "records/PaneError.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "sites/SiteData.h"
#include "storage/ListDocument.h"
#include "tools/simulator/ControllerSim.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"
#include "views/ViewListORVENX.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <QtTest>

class TestAlertRestart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup(); // a failed check leaves no console (nor language) behind for the next
    void incidentAndTimesOutliveARestart();
    void faultKindSwitchedOffClosesTheIncident();
    void siteGoneFromTheListClosesItsIncident();

private:
    void startConsole(const QString &list = QString());
    void stopConsole();
    CGridRow *row(int site) const;
    int state(int site) const;
    QDateTime since(int site) const;

    QTemporaryDir m_dir;
    QString m_list;
    sim::CControllerSim m_sim;
    CMainFrm *m_frame = nullptr;
    QList<AlertMessage> m_made;
    QStringList m_rows; // the service's log rows
    qint64 m_offset = 0; // seconds the alerts' clock runs ahead, so that minutes pass at once
};

void TestAlertRestart::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg")).toUtf8());
    AppPaths::CreateFolderPath(AppPaths::DataFolder());
    LoadSettings();
    AppSettings &s = Settings();
    s.def.language = QStringLiteral("English");
    s.error.pad = s.error.proj = s.error.amp = 1;
    LoadLanguage();
    AlertSettings alerts;
    alerts.used = true;
    alerts.afterMinutes = 1;
    QVERIFY(SaveAlertSettings(alerts, AppPaths::SettingsFile()));

    // a: fine; b: keypad fault; c: never answers.
    for (int i = 0; i < 3; ++i)
        m_sim.Add("127.0.0.1", 0);
    m_sim.SetStatus(1, 0x04, 0x01, 0, 0);
    m_sim.SetSilent(2, true);
    QVERIFY(m_sim.Start());
    m_list = m_dir.filePath(QStringLiteral("list.xml"));
    QFile f(m_list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n  <model id=\"ORVENX\" name=\"Hall\">\n"
                           "    <group name=\"Floor 1\">\n"
                           "      <site name=\"a\" addr=\"%1\" link=\"\" desc=\"\"/>\n"
                           "      <site name=\"b\" addr=\"%2\" link=\"\" desc=\"\"/>\n"
                           "      <site name=\"c\" addr=\"%3\" link=\"\" desc=\"\"/>\n"
                           "    </group>\n  </model>\n</root>\n")
                .arg(QString::fromStdString(m_sim.Address(0)), QString::fromStdString(m_sim.Address(1)),
                     QString::fromStdString(m_sim.Address(2)))
                .toUtf8());
}

void TestAlertRestart::cleanupTestCase()
{
    stopConsole();
    m_sim.Stop();
}

void TestAlertRestart::cleanup()
{
    stopConsole();
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
}

void TestAlertRestart::startConsole(const QString &list)
{
    m_frame = new CMainFrm;
    WireConsole(m_frame);
    m_frame->show();
    CAlertService *alerts = ConsoleAlerts();
    QVERIFY(alerts);
    alerts->SetClock([this] { return QDateTime::currentDateTime().addSecs(m_offset); });
    QObject::connect(alerts, &CAlertService::messageMade, this, [this](const AlertMessage &m) { m_made << m; });
    QObject::connect(alerts, &CAlertService::logRow, this, [this](const QString &row) { m_rows << row; });
    QCoreApplication::processEvents(); // start-up is over: what the last run kept is taken
    QCOMPARE(OpenList(list.isEmpty() ? m_list : list), 1);
}

void TestAlertRestart::stopConsole()
{
    if (!m_frame)
        return;
    KeepAlertState(ConsoleAlerts()); // as the console does when it ends
    delete m_frame;
    m_frame = nullptr;
}

CGridRow *TestAlertRestart::row(int site) const
{
    const QList<CViewListORVENX *> grids = m_frame->mainView()->grids();
    return grids.isEmpty() ? nullptr : grids.first()->FindRow(MakeSiteKey(0, 0, site));
}

int TestAlertRestart::state(int site) const
{
    const CGridRow *r = row(site);
    return r ? r->value(GridCol::ErrorState).toInt() : kErrorStateNew;
}

QDateTime TestAlertRestart::since(int site) const
{
    const CGridRow *r = row(site);
    const QTreeWidgetItem *entry = r ? CPaneError::instance()->findSite(r->serial()) : nullptr;
    return entry ? entry->data(0, CPaneError::SinceRole).toDateTime() : QDateTime();
}

void TestAlertRestart::incidentAndTimesOutliveARestart()
{
    startConsole();
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kErrorStateFault, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(state(2), kErrorStateDisconnected, 30000);
    const QDateTime faultSince = since(1);
    const QDateTime lostSince = since(2);
    QVERIFY(faultSince.isValid() && lostSince.isValid());
    m_offset = 150;
    FeedAlerts(ConsoleAlerts());
    FeedAlerts(ConsoleAlerts()); // the grouping window has passed as well
    QCOMPARE(m_made.size(), 1);
    QCOMPARE(m_made[0].kind, AlertKind::Opened);
    const int id = m_made[0].incidentId;
    QCOMPARE(m_made[0].sites.size(), 2);
    const QDateTime incidentSince = m_made[0].since;

    // Ended and started again, as a change of language does.
    stopConsole();
    QTest::qWait(1100); // anything dated anew would read a later second
    m_made.clear();
    Settings().def.language = QStringLiteral("Korean");
    LoadLanguage();
    startConsole();
    QCOMPARE(ConsoleAlerts()->OpenIncidentCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kErrorStateFault, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(state(2), kErrorStateDisconnected, 30000);
    QCOMPARE(since(1), faultSince);
    QCOMPARE(since(2), lostSince);
    QVERIFY(CPaneError::instance()->findSite(row(1)->serial())->toolTip(0).contains(HistoryTimeText(faultSince)));
    m_offset = 400;
    FeedAlerts(ConsoleAlerts());
    FeedAlerts(ConsoleAlerts());
    QVERIFY2(m_made.isEmpty(), qPrintable(m_made.isEmpty() ? QString() : m_made[0].subject)); // no second "opened"
    QCOMPARE(ConsoleAlerts()->OpenIncidents().value(0).id, id);

    // Both mended: the incident recovers under its number, lasting from before the restart.
    m_sim.ClearFault(1, 0x04);
    m_sim.SetSilent(2, false);
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kErrorStateConnected, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(state(2), kErrorStateConnected, 30000);
    FeedAlerts(ConsoleAlerts());
    QCOMPARE(m_made.size(), 1);
    QCOMPARE(m_made[0].kind, AlertKind::Recovered);
    QCOMPARE(m_made[0].incidentId, id);
    QCOMPARE(m_made[0].since, incidentSince);
    QVERIFY(m_made[0].text.contains(HistoryTimeText(incidentSince)));
    QVERIFY(m_made[0].durationSeconds >= 400);
    QCOMPARE(ConsoleAlerts()->OpenIncidentCount(), 0);
}

// The keypad switch turned off in the options while its fault holds an incident open: the rows stop
// showing the fault, and the incident closes as switched off, not as recovered.
void TestAlertRestart::faultKindSwitchedOffClosesTheIncident()
{
    m_sim.SetStatus(1, 0x04, 0x01, 0, 0);
    m_made.clear();
    m_offset = 1000;
    startConsole();
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kErrorStateFault, 20000);
    m_offset = 1200;
    FeedAlerts(ConsoleAlerts());
    FeedAlerts(ConsoleAlerts());
    QCOMPARE(m_made.size(), 1);
    QCOMPARE(m_made[0].kind, AlertKind::Opened);

    Settings().error.pad = 0; // OK in the options
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kErrorStateConnected, 20000);
    FeedAlerts(ConsoleAlerts());
    QCOMPARE(m_made.size(), 2);
    QCOMPARE(m_made[1].kind, AlertKind::Closed);
    QCOMPARE(m_made[1].subject, QStringLiteral("Hall > Floor 1 > b: alerting for these faults was switched off"));
    Settings().error.pad = 1;
    stopConsole();
}

// Started again with a list that no longer has the lost site: its incident closes (no recovery is
// claimed), and nothing is sent for it.
void TestAlertRestart::siteGoneFromTheListClosesItsIncident()
{
    m_sim.ClearFault(1, 0xFF);
    m_sim.SetSilent(2, true);
    m_made.clear();
    m_offset = 3000;
    startConsole();
    QTRY_COMPARE_WITH_TIMEOUT(state(2), kErrorStateDisconnected, 30000);
    m_offset = 3200;
    FeedAlerts(ConsoleAlerts());
    FeedAlerts(ConsoleAlerts());
    QCOMPARE(m_made.size(), 1);
    QCOMPARE(m_made[0].sites.value(0).site, QStringLiteral("c"));
    const int id = m_made[0].incidentId;
    stopConsole();

    const QString shorter = m_dir.filePath(QStringLiteral("shorter.xml"));
    QFile original(m_list);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(original.readAll());
    text.remove(QRegularExpression(QStringLiteral("\\s*<site name=\"c\"[^>]*/>")));
    QFile f(shorter);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    m_rows.clear();
    startConsole(shorter);
    QCOMPARE(ConsoleAlerts()->OpenIncidentCount(), 1); // until the rows of the list are looked at
    QTRY_COMPARE_WITH_TIMEOUT(state(1), kErrorStateConnected, 20000);
    FeedAlerts(ConsoleAlerts());
    QCOMPARE(ConsoleAlerts()->OpenIncidentCount(), 0);
    QCOMPARE(m_made.size(), 1);
    QCOMPARE(m_rows.filter(QStringLiteral("Alert incident %1 closed: its sites left the list").arg(id)).size(), 1);
    m_sim.SetSilent(2, false);
}

QTEST_MAIN(TestAlertRestart)
#include "tst_alert_restart.moc"
