// Acknowledging a fault from the error pane: the greyed entry with its note, the history entry, and
// the end of the acknowledgement on recovery or a new fault, also after a restart and in another language.

#include "ViewTestSupport.h"

#include "app/AckController.h"
#include "app/ConsoleWiring.h"
#include "link/StatusEvents.h"
#include "records/PaneError.h"
#include "views/MainView.h"
#include "views/ViewHooks.h"

#include <QTreeWidget>

using namespace viewtest;

class TestAcknowledge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lifecycle();
    void outlivesLanguageChange();

private:
    static void useLanguage(const QString &language);
    CGridRow *row(const QString &site) const;
    // What the status evaluation does for a site: grid cells, then the error pane.
    void report(CGridRow *r, int errorState, const QString &faultCell);
    std::unique_ptr<CAckController> controller();

    QTemporaryDir m_dir;
    std::unique_ptr<CMainView> m_view;
    std::unique_ptr<CPaneError> m_pane;
    QStringList m_asked; // what the acknowledgement question named
};

void TestAcknowledge::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetUpEnvironment(m_dir);
    QFile f(m_dir.filePath("lang/Korean.ini"));
    QVERIFY(f.open(QIODevice::Append));
    f.write("IDS_ACK_TOOLTIP=Acknowledged %s\\n%s\nIDS_ACK_LOG=Fault acknowledged: %s\n"
            "IDS_ACK_LOG_NONOTE=Fault acknowledged\nIDS_VIEWLIST_ORVENX_NO_ERROR=None\n"
            "IDS_VIEWLIST_ORVENX_PAD_ERROR=키패드 오류\nIDS_VIEWLIST_ORVENX_AMP_ERROR=앰프 오류\n");
    f.close();
    QFile english(m_dir.filePath("lang/English.ini"));
    QVERIFY(english.open(QIODevice::WriteOnly));
    english.write("[STRING]\nIDS_VIEWLIST_ORVENX_PAD_ERROR=Keypad fault\nIDS_VIEWLIST_ORVENX_AMP_ERROR=Amplifier fault\n");
    english.close();
    LoadLanguage();
    InstallFakeLinks();
}

void TestAcknowledge::init()
{
    Calls().clear();
    ViewHooks() = CViewHooks();
    BuildTree({"본관/1층/무대@10.0.0.1", "본관/1층/로비@10.0.0.2"});
    m_view = std::make_unique<CMainView>();
    m_view->CreateAllTabs();
    m_pane = std::make_unique<CPaneError>();
    QFile::remove(m_dir.filePath("acks.json"));
}

void TestAcknowledge::cleanup()
{
    m_pane.reset();
    m_view.reset();
    TheData().ClearTree();
}

CGridRow *TestAcknowledge::row(const QString &site) const
{
    for (CGridRow *r : m_view->grids().first()->gridModel()->dataRows())
        if (r->text(GridCol::Name) == site)
            return r;
    return nullptr;
}

void TestAcknowledge::report(CGridRow *r, int errorState, const QString &faultCell)
{
    CViewListORVENX *grid = m_view->grids().first();
    grid->SetErrorState(r, errorState);
    grid->SetCellText(r, GridCol::Error, faultCell);
    UpdateErrorPane(ErrorPaneSiteOf(r, 0));
}

std::unique_ptr<CAckController> TestAcknowledge::controller()
{
    auto c = std::make_unique<CAckController>(m_pane.get(), m_dir.filePath("acks.json"));
    c->askNote = [this](const QString &site, const QString &faults, QString &note) {
        m_asked << site + ": " + faults;
        note = "Technician called";
        return true;
    };
    c->now = [] { return QDateTime(QDate(2024, 5, 2), QTime(10, 15, 30)); };
    return c;
}

