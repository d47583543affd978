// Options > Alerts: the stored password never shown and kept, replaced or removed as asked; OK
// refusing values that cannot be used and naming the field; the test button reporting each way
// without blocking; and the button in the options dialog that opens it.

#include "storage/HttpTestSupport.h"

#include "AlertTestSetup.h"
#include "alerts/DlgAlerts.h"
#include "settings/AppSettings.h"
#include "settings/DlgOptions.h"
#include "settings/Language.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

namespace {

const QString kStored = QStringLiteral("Stored-Pw-123");

// The password every fixture starts with; storedPasswordNeverShown searches every line edit and
// label of the dialog for this exact text.
AlertSettings storedSettings()
{
    // Each field here is set explicitly, so a later comparison with a fresh storedSettings()
    // catches any field the dialog drops or changes on its way through.
    AlertSettings s;
    s.used = true;
    s.afterMinutes = 5;
    s.groupSeconds = 90;
    s.repeatMinutes = 30;
    // A span that crosses midnight; the dialog splits it into the 22:00 start and 06:00 end that
    // showsTheStoredValues reads back.
    s.quiet = QStringLiteral("22:00 ~ 06:00");
    s.faults = false;
    s.smtpHost = QStringLiteral("mail.example.com");
    s.smtpPort = 2525;
    s.smtpSecurity = SmtpSecurity::Tls;
    s.smtpUser = QStringLiteral("desk");
    s.smtpPassword = kStored;
    s.mailFrom = QStringLiteral("desk@example.com");
    s.mailTo = {QStringLiteral("ops@example.com"), QStringLiteral("night@example.com")};
    // The dialog has no control for this, so equality after OK proves it is carried over as it
    // was.
    s.smtpCaFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    s.webhookUrl = QStringLiteral("https://chat.example.com/hook");
    return s;
}

// Stored settings, a dialog over them, and every call that reaches outside.
struct Fixture
{
    // The dialog is built over this record and OK writes into it: password() reads the new
    // password here, and refusals() checks it still equals storedSettings().
    AlertSettings settings = storedSettings();
    std::unique_ptr<CDlgAlerts> dlg;
    // Each list records one entry per call of the matching hook, so a test can count the calls and
    // inspect the values passed.
    QList<AlertSettings> saved;
    QList<AlertSettings> applied;
    QList<AlertSettings> tested;
    // The completion callback handed to sendTest, kept uncalled so a test can answer later, from a
    // timer or directly, like a send that takes time.
    CAlertService::TestDone pendingTest;
    // Messages passed to showProblem, which a refused OK calls once.
    QStringList problems;

    // prepare edits the settings before the dialog is built; installTest false leaves sendTest
    // unset, which testWithoutHook uses so the dialog sends on its own.
    explicit Fixture(const std::function<void(AlertSettings &)> &prepare = {}, bool installTest = true)
    {
        if (prepare)
            prepare(settings);
        dlg = std::make_unique<CDlgAlerts>(settings);
        CDlgAlerts::Hooks h;
        h.save = [this](const AlertSettings &s) {
            saved << s;
            // Saving always succeeds here, so OK goes on to call applied and closes accepted.
            return true;
        };
        h.applied = [this](const AlertSettings &s) { applied << s; };
        h.showProblem = [this](QWidget *, const QString &message, const QString &) { problems << message; };
        if (installTest)
            h.sendTest = [this](const AlertSettings &trial, CAlertService::TestDone done) {
                tested << trial;
                pendingTest = std::move(done);
            };
        dlg->SetHooks(h);
    }
};

} // namespace

class TestDlgAlerts : public QObject
{
    Q_OBJECT
private slots:
    // The expected texts below are English literals, such as "never" and "Sending a test
    // alert...", so the language is switched first, using the temporary directory held for the
    // whole run.
    void initTestCase() { QVERIFY(alerttest::UseEnglishIn(m_dir)); }

