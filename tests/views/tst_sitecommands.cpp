// Site commands and property dialogs: the dialogs' OK, Cancel and validation, titles and messages; the site menu's order
// and enabling; removals with Yes and No; new and edited sites and their links; the configuration
// utility; the confirmation tally; and the power commands' scope on the wire against the simulator.

#include "views/ViewTestSupport.h"

#include "ControllerSim.h"
#include "link/OrvenFrame.h"
#include "records/Log.h"
#include "settings/Registration.h"
#include "sites/ListEdit.h"
#include "views/CommandTally.h"
#include "views/MainView.h"
#include "views/PropDialogs.h"
#include "views/ViewHooks.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

using namespace viewtest;

namespace {
// A dialog whose validation messages are collected instead of shown.
template <class D>
class Captured : public D
{
public:
    using D::D;
    // Validation keys collect here in call order, and accepting again adds to them, so a check
    // made after one refused accept expects exactly one key.
    QStringList shown;

protected:
    // Receives the language key, such as IDS_MSG_EMPTY_FIELD, not the text that key stands for, so
    // the tests compare keys and need no loaded language text.
    void ShowMessage(const QString &key) override { this->shown << key; }
};

// A dialog whose message boxes are collected as "caption | message".
template <class D>
class Boxed : public D
{
public:
    using D::D;
    // Each entry is the caption first, then " | ", then the message, so it can be compared with
    // strings such as "New Tab | Enter a name.".
    QStringList boxes;

protected:
    // Unlike Captured, this catches the finished box with its caption, which is the dialog's own
    // title in every expected string of dialogMessages.
    void ShowBox(const QString &message, const QString &caption) override { boxes << caption + " | " + message; }
};

// One of the dialogs on the first tab, group and site of the tree: "tab new", "tab edit", "group new",
// "group edit", "site new" or "site edit".
struct DialogUnderTest
{
    // Copies of the first tab, group and site, filled by the constructor. The dialogs write into
    // these, never into the tree.
    ModelRecord tab;
    GroupRecord group;
    SiteRecord site;
    // Starts at -1, so a new-tab dialog that stores its type visibly changes it.
    int type = -1;
    // Receives the typed tab name when the kind is "tab new", which passes a type and a name
    // instead of a record.
    QString name;
    // Owns the dialog through its base class. The Boxed subclass is still reachable through boxes.
    std::unique_ptr<CPropDialog> dlg;
    // Points into the dialog held by dlg, so it is valid only as long as dlg keeps that dialog.
    QStringList *boxes = nullptr;
    // The control id of the name line edit, picked by kind: 1005 for tabs, 1103 for groups, 1203
    // for sites.
    int field = 0; // the name field

    // The kind's first word picks the dialog class and its name field, and its last word picks
    // edit or new. A new group or site starts from an empty record so the dialog opens blank,
    // while the tab, and the group for a site, stay filled as the level the new record joins.
    // Callers build a tree holding at least one tab, group and site before this runs.
    explicit DialogUnderTest(const QString &kind)
    {
        // The boolean results are not checked. Every caller builds a tree with a first tab, group
        // and site beforehand.
        TheData().GetModel(0, tab);
        TheData().GetGroup(0, 0, group);
        TheData().GetSite(0, 0, 0, site);
        // Only the suffix matters, so "tab edit" and "site edit" both count as edits.
        const bool edit = kind.endsWith(QLatin1String("edit"));
        if (kind.startsWith(QLatin1String("tab"))) {
            // 1005 is the tab dialog's name field; dialogsOkCancelAndValidation reads "A" from it
            // when editing tab A.
            field = 1005;
            if (edit)
                make<CDlgPropModel>(&tab);
            else
                make<CDlgPropModel>(&type, &name);
        } else if (kind.startsWith(QLatin1String("group"))) {
            // 1103 is the group dialog's name field, shared with the group part of the site
            // dialog.
            field = 1103;
            // A new group must not show the first group's name, so its record is reset while the
            // tab stays as read.
            if (!edit)
                group = GroupRecord();
            // The same class serves both new and edit. What differs is only whether the group
            // record was emptied first.
            make<CDlgPropGroup>(&tab, &group);
        } else {
            // 1203 is the site name field. The site dialog also shows the tab and group parts,
            // using 1005 and 1103.
            field = 1203;
            // A new site starts with no name and no address. Callers that accept it must fill
            // address field 1205 themselves.
            if (!edit)
                site = SiteRecord();
            // All three records are passed. The dialog shows the tab and the group and edits only
            // the site.
            make<CDlgPropORVENX>(&tab, &group, &site);
        }
    }

    // The arguments are taken by value. They are only pointers to this struct's members, which
    // outlive the dialog because dlg is destroyed with the struct.
    template <class D, class... A>
    void make(A... args)
    {
        // Boxed<D> inherits D's constructors, so the same arguments build the boxed variant.
        auto *d = new Boxed<D>(args...);
        // The boxes pointer is taken from the concrete type before ownership passes to the
        // base-class pointer, which no longer exposes boxes.
        boxes = &d->boxes;
        dlg.reset(d);
    }
};

using Pair = QPair<quint32, quint8>;
} // namespace

// Each test builds its tree in memory through BuildTree, and the tests that need a view get a
// fresh CMainView from init. The ViewHooks lambdas stand in for every dialog, question and save,
// so nothing modal opens. The simulator tests swap the fake links for real ORVENX connections, and
// cleanup puts the fakes back.
class TestSiteCommands : public QObject
{
    Q_OBJECT
private slots:
    // Runs once: sets up the environment in the temporary directory and installs the fake links
    // every test starts from.
    void initTestCase();
    // Runs before each test function. It resets the link behaviour, the call log, the hooks and
    // the counters, then builds a new view on an empty tree.
    void init();
    // Destroys the view and the tree, and puts the fake links back in case a test installed the
    // ORVENX factory.
    void cleanup();

    void dialogsOkCancelAndValidation_data();
    void dialogsOkCancelAndValidation();
    void dialogFieldsAndFreeText();
    void dialogTitlesAndFocus_data();
    void dialogTitlesAndFocus();
    void dialogMessages_data();
    void dialogMessages();
    void menuOrder();
    void menuEnabling_data();
    void menuEnabling();
    void rightClickSelectsTheRowUnderThePointer();
    void removal_data();
    void removal();
    void newRecordsThroughTheMenu();
    void editedSiteKeepsOrMovesItsLink_data();
    void editedSiteKeepsOrMovesItsLink();
    void utilityOnDoubleClick_data();
    void utilityOnDoubleClick();
    void utilityMissingIsToldOnce();
    void tallyOfAGroupCommand();
    void questionBeforeSeveralSites_data();
    void questionBeforeSeveralSites();
    void confirmationByState_data();
    void confirmationByState();
    void restartOfASiteThatWasDown();
    void verdictAloneOrBesideASilentSite_data();
    void verdictAloneOrBesideASilentSite();
    void writeThatNeverLeftIsWithdrawn();
    void lateReplyFromBeforeTheWrite();
    void powerScopeOnTheWire_data();
    void powerScopeOnTheWire();

private:
    // Builds the tree from "tab/group/site@address" lines, then rebuilds the tabs so the grids
    // show it. BuildTree alone leaves the view showing the old tree.
    void openTree(const QStringList &lines);
    // Most tests use the first grid, which holds the first tab.
    CViewListORVENX *grid(int i = 0) const { return m_view->grids().value(i); }
    // Selects a grid row by a short description. The accepted forms are listed above its
    // definition.
    void select(const QString &what);

    // Holds the environment SetUpEnvironment prepares. It lives for the whole run, so every test
    // shares it.
    QTemporaryDir m_dir;
    // Created anew by init and released in cleanup, or earlier by the simulator tests before the
    // simulator stops.
    std::unique_ptr<CMainView> m_view;
    // Counts treeChanged calls. A confirmed change is expected to save exactly once, and a
    // cancelled one never.
    int m_saves = 0;
    // Each question is recorded as message then caption. That order is the reverse of the boxes
    // lists, which put the caption first.
    QStringList m_questions;
    // What every askYesNo returns. It is false after init, so a test that does not set it answers
    // No.
    bool m_answer = false;
    // What the group and site dialogs "type"; empty name: cancelled.
    SiteRecord m_typed;
};

// Runs once before any test function.
void TestSiteCommands::initTestCase()
{
    // A temporary directory that failed to appear would leave the environment without a place to
    // live, so the run stops here.
    QVERIFY(m_dir.isValid());
    // Sets the environment up inside the temporary directory.
    SetUpEnvironment(m_dir);
    // Installs the fake links, so the views opened by the tests talk to no network.
    InstallFakeLinks();
}

// Hooks and link behaviour are global, so every field a test may have changed is set back here.
void TestSiteCommands::init()
{
    // Clears connected, version, silent, ignoring, dropping, late and ungranted lists left by the
    // test before.
    LinkMode() = FakeLinkMode();
    Calls().clear();
    // Replaces the whole hook set first, so a hook added by one test, such as gridContextMenu or
    // launchUtility, does not reach the next.
    ViewHooks() = CViewHooks();
    m_saves = 0;
    m_questions.clear();
    m_answer = false;
    // An empty name in m_typed makes the property hooks below report a cancel.
    m_typed = SiteRecord();
    // Stands in for saving the list. It only counts.
    ViewHooks().treeChanged = [this] { ++m_saves; };
    // Records the question instead of showing a box, and answers with whatever the test put in
    // m_answer.
    ViewHooks().askYesNo = [this](const QString &message, const QString &caption) {
        m_questions << message + " | " + caption;
        return m_answer;
    };
    // Only the group name is taken from m_typed, and only when that name is non-empty. Returning
    // false is the cancelled dialog.
    ViewHooks().groupProperties = [this](ModelRecord &, GroupRecord &g) {
        if (m_typed.name.isEmpty())
            return false;
        g.name = m_typed.name;
        return true;
    };
    // Builds a fresh record that keeps only the edited site's id. Name, address and description
    // come from m_typed, and the fourth field is left empty.
    ViewHooks().siteProperties = [this](ModelRecord &, GroupRecord &, SiteRecord &s) {
        if (m_typed.name.isEmpty())
            return false;
        s = SiteRecord{s.id, m_typed.name, m_typed.addr, QString(), m_typed.desc};
        return true;
    };
    // The tree is emptied before the view is built, so the view starts with no tabs until openTree
    // runs.
    TheData().ClearTree();
    // A new view per test, so grids, selections and tallies of earlier tests are gone.
    m_view = std::make_unique<CMainView>();
    // Gives the grid a size, so rows have visible rectangles for the pointer tests.
    m_view->resize(900, 400);
}

