// Status evaluation: events from status changes, row cells, error state, history and pop-up.

#include "link/StatusEvents.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QtTest>

namespace {

// Stands in for a site row: it returns a fixed key and fixed site strings, keeps the error state
// it is given, and keeps the last cells written. It also counts the writes, so a test can check
// when UpdateSiteRow writes and when it returns early.
class FakeRow : public IStatusRow
{
public:
    // updateErrorPane receives this key, and errorPaneToldOnChangeOnly expects this same value in
    // each call it records.
    quint32 RowKey() const override { return 0xDA000102; }
    QString TabName() const override { return QStringLiteral("Tab"); }
    QString GroupName() const override { return QStringLiteral("Group"); }
    QString SiteName() const override { return QStringLiteral("Site"); }
    QString SiteAddress() const override { return QStringLiteral("127.0.0.1"); }
    int ErrorState() const override { return errorState; }
    void SetErrorState(int s) override { errorState = s; }
    // Each write replaces the whole cell set and adds one to cellWrites. errorPaneToldOnChangeOnly
    // uses the count to show that updates with a null link or a null row write nothing.
    void SetStatusCells(const StatusCells &c) override
    {
        cells = c;
        ++cellWrites;
    }
    bool IsCurrentRow() const override { return current; }

    // A fresh row starts in kErrorStateNew, so its first update counts as a change and is reported
    // to the error pane.
    int errorState = kErrorStateNew;
    StatusCells cells;
    int cellWrites = 0;
    // When true, the row is the selected one. errorPaneToldOnChangeOnly expects the log pane
    // history to be refreshed only for such a row.
    bool current = false;
};

// Builds a status reply with the given error, power and motor bytes and passes it through
// ParseDatagram, as a received datagram would. The fourth BuildStatusReply argument stays 0, and
// the buffer is sized to the largest frame.
void feedStatus(CSockORVENX &link, uint8_t err, uint8_t pwr, uint8_t ms)
{
    uint8_t frame[DEF_ORVENX_MAX_FRAME];
    const size_t n = BuildStatusReply(err, pwr, ms, 0, frame);
    link.ParseDatagram(frame, n);
}

// The event texts of the history, oldest first.
QStringList events(const CSockORVENX &link)
{
    // History holds timestamp and text pairs, newest first. Index 0 is the newest timestamp and
    // index 1 its text. Walking odd indices down from the end gives the texts oldest first: with 4
    // entries it reads 3, then 1. An empty history starts at -1 and yields nothing.
    QStringList out;
    const QStringList &h = link.History();
    for (qsizetype i = h.size() - 1; i > 0; i -= 2)
        out << h[i];
    return out;
}

// Tests compare against looked-up language texts rather than literal English, so initTestCase must
// load the language before any row data is built.
QString t(const char *key) { return GetLangString(QLatin1String(key)); }

// Puts every log category and error kind on and both pop-ups off. Each test changes only the
// switch it is about.
void defaultSwitches()
{
    AppSettings::Log &l = Settings().log;
    // The chained assignment sets all six log categories to 1.
    l.connInfo = l.systemInfo = l.pcInfo = l.projInfo = l.motorInfo = l.errorInfo = 1;
    Settings().error = {1, 1, 1, 1};
    Settings().def.errorPopup = Settings().def.eventPopup = 0;
}

} // namespace

class TestStatusEvents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // This runs before every test, so switches and hook callbacks from one test never reach the
    // next.
    void init() { defaultSwitches(); StatusHooks() = {}; }
    void firstStatusAfterLinkOpened();
    void switchedOffCategoryStillUpdatesCells();
    void linkMarkers_data();
    void linkMarkers();
    void errorCell_data();
    void errorCell();
    void motorNibbles_data();
    void motorNibbles();
    void historyKeepsTwentyEvents();
    void errorPaneToldOnChangeOnly();
    void popUpFollowsSettings_data();
    void popUpFollowsSettings();
    void noStatusImageBlanksCells();
    void systemName_data();
    void systemName();
    void healthText_data();
    void healthText();
};

void TestStatusEvents::initTestCase()
{
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    // The check for a non-empty text shows the table is loaded, so later comparisons against t
    // test real texts.
    QVERIFY(!t("IDS_LOG_SYSTEM_ON").isEmpty());
}