    void showsTheStoredValues()
    {
        Fixture f;
        QCOMPARE(f.dlg->windowTitle(), GetLangString(QStringLiteral("IDD_ALERTS")));
        QVERIFY(f.dlg->usedBox()->isChecked());
        QCOMPARE(f.dlg->afterSpin()->value(), 5);
        QCOMPARE(f.dlg->groupSpin()->value(), 90);
        QCOMPARE(f.dlg->repeatSpin()->value(), 30);
        QVERIFY(!f.dlg->faultsBox()->isChecked());
        QVERIFY(f.dlg->quietBox()->isChecked());
        QCOMPARE(f.dlg->quietStart()->time(), QTime(22, 0));
        QCOMPARE(f.dlg->quietEnd()->time(), QTime(6, 0));
        QCOMPARE(f.dlg->hostEdit()->text(), QStringLiteral("mail.example.com"));
        QCOMPARE(f.dlg->portSpin()->value(), 2525);
        QCOMPARE(SmtpSecurity(f.dlg->securityBox()->currentData().toInt()), SmtpSecurity::Tls);
        QCOMPARE(f.dlg->toEdit()->text(), QStringLiteral("ops@example.com, night@example.com"));
        QVERIFY(f.dlg->problemLabel()->isHidden());
        // Zero reads as a word where it means "off" or "the usual port".
        f.dlg->repeatSpin()->setValue(0);
        // A repeat of zero is shown as the word "never" instead of the number.
        QCOMPARE(f.dlg->repeatSpin()->text(), QStringLiteral("never"));
        // Set back to 30 so that accepting still stores exactly storedSettings().
        f.dlg->repeatSpin()->setValue(30);
        // Untouched, OK stores exactly what was stored (the CA file the dialog does not show included).
        f.dlg->accept();
        QCOMPARE(f.saved.size(), 1);
        // Full equality also covers the password: an empty password field means the stored one is
        // kept.
        QCOMPARE(f.saved.front(), storedSettings());
        QCOMPARE(f.applied.size(), 1);
        QCOMPARE(f.dlg->result(), int(QDialog::Accepted));
    }

    void storedPasswordNeverShown()
    {
        Fixture f;
        QCOMPARE(f.dlg->passwordEdit()->echoMode(), QLineEdit::Password);
        QVERIFY(f.dlg->passwordEdit()->text().isEmpty());
        QVERIFY(!f.dlg->passwordEdit()->placeholderText().isEmpty()); // says one is stored
        QVERIFY(f.dlg->forgetPasswordBox()->isEnabled());
        // Scans every child, not just the password field, so the stored text may not leak through
        // any other line edit or label either.
        for (const QLineEdit *e : f.dlg->findChildren<QLineEdit *>())
            QVERIFY(!e->text().contains(kStored) && !e->placeholderText().contains(kStored));
        for (const QLabel *l : f.dlg->findChildren<QLabel *>())
            QVERIFY(!l->text().contains(kStored));

        // With no password stored there is nothing to forget, so the box is disabled and no
        // placeholder claims one.
        Fixture none([](AlertSettings &s) { s.smtpPassword.clear(); });
        QVERIFY(none.dlg->passwordEdit()->placeholderText().isEmpty());
        QVERIFY(!none.dlg->forgetPasswordBox()->isEnabled());
    }