// The view goes first, while the tree it was built from still exists, then the tree, then the
// connection factory.
void TestSiteCommands::cleanup()
{
    m_view.reset();
    TheData().ClearTree();
    // Removes the ORVENX factory a simulator test may have set. The next line installs the fakes
    // again.
    SetSiteConnectionFactory({});
    InstallFakeLinks();
}

void TestSiteCommands::openTree(const QStringList &lines)
{
    // Fills the data tree first. The tabs built next read from it.
    BuildTree(lines);
    // Old tabs must go before new ones are made, or the tab strip would list both trees.
    m_view->ClearAllTabs();
    m_view->CreateAllTabs();
}

// "none", "tab", "group" (grouping rows of the first tab and group), or "key m g s".
void TestSiteCommands::select(const QString &what)
{
    // Always the first grid, which shows the first tab of the tree.
    CViewListORVENX *g = grid();
    // Clearing first lets "none" leave nothing selected, and keeps "key" from adding to an older
    // selection.
    g->clearSelection();
    if (what == "none")
        return;
    // Stays null only on the "key" path, which selects and returns on its own.
    const CGridRow *row = nullptr;
    // "tab" is the first top-level grouping row and "group" is its first child, that is, the tab's
    // first group.
    if (what == "tab")
        row = g->gridModel()->topRows().front();
    else if (what == "group")
        row = g->gridModel()->topRows().front()->firstChild();
    else {
        // "key 0 0 1" gives tab 0, group 0, site 1. A site of -1 is the group's placeholder row,
        // as in "key 0 0 -1".
        const QStringList p = what.split(u' ');
        // When the key names no row, QVERIFY records the failure and returns from this helper. The
        // test function itself goes on.
        QVERIFY(g->SelectRowByKey(MakeSiteKey(p[1].toInt(), p[2].toInt(), p[3].toInt())));
        return;
    }
    // ClearAndSelect with Rows selects the whole grouping row, the way a click on it would.
    g->selectionModel()->select(g->gridModel()->indexOf(row),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Every row runs against the tree A/g/s1, A/g/s2, A/h, B/k. The message column holds the expected
// validation key, and stored holds what the record or out-parameter must hold afterwards.
void TestSiteCommands::dialogsOkCancelAndValidation_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("message"); // empty: the dialog closes with OK
    QTest::addColumn<QString>("stored");

    // 70 characters is longer than a stored name may be. The accepted rows expect the first 63.
    const QString x70(70, u'x');
    // An empty name is refused with the empty-field key. Nothing was typed, so the stored name
    // stays empty.
    QTest::newRow("new tab: empty") << "tab new" << "" << false << "IDS_MSG_EMPTY_FIELD" << "";
    // Tab A already exists, so "A" is refused. The stored column shows the typed name still
    // reaches the out-parameter on a refusal.
    QTest::newRow("new tab: taken") << "tab new" << "A" << false << "IDS_MSG_INVALID_MODELNAME" << "A";
    // "a" beside the existing "A" is accepted, so tab names are compared case-sensitively.
    QTest::newRow("new tab: other case") << "tab new" << "a" << false << "" << "a";
    QTest::newRow("new tab: 70 characters") << "tab new" << x70 << false << "" << x70.left(63);
    // Cancel stores nothing. The test returns before comparing the stored column.
    QTest::newRow("new tab: cancelled") << "tab new" << "N" << true << "" << "";
    // Keeping its own name is not a clash with itself.
    QTest::newRow("tab: own name") << "tab edit" << "A" << false << "" << "A";
    QTest::newRow("tab: another's name") << "tab edit" << "B" << false << "IDS_MSG_INVALID_MODELNAME" << "B";
    QTest::newRow("tab: emptied") << "tab edit" << "" << false << "IDS_MSG_EMPTY_FIELD" << "";
    QTest::newRow("new group: empty") << "group new" << "" << false << "IDS_MSG_EMPTY_FIELD" << "";
    QTest::newRow("new group: taken") << "group new" << "g" << false << "IDS_MSG_INVALID_GROUPNAME" << "g";
    // k is a group of tab B, so group names need only be unique within their tab.
    QTest::newRow("new group: name of another tab's group") << "group new" << "k" << false << "" << "k";
    QTest::newRow("group: own name") << "group edit" << "g" << false << "" << "g";
    QTest::newRow("group: sibling's name") << "group edit" << "h" << false << "IDS_MSG_INVALID_GROUPNAME" << "h";
    // Cancelling an edit leaves the copied record as read, "g".
    QTest::newRow("group: cancelled") << "group edit" << "z" << true << "" << "g";
    QTest::newRow("new site: empty") << "site new" << "" << false << "IDS_MSG_EMPTY_FIELD" << "";
    QTest::newRow("new site: taken") << "site new" << "s1" << false << "IDS_MSG_INVALID_SITENAME" << "s1";
    QTest::newRow("new site: free") << "site new" << "s3" << false << "" << "s3";
    // Blanks around a name are trimmed, and blanks only count as empty.
    QTest::newRow("new site: blanks around the name") << "site new" << "  s4 " << false << "" << "s4";
    QTest::newRow("new site: blanks only") << "site new" << "   " << false << "IDS_MSG_EMPTY_FIELD" << "";
    // The part after '|' goes into the address field. A text that is not an address is refused
    // even though the name is free.
    QTest::newRow("new site: bad address") << "site new" << "s5|not an address" << false << "IDS_MSG_INVALID_ADDRESS" << "s5";
    // 65536 is one past the largest TCP port, so the address is refused.
    QTest::newRow("new site: port out of range") << "site new" << "s5|10.0.0.5:65536" << false << "IDS_MSG_INVALID_ADDRESS" << "s5";
    // An address already stored that would fail validation is accepted as long as it is left
    // unchanged.
    QTest::newRow("site: legacy address kept") << "site edit" << "s1|legacy address" << false << "" << "s1";
    QTest::newRow("site: own name") << "site edit" << "s1" << false << "" << "s1";
    QTest::newRow("site: sibling's name") << "site edit" << "s2" << false << "IDS_MSG_INVALID_SITENAME" << "s2";
    QTest::newRow("site: 70 characters") << "site edit" << x70 << false << "" << x70.left(63);
    QTest::newRow("site: cancelled") << "site edit" << "zz" << true << "" << "s1";
}

// A Captured dialog is built for the kind, the name part of the typed text is typed into the name
// field, and OK or Cancel is clicked. Then the test checks the dialog's result, the validation
// keys it showed, and the value written to the record or out-parameter. The tree itself must stay
// unchanged.
void TestSiteCommands::dialogsOkCancelAndValidation()
{
    QFETCH(QString, dialog);
    QFETCH(QString, typed);
    QFETCH(bool, cancel);
    QFETCH(QString, message);
    QFETCH(QString, stored);
    // Tab A has group g with s1 and s2 and an empty group h; tab B has an empty group k. These are
    // the clashes the data rows probe.
    BuildTree({"A/g/s1", "A/g/s2", "A/h", "B/k"});
    const bool edit = dialog.endsWith("edit");
    ModelRecord tab;
    GroupRecord group;
    SiteRecord site;
    QVERIFY(TheData().GetModel(0, tab));
    QVERIFY(TheData().GetGroup(0, 0, group));
    QVERIFY(TheData().GetSite(0, 0, 0, site));
    int type = -1;
    QString name;
    // A new group or site starts from an empty record. The else branch also resets the site for
    // "tab new", which does not use it.
    if (!edit && dialog.startsWith("group"))
        group = GroupRecord();
    else if (!edit)
        site = SiteRecord();

    std::unique_ptr<CPropDialog> dlg;
    QStringList *shown = nullptr;
    int field = 0;
    // The new-tab dialog writes to type and name rather than to a record.
    if (dialog == "tab new") {
        auto *d = new Captured<CDlgPropModel>(&type, &name);
        shown = &d->shown;
        dlg.reset(d);
        field = 1005;
    } else if (dialog == "tab edit") {
        auto *d = new Captured<CDlgPropModel>(&tab);
        shown = &d->shown;
        dlg.reset(d);
        field = 1005;
        // Edit dialogs open filled with the current name, and new ones open empty.
        QCOMPARE(d->lineEdit(1005)->text(), QStringLiteral("A"));
    } else if (dialog.startsWith("group")) {
        auto *d = new Captured<CDlgPropGroup>(&tab, &group);
        shown = &d->shown;
        dlg.reset(d);
        field = 1103;
        QCOMPARE(d->lineEdit(1103)->text(), edit ? QStringLiteral("g") : QString());
    } else {
        auto *d = new Captured<CDlgPropORVENX>(&tab, &group, &site);
        shown = &d->shown;
        dlg.reset(d);
        field = 1203;
        QCOMPARE(d->lineEdit(1203)->text(), edit ? QStringLiteral("s1") : QString());
    }
    // "name|address" types an address as well; a new site gets a good one by default, and the edited
    // site holds "legacy address", which a list file may carry and which stays as long as it is not
    // changed.
    if (edit && dialog.startsWith("site")) {
        // The address is set before a second dialog is built over the same record, so the dialog
        // opens with it. Resetting dlg destroys the first dialog.
        site.addr = QStringLiteral("legacy address");
        dlg.reset(new Captured<CDlgPropORVENX>(&tab, &group, &site));
        // The pointer must be taken again, since the old shown list died with the first dialog.
        shown = &static_cast<Captured<CDlgPropORVENX> *>(dlg.get())->shown;
    }
    dlg->show();
    // Clears the prefilled name, so the typed text replaces it rather than adding to it.
    dlg->lineEdit(field)->clear();
    // keyClicks sends real key events, so the field's length limit and its handling of blanks act
    // as they would for an operator.
    QTest::keyClicks(dlg->lineEdit(field), typed.section(u'|', 0, 0));
    if (dialog == "site new") {
        dlg->lineEdit(1205)->setText(typed.contains(u'|') ? typed.section(u'|', 1) : QStringLiteral("192.0.2.11"));
    }
    // Control 1 is OK and control 2 is Cancel. Clicking the button goes through the dialog's own
    // handler.
    qobject_cast<QPushButton *>(dlg->control(cancel ? 2 : 1))->click();

    if (cancel) {
        // A cancelled dialog validates nothing, so shown stays empty.
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        QVERIFY(shown->isEmpty());
    } else if (message.isEmpty()) {
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QVERIFY(shown->isEmpty());
    } else {
        // Exactly one key per refused OK. The dialog is not closed.
        QCOMPARE(*shown, QStringList{message});
        QVERIFY(dlg->isVisible()); // stays open for a correction
    }
    if (cancel)
        return;
    // These checks run for refused rows too. The stored column then expects the typed, refused
    // value.
    if (dialog == "tab new") {
        QCOMPARE(name, stored);
        QCOMPARE(type, DEF_MODEL_ORVENX);
    } else if (dialog == "tab edit") {
        QCOMPARE(tab.name, stored);
    } else if (dialog.startsWith("group")) {
        QCOMPARE(group.name, stored);
    } else {
        QCOMPARE(site.name, stored);
    }
    // The dialogs work on copies: the tree is untouched.
    QCOMPARE(TheData().models()[0].name, QStringLiteral("A"));
    QCOMPARE(TheData().models()[0].groups[0].sites[0].name, QStringLiteral("s1"));
}

// The site dialog's read-only parts, how line breaks in the notes are stored and restored, the
// length limits on address and notes, and Enter as OK.
void TestSiteCommands::dialogFieldsAndFreeText()
{
    // Gives the site an address, so field 1205 has something to show.
    BuildTree({"A/g/s1@10.0.0.1"});
    ModelRecord tab;
    GroupRecord group;
    SiteRecord site;
    TheData().GetModel(0, tab);
    TheData().GetGroup(0, 0, group);
    TheData().GetSite(0, 0, 0, site);
    // A value the dialog has no field for. Accepting must clear it, as checked below.
    site.link = QStringLiteral("kept in the file");

    {
        // The tab dialog's type list can be opened and offers the one type.
        int type = 0;
        QString name;
        // Built without show. The type list is checked for content only.
        CDlgPropModel d(&type, &name);
        // The tab dialog's type list offers a single entry, and that entry stays enabled.
        QCOMPARE(d.typeList()->count(), 1);
        QCOMPARE(d.typeList()->itemText(0), QStringLiteral("ORVEN Controller"));
        QCOMPARE(d.typeList()->itemData(0).toInt(), 218);
        QVERIFY(d.typeList()->isEnabled());
    }

    // Captured, so the refused notes below are caught as a key rather than a box.
    Captured<CDlgPropORVENX> d(&tab, &group, &site);
    // The tab and group parts are for information only.
    for (int id : {1001, 1002, 1003, 1004, 1005, 1101, 1102, 1103})
        QVERIFY2(!d.control(id)->isEnabled(), qPrintable(QString::number(id)));
    // The site's own controls stay editable.
    for (int id : {1203, 1205, 1209})
        QVERIFY(d.control(id)->isEnabled());
    QCOMPARE(d.lineEdit(1005)->text(), QStringLiteral("A"));
    QCOMPARE(d.lineEdit(1103)->text(), QStringLiteral("g"));
    QCOMPARE(d.lineEdit(1205)->text(), QStringLiteral("10.0.0.1"));

    // Two lines, and a backslash-n the operator typed.
    d.descEdit()->setPlainText(QStringLiteral("first\nsecond \\n third"));
    // An address of 70 characters is cut to 63 when accepted, not refused as too long.
    d.lineEdit(1205)->setText(QString(70, u'a'));
    // accept() is called directly, so validation runs without the dialog ever being shown.
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    // A real line break is stored as the four characters backslash, r, backslash, n, and the
    // backslash-n the operator typed is stored as it was.
    QCOMPARE(site.desc, QStringLiteral("first\\r\\nsecond \\n third"));
    // Accepting clears the field set before the dialog opened.
    QCOMPARE(site.link, QString());
    // 70 'a' characters come back as the first 63.
    QCOMPARE(site.addr, QString(63, u'a'));

    // Enter in a one-line field is the OK button.
    {
        int type = 0;
        QString name;
        CDlgPropModel enter(&type, &name);
        enter.show();
        // The dialog is shown, so the key events reach the line edit and its Return handling.
        QTest::keyClicks(enter.lineEdit(1005), "Fresh");
        // A single Return accepts the dialog through its default button.
        QTest::keyClick(enter.lineEdit(1005), Qt::Key_Return);
        QCOMPARE(enter.result(), int(QDialog::Accepted));
        QCOMPARE(name, QStringLiteral("Fresh"));
    }

    // A second dialog over the stored record shows how the notes are read back.
    Captured<CDlgPropORVENX> again(&tab, &group, &site);
    // Reading back turns both the stored backslash-r-backslash-n and the typed backslash-n into
    // real line breaks, so "second \\n third" comes back as two lines.
    QCOMPARE(again.descEdit()->toPlainText(), QStringLiteral("first\nsecond \n third"));

    // A free text that does not fit its field once stored is refused, not cut.
    SiteRecord before = site;
    // 600 'a', one line break counted as 4, and 420 'b' make 1024 stored characters, one over the
    // limit.
    again.descEdit()->setPlainText(QString(600, u'a') + QStringLiteral("\n") + QString(420, u'b'));
    again.accept();
    QCOMPARE(again.shown, QStringList{"IDS_MSG_DESC_TOOLONG"});
    // Unlike a refused name, refused notes do not reach the record.
    QCOMPARE(site.desc, before.desc);
    // One 'b' fewer gives 600 + 4 + 419 = 1023, exactly the limit, which is accepted.
    again.descEdit()->setPlainText(QString(600, u'a') + QStringLiteral("\n") + QString(419, u'b'));
    again.accept();
    QCOMPARE(again.result(), int(QDialog::Accepted));
    // The stored length counts the line break as its four characters.
    QCOMPARE(site.desc.size(), 1023);
}

// One row per dialog kind. The title is expected as the English text.
void TestSiteCommands::dialogTitlesAndFocus_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::newRow("new tab") << "tab new" << "New Tab";
    QTest::newRow("tab") << "tab edit" << "Edit Tab";
    QTest::newRow("new group") << "group new" << "New Group";
    QTest::newRow("group") << "group edit" << "Edit Group";
    QTest::newRow("new site") << "site new" << "New Site";
    QTest::newRow("site") << "site edit" << "Edit Site";
}

