// The assembled console against simulated controllers on loopback: rows, error pane, history, log.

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
    void editsKeepTheErrorPaneRight();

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

void TestEndToEnd::editsKeepTheErrorPaneRight()
{
    // A site added before the silent one moves it to another key: its error entry moves along (and
    // back with the undo), never left on a key that now names another site.
    CPaneError *pane = CPaneError::instance();
    QTRY_VERIFY_WITH_TIMEOUT(pane->findEntry(MakeSiteKey(0, 0, 2)), 10000);
    SiteRecord first;
    first.name = QStringLiteral("0 first");
    first.addr = QStringLiteral("127.0.0.1:9");
    EditOutcome added;
    TheListEditor().Submit(ListEdit::addSite(QStringLiteral("본관"), QStringLiteral("1층"), first), EditOrigin::Operator,
                           [&](const EditOutcome &o) { added = o; });
    QCOMPARE(added.code, EditOutcome::Code::Saved);
    QVERIFY(pane->findEntry(MakeSiteKey(0, 0, 3)));
    QCOMPARE(pane->findEntry(MakeSiteKey(0, 0, 3))->text(0), QStringLiteral("c"));
    QVERIFY(!pane->findEntry(MakeSiteKey(0, 0, 2)));
    TheListEditor().Undo();
    QVERIFY(pane->findEntry(MakeSiteKey(0, 0, 2)));
    QCOMPARE(pane->findEntry(MakeSiteKey(0, 0, 2))->text(0), QStringLiteral("c"));
    QVERIFY(!pane->findEntry(MakeSiteKey(0, 0, 3)));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