void TestAcknowledge::lifecycle()
{
    CGridRow *stage = row("무대"), *lobby = row("로비");
    QVERIFY(stage && lobby);
    report(stage, kErrorStateFault, "Keypad fault");
    report(lobby, kErrorStateFault, "Keypad fault");
    auto acks = controller();

    // A site without a fault cannot be acknowledged; a faulty one can, from the pane's menu.
    QVERIFY(!acks->acknowledge(MakeSiteKey(0, 0, 5), "x"));
    emit m_pane->acknowledgeRequested(stage->key());
    QCOMPARE(m_asked, QStringList{QStringLiteral("본관 > 1층 > 무대: Keypad fault")}); // the question names site and fault
    QVERIFY(m_pane->isAcknowledged(stage->key()));
    QVERIFY(!m_pane->isAcknowledged(lobby->key()));
    QTreeWidgetItem *entry = m_pane->findEntry(stage->key());
    QVERIFY(entry); // the entry stays
    QVERIFY(entry->toolTip(0).endsWith(QStringLiteral("\n\nAcknowledged 2024/05/02 10:15:30\nTechnician called")));
    QVERIFY(Calls().contains("10.0.0.1:history Fault acknowledged: Technician called"));

    // The same fault reported again keeps it; a new fault on the site shows the entry again.
    acks->rowUpdated(stage);
    QVERIFY(m_pane->isAcknowledged(stage->key()));
    report(stage, kErrorStateFault, "Keypad fault, Amplifier fault");
    acks->rowUpdated(stage);
    QVERIFY(!m_pane->isAcknowledged(stage->key()));
    QVERIFY(!m_pane->findEntry(stage->key())->toolTip(0).contains(QStringLiteral("Acknowledged")));

    // Acknowledged again, it survives a restart of the console ...
    QVERIFY(acks->acknowledge(stage->key(), QString()));
    QVERIFY(Calls().contains("10.0.0.1:history Fault acknowledged"));
    acks.reset();
    m_pane->clear();
    acks = controller();
    report(stage, kErrorStateFault, "Keypad fault, Amplifier fault");
    acks->rowUpdated(stage);
    QVERIFY(m_pane->isAcknowledged(stage->key()));

    // ... and ends when the site recovers.
    report(stage, kErrorStateConnected, "None");
    acks->rowUpdated(stage);
    QVERIFY(!acks->store().find(CFaultAcks::SiteId("본관", "1층", "무대")));
    report(stage, kErrorStateFault, "Keypad fault");
    acks->rowUpdated(stage);
    QVERIFY(!m_pane->isAcknowledged(stage->key()));
}

void TestAcknowledge::useLanguage(const QString &language)
{
    Settings().def.language = language;
    LoadLanguage();
}

// Faults are worded in the language in force; the acknowledgement is of the fault, not of its words.
void TestAcknowledge::outlivesLanguageChange()
{
    CGridRow *stage = row("무대");
    QVERIFY(stage);
    useLanguage("English");
    report(stage, kErrorStateFault, "Keypad fault");
    auto acks = controller();
    QVERIFY(acks->acknowledge(stage->key(), QString()));

    // The language is loaded again and the grid words the same fault anew ...
    useLanguage("Korean");
    report(stage, kErrorStateFault, QStringLiteral("키패드 오류"));
    acks->rowUpdated(stage);
    QVERIFY(m_pane->isAcknowledged(stage->key()));
    // ... and the console starts again in that language.
    acks.reset();
    m_pane->clear();
    acks = controller();
    report(stage, kErrorStateFault, QStringLiteral("키패드 오류"));
    acks->rowUpdated(stage);
    QVERIFY(m_pane->isAcknowledged(stage->key()));
    QVERIFY(m_pane->findEntry(stage->key())->text(0).contains(QStringLiteral("키패드 오류"))); // shown as worded now

    // A fault the site did not have still ends it.
    report(stage, kErrorStateFault, QStringLiteral("키패드 오류, 앰프 오류"));
    acks->rowUpdated(stage);
    QVERIFY(!m_pane->isAcknowledged(stage->key()));
    QVERIFY(!acks->store().find(CFaultAcks::SiteId("본관", "1층", "무대")));
}

QTEST_MAIN(TestAcknowledge)
#include "tst_acknowledge.moc"