// Opens each kind on A/g/s1, then checks the title, where the focus lands, and that typing
// replaces the name already there.
void TestSiteCommands::dialogTitlesAndFocus()
{
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    BuildTree({"A/g/s1@10.0.0.1"});
    // The struct picks the dialog and its name field for the kind.
    DialogUnderTest t(dialog);
    t.dlg->show();
    QCOMPARE(t.dlg->windowTitle(), title);
    // Typing starts in the name; an existing name is selected, so typing replaces it.
    QCOMPARE(t.dlg->focusWidget(), t.dlg->lineEdit(t.field));
    // Typing goes to whatever widget holds the focus. The next check shows it reached the name
    // field and replaced its text.
    QTest::keyClicks(t.dlg->focusWidget(), "Typed");
    QCOMPARE(t.dlg->lineEdit(t.field)->text(), QStringLiteral("Typed"));
}

// The fill column makes the level the new record joins hold exactly N records, so the level-full
// messages can be tested. The notes column gives the stored length of a two-line text.
void TestSiteCommands::dialogMessages_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("fill");  // "tabs N", "groups N", "sites N": the level the new record joins
    QTest::addColumn<QString>("typed"); // "name|address"
    QTest::addColumn<int>("notes");     // 0, or the notes as two lines: so many characters in all once stored
    QTest::addColumn<QString>("box");   // "caption | message"; empty: accepted

    // The box carries the dialog's own title; a language text's caption line ("Properties") is dropped.
    QTest::newRow("empty name") << "tab new" << "" << "" << 0 << "New Tab | Enter a name.";
    QTest::newRow("empty group name") << "group new" << "" << "" << 0 << "New Group | Enter a name.";
    QTest::newRow("empty site name") << "site edit" << "" << "" << 0 << "Edit Site | Enter a name.";
    // SiteAddressRefusal builds the message for the given text, so the row does not spell it out.
    QTest::newRow("bad address") << "site new" << "" << "s5|not an address" << 0
                                 << "New Site | " + SiteAddressRefusal(QStringLiteral("not an address"));
    // Notes are refused, not cut; a line break is stored as four characters.
    QTest::newRow("notes one too long") << "site edit" << "" << "s1" << 1024
                                        << "Edit Site | Notes may hold at most 1023 characters (a line break counts "
                                           "as 4); these have 1024. Shorten them; nothing was saved.";
    // Exactly 1023 is accepted, so no box appears.
    QTest::newRow("notes that fit") << "site edit" << "" << "s1" << 1023 << "";
    // 255 tabs is the most a list holds, so a new tab is refused with the count in the message.
    QTest::newRow("tab level full") << "tab new" << "tabs 255" << "N" << 0
                                    << "New Tab | The list already holds 255 tabs, the most it can hold. Remove a "
                                       "tab before adding another.";
    // The group message names the tab that is full and offers another tab instead.
    QTest::newRow("group level full") << "group new" << "groups 255" << "N" << 0
                                      << "New Group | Tab 'A' already holds 255 groups, the most a tab can hold. "
                                         "Remove a group from it, or add the group to another tab.";
    // This row also gives the new site an address, so only the count can refuse it.
    QTest::newRow("site level full") << "site new" << "sites 255" << "N|10.0.0.9" << 0
                                     << "New Site | Group 'g' already holds 255 sites, the most a group can hold. "
                                        "Remove a site from it, or add the site to another group.";
    // One rule for names in every dialog: no invisible or control characters in a new or changed name.
    QTest::newRow("override in a new tab") << "tab new" << "" << QString::fromUtf8("a\xe2\x80\xae" "b") << 0
                                           << "New Tab | " + ForbiddenNameCharText(0x202E);
    // The tab character is a control character, so it is refused in an edited name as well.
    QTest::newRow("tab inside an edited tab name") << "tab edit" << "" << "A\tB" << 0 << "Edit Tab | " + ForbiddenNameCharText(0x09);
    QTest::newRow("isolate in a group name") << "group edit" << "" << QString::fromUtf8("G\xe2\x81\xa6") << 0
                                             << "Edit Group | " + ForbiddenNameCharText(0x2066);
    QTest::newRow("zero-width space in a site name") << "site new" << "" << QString::fromUtf8("s\xe2\x80\x8b" "5|10.0.0.9") << 0
                                                     << "New Site | " + ForbiddenNameCharText(0x200B);
    // Korean letters and a space are accepted. Only invisible and control characters are refused.
    QTest::newRow("Korean site name") << "site new" << "" << QStringLiteral("강의실 5|10.0.0.9") << 0 << "";
    // One below the limit, so the new group fits.
    QTest::newRow("one below full") << "group new" << "groups 254" << "N" << 0 << "";
    // Renaming within a full level adds nothing, so the count check does not apply.
    QTest::newRow("full level, group edited") << "group edit" << "groups 255" << "Renamed" << 0 << "";
    QTest::newRow("full level, site edited") << "site edit" << "sites 255" << "Renamed" << 0 << "";
}