// The opened marker yields the connection event, and the first update clears it. Power 0x05 sets
// bits 0 and 2, giving system on and projector on with the PC off. Motor byte 0x21 gives motor 1
// up from the low nibble 1 and motor 2 down from the high nibble 2. Cells 0 to 5 are system, PC,
// projector, motor 1, motor 2 and error.
void TestStatusEvents::firstStatusAfterLinkOpened()
{
    CSockORVENX link(nullptr);
    FakeRow row;
    link.SetLinkMarkers(DEF_ORVENX_MARK_NONE, DEF_ORVENX_MARK_OPENED);
    UpdateSiteRow(&link, &row);
    QCOMPARE(link.GetCurrentStatus()[0], DEF_ORVENX_MARK_NONE);
    feedStatus(link, 0, 0x05, 0x21);
    UpdateSiteRow(&link, &row);
    QCOMPARE(events(link), QStringList({t("IDS_LOG_CONNECTION"), t("IDS_LOG_SYSTEM_ON"), t("IDS_LOG_PROJ_ON"),
                                        t("IDS_LOG_MOTOR1_UP"), t("IDS_LOG_MOTOR2_DOWN")}));
    QCOMPARE(row.cells.cells[0].image, StatusImageIndex::On);
    QCOMPARE(row.cells.cells[1].image, StatusImageIndex::Off);
    QCOMPARE(row.cells.cells[2].text, t("IDS_VIEWLIST_ORVENX_PWR_ON"));
    QCOMPARE(row.cells.cells[3].image, StatusImageIndex::Up);
    QCOMPARE(row.cells.cells[4].image, StatusImageIndex::Down);
    QCOMPARE(row.cells.cells[5].text, t("IDS_VIEWLIST_ORVENX_NO_ERROR"));
}

// With system logging off, the power-on change adds no history entry and triggers no pop-up, even
// though event pop-ups are on. The cells still show the new state.
void TestStatusEvents::switchedOffCategoryStillUpdatesCells()
{
    Settings().log.systemInfo = 0;
    Settings().def.eventPopup = 1;
    int popups = 0;
    StatusHooks().popUpMainWindow = [&] { ++popups; };
    CSockORVENX link(nullptr);
    FakeRow row;
    feedStatus(link, 0, 0x01, 0);
    UpdateSiteRow(&link, &row);
    QVERIFY(link.History().isEmpty());
    QCOMPARE(popups, 0);
    QCOMPARE(row.cells.cells[0].image, StatusImageIndex::On);
    QCOMPARE(row.cells.cells[0].text, t("IDS_VIEWLIST_ORVENX_PWR_ON"));
}

// Markers: 0 none, 1 opened, 0xFF failed. A repeated failure raises no event and is expected to
// leave the markers as they are, so cleared is false only for that row.
void TestStatusEvents::linkMarkers_data()
{
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("opened") << 0 << 1 << t("IDS_LOG_CONNECTION") << true;
    QTest::newRow("failed") << 0 << 0xFF << t("IDS_LOG_CONNECTIONFAILED") << true;
    QTest::newRow("lost") << 1 << 0 << t("IDS_LOG_DISCONNECTED") << true;
    QTest::newRow("nothing to compare") << 0 << 0 << QString() << true;
    QTest::newRow("failed again while failed") << 0xFF << 0xFF << QString() << false;
}

void TestStatusEvents::linkMarkers()
{
    QFETCH(int, previous);
    QFETCH(int, current);
    QFETCH(QString, event);
    QFETCH(bool, cleared);
    // Each row runs twice, with connection logging on and then off, on a fresh link each time.
    // Logging off must empty the expected list but must not stop the markers from being cleared.
    for (int connInfo : {1, 0}) {
        Settings().log.connInfo = connInfo;
        CSockORVENX link(nullptr);
        FakeRow row;
        link.SetLinkMarkers(uint8_t(previous), uint8_t(current));
        RaiseStatusEvents(link, row);
        const QStringList expected = event.isEmpty() || !connInfo ? QStringList() : QStringList{event};
        QCOMPARE(events(link), expected);
        // Link events clear the markers even when not recorded, so they are not raised again.
        if (cleared) {
            QCOMPARE(link.GetPreviousStatus()[0], uint8_t(0));
            QCOMPARE(link.GetCurrentStatus()[0], uint8_t(0));
        }
    }
}