    void password_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("stored");
        QTest::newRow("left empty keeps it") << QString() << false << kStored;
        QTest::newRow("typed replaces it") << QStringLiteral("n3w pass") << false << QStringLiteral("n3w pass");
        QTest::newRow("removed") << QString() << true << QString();
        // Ticking removal wins over whatever is typed, and it also disables the password field.
        QTest::newRow("removal wins over typing") << QStringLiteral("n3w pass") << true << QString();
    }
    void password()
    {
        QFETCH(QString, typed);
        QFETCH(bool, remove);
        QFETCH(QString, stored);
        Fixture f;
        f.dlg->passwordEdit()->setText(typed);
        f.dlg->forgetPasswordBox()->setChecked(remove);
        QCOMPARE(f.dlg->passwordEdit()->isEnabled(), !remove);
        if (remove)
            f.dlg->userEdit()->clear(); // a password without a user is refused; removing both is the way out
        f.dlg->accept();
        QVERIFY2(f.problems.isEmpty(), qPrintable(f.problems.join(u'\n')));
        QCOMPARE(f.saved.size(), 1);
        QCOMPARE(f.saved.front().smtpPassword, stored);
        // The dialog's own settings are updated too, not only the copy handed to save.
        QCOMPARE(f.settings.smtpPassword, stored);
    }

    // OK refuses what cannot be used, naming the field, and stays open; the same text shows at once.
    void refusals_data()
    {
        QTest::addColumn<QString>("field"); // object name of the control
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("named");
        // Each expected name is the field's label followed by its settings key in brackets.
        QTest::newRow("sender not an address") << QStringLiteral("from") << QStringLiteral("desk") << QStringLiteral("From (MAIL_FROM)");
        QTest::newRow("no recipient") << QStringLiteral("to") << QStringLiteral(" , ") << QStringLiteral("To (MAIL_TO)");
        // Only the bad recipient is quoted after the name, here 'night shift'.
        QTest::newRow("a recipient that is no address") << QStringLiteral("to") << QStringLiteral("ops@example.com, night shift")
                                                        << QStringLiteral("To (MAIL_TO): 'night shift'");
        QTest::newRow("no server") << QStringLiteral("host") << QString() << QStringLiteral("SMTP server (SMTP_HOST)");
        QTest::newRow("plain http elsewhere") << QStringLiteral("webhook") << QStringLiteral("http://chat.example.com/hook")
                                              << QStringLiteral("Webhook address (WEBHOOK_URL)");
        // An empty user with the stored password still present is reported under the password's
        // name.
        QTest::newRow("user gone, password stored") << QStringLiteral("user") << QString() << QStringLiteral("Password (SMTP_PASSWORD)");
        // Start and end both set to 22:00 give quiet hours of zero length.
        QTest::newRow("quiet hours of no length") << QStringLiteral("quiet") << QStringLiteral("22:00")
                                                  << QStringLiteral("Quiet hours (QUIET)");
    }
    void refusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, named);
        Fixture f;
        // Quiet hours are two time edits, not a line edit, so both get the same time.
        if (field == QLatin1String("quiet")) {
            f.dlg->quietStart()->setTime(QTime::fromString(value, QStringLiteral("HH:mm")));
            f.dlg->quietEnd()->setTime(QTime::fromString(value, QStringLiteral("HH:mm")));
        } else {
            // Fields are found by object name, so renaming a control makes this QVERIFY fail.
            auto *edit = f.dlg->findChild<QLineEdit *>(field);
            QVERIFY(edit);
            edit->setText(value);
        }
        // The problem shows as soon as the value is edited, before OK is pressed.
        QVERIFY(f.dlg->problemLabel()->isVisibleTo(f.dlg.get()));
        QVERIFY2(f.dlg->problemLabel()->text().contains(named), qPrintable(f.dlg->problemLabel()->text()));
        f.dlg->accept();
        QCOMPARE(f.problems.size(), 1);
        QVERIFY2(f.problems.front().contains(named), qPrintable(f.problems.front()));
        QVERIFY(f.saved.isEmpty());
        QVERIFY(f.applied.isEmpty());
        QCOMPARE(f.settings, storedSettings());
        // A refused OK leaves the dialog open, not accepted.
        QVERIFY(f.dlg->result() != QDialog::Accepted);
    }

    // Security "none" to another machine: with the stored password OK refuses it, naming the key;
    // a closed network declared in the file lets it through and the dialog says so in red; without
    // a password it is a warning only.
    void plainMailElsewhere_data()
    {
        QTest::addColumn<bool>("allowPlain"); // SMTP_ALLOW_PLAIN_AUTH=1 in the file
        QTest::addColumn<bool>("forget");     // the stored password removed
        QTest::addColumn<int>("security");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("redNote");
        // Rows 1 to 3 use security "none" and differ in the declared closed network and the
        // password; row 4 uses STARTTLS, so no warning or note applies.
        const int none = int(SmtpSecurity::None);
        QTest::newRow("password: refused") << false << false << none << true << false;
        QTest::newRow("password, closed network declared") << true << false << none << false << true;
        QTest::newRow("no password: a warning") << false << true << none << false << false;
        QTest::newRow("declared, but starttls") << true << false << int(SmtpSecurity::StartTls) << false << false;
    }
    void plainMailElsewhere()
    {
        QFETCH(bool, allowPlain);
        QFETCH(bool, forget);
        QFETCH(int, security);
        QFETCH(bool, refused);
        QFETCH(bool, redNote);
        // The closed-network flag is set in the settings before the dialog is built, as if read
        // from the file.
        Fixture f([&](AlertSettings &s) { s.smtpAllowPlainAuth = allowPlain; });
        f.dlg->forgetPasswordBox()->setChecked(forget);
        // The combo box is chosen by its item data, the integer value of SmtpSecurity.
        f.dlg->securityBox()->setCurrentIndex(f.dlg->securityBox()->findData(security));
        const QString red = QStringLiteral("color: #b00020");
        const QString shown = f.dlg->problemLabel()->text();
        QLabel *note = f.dlg->plainAuthLabel();
        QCOMPARE(note->isVisibleTo(f.dlg.get()), redNote);
        if (redNote) {
            QVERIFY2(note->text().contains(QStringLiteral("SMTP_ALLOW_PLAIN_AUTH=1: the password goes unencrypted to mail.example.com")),
                     qPrintable(note->text()));
            QVERIFY(note->styleSheet().contains(red));
            // When the red note is shown, the problem label does not repeat the same key.
            QVERIFY2(!shown.contains(QStringLiteral("SMTP_ALLOW_PLAIN_AUTH")), qPrintable(shown)); // said once
        }
        if (refused) {
            QVERIFY2(shown.contains(QStringLiteral("Security (SMTP_SECURITY)")) && shown.contains(QStringLiteral("password")),
                     qPrintable(shown));
            QVERIFY(f.dlg->problemLabel()->styleSheet().contains(red));
        } else if (forget && security == int(SmtpSecurity::None)) {
            QVERIFY2(shown.contains(QStringLiteral("unencrypted to mail.example.com")), qPrintable(shown));
            QVERIFY(!f.dlg->problemLabel()->styleSheet().contains(red));
        }
        // Warnings do not count as problems; only the refused row has any, and only it blocks OK.
        QCOMPARE(f.dlg->Problems().isEmpty(), !refused);
        f.dlg->accept();
        QCOMPARE(f.problems.size(), refused ? 1 : 0);
        QCOMPARE(f.saved.size(), refused ? 0 : 1);
        if (!refused) {
            QCOMPARE(f.saved.front().smtpSecurity, SmtpSecurity(security));
            QCOMPARE(f.saved.front().smtpAllowPlainAuth, allowPlain);
        }
    }

    // The test goes out with the values shown, unsaved; the dialog stays responsive and shows each
    // way's result when it comes.
    void testButtonReportsEachWay()
    {
        Fixture f;
        // Edited but never saved: the test must use the values shown, as the checks on tested
        // confirm.
        f.dlg->hostEdit()->setText(QStringLiteral("relay.example.com"));
        f.dlg->passwordEdit()->setText(QStringLiteral("typed pw"));
        QSignalSpy finished(f.dlg.get(), &CDlgAlerts::testFinished);
        QTest::mouseClick(f.dlg->testButton(), Qt::LeftButton);
        QCOMPARE(f.tested.size(), 1);
        QCOMPARE(f.tested.front().smtpHost, QStringLiteral("relay.example.com"));
        QCOMPARE(f.tested.front().smtpPassword, QStringLiteral("typed pw"));
        QVERIFY(f.saved.isEmpty());
        // The button stays disabled until the pending result arrives, so a second test cannot
        // start meanwhile.
        QVERIFY(!f.dlg->testButton()->isEnabled());
        QCOMPARE(f.dlg->testLabel()->text(), QStringLiteral("Sending a test alert..."));
        // The answer comes from a timer, so finished.wait must run the event loop for it to
        // arrive; a blocking dialog would make the wait time out.
        QTimer::singleShot(20, [&] {
            f.pendingTest({AlertWayResult{AlertWay::Mail, true, {}}, AlertWayResult{AlertWay::Webhook, false, QStringLiteral("HTTP 500 Internal Server Error")}});
        });
        QVERIFY(finished.wait(5000));
        // One line per way, in the order given: a sent way says "sent", a failed one "not sent: "
        // followed by its reason.
        QCOMPARE(f.dlg->testLabel()->text(), QStringLiteral("e-mail: sent\nwebhook: not sent: HTTP 500 Internal Server Error"));
        QVERIFY(f.dlg->testButton()->isEnabled());
    }

    // Check messages come and go while one types, and a test's results arrive: the dialog keeps its
    // size and place, every field stays where the pointer found it, and what is typed lands in the
    // field that was clicked.
    void fieldsStayWhileTyping()
    {
        // Starts from default settings, so filling in the server is what first makes e-mail count
        // as set up.
        Fixture f([](AlertSettings &s) { s = AlertSettings(); });
        CDlgAlerts *dlg = f.dlg.get();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowActive(dlg));
        const QRect frame = dlg->geometry();
        QLineEdit *host = dlg->hostEdit(), *from = dlg->fromEdit(), *to = dlg->toEdit(), *hook = dlg->webhookEdit();
        const QList<QLineEdit *> fields{host, dlg->userEdit(), from, to, hook};
        QHash<QLineEdit *, QPoint> at;
        // Each field's centre is recorded in dialog coordinates; unmoved() compares the window
        // geometry and these points after every keystroke.
        for (QLineEdit *e : fields)
            at[e] = e->mapTo(dlg, e->rect().center());
        auto unmoved = [&] {
            if (dlg->geometry() != frame)
                return false;
            for (QLineEdit *e : fields)
                if (e->mapTo(dlg, e->rect().center()) != at[e])
                    return false;
            return true;
        };

        // A server makes e-mail set up: From and To are then missing, each address is wrong until
        // it is whole, and the webhook's address likewise.
        const QList<QPair<QLineEdit *, QString>> typing{{host, QStringLiteral("mail.example.com")},
                                                        {from, QStringLiteral("desk@example.com")},
                                                        {to, QStringLiteral("ops@example.com, night@")},
                                                        {to, QStringLiteral("example.com")},
                                                        {hook, QStringLiteral("ftp://chat.example.com/hook")}};
        QSet<QString> messages;
        for (const auto &[field, text] : typing) {
            // The click goes to whatever widget is now at the recorded point, so a field that had
            // moved would leave the typing in the wrong place.
            QWidget *hit = dlg->childAt(at[field]); // where the pointer found the field
            QVERIFY(hit);
            QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(dlg, at[field]));
            // End moves the cursor past existing text, so the second part of To is appended to the
            // first.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
            const QString before = field->text();
            for (QChar c : text) {
                QTest::keyClicks(QApplication::focusWidget(), QString(c));
                // Every problem text seen after each keystroke is collected; the set's size shows
                // how many different messages came and went.
                messages << dlg->problemLabel()->text();
                QVERIFY2(unmoved(), qPrintable(QStringLiteral("after '%1' in %2: %3,%4 %5x%6")
                                                   .arg(c).arg(field->objectName())
                                                   .arg(dlg->x()).arg(dlg->y()).arg(dlg->width()).arg(dlg->height())));
            }
            QCOMPARE(QApplication::focusWidget(), field);
            QCOMPARE(field->text(), before + text);
        }
        // At least four different messages, and at one point none at all, prove messages both
        // appeared and cleared while typing.
        QVERIFY2(messages.size() >= 4 && messages.contains(QString()), qPrintable(QStringList(messages.values()).join(" | ")));

        // A test's results, longer than a line each.
        QTest::mouseClick(dlg->testButton(), Qt::LeftButton);
        QVERIFY(f.pendingTest);
        // Both reasons are long, so the result text wraps over several lines; the dialog must
        // still not move or resize.
        f.pendingTest({AlertWayResult{AlertWay::Mail, false, QStringLiteral("the server refused the sender: 553 5.7.1 "
                                                                             "desk@example.com is not allowed to send as itself here")},
                       AlertWayResult{AlertWay::Webhook, false, QStringLiteral("HTTP 500 Internal Server Error")}});
        QVERIFY(dlg->testLabel()->text().contains(QStringLiteral("HTTP 500")));
        QVERIFY(unmoved());
    }

    // Without a hook the dialog sends the test itself, here to a webhook receiver on loopback.
    void testWithoutHook()
    {
        httptest::CScriptedServer receiver;
        receiver.response = httptest::CScriptedServer::Ok("ok");
        QVERIFY(receiver.Listen());
        // No sendTest hook, so the dialog's own sending code posts to the receiver.
        Fixture f([](AlertSettings &s) { s = AlertSettings(); }, false);
        f.dlg->webhookEdit()->setText(QStringLiteral("http://%1/hook").arg(receiver.Host()));
        QSignalSpy finished(f.dlg.get(), &CDlgAlerts::testFinished);
        f.dlg->SendTest();
        // Ten seconds allows for a real network round trip, longer than the hooked tests need.
        QVERIFY(finished.wait(10000));
        QCOMPARE(f.dlg->testLabel()->text(), QStringLiteral("webhook: sent"));
        QCOMPARE(receiver.requests.size(), 1);

        // Closed while a test is under way: the late answer reaches nothing.
        receiver.silent = true;
        f.dlg->SendTest();
        // Waiting for the second request makes sure the test is truly under way before the dialog
        // goes.
        QVERIFY(QTest::qWaitFor([&] { return receiver.requests.size() == 2; }, 10000));
        // Destroying the dialog while the reply is still awaited; the test passes if nothing that
        // follows touches it.
        f.dlg.reset();
        // Runs the event loop briefly so any late callback or queued event gets its chance to
        // fire.
        QTest::qWait(20);
    }

    void optionsOpenAlerts()
    {
        AppSettings app;
        CDlgOptions options(app);
        // The button is looked up by its control id and must really be a QPushButton.
        auto *button = qobject_cast<QPushButton *>(options.control(CDlgOptions::ButtonAlerts));
        QVERIFY(button);
        QCOMPARE(button->text(), GetLangString(QStringLiteral("IDC_OPTIONS_BUTTON_ALERTS")));
        QVERIFY(!button->text().isEmpty());
        QVERIFY(!button->isEnabled()); // nothing to open until the console installs it
        QList<QWidget *> opened;
        // Starts from the options dialog's current hooks so that only openAlerts changes.
        CDlgOptions::Hooks h = options.hooks();
        h.openAlerts = [&](QWidget *parent) { opened << parent; };
        options.SetHooks(h);
        // Installing openAlerts alone enables the button.
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The options dialog itself is passed as the parent for the alerts dialog.
        QCOMPARE(opened, QList<QWidget *>{&options});
    }

private:
    // Holds the temporary directory that initTestCase hands to the language setup; it is removed
    // when the test object is destroyed.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestDlgAlerts)
#include "tst_dlgalerts.moc"