// The tree is filled to the count the row asks for, a dialog is opened through DialogUnderTest,
// the fields are filled, and OK is clicked. Boxes are collected, not shown, so the test compares
// the single box or expects acceptance.
void TestSiteCommands::dialogMessages()
{
    QFETCH(QString, dialog);
    QFETCH(QString, fill);
    QFETCH(QString, typed);
    QFETCH(int, notes);
    QFETCH(QString, box);
    // The first record fills one place at every level, so filling counts from 1.
    QStringList lines{"A/g/s1@10.0.0.1"};
    // "groups 255" gives 255. An empty fill gives an empty section, toInt gives 0, and nothing is
    // added.
    const int count = fill.section(u' ', 1).toInt();
    // Counting from the records already there makes a level hold count records in all. For
    // example, g plus G001 to G254 gives 255 groups in A.
    for (int i = int(lines.size()); i < count; ++i) {
        // Three digits padded with zeros, so i = 7 gives "007", and every name is distinct.
        const QString n = QStringLiteral("%1").arg(i, 3, 10, QChar(u'0'));
        if (fill.startsWith("tabs"))
            lines << "T" + n;
        else if (fill.startsWith("groups"))
            lines << "A/G" + n;
        else
            lines << "A/g/S" + n;
    }
    BuildTree(lines);
    DialogUnderTest t(dialog);
    t.dlg->show();
    // setText writes the raw characters, including invisible ones that key events might not
    // produce.
    t.dlg->lineEdit(t.field)->setText(typed.section(u'|', 0, 0));
    if (dialog == "site new")
        t.dlg->lineEdit(1205)->setText(typed.contains(u'|') ? typed.section(u'|', 1) : QStringLiteral("10.0.0.9"));
    if (notes > 0)
        t.dlg->descEdit()->setPlainText(QString(600, u'a') + u'\n' + QString(notes - 604, u'b'));
    // Control 1 is OK.
    qobject_cast<QPushButton *>(t.dlg->control(1))->click();
    if (box.isEmpty()) {
        QCOMPARE(*t.boxes, QStringList());
        QCOMPARE(t.dlg->result(), int(QDialog::Accepted));
        return;
    }
    QCOMPARE(*t.boxes, QStringList{box});
    // A refusal leaves the dialog open, so the operator can correct it.
    QVERIFY(t.dlg->isVisible()); // stays open: the operator corrects it or cancels
}

// Walks the context menu into a flat string, so the order of items, separators and submenus is
// checked in one comparison.
void TestSiteCommands::menuOrder()
{
    openTree({"A/g/s1@10.0.0.1"});
    // The menu comes back without a parent and is owned here.
    std::unique_ptr<QMenu> menu(grid()->CreateContextMenu(nullptr));
    // A separator becomes "-", a submenu becomes its text followed by its items in brackets, and
    // any other action becomes its command id stored in data().
    std::function<QStringList(QMenu *)> flatten = [&](QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions()) {
            if (a->isSeparator())
                out << "-";
            else if (a->menu())
                out << a->text() + "[" + flatten(a->menu()).join(' ') + "]";
            else
                out << a->data().toString();
        }
        return out;
    };
    // Power holds 412 to 422 in pairs between separators, New holds 423 to 425, then come 426, a
    // separator and 427.
    QCOMPARE(flatten(menu.get()).join(' '),
             QStringLiteral("Power[412 413 - 414 415 - 416 417 - 418 419 - 420 421 - 422] - "
                            "New[423 424 425] 426 - 427"));
    // The top-level actions are Power, separator, New, 426, separator and 427, so index 3 is the
    // removal item.
    QCOMPARE(menu->actions()[3]->text(), QStringLiteral("Remove"));
}

// The expected column lists, in ascending order, the ids from 411 to 440 that are enabled for the
// selection. The tree is A/g/s1 with an address and A/g/s2 without one.
void TestSiteCommands::menuEnabling_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("enabled");
    // The power commands are enabled whenever a real row or no row is selected, but not on a
    // placeholder.
    const QString power = "412 413 414 415 416 417 418 419 420 421 422";
    // With nothing selected, the tab-level and group-level New items and the removal and
    // properties items stay on. Only the site-level New, 425, and 411 go off.
    QTest::newRow("nothing") << "none" << power + " 423 424 426 427";
    QTest::newRow("tab row") << "tab" << power + " 423 424 426 427";
    QTest::newRow("group row") << "group" << power + " 423 424 425 426 427";
    // 411 is enabled only for a site that has an address. The next row shows it off for s2.
    QTest::newRow("site row") << "key 0 0 0" << "411 " + power + " 423 424 425 426 427";
    QTest::newRow("site without address") << "key 0 0 1" << power + " 423 424 425 426 427";
    // A placeholder row allows only the three New items.
    QTest::newRow("placeholder row") << "key 0 0 -1" << "423 424 425";
}

// Checks IsCommandEnabled across the whole id range, then checks that the built menu enables its
// items by the same rule.
void TestSiteCommands::menuEnabling()
{
    QFETCH(QString, selection);
    QFETCH(QString, enabled);
    openTree({"A/g/s1@10.0.0.1", "A/g/s2"});
    select(selection);
    QStringList on;
    // The scan is in id order, so the joined string can be compared with the ascending list.
    for (int id = 411; id <= 440; ++id)
        if (grid()->IsCommandEnabled(id))
            on << QString::number(id);
    QCOMPARE(on.join(' '), enabled);

    // The menu's items follow the same rule.
    std::unique_ptr<QMenu> menu(grid()->CreateContextMenu(nullptr));
    // Top-level action 5 is 427, and the first item of the Power submenu is 412.
    QCOMPARE(menu->actions()[5]->isEnabled(), enabled.contains("427"));
    QCOMPARE(menu->actions()[0]->menu()->actions()[0]->isEnabled(), enabled.contains("412"));
}

// A context-menu event over a row selects that row before the menu hook runs. Over empty space the
// hook runs and the selection is left as it was.
void TestSiteCommands::rightClickSelectsTheRowUnderThePointer()
{
    openTree({"A/g/s1@10.0.0.1", "A/g/s2@10.0.0.2"});
    CViewListORVENX *g = grid();
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    int menus = 0;
    // Counts menus instead of opening one, so the test never blocks in a popup.
    ViewHooks().gridContextMenu = [&](CViewListORVENX *, const QPoint &) { ++menus; };
    QVERIFY(g->SelectRowByKey(MakeSiteKey(0, 0, 0)));
    // The centre of s2's name cell is the pointer position, in viewport coordinates.
    const QRect second = g->visualRect(g->gridModel()->indexOf(g->FindRow(MakeSiteKey(0, 0, 1)), GridCol::Name));
    // Takes both the local viewport position and its global mapping, as a real right click would.
    QContextMenuEvent onRow(QContextMenuEvent::Mouse, second.center(), g->viewport()->mapToGlobal(second.center()));
    // sendEvent delivers at once, so the checks can follow without waiting.
    QCoreApplication::sendEvent(g->viewport(), &onRow);
    QCOMPARE(menus, 1);
    QCOMPARE(g->SelectedRow()->text(GridCol::Name), QStringLiteral("s2"));

    // Over empty space the selection stays.
    const QPoint below(10, g->viewport()->height() - 5);
    QContextMenuEvent empty(QContextMenuEvent::Mouse, below, g->viewport()->mapToGlobal(below));
    QCoreApplication::sendEvent(g->viewport(), &empty);
    QCOMPARE(menus, 2);
    QCOMPARE(g->SelectedRow()->text(GridCol::Name), QStringLiteral("s2"));
}