// Bits seen here: 0x01 projector, 0x02 amplifier, 0x04 pad, 0x10 memory. 0x08 shows nothing. The
// texts always come in the order projector, pad, amplifier, whatever the bit order. With all
// switches off, 0x17 yields the no-error cell and no events.
void TestStatusEvents::errorCell_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<QList<int>>("switches"); // proj, pad, amp, mem
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QStringList>("recovered");
    const QString proj = t("IDS_VIEWLIST_ORVENX_PROJ_ERROR"), pad = t("IDS_VIEWLIST_ORVENX_PAD_ERROR"),
                  amp = t("IDS_VIEWLIST_ORVENX_AMP_ERROR"), mem = t("IDS_VIEWLIST_ORVENX_MEM_ERROR");
    QTest::newRow("three, all on") << 0x07 << QList<int>{1, 1, 1, 1} << QStringList{proj, pad, amp}
                                   << QStringList{t("IDS_LOG_PROJ_ERROR"), t("IDS_LOG_PAD_ERROR"), t("IDS_LOG_AMP_ERROR")}
                                   << QStringList{t("IDS_LOG_PROJ_RECOVERY"), t("IDS_LOG_PAD_RECOVERY"),
                                                  t("IDS_LOG_AMP_RECOVERY")};
    QTest::newRow("pad off") << 0x07 << QList<int>{1, 0, 1, 1} << QStringList{proj, amp}
                             << QStringList{t("IDS_LOG_PROJ_ERROR"), t("IDS_LOG_AMP_ERROR")}
                             << QStringList{t("IDS_LOG_PROJ_RECOVERY"), t("IDS_LOG_AMP_RECOVERY")};
    QTest::newRow("pad alone") << 0x04 << QList<int>{1, 1, 1, 1} << QStringList{pad} << QStringList{t("IDS_LOG_PAD_ERROR")}
                               << QStringList{t("IDS_LOG_PAD_RECOVERY")};
    QTest::newRow("amplifier alone") << 0x02 << QList<int>{1, 1, 1, 1} << QStringList{amp}
                                     << QStringList{t("IDS_LOG_AMP_ERROR")} << QStringList{t("IDS_LOG_AMP_RECOVERY")};
    QTest::newRow("memory") << 0x10 << QList<int>{0, 0, 0, 1} << QStringList{mem} << QStringList{t("IDS_LOG_MEM_ERROR")}
                            << QStringList{t("IDS_LOG_MEM_RECOVERY")};
    QTest::newRow("all switched off") << 0x17 << QList<int>{0, 0, 0, 0} << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("unknown bit") << 0x08 << QList<int>{1, 1, 1, 1} << QStringList{} << QStringList{} << QStringList{};
}

void TestStatusEvents::errorCell()
{
    QFETCH(int, err);
    QFETCH(QList<int>, switches);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, recovered);
    // The switches column is in projector, pad, amp, mem order, but Settings().error takes pad
    // first, then projector. That is why the first two are swapped here.
    Settings().error = {switches[1], switches[0], switches[2], switches[3]};
    QList<StatusLogRow> rows;
    StatusHooks().writeLog = [&](const StatusLogRow &r) { rows.append(r); };
    CSockORVENX link(nullptr);
    link.SetErrorSwitches(DEF_ORVENX_ERR_SWITCHED);
    FakeRow row;
    feedStatus(link, uint8_t(err), 0, 0);
    UpdateSiteRow(&link, &row);
    const StatusCell &cell = row.cells.cells[5];
    // When no enabled kind is present, the cell shows the no-error text with the On image, and the
    // expected row state is kErrorStateDisconnected.
    if (texts.isEmpty()) {
        QCOMPARE(cell.text, t("IDS_VIEWLIST_ORVENX_NO_ERROR"));
        QCOMPARE(cell.image, StatusImageIndex::On);
        QCOMPARE(row.errorState, kErrorStateDisconnected);
    } else {
        QCOMPARE(cell.text, texts.join(QStringLiteral(", ")));
        QCOMPARE(cell.image, StatusImageIndex::Fault);
        QCOMPARE(row.errorState, kErrorStateFault);
    }
    QCOMPARE(events(link), logged);
    // Clearing the faults raises the recovery of each kind, in the same order.
    feedStatus(link, 0, 0, 0);
    UpdateSiteRow(&link, &row);
    QCOMPARE(events(link), logged + recovered);
    // The event log gets the same rows, with the site and the fault category.
    QCOMPARE(rows.size(), logged.size() + recovered.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].text, (logged + recovered)[i]);
        QCOMPARE(rows[i].sort, t("IDS_LOG_SORT_ERRORINFO"));
        QCOMPARE(rows[i].site, row.SiteName());
        QCOMPARE(rows[i].addr, row.SiteAddress());
    }
}