// Tree: A/g with s1 and s2, A/h with t1, B/k with b1. The question column is message then caption,
// and left lists what stays as tab/group/site.
void TestSiteCommands::removal_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("left");
    // With nothing selected, the removal still asks about the first grid's tab. The three sites
    // counted are s1, s2 and t1.
    QTest::newRow("tab, no") << "none" << false << "Remove tab A and its 3 sites? | Remove tab" << "A/g/s1 A/g/s2 A/h/t1 B/k/b1";
    QTest::newRow("tab, yes") << "tab" << true << "Remove tab A and its 3 sites? | Remove tab" << "B/k/b1";
    QTest::newRow("group, no") << "group" << false << "Remove group g and its 2 sites? | Remove group" << "A/g/s1 A/g/s2 A/h/t1 B/k/b1";
    QTest::newRow("group, yes") << "group" << true << "Remove group g and its 2 sites? | Remove group" << "A/h/t1 B/k/b1";
    // A site question names the site twice, in the form "s1 (s1)", and adds "All of it" on a
    // second line.
    QTest::newRow("site, no") << "key 0 0 0" << false << "Remove s1 (s1)?\nAll of it | Remove site"
                              << "A/g/s1 A/g/s2 A/h/t1 B/k/b1";
    QTest::newRow("site, yes") << "key 0 0 0" << true << "Remove s1 (s1)?\nAll of it | Remove site"
                               << "A/g/s2 A/h/t1 B/k/b1";
}

// Selects, sets the answer, runs 426, then compares the one question asked, the sites left, the
// save count and the link calls.
void TestSiteCommands::removal()
{
    QFETCH(QString, selection);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QString, left);
    openTree({"A/g/s1@10.0.0.1", "A/g/s2@10.0.0.2", "A/h/t1@10.0.0.3", "B/k/b1@10.0.0.4"});
    select(selection);
    // Cleared after the tree is built, so the opens of the new links do not count.
    Calls().clear();
    m_answer = yes;
    grid()->OnCommand(426);
    QCOMPARE(m_questions, QStringList{question});

    // Only sites are listed, so groups left empty do not appear.
    QStringList tree;
    for (const ModelRecord &m : TheData().models())
        for (const GroupRecord &g : m.groups)
            for (const SiteRecord &s : g.sites)
                tree << m.name + "/" + g.name + "/" + s.name;
    QCOMPARE(tree.join(' '), left);
    // One save after Yes, none after No.
    QCOMPARE(m_saves, yes ? 1 : 0);
    if (!yes) {
        // After No, no link is touched.
        QVERIFY(Calls().isEmpty());
        return;
    }
    // The removed tab's link is destroyed, and the link of tab B stays.
    QVERIFY(Calls().contains("10.0.0.1:destroyed"));
    QVERIFY(!Calls().contains("10.0.0.4:destroyed"));
    // The rows left still address their own records.
    for (CViewListORVENX *g : m_view->grids())
        for (const QString &r : RowsAndTargets(*g))
            QVERIFY2(!r.contains("->"), qPrintable(r));
}

// Builds a group and then a site through the menu, checks that cancelled dialogs change nothing,
// and renames a group. Each step checks the saves and the rows the grid shows.
void TestSiteCommands::newRecordsThroughTheMenu()
{
    openTree({"A/g/s1@10.0.0.1"});
    // New group (424), then a new site in it from its placeholder row (425): its link opens at once.
    m_typed.name = "f";
    // m_typed.name is "f", so the group hook accepts. f sorts before g and becomes group 0.
    grid()->OnCommand(424);
    QCOMPARE(TheData().models()[0].groups[0].name, QStringLiteral("f"));
    QCOMPARE(m_saves, 1);
    // Group 0 is now f, and its placeholder row is where the new site goes.
    select("key 0 0 -1");
    m_typed = SiteRecord{-1, "n1", "10.0.0.9", "", "note"};
    Calls().clear();
    grid()->OnCommand(425);
    // The new site's link opens at once, and it is the only link call.
    QCOMPARE(Calls(), QStringList{"10.0.0.9:open"});
    QCOMPARE(TheData().models()[0].groups[0].sites[0].name, QStringLiteral("n1"));
    QCOMPARE(m_saves, 2);
    // Each group lists its sites, then its placeholder, shown as the group path with an empty
    // site.
    QCOMPARE(RowsAndTargets(*grid()), (QStringList{"A/f/n1", "A/f/", "A/g/s1", "A/g/"}));

    // Cancelled dialogs change and save nothing.
    m_typed = SiteRecord();
    grid()->OnCommand(425);
    grid()->OnCommand(424);
    select("group");
    grid()->OnCommand(427);
    QCOMPARE(m_saves, 2);
    // Still f and g. The cancelled New Group added nothing.
    QCOMPARE(TheData().GetGroupCount(0), 2);

    // Properties of a group row rename the group; its rows follow, and the log pane's caption of
    // the selected site shows the new names.
    QStringList captions;
    // Records the caption the log pane would show for the selected site.
    ViewHooks().showSiteInLogPane = [&](const QString &caption, const QString &, CSockORVENX *) { captions << caption; };
    m_typed.name = "z";
    select("group");
    grid()->OnCommand(427);
    QCOMPARE(m_saves, 3);
    // Renaming f to z moves it after g, so the rows reorder.
    QCOMPARE(RowsAndTargets(*grid()), (QStringList{"A/g/s1", "A/g/", "A/z/n1", "A/z/"}));
    // After the reorder, group 1 is z, and site 0 of z is n1.
    select("key 0 1 0");
    m_typed = SiteRecord{-1, "n2", "10.0.0.9", "", ""};
    grid()->OnCommand(427);
    // The caption reads tab, " :: ", group, " - ", site, and uses the renamed group and site.
    QCOMPARE(captions.last(), QStringLiteral("A :: z - n2"));
}

// An edit that keeps the address makes no link call. A new address asks the same link to change
// its target.
void TestSiteCommands::editedSiteKeepsOrMovesItsLink_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QStringList>("calls");
    // zz sorts after s2, so the row moves to the end but keeps its link.
    QTest::newRow("renamed, sorts last") << "zz" << "10.0.0.1" << QStringList();
    QTest::newRow("only the notes") << "s1" << "10.0.0.1" << QStringList();
    // The link is told "change to" its new address instead of being closed and reopened.
    QTest::newRow("new address") << "s1" << "10.0.0.7" << QStringList{"10.0.0.1:change to 10.0.0.7"};
}

// Edits s1 through 427 with the typed values. The test then finds the row by its new name and
// checks the link calls, that the row still holds the same connection, and the new notes.
void TestSiteCommands::editedSiteKeepsOrMovesItsLink()
{
    QFETCH(QString, name);
    QFETCH(QString, addr);
    QFETCH(QStringList, calls);
    openTree({"A/g/s1@10.0.0.1", "A/g/s2@10.0.0.2"});
    // The pointer is taken before the edit, to be compared with the link the moved row holds
    // afterwards.
    const ISiteConnection *link = grid()->FindRow(MakeSiteKey(0, 0, 0))->connection();
    select("key 0 0 0");
    Calls().clear();
    m_typed = SiteRecord{-1, name, addr, "", "changed"};
    grid()->OnCommand(427);
    QCOMPARE(Calls(), calls);
    QCOMPARE(m_saves, 1);
    CGridRow *row = nullptr;
    // The row is looked up by name, because a rename can change its position.
    for (CGridRow *r : grid()->RowsInOrder())
        if (r->text(GridCol::Name) == name)
            row = r;
    QVERIFY(row);
    QCOMPARE(row->connection(), link); // the same link, moved along with its row
    QCOMPARE(row->text(GridCol::Desc), QStringLiteral("changed"));
    // No row may be left addressing another record after the move.
    for (const QString &r : RowsAndTargets(*grid()))
        QVERIFY2(!r.contains("->"), qPrintable(r));
}

// Version 0x01040901 launches the utility and 0x01040900, one below it, does not. A link that is
// down or a placeholder row never launches it.
void TestSiteCommands::utilityOnDoubleClick_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("launched");
    QTest::newRow("connected, new enough") << true << quint32(0x01040901) << "key 0 0 0" << true;
    QTest::newRow("connected, too old") << true << quint32(0x01040900) << "key 0 0 0" << false;
    QTest::newRow("link down") << false << quint32(0x02000000) << "key 0 0 0" << false;
    QTest::newRow("placeholder row") << true << quint32(0x02000000) << "key 0 0 -1" << false;
}

// 411 launches the utility with the site's address and port. Every refusal is silent: no box and
// no status text.
void TestSiteCommands::utilityOnDoubleClick()
{
    QFETCH(bool, connected);
    QFETCH(quint32, version);
    QFETCH(QString, selection);
    QFETCH(bool, launched);
    // The port is given, so the address passed to the utility includes it.
    openTree({"A/g/s1@10.0.0.1:4000"});
    LinkMode().connected = connected;
    LinkMode().version = version;
    QStringList started;
    QStringList told;
    // Returning true tells the grid that the launch succeeded.
    ViewHooks().launchUtility = [&](const QString &a) {
        started << a;
        return true;
    };
    ViewHooks().showMessage = [&](const QString &m, const QString &) { told << m; };
    // Both message paths are caught, so the test can check that neither was used.
    ViewHooks().showStatusText = [&](const QString &t) { told << t; };
    select(selection);
    grid()->OnCommand(411);
    QCOMPARE(started, launched ? QStringList{"10.0.0.1:4000"} : QStringList());
    // A refused launch says nothing at all.
    QVERIFY(told.isEmpty());
}

// Three launches with the utility missing try three times, but show a box only the first time in
// the session. The two later attempts get a status text with the same message.
void TestSiteCommands::utilityMissingIsToldOnce()
{
    openTree({"A/g/s1@10.0.0.1", "A/g/s2@10.0.0.2"});
    LinkMode().connected = true;
    LinkMode().version = 0x02000000;
    int attempts = 0;
    // false makes every launch fail, the way a missing utility does.
    ViewHooks().launchUtility = [&](const QString &) {
        ++attempts;
        return false;
    };
    QStringList boxes, statusTexts;
    ViewHooks().showMessage = [&](const QString &m, const QString &c) { boxes << c + " | " + m; };
    ViewHooks().showStatusText = [&](const QString &t) { statusTexts << t; };
    // The box must name every place in this list.
    const QStringList places = OrvenUtilityPlaces();
    QVERIFY(!places.isEmpty());
    // s1, then s2, then s1 again: the box is not repeated even for a different site.
    for (const QString &key : {"key 0 0 0", "key 0 0 1", "key 0 0 0"}) {
        select(key);
        grid()->OnCommand(411);
    }
    QCOMPARE(attempts, 3);
    // A box the first time in the session, naming every place looked in; a passing text afterwards.
    QCOMPARE(boxes.size(), 1);
    for (const QString &p : places)
        QVERIFY2(boxes.first().contains(QDir::toNativeSeparators(p)), qPrintable(boxes.first()));
    QVERIFY2(boxes.first().startsWith(QStringLiteral("Configuration Utility | The configuration utility is not installed")),
             qPrintable(boxes.first()));
    QCOMPARE(statusTexts.size(), 2);
    // The status text is the box's message without its caption.
    QCOMPARE(statusTexts.first(), boxes.first().section(QStringLiteral(" | "), 1));
}

// A System on to group g goes out with the test driving the tally's timer by hand. s1 answers, s2
// stays silent, s3 answers unchanged and s4 loses its first write. The test follows the status
// bar, the history lines, the audit log and the counts. It then checks that a removed row cannot
// confirm, that a one-site command shows no tally, and that nothing is sent when nothing is
// selected.
void TestSiteCommands::tallyOfAGroupCommand()
{
    qputenv("USER", "tester"); // not named: the rows name the account the console runs as
    // Group g holds four sites and group h holds one.
    openTree({"A/g/s1@10.0.0.1", "A/g/s2@10.0.0.2", "A/g/s3@10.0.0.3", "A/g/s4@10.0.0.4", "A/h/t1@10.0.0.5"});
    LinkMode().connected = true;
    // These fake behaviours give the outcomes traced below: silent gives no reply, ignoring gives
    // not applied, and dropping loses the write, which goes out again.
    LinkMode().silent = QStringList{"10.0.0.2"};
    LinkMode().ignoring = QStringList{"10.0.0.3"};
    LinkMode().dropping = QStringList{"10.0.0.4"};
    QStringList bar, log;
    ViewHooks().showStatusText = [&](const QString &t) { bar << t; };
    // Audit lines join tab, group, site and description with '|'. A group command leaves the site
    // empty.
    ViewHooks().auditLog = [&](const QString &tab, const QString &group, const QString &site, const QString &,
                                 const QString &desc) { log << QStringList{tab, group, site, desc}.join(u'|'); };
    // Long waits, so the tally does not end on its own while the test calls CheckReplies and
    // Finish itself.
    CCommandTally::SetWaits(1, 60000, 60000);
    // Answers Yes to the question asked before a command to several sites.
    m_answer = true;
    select("group");
    Calls().clear();
    // A QPointer reads null once the tally is deleted, so the checks below would fail instead of
    // touching a dead object.
    QPointer<CCommandTally> tally = grid()->SendPowerCommand(412);
    QVERIFY(tally);
    // The group's four sites each get a write, in row order. t1, in group h, is not addressed.
    QCOMPARE(Calls().filter("send"),
             (QStringList{"10.0.0.1:send 0", "10.0.0.2:send 0", "10.0.0.3:send 0", "10.0.0.4:send 0"}));
    // The first history line names the command and the account the console runs as.
    QCOMPARE(Calls().filter("history").first(), QStringLiteral("10.0.0.1:history System on sent by %1").arg(ConsoleAccountName()));
    // One audit line for the whole command, with the count of sites, not one line per site.
    QCOMPARE(log, QStringList{QStringLiteral("A|g||System on sent to 4 sites of 'A > g' (menu, by %1)").arg(ConsoleAccountName())});

    // The timer's handler, driven by hand: the writes left, then the status requests, then the replies.
    tally->CheckReplies();
    // Lets the queued link events run between the driven timer ticks.
    QTest::qWait(5);
    tally->CheckReplies();
    tally->CheckReplies();
    // Asked once each whose write left. A status that shows otherwise is not the verdict yet: the
    // site settles, asked again about once a second, as is a site with no answer yet; the
    // thrown-away write never left.
    QCOMPARE(Calls().filter("status?"), (QStringList{"10.0.0.1:status?", "10.0.0.2:status?", "10.0.0.3:status?"}));
    // Only s1 is confirmed. s3's status shows otherwise but is not yet the verdict, so three are
    // still waiting.
    QCOMPARE(tally->text(), QStringLiteral("System on: 1 of 4 confirmed, 0 not applied, 3 waiting"));
    // Waits past the ask-again interval, so the next tick asks again.
    QTest::qWait(CCommandTally::kAskAgainMs + 100);
    tally->CheckReplies();
    // s3 is asked a second time while it settles.
    QCOMPARE(Calls().filter("10.0.0.3:status?").size(), 2);
    QCOMPARE(Calls().filter("10.0.0.2:status?").size(), 2); // nothing came back: asked again too
    QCOMPARE(Calls().filter("10.0.0.4:send").size(), 2);    // queued once more on the granted link
    QVERIFY(!tally->isFinal());
    // Forces the verdict: s1 confirmed, s3 not applied, and s2 and s4 not answering.
    tally->Finish();
    QCOMPARE(bar.last(), QStringLiteral("System on: 1 of 4 confirmed, 1 not applied, 2 not answering"));
    // Each site that was not confirmed gets a history line with its reason. s1 gets none.
    QCOMPARE(Calls().filter(QRegularExpression(":history .*(no reply|not applied)")),
             (QStringList{"10.0.0.2:history System on: no reply",
                          "10.0.0.3:history System on: not applied, the status shows otherwise",
                          "10.0.0.4:history System on: no reply"}));
    // The final audit line repeats the verdict for the group.
    QCOMPARE(log.last(),
             QStringLiteral("A|g||System on: 1 of 4 confirmed, 1 not applied, 2 not answering (menu, by %1)").arg(ConsoleAccountName()));

    // A site whose row goes away during the wait cannot confirm; a one-site command shows no tally.
    bar.clear();
    // Clears the silent, ignoring and dropping lists, so every site now answers.
    LinkMode() = FakeLinkMode();
    LinkMode().connected = true;
    // Group 1 of tab A is h, and its site 0 is t1.
    select("key 0 1 0");
    QPointer<CCommandTally> one = grid()->SendPowerCommand(413);
    QVERIFY(one);
    // A one-site command addresses one site but still returns a tally.
    QCOMPARE(one->addressed(), 1);
    // A one-site audit line names the site path instead of a count.
    QCOMPARE(log.last(), QStringLiteral("A|h|t1|System off sent to 'A > h > t1' (menu, by %1)").arg(ConsoleAccountName()));
    select("group");
    // System off to group g's four sites, s1 to s4.
    QPointer<CCommandTally> two = grid()->SendPowerCommand(413);
    select("key 0 0 0");
    // m_answer is still true, so s1's row is removed while the tally waits.
    grid()->OnCommand(426);
    two->CheckReplies();
    QTest::qWait(5);
    two->CheckReplies();
    two->CheckReplies();
    two->Finish();
    // The removed s1 cannot confirm, so 3 of 4 are confirmed and 1 is not answering.
    QCOMPARE(two->confirmed(), 3);
    QCOMPARE(two->text(), QStringLiteral("System off: 3 of 4 confirmed, 0 not applied, 1 not answering"));
    one->Finish();
    // No status text ever shows "of 1": a single-site tally does not report in the bar.
    QVERIFY(!bar.join(';').contains("of 1"));

    // Nothing selected: the power commands send nothing.
    grid()->clearSelection();
    Calls().clear();
    // With no selection, no tally is made and no link call happens.
    QVERIFY(!grid()->SendPowerCommand(413));
    QVERIFY(Calls().isEmpty());
    // Puts the tally waits back to zeros for the tests that follow.
    CCommandTally::SetWaits(0, 0, 0);
}

// Tree: Main/Floor 1 holds a1, a2 and a3, and Main/Floor 2 holds b1. A command to several sites
// asks first when the option is on, and No sends nothing. A single site is never asked about.
void TestSiteCommands::questionBeforeSeveralSites_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("filter"); // text of the site filter, empty: none
    QTest::addColumn<bool>("ask");       // the option
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question"); // empty: none asked
    QTest::addColumn<int>("sent");
    // The question names the count and the path, message first, then the caption.
    const QString group = "Switch system power off for 3 sites of 'Main > Floor 1'? | System off";
    QTest::newRow("group, yes") << "group" << "" << true << true << group << 3;
    QTest::newRow("group, no") << "group" << "" << true << false << group << 0;
    // With the option off, nothing is asked and all three are sent.
    QTest::newRow("group, switched off") << "group" << "" << false << false << "" << 3;
    // The filter "a1" hides three of the tab's four sites. They are still addressed, and the
    // question says how many are hidden.
    QTest::newRow("tab, filtered") << "tab" << "a1" << true << true
                                   << "Switch system power off for 4 sites of 'Main'?\n3 of them are hidden by the filter. | System off"
                                   << 4;
    // One site is sent without a question, even with the option on and the answer No.
    QTest::newRow("one site") << "key 0 0 0" << "" << true << false << "" << 1;
}