// The low nibble drives motor 1 and the high nibble motor 2: 1 is up, 2 is down, 0 stops without
// an event, and 3 raises nothing. For example, 0x12 gives motor 1 down (low 2) and then motor 2 up
// (high 1).
void TestStatusEvents::motorNibbles_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("1 to 0 stops silently") << 0x01 << 0x00 << QStringList{};
    QTest::newRow("0 to 2 goes down") << 0x00 << 0x02 << QStringList{t("IDS_LOG_MOTOR1_DOWN")};
    QTest::newRow("2 to 1 goes up") << 0x02 << 0x01 << QStringList{t("IDS_LOG_MOTOR1_UP")};
    QTest::newRow("to 3 raises nothing") << 0x00 << 0x03 << QStringList{};
    QTest::newRow("high nibble up") << 0x00 << 0x10 << QStringList{t("IDS_LOG_MOTOR2_UP")};
    QTest::newRow("both at once") << 0x00 << 0x12 << QStringList{t("IDS_LOG_MOTOR1_DOWN"), t("IDS_LOG_MOTOR2_UP")};
}

void TestStatusEvents::motorNibbles()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, logged);
    Settings().log.motorInfo = 1;
    CSockORVENX link(nullptr);
    FakeRow row;
    // The first status sets the starting motor state. before counts the events it raised, so only
    // the transition's events are compared.
    feedStatus(link, 0, 0, uint8_t(from));
    UpdateSiteRow(&link, &row);
    const qsizetype before = events(link).size();
    feedStatus(link, 0, 0, uint8_t(to));
    UpdateSiteRow(&link, &row);
    QCOMPARE(events(link).mid(before), logged);
    // The motor 1 cell follows the low nibble: 1 is Up, 2 is Down, and any other value, 3
    // included, is Stopped.
    const int low = to & 0x0F;
    QCOMPARE(row.cells.cells[3].image, low == 1 ? StatusImageIndex::Up
                                       : low == 2 ? StatusImageIndex::Down
                                                  : StatusImageIndex::Stopped);
}

// Adding 21 events leaves 40 entries, that is 20 timestamp and text pairs, newest first. Event 1
// is dropped and event 2 is the oldest text kept.
void TestStatusEvents::historyKeepsTwentyEvents()
{
    CSockORVENX link(nullptr);
    for (int i = 1; i <= 21; ++i)
        AddEventHistory(link, QStringLiteral("event %1").arg(i));
    QCOMPARE(link.History().size(), 40);
    QCOMPARE(link.History().at(1), QStringLiteral("event 21"));
    QCOMPARE(link.History().last(), QStringLiteral("event 2"));
    // The year in full, as the export and the tooltips show it.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(link.History().at(0)).hasMatch());
}

// Expected calls: the new row reports state 0, and the unchanged second update reports nothing.
// The amplifier fault reports 1 and clearing it reports 0. Only the last update runs with current
// set, so the history refresh happens once.
void TestStatusEvents::errorPaneToldOnChangeOnly()
{
    QList<QPair<quint32, int>> told;
    StatusHooks().updateErrorPane = [&](quint32 key, int state) { told.append({key, state}); };
    int refreshed = 0;
    StatusHooks().refreshLogPaneHistory = [&](CSockORVENX &) { ++refreshed; };
    CSockORVENX link(nullptr);
    FakeRow row;
    UpdateSiteRow(&link, &row); // a new row always tells the pane
    UpdateSiteRow(&link, &row);
    feedStatus(link, DEF_ORVENX_ERR_AMP, 0, 0);
    UpdateSiteRow(&link, &row);
    row.current = true;
    feedStatus(link, 0, 1, 0);
    UpdateSiteRow(&link, &row);
    QCOMPARE(told, (QList<QPair<quint32, int>>{{0xDA000102, 0}, {0xDA000102, 1}, {0xDA000102, 0}}));
    QCOMPARE(refreshed, 1);
    // All four updates write cells, including the unchanged second one. Only the error pane report
    // depends on a change.
    QCOMPARE(row.cellWrites, 4);
    UpdateSiteRow(nullptr, &row);
    UpdateSiteRow(&link, nullptr);
    // A null link or a null row makes UpdateSiteRow return before writing, so the count stays at
    // 4.
    QCOMPARE(row.cellWrites, 4);
}

// Power 0x03 raises two events, neither of them an error. The error pop-up switch still pops once
// per event, as the event switch does.
void TestStatusEvents::popUpFollowsSettings_data()
{
    QTest::addColumn<int>("errorPopup");
    QTest::addColumn<int>("eventPopup");
    QTest::addColumn<int>("popups");
    QTest::newRow("off") << 0 << 0 << 0;
    QTest::newRow("error pop-up, any event") << 1 << 0 << 2;
    QTest::newRow("event pop-up") << 0 << 1 << 2;
}