// Sets the option, the answer and the filter, selects the scope, sends System off (413), and
// compares the question, the number of writes and whether a tally came back.
void TestSiteCommands::questionBeforeSeveralSites()
{
    QFETCH(QString, scope);
    QFETCH(QString, filter);
    QFETCH(bool, ask);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(int, sent);
    openTree({"Main/Floor 1/a1@10.0.0.1", "Main/Floor 1/a2@10.0.0.2", "Main/Floor 1/a3@10.0.0.3",
              "Main/Floor 2/b1@10.0.0.4"});
    // The option is stored as an int, 1 to ask and 0 not to ask.
    Settings().def.askCommands = ask ? 1 : 0;
    m_answer = answer;
    if (!filter.isEmpty()) {
        SiteFilter f;
        f.text = filter;
        // The filter is set on the view, so it hides rows in its grids before the selection is
        // made.
        m_view->SetFilter(f);
    }
    select(scope);
    Calls().clear();
    QPointer<CCommandTally> tally = grid()->SendPowerCommand(413);
    QCOMPARE(m_questions, question.isEmpty() ? QStringList() : QStringList{question});
    QCOMPARE(Calls().filter(":send").size(), sent);
    // A tally exists only when at least one write was sent.
    QCOMPARE(bool(tally), sent > 0);
    // Puts the option back to asking for the tests that follow.
    Settings().def.askCommands = 1;
}

void TestSiteCommands::confirmationByState_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("behaviour"); // one word per controller, see below
    QTest::addColumn<QString>("outcomes");  // C confirmed, A not applied, N not answering, per controller
    // apply: does what it is told; ignore: answers, changes nothing; silent: fell silent just before
    // the command (its earlier status replies must not count); drop: loses the link right after the
    // write and comes back; down: its link was down when the command went, and comes back.
    QTest::newRow("system on") << 412 << "apply ignore silent drop down" << "CANCC";
    QTest::newRow("screen down") << 419 << "apply ignore" << "CA";
    // A restart to an ignoring controller is also judged not applied.
    QTest::newRow("restart") << 422 << "apply ignore silent" << "CAN";
}

// Starts one simulated controller per behaviour and connects real ORVENX links to them. The
// behaviours are set in an order that lets each link reach its intended state. The command goes to
// the whole group, and the test reads one outcome letter per target when the tally finishes. It
// then checks that every answering controller received the write exactly once.
void TestSiteCommands::confirmationByState()
{
    QFETCH(int, command);
    QFETCH(QString, behaviour);
    QFETCH(QString, outcomes);
    const QStringList kinds = behaviour.split(u' ');
    // The simulator serves every controller added before Start.
    sim::CControllerSim sim;
    // Port 0 lets each controller take a free port. sim.Address reports it.
    for (int i = 0; i < kinds.size(); ++i)
        QVERIFY(sim.Add("127.0.0.1", 0) >= 0);
    QVERIFY(sim.Start());
    // Real connections instead of the fakes, so the command travels over the simulator's protocol.
    // cleanup puts the fakes back.
    SetSiteConnectionFactory(ORVENXConnectionFactory());
    QStringList lines;
    for (int i = 0; i < kinds.size(); ++i)
        lines << QStringLiteral("T/G/s%1@%2").arg(i).arg(QString::fromStdString(sim.Address(i)));
    openTree(lines);
    // The sites come before the group's placeholder, so rows[i] for i below kinds.size() is site
    // i.
    const std::vector<CGridRow *> rows = grid()->RowsInOrder();
    auto link = [&](int i) { return rows[size_t(i)]->connection(); };
    for (int i = 0; i < kinds.size(); ++i)
        QTRY_VERIFY_WITH_TIMEOUT(link(i)->IsConnected() && link(i)->StatusReplyCount() > 0, 10000);
    // A link to take down first: the controller forgets it, the console notices at its next
    // keep-alive, and the controller stays silent until the command is out.
    for (int i = 0; i < kinds.size(); ++i) {
        // The controller forgets the link. The console notices only at its next keep-alive.
        if (kinds[i] == "down")
            sim.DropLink(i);
        if (kinds[i] == "ignore")
            sim.SetIgnoring(i, true);
    }
    for (int i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == "down") {
            // Silent only once the console has seen the link go, so the reconnect cannot complete
            // before the command is out.
            QTRY_VERIFY_WITH_TIMEOUT(!link(i)->IsConnected(), 10000);
            sim.SetSilent(i, true);
        }
    }
    // Set after the links are up, so these controllers had answered before going quiet.
    for (int i = 0; i < kinds.size(); ++i)
        if (kinds[i] == "silent")
            sim.SetSilent(i, true);

    // The waits are given in milliseconds.
    CCommandTally::SetWaits(0, 10000, 12000);
    // A site index of -1 addresses the whole group G, so every controller is a target of one
    // tally.
    QPointer<CCommandTally> tally = grid()->SendPowerCommandTo(command, MakeSiteKey(0, 0, -1));
    QVERIFY(tally);
    for (int i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == "down")
            sim.SetSilent(i, false);
        if (kinds[i] == "drop") {
            // Waits until the controller has seen the write, counted under request code 0x1A, the
            // same counter checked at the end. Only then is the link dropped.
            QTRY_VERIFY_WITH_TIMEOUT(sim.View(i).requests[0x1A] > 0, 5000);
            sim.DropLink(i);
        }
    }
    QSignalSpy done(tally.data(), &CCommandTally::finished);
    // The longest wait given to the tally, with margin.
    QVERIFY(done.wait(20000));
    QString got;
    for (const CCommandTally::Target &t : tally->targets())
        got += t.outcome == CCommandTally::Outcome::Confirmed ? u'C'
             : t.outcome == CCommandTally::Outcome::NotApplied ? u'A'
                                                                : u'N';
    QCOMPARE(got, outcomes);
    // Every controller that answers took the write once: a write thrown away by the reconnect went
    // out again, and only once.
    for (int i = 0; i < kinds.size(); ++i)
        if (kinds[i] != "silent")
            QCOMPARE(sim.View(i).requests[0x1A], 1u);
    CCommandTally::SetWaits(0, 0, 0);
    // The view and its links go before the simulator stops.
    m_view.reset();
    sim.Stop();
}

void TestSiteCommands::restartOfASiteThatWasDown()
{
    // A controller that fell silent and ignores writes gets a restart while its link is being
    // retried; then it comes back. It never restarted: the link granted again after the command is
    // no sign of a restart when the write had no granted link to leave on.
    sim::CControllerSim sim;
    // A single controller on a free port.
    QVERIFY(sim.Add("127.0.0.1", 0) >= 0);
    QVERIFY(sim.Start());
    SetSiteConnectionFactory(ORVENXConnectionFactory());
    openTree({QStringLiteral("T/G/s@%1").arg(QString::fromStdString(sim.Address(0)))});
    ISiteConnection *link = grid()->RowsInOrder().front()->connection();
    // The link must be up and answering before the controller is taken down.
    QTRY_VERIFY_WITH_TIMEOUT(link->IsConnected() && link->StatusReplyCount() > 0, 10000);
    // Writes will be taken but not applied.
    sim.SetIgnoring(0, true);
    sim.DropLink(0); // the next keep-alive shows the link forgotten
    QTRY_VERIFY_WITH_TIMEOUT(!link->IsConnected(), 10000);
    // Silent from now on, so the link opens again but is not granted.
    sim.SetSilent(0, true);
    // The count of requests under code 0x13 so far. A rise shows the console is retrying the link.
    const uint32_t attempts = sim.View(0).requests[0x13];
    QTRY_VERIFY_WITH_TIMEOUT(sim.View(0).requests[0x13] > attempts, 10000); // the link is open again, not granted

    // A long overall wait, so the controller's return falls inside it.
    CCommandTally::SetWaits(0, 10000, 25000);
    // Restart (422) to the single site.
    QPointer<CCommandTally> tally = grid()->SendPowerCommandTo(422, MakeSiteKey(0, 0, 0));
    QVERIFY(tally);
    // The command waits 1.5 s on a link that is not granted before the controller answers again.
    QTest::qWait(1500);
    sim.SetSilent(0, false);
    QSignalSpy done(tally.data(), &CCommandTally::finished);
    QVERIFY(done.wait(40000));
    // The simulated controller never restarted.
    QCOMPARE(sim.View(0).restarts, 0u);
    // The reconnect that follows the command is not taken as a restart.
    QCOMPARE(tally->confirmed(), 0);
    QCOMPARE(tally->notApplied(), 1); // it answered after the write and kept its link
    CCommandTally::SetWaits(0, 0, 0);
    m_view.reset();
    sim.Stop();
}

void TestSiteCommands::verdictAloneOrBesideASilentSite_data()
{
    QTest::addColumn<QStringList>("sites");
    QTest::addColumn<QString>("text");
    // 10.0.0.1 shows the command only on a status after the first one that answered the write.
    QTest::newRow("alone") << QStringList{"A/g/s1@10.0.0.1"} << "System on: 1 of 1 confirmed, 0 not applied, 0 not answering";
    QTest::newRow("beside a silent site") << QStringList{"A/g/s1@10.0.0.1", "A/g/s2@10.0.0.2"}
                                          << "System on: 1 of 2 confirmed, 0 not applied, 1 not answering";
}