void TestStatusEvents::popUpFollowsSettings()
{
    QFETCH(int, errorPopup);
    QFETCH(int, eventPopup);
    QFETCH(int, popups);
    Settings().def.errorPopup = errorPopup;
    Settings().def.eventPopup = eventPopup;
    int count = 0;
    StatusHooks().popUpMainWindow = [&] { ++count; };
    CSockORVENX link(nullptr);
    FakeRow row;
    feedStatus(link, 0, 0x03, 0); // system and PC on: two events
    UpdateSiteRow(&link, &row);
    QCOMPARE(count, popups);
}

// A default StatusImage gives blank cells: image -1, empty text and no system type. Only the
// connection flag still picks the icon, and with it the Connected state.
void TestStatusEvents::noStatusImageBlanksCells()
{
    const StatusCells c = EvaluateStatusCells(true, StatusImage{}, {});
    QCOMPARE(c.connectionImage, StatusImageIndex::Connected);
    QCOMPARE(c.errorState, kErrorStateConnected);
    for (const StatusCell &cell : c.cells) {
        QCOMPARE(cell.image, -1);
        QVERIFY(cell.text.isEmpty());
    }
    QVERIFY(c.systemType.isEmpty());
    QCOMPARE(EvaluateStatusCells(false, StatusImage{}, {}).connectionImage, StatusImageIndex::NotConnected);
}

// The name bytes are read as CP949, so non-ASCII names come out as the expected text. A 19-byte
// name fills the field with no terminator.
void TestStatusEvents::systemName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("ORVENX-16") << QStringLiteral("ORVENX-16");
    QTest::newRow("korean cp949") << QByteArray("\xB0\xAD\xC0\xC7\xBD\xC7 1") << QString::fromUtf8("강의실 1");
    QTest::newRow("full 19 bytes") << QByteArray("ABCDEFGHIJKLMNOPQRS") << QStringLiteral("ABCDEFGHIJKLMNOPQRS");
}

void TestStatusEvents::systemName()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, text);
    // The identity starts zeroed and the name is copied to its front. Bytes 19 to 22 hold the
    // version parts, which systemType shows dotted as 1.4.9.1.
    std::array<uint8_t, DEF_ORVENX_IDENTITY_LEN> id{};
    memcpy(id.data(), name.constData(), size_t(name.size()));
    id[19] = 1; id[20] = 4; id[21] = 9; id[22] = 1;
    QCOMPARE(DecodeSystemName(id), text);
    StatusImage c{};
    // The status marker in byte 0 makes EvaluateStatusCells fill the cells. With the default
    // image, systemType stays empty, as noStatusImageBlanksCells shows.
    c[0] = DEF_ORVENX_MARK_STATUS;
    const QString type = EvaluateStatusCells(true, c, id).systemType;
    QVERIFY2(type.contains(text) && type.contains(QStringLiteral("1.4.9.1")), qPrintable(type));
}


void TestStatusEvents::healthText_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("unanswered");
    QTest::addColumn<double>("rttMs");
    QTest::addColumn<double>("rtt95Ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("loopback") << 20 << 0 << 0.04 << 0.06 << "round trip 0.04 ms (95th 0.06 ms), 0% unanswered";
    QTest::newRow("near by") << 20 << 1 << 3.26 << 9.96 << "round trip 3.3 ms (95th 10 ms), 5% unanswered";
    QTest::newRow("far") << 20 << 0 << 701.4 << 1200.0 << "round trip 701 ms (95th 1200 ms), 0% unanswered";
    QTest::newRow("nothing answered") << 12 << 12 << 0.0 << 0.0 << "100% unanswered";
}

void TestStatusEvents::healthText()
{
    QFETCH(int, requests);
    QFETCH(int, unanswered);
    QFETCH(double, rttMs);
    QFETCH(double, rtt95Ms);
    QFETCH(QString, text);
    LinkHealthFigures f;
    f.requests = requests;
    f.unanswered = unanswered;
    // Integer percent, rounded half up: 1 of 20 gives (100 + 10) / 20 = 5, and 12 of 12 gives 1206
    // / 12 = 100.
    f.lossPct = (100 * unanswered + requests / 2) / requests;
    f.rttMs = rttMs;
    f.rtt95Ms = rtt95Ms;
    QCOMPARE(LinkHealthText(f), text);
}

// The tests open no windows, so a core application without widgets is enough.
QTEST_GUILESS_MAIN(TestStatusEvents)
#include "tst_statusevents.moc"