void TestSiteCommands::verdictAloneOrBesideASilentSite()
{
    QFETCH(QStringList, sites);
    QFETCH(QString, text);
    openTree(sites);
    LinkMode().connected = true;
    // late delays the change in the status until a later reply.
    LinkMode().late = QStringList{"10.0.0.1"};
    // A silent site never answers. In the "alone" row it is not in the tree, so it has no effect.
    LinkMode().silent = QStringList{"10.0.0.2"};
    // Short enough for the test, long enough for a second status to arrive.
    CCommandTally::SetWaits(1, 10000, 10000);
    m_answer = true;
    select("group");
    QPointer<CCommandTally> tally = grid()->SendPowerCommand(412);
    QVERIFY(tally);
    QSignalSpy done(tally.data(), &CCommandTally::finished);
    // The finished signal carries the verdict text as its first argument.
    QVERIFY(done.wait(30000));
    QCOMPARE(done.first().first().toString(), text);
    CCommandTally::SetWaits(0, 0, 0);
}

void TestSiteCommands::writeThatNeverLeftIsWithdrawn()
{
    // A site whose link is never granted: its write waits, and is withdrawn when the site's wait
    // ends; the other site's verdict came long before and did not wait for it.
    openTree({"A/g/s1@10.0.0.1", "A/g/s2@10.0.0.2"});
    LinkMode().connected = true;
    LinkMode().ungranted = QStringList{"10.0.0.1"};
    // Waits of 1.5 s, so s1's wait ends within the five seconds the test allows.
    CCommandTally::SetWaits(1, 1500, 1500);
    m_answer = true;
    select("group");
    Calls().clear();
    QPointer<CCommandTally> tally = grid()->SendPowerCommand(412);
    QVERIFY(tally);
    QSignalSpy changes(tally.data(), &CCommandTally::changed);
    QSignalSpy done(tally.data(), &CCommandTally::finished);
    // s2 is confirmed within a second, long before s1's wait ends.
    QTRY_COMPARE_WITH_TIMEOUT(tally->confirmed(), 1, 1000);
    // s2's verdict does not finish the tally while s1 is still waiting.
    QVERIFY(!tally->isFinal());
    QVERIFY(done.wait(5000));
    // s1 ends as not answering.
    QCOMPARE(done.first().first().toString(), QStringLiteral("System on: 1 of 2 confirmed, 0 not applied, 1 not answering"));
    // The write queued for s1 is withdrawn, with a cancel call for its single waiting write.
    QCOMPARE(Calls().filter(":cancel"), QStringList{"10.0.0.1:cancel 1"});
    QCOMPARE(Calls().filter("10.0.0.1:status?"), QStringList{}); // nothing left to ask about
    CCommandTally::SetWaits(0, 0, 0);
}

void TestSiteCommands::lateReplyFromBeforeTheWrite()
{
    // A slow controller, on when polled just before the command, then switched off by hand; it
    // ignores the write. The reply to that poll comes after the write left and after the command's
    // own poll went out: it is no answer to the command.
    sim::CControllerSim sim;
    QVERIFY(sim.Add("127.0.0.1", 0) >= 0);
    QVERIFY(sim.Start());
    SetSiteConnectionFactory(ORVENXConnectionFactory());
    openTree({QStringLiteral("T/G/s@%1").arg(QString::fromStdString(sim.Address(0)))});
    ISiteConnection *link = grid()->RowsInOrder().front()->connection();
    // Waits for the link to be up with a first status, so the poll below is not the first reply.
    QTRY_VERIFY_WITH_TIMEOUT(link->IsConnected() && link->StatusReplyCount() > 0, 10000);
    // The command's write will be taken but not applied.
    sim.SetIgnoring(0, true);
    // The status now reports system power on, which the poll below will carry.
    sim.SetStatus(0, 0, DEF_ORVENX_PWR_SYSTEM, 0, 0);
    sim.SetSlow(0, 2000); // every reply comes a second after its request gave up
    // The count of status requests so far. The status poll is counted under 0x15.
    const uint32_t polls = sim.View(0).requests[0x15];
    // A poll made by hand, just before the command, whose answer arrives late.
    link->RequestStatus();
    // The poll has reached the controller, so its late reply holds the "on" status.
    QTRY_VERIFY_WITH_TIMEOUT(sim.View(0).requests[0x15] > polls, 5000);
    // Switched off by hand after that poll, so only stale replies show power on.
    sim.SetStatus(0, 0, 0, 0, 0);

    // A 4 s wait, short enough that the slow replies do not settle the verdict.
    CCommandTally::SetWaits(0, 4000, 4000);
    QPointer<CCommandTally> tally = grid()->SendPowerCommandTo(412, MakeSiteKey(0, 0, 0));
    QVERIFY(tally);
    QSignalSpy done(tally.data(), &CCommandTally::finished);
    QVERIFY(done.wait(20000));
    // The write left exactly once.
    QCOMPARE(sim.View(0).requests[0x1A], 1u);
    // The stale "on" reply counts neither as confirmation nor as not applied, so the site is not
    // answering.
    QCOMPARE(done.first().first().toString(), QStringLiteral("System on: 0 of 1 confirmed, 0 not applied, 1 not answering"));
    CCommandTally::SetWaits(0, 0, 0);
    m_view.reset();
    sim.Stop();
}

// Controllers 0 and 1 are in G1 and controller 2 is in G2. Each row gives a command, a selection,
// the controllers that must receive a write, and the address and value each receives.
void TestSiteCommands::powerScopeOnTheWire_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("reached"); // controllers written, by index
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("value");
    // Controllers: 0 = T/G1/a, 1 = T/G1/b, 2 = T/G2/c.
    QTest::newRow("system on, site") << 412 << "key 0 0 1" << "1" << 0x025Du << 0x01;
    // The group row is G1, so a and b are written and c is not.
    QTest::newRow("system off, group") << 413 << "group" << "01" << 0x025Du << 0x00;
    QTest::newRow("pc on, tab") << 414 << "tab" << "012" << 0x1901u << 0x01;
    // "key 0 1 0" is c, the only site of G2.
    QTest::newRow("pc off, site") << 415 << "key 0 1 0" << "2" << 0x1901u << 0x00;
    QTest::newRow("projector on, group") << 416 << "group" << "01" << 0x0817u << 0x01;
    // Projector off writes 0x10 to the same address that projector on sets to 0x01.
    QTest::newRow("projector off, tab") << 417 << "tab" << "012" << 0x0817u << 0x10;
    QTest::newRow("screen up, site") << 418 << "key 0 0 0" << "0" << 0x0600u << 0x02;
    // Screen up, screen down and both elevation commands write different values to one address.
    QTest::newRow("screen down, group") << 419 << "group" << "01" << 0x0600u << 0x01;
    QTest::newRow("elevation up, tab") << 420 << "tab" << "012" << 0x0600u << 0x08;
    QTest::newRow("elevation down, site") << 421 << "key 0 0 0" << "0" << 0x0600u << 0x04;
    QTest::newRow("restart, group") << 422 << "group" << "01" << 0x0277u << 0x01;
}

// Sends one power command to a site, group or tab of three simulated controllers. It then checks
// that the tally addressed exactly the reached ones and confirmed them all, and that each
// controller received exactly the expected single write or none.
void TestSiteCommands::powerScopeOnTheWire()
{
    QFETCH(int, command);
    QFETCH(QString, scope);
    QFETCH(QString, reached);
    QFETCH(quint32, address);
    QFETCH(int, value);
    sim::CControllerSim sim;
    // Three controllers on free ports, one per site.
    for (int i = 0; i < 3; ++i)
        QVERIFY(sim.Add("127.0.0.1", 0) >= 0);
    QVERIFY(sim.Start());
    const auto addr = [&](int i) { return QString::fromStdString(sim.Address(i)); };
    SetSiteConnectionFactory(ORVENXConnectionFactory());
    openTree({"T/G1/a@" + addr(0), "T/G1/b@" + addr(1), "T/G2/c@" + addr(2)});
    // Placeholder rows have no connection and are skipped. Every site link must be up before
    // counting starts.
    for (CGridRow *row : grid()->RowsInOrder())
        if (row->connection())
            QTRY_VERIFY_WITH_TIMEOUT(row->connection()->IsConnected(), 10000);
    // Counters are reset after connecting, so the setup's traffic is not counted as writes.
    for (int i = 0; i < 3; ++i)
        sim.ResetCounters(i);

    select(scope);
    m_answer = true; // the question before several sites
    QPointer<CCommandTally> tally = grid()->SendPowerCommand(command);
    QVERIFY(tally);
    // The number of digits in reached is the number of sites addressed.
    QCOMPARE(tally->addressed(), int(reached.size()));
    QSignalSpy done(tally.data(), &CCommandTally::finished);
    QVERIFY(done.wait(15000));
    // Every addressed controller applies the command, so none is left over as not applied or not
    // answering.
    QVERIFY(done.first().first().toString().contains(
        QStringLiteral("%1 of %1 confirmed, 0 not applied, 0 not answering").arg(reached.size())));
    for (int i = 0; i < 3; ++i) {
        // The writes the controller received, as pairs of address and value, in order.
        const auto writes = sim.View(i).writtenBytes();
        // Exactly one write of the row's address and value for a reached controller, and none for
        // any other.
        const std::deque<std::pair<uint32_t, uint8_t>> expected =
            reached.contains(QString::number(i)) ? std::deque<std::pair<uint32_t, uint8_t>>{{address, uint8_t(value)}}
                                                 : std::deque<std::pair<uint32_t, uint8_t>>{};
        // The failure message gives the controller's index and how many writes it received.
        QVERIFY2(writes == expected, qPrintable(QStringLiteral("controller %1: %2 writes").arg(i).arg(writes.size())));
        // The confirmation asked each addressed controller for its status once more.
        if (!expected.empty())
            QVERIFY(sim.View(i).requests[0x15] >= 1);
    }
    // The view and its links go before the simulator stops.
    m_view.reset();
    sim.Stop();
}

QTEST_MAIN(TestSiteCommands)
#include "tst_sitecommands.moc"
