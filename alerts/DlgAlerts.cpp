/*
 * Shows the alert settings for editing and stores them only when they pass the check. The
 * constructor builds the widgets, fills them from the caller's AlertSettings and runs refresh;
 * from then on, every edit reruns refresh, which rebuilds the settings from the widgets through
 * ShownSettings, runs CheckAlertSettings and shows problems and warnings in rooms of fixed height.
 * accept refuses while problems remain, saves through the save hook, and only then takes the shown
 * values and calls the applied hook. The test button sends the shown, unsaved settings through the
 * sendTest hook, or else through a CAlertService the dialog makes itself.
 */
#include "alerts/DlgAlerts.h"

#include "alerts/AlertText.h"
#include "settings/AppPaths.h"
#include "settings/Language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// AlertTr without arguments: a key with its English text.
QString langText(const char *key, const char *english)
{
    return AlertTr(key, english);
}

// A spin box that shows a word instead of 0 ("never", "usual") and reads it back.
class CZeroNamedSpin : public QSpinBox
{
public:
    CZeroNamedSpin(const QString &zero, QWidget *parent)
        : QSpinBox(parent)
        , m_zero(zero)
    {
    }

protected:
    // 0 is shown as the word given at construction; every other value is shown as digits.
    QString textFromValue(int value) const override { return value == 0 ? m_zero : QSpinBox::textFromValue(value); }
    int valueFromText(const QString &text) const override { return text == m_zero ? 0 : QSpinBox::valueFromText(text); }
    QValidator::State validate(QString &text, int &pos) const override
    {
        // Any beginning of the word, the empty text included, is Intermediate, so the word can be
        // typed letter by letter ("ne" on the way to "never"); only the whole word is Acceptable.
        if (m_zero.startsWith(text))
            return text == m_zero ? QValidator::Acceptable : QValidator::Intermediate;
        return QSpinBox::validate(text, pos);
    }

private:
    QString m_zero;
};

QSpinBox *newSpin(QWidget *parent, int min, int max, const char *name, const QString &zero = QString())
{
    // Without a word for zero, a plain QSpinBox is enough.
    QSpinBox *s = zero.isEmpty() ? new QSpinBox(parent) : new CZeroNamedSpin(zero, parent);
    s->setRange(min, max);
    s->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    s->setObjectName(QLatin1String(name));
    return s;
}

QLineEdit *newEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

QTimeEdit *newTime(QWidget *parent, const char *name)
{
    auto *t = new QTimeEdit(parent);
    t->setDisplayFormat(QStringLiteral("HH:mm"));
    t->setObjectName(QLatin1String(name));
    return t;
}

// A row of widgets with the label first and a stretch last.
QHBoxLayout *row(std::initializer_list<QWidget *> widgets)
{
    auto *r = new QHBoxLayout;
    for (QWidget *w : widgets)
        r->addWidget(w);
    r->addStretch();
    return r;
}

int minutesOf(const QTime &t)
{
    // Seconds are dropped: 21:04 gives 1264.
    return t.hour() * 60 + t.minute();
}

// Lines kept for the check's messages and for a test's results.
constexpr int kCheckLines = 4;
constexpr int kTestLines = 3;

// A place of fixed height for messages that come and go as one types: the dialog would otherwise
// grow and shrink with them and move its fields under the pointer. More than fits scrolls.
QScrollArea *keptRoom(QWidget *dialog, std::initializer_list<QLabel *> labels, int lines, const char *name)
{
    auto *area = new QScrollArea(dialog);
    area->setObjectName(QLatin1String(name));
    area->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the area's width, and with the horizontal bar off the word-wrapped
    // labels wrap instead of scrolling sideways.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inside = new QWidget(area);
    auto *box = new QVBoxLayout(inside);
    box->setContentsMargins(0, 0, 0, 0);
    for (QLabel *label : labels) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        box->addWidget(label);
    }
    // The stretch keeps the labels at the top when they need fewer lines than the room holds.
    box->addStretch();
    area->setWidget(inside);
    // The height is counted in text lines: four lines at a line spacing of 15 px plus a layout
    // spacing of 6 px give 66 px.
    area->setFixedHeight(lines * dialog->fontMetrics().lineSpacing() + box->spacing());
    return area;
}

} // namespace

CDlgAlerts::CDlgAlerts(AlertSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("IDD_ALERTS"));
    setFont(QFont(QStringLiteral("나눔고딕코딩"), 9));
    // Default hooks: save to the settings file, and a warning box for problems; applied and
    // sendTest stay empty until SetHooks.
    m_hooks.save = [](const AlertSettings &s) { return SaveAlertSettings(s, AppPaths::SettingsFile()); };
    m_hooks.showProblem = [](QWidget *owner, const QString &message, const QString &caption) {
        QMessageBox::warning(owner, caption, message);
    };
    // The widgets come first because loadValues writes into them; refresh comes last so that the
    // messages match the loaded values.
    buildControls();
    loadValues();
    refresh();
    setMinimumWidth(520);
}

void CDlgAlerts::SetHooks(Hooks hooks)
{
    // All hooks are replaced at once: any left empty in `hooks` is empty afterwards, the default
    // save and showProblem included.
    m_hooks = std::move(hooks);
}

void CDlgAlerts::buildControls()
{
    setWindowTitle(langText("IDD_ALERTS", "Alerts"));
    auto *top = new QVBoxLayout(this);

    m_used = new QCheckBox(langText("IDC_ALERTS_CHECK_USED", "Send alerts when sites stay unreachable or faulty"), this);
    m_used->setObjectName(QStringLiteral("used"));
    top->addWidget(m_used);

    auto *rules = new QGroupBox(langText("IDC_ALERTS_GROUP_RULES", "When to alert"), this);
    auto *rulesBox = new QVBoxLayout(rules);
    // The spin ranges are the allowed ranges of the settings, so the box itself keeps out values
    // beyond them.
    m_after = newSpin(this, kAlertAfterMin, kAlertAfterMax, "after");
    rulesBox->addLayout(row({new QLabel(langText("IDC_ALERTS_STATIC_AFTER", "After a site is unreachable or faulty for"), this),
                             m_after, new QLabel(langText("IDC_ALERTS_STATIC_MINUTES", "minutes"), this)}));
    m_group = newSpin(this, 0, kAlertGroupMax, "group");
    rulesBox->addLayout(row({new QLabel(langText("IDC_ALERTS_STATIC_GROUP", "Sites of a group or tab going down within"), this),
                             m_group, new QLabel(langText("IDC_ALERTS_STATIC_GROUP2", "seconds form one incident"), this)}));
    // A repeat of 0 reads as the word for "never" and is stored as 0.
    m_repeat = newSpin(this, 0, kAlertRepeatMax, "repeat", langText("IDC_ALERTS_REPEAT_OFF", "never"));
    rulesBox->addLayout(row({new QLabel(langText("IDC_ALERTS_STATIC_REPEAT", "Repeat every"), this), m_repeat,
                             new QLabel(langText("IDC_ALERTS_STATIC_REPEAT2", "minutes until acknowledged"), this)}));
    m_faults = new QCheckBox(langText("IDC_ALERTS_CHECK_FAULTS", "Faults of the kinds shown count too, not only unreachable sites"), this);
    m_faults->setObjectName(QStringLiteral("faults"));
    rulesBox->addWidget(m_faults);
    m_quiet = new QCheckBox(langText("IDC_ALERTS_CHECK_QUIET", "Quiet hours from"), this);
    m_quiet->setObjectName(QStringLiteral("quiet"));
    m_quietStart = newTime(this, "quietStart");
    m_quietEnd = newTime(this, "quietEnd");
    rulesBox->addLayout(row({m_quiet, m_quietStart, new QLabel(QStringLiteral("~"), this), m_quietEnd}));
    auto *quietNote = new QLabel(langText("IDC_ALERTS_STATIC_QUIET2", "Alerts wait meanwhile; one summary follows when they end."), this);
    quietNote->setWordWrap(true);
    quietNote->setContentsMargins(20, 0, 0, 0); // under the box it explains
    rulesBox->addWidget(quietNote);
    top->addWidget(rules);

    auto *mail = new QGroupBox(langText("IDC_ALERTS_GROUP_MAIL", "E-mail (SMTP)"), this);
    auto *mailForm = new QFormLayout(mail);
    m_host = newEdit(this, "host");
    // Port 0 reads as the word for "usual".
    m_port = newSpin(this, 0, 65535, "port", langText("IDC_ALERTS_PORT_DEFAULT", "usual"));
    m_security = new QComboBox(this);
    m_security->setObjectName(QStringLiteral("security"));
    // Each item's data is its SmtpSecurity value; loadValues finds it with findData and
    // ShownSettings reads it back with currentData, so the order of the items does not change what
    // is stored.
    m_security->addItem(langText("IDC_ALERTS_SECURITY_STARTTLS", "STARTTLS"), int(SmtpSecurity::StartTls));
    m_security->addItem(langText("IDC_ALERTS_SECURITY_TLS", "TLS"), int(SmtpSecurity::Tls));
    m_security->addItem(langText("IDC_ALERTS_SECURITY_NONE", "None (for a server on this machine)"), int(SmtpSecurity::None));
    auto *serverRow = new QHBoxLayout;
    serverRow->addWidget(m_host, 1);
    serverRow->addWidget(new QLabel(langText("IDC_ALERTS_STATIC_PORT", "Port:"), this));
    serverRow->addWidget(m_port);
    mailForm->addRow(langText("IDC_ALERTS_STATIC_HOST", "Server:"), serverRow);
    mailForm->addRow(langText("IDC_ALERTS_STATIC_SECURITY", "Security:"), m_security);
    m_user = newEdit(this, "user");
    mailForm->addRow(langText("IDC_ALERTS_STATIC_USER", "User:"), m_user);
    m_password = newEdit(this, "password");
    m_password->setEchoMode(QLineEdit::Password);
    m_forget = new QCheckBox(langText("IDC_ALERTS_CHECK_FORGET", "Remove the stored password"), this);
    m_forget->setObjectName(QStringLiteral("forget"));
    auto *passwordRow = new QHBoxLayout;
    passwordRow->addWidget(m_password, 1);
    passwordRow->addWidget(m_forget);
    mailForm->addRow(langText("IDC_ALERTS_STATIC_PASSWORD", "Password:"), passwordRow);
    m_from = newEdit(this, "from");
    mailForm->addRow(langText("IDC_ALERTS_STATIC_FROM", "From:"), m_from);
    m_to = newEdit(this, "to");
    m_to->setPlaceholderText(langText("IDC_ALERTS_TO_HINT", "addresses separated by commas"));
    mailForm->addRow(langText("IDC_ALERTS_STATIC_TO", "To:"), m_to);
    top->addWidget(mail);

    auto *hook = new QGroupBox(langText("IDC_ALERTS_GROUP_WEBHOOK", "Webhook"), this);
    auto *hookForm = new QFormLayout(hook);
    m_webhook = newEdit(this, "webhook");
    m_webhook->setPlaceholderText(QStringLiteral("https://"));
    hookForm->addRow(langText("IDC_ALERTS_STATIC_URL", "Address:"), m_webhook);
    top->addWidget(hook);

    m_problemLabel = new QLabel(this);
    m_problemLabel->setObjectName(QStringLiteral("problems"));
    m_problemLabel->setWordWrap(true);
    // Plain text: the messages are shown as written, with no rich-text reading.
    m_problemLabel->setTextFormat(Qt::PlainText);
    m_plainAuthLabel = new QLabel(this);
    m_plainAuthLabel->setObjectName(QStringLiteral("plainAuth"));
    m_plainAuthLabel->setWordWrap(true);
    m_plainAuthLabel->setTextFormat(Qt::PlainText);
    m_plainAuthLabel->setStyleSheet(QStringLiteral("color: #b00020;"));
    top->addWidget(keptRoom(this, {m_problemLabel, m_plainAuthLabel}, kCheckLines, "checkMessages"));

    m_testButton = new QPushButton(langText("IDC_ALERTS_BUTTON_TEST", "Send test alert"), this);
    m_testButton->setObjectName(QStringLiteral("test"));
    // Not auto-default: giving the button focus does not make it the dialog's default button.
    m_testButton->setAutoDefault(false);
    m_testLabel = new QLabel(this);
    m_testLabel->setObjectName(QStringLiteral("testResult"));
    m_testLabel->setWordWrap(true);
    m_testLabel->setTextFormat(Qt::PlainText);
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(m_testButton, 0, Qt::AlignTop);
    testRow->addWidget(keptRoom(this, {m_testLabel}, kTestLines, "testMessages"), 1);
    top->addLayout(testRow);
    connect(m_testButton, &QPushButton::clicked, this, &CDlgAlerts::SendTest);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(GetLangString(QStringLiteral("IDOK")));
    buttons->button(QDialogButtonBox::Cancel)->setText(GetLangString(QStringLiteral("IDCANCEL")));
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgAlerts::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgAlerts::reject);
    top->addWidget(buttons);

    // Every editable control reruns refresh on change, so the messages follow each keystroke and
    // click.
    for (QCheckBox *b : {m_used, m_faults, m_quiet, m_forget})
        connect(b, &QCheckBox::toggled, this, &CDlgAlerts::refresh);
    for (QSpinBox *s : {m_after, m_group, m_repeat, m_port})
        connect(s, &QSpinBox::valueChanged, this, &CDlgAlerts::refresh);
    for (QTimeEdit *t : {m_quietStart, m_quietEnd})
        connect(t, &QTimeEdit::timeChanged, this, &CDlgAlerts::refresh);
    for (QLineEdit *e : {m_host, m_user, m_password, m_from, m_to, m_webhook})
        connect(e, &QLineEdit::textChanged, this, &CDlgAlerts::refresh);
    connect(m_security, &QComboBox::currentIndexChanged, this, &CDlgAlerts::refresh);
}

void CDlgAlerts::loadValues()
{
    const AlertSettings &s = m_settings;
    const AlertSettings defaults;
    // A stored value outside a spin's range falls back to the default rather than to the nearest
    // bound: an afterMinutes above kAlertAfterMax shows the default.
    auto inRange = [](int v, int min, int max, int def) { return v >= min && v <= max ? v : def; };
    m_used->setChecked(s.used);
    m_after->setValue(inRange(s.afterMinutes, kAlertAfterMin, kAlertAfterMax, defaults.afterMinutes));
    m_group->setValue(inRange(s.groupSeconds, 0, kAlertGroupMax, defaults.groupSeconds));
    m_repeat->setValue(inRange(s.repeatMinutes, 0, kAlertRepeatMax, defaults.repeatMinutes));
    m_faults->setChecked(s.faults);
    QuietHours q;
    // A quiet value that does not parse leaves the box unchecked and offers 22:00 ~ 06:00 as
    // starting times.
    const bool quiet = ParseQuietHours(s.quiet, &q);
    m_quiet->setChecked(quiet);
    // Minutes since midnight become a QTime: 1320 minutes give 22:00.
    m_quietStart->setTime(QTime(0, 0).addSecs((quiet ? q.start : 22 * 60) * 60));
    m_quietEnd->setTime(QTime(0, 0).addSecs((quiet ? q.end : 6 * 60) * 60));
    m_host->setText(s.smtpHost);
    // The port is clamped instead, so 70000 shows as 65535.
    m_port->setValue(std::clamp(s.smtpPort, 0, 65535));
    const int security = m_security->findData(int(s.smtpSecurity));
    // An unknown security value shows the first item.
    m_security->setCurrentIndex(security < 0 ? 0 : security);
    m_user->setText(s.smtpUser);
    // Nothing of the stored password reaches the field, not even its length.
    m_password->clear();
    m_password->setPlaceholderText(s.smtpPassword.isEmpty()
                                       ? QString()
                                       : langText("IDC_ALERTS_PASSWORD_STORED", "stored; leave empty to keep it"));
    m_forget->setChecked(false);
    // With no stored password there is nothing to remove.
    m_forget->setEnabled(!s.smtpPassword.isEmpty());
    m_from->setText(s.mailFrom);
    m_to->setText(s.mailTo.join(QStringLiteral(", ")));
    m_webhook->setText(s.webhookUrl);
}

AlertSettings CDlgAlerts::ShownSettings() const
{
    AlertSettings s = m_settings; // keeps what the dialog does not show (the CA file)
    s.used = m_used->isChecked();
    s.afterMinutes = m_after->value();
    s.groupSeconds = m_group->value();
    s.repeatMinutes = m_repeat->value();
    s.faults = m_faults->isChecked();
    // Quiet hours that are off are stored as an empty string; when on, as FormatQuietHours of the
    // two times in minutes.
    s.quiet = m_quiet->isChecked() ? FormatQuietHours(minutesOf(m_quietStart->time()), minutesOf(m_quietEnd->time()))
                                   : QString();
    // Host, sender and webhook address are trimmed; the user name is kept as typed.
    s.smtpHost = m_host->text().trimmed();
    s.smtpPort = m_port->value();
    s.smtpSecurity = SmtpSecurity(m_security->currentData().toInt());
    s.smtpUser = m_user->text();
    // Removal wins over a typed password; an empty field keeps the stored one; any other text
    // replaces it.
    if (m_forget->isChecked())
        s.smtpPassword.clear();
    else if (!m_password->text().isEmpty())
        s.smtpPassword = m_password->text();
    s.mailFrom = m_from->text().trimmed();
    s.mailTo = SplitMailAddresses(m_to->text());
    s.webhookUrl = m_webhook->text().trimmed();
    return s;
}

// Each call rebuilds the settings from the widgets and checks them anew.
QStringList CDlgAlerts::Problems() const
{
    return CheckAlertSettings(ShownSettings()).problems;
}

QStringList CDlgAlerts::Warnings() const
{
    return CheckAlertSettings(ShownSettings()).warnings;
}

void CDlgAlerts::refresh()
{
    // The times can be edited only while quiet hours are checked.
    for (QWidget *w : {static_cast<QWidget *>(m_quietStart), static_cast<QWidget *>(m_quietEnd)})
        w->setEnabled(m_quiet->isChecked());
    // While removal is checked the field is off, and ShownSettings ignores its text in any case.
    m_password->setEnabled(!m_forget->isChecked());
    const AlertSettingsCheck c = CheckAlertSettings(ShownSettings());
    // A password sent unencrypted by the file's own choice stands apart, in red, however OK reads it.
    QStringList lines = c.problems + c.warnings;
    // The plain-password message may sit among the problems or the warnings; it is taken out there
    // so that it shows once, in its own label.
    lines.removeAll(c.plainAuth);
    m_plainAuthLabel->setText(c.plainAuth);
    m_plainAuthLabel->setVisible(!c.plainAuth.isEmpty());
    m_problemLabel->setText(lines.join(u'\n'));
    m_problemLabel->setVisible(!lines.isEmpty());
    // Problems stop OK, warnings do not: they read differently.
    m_problemLabel->setStyleSheet(c.problems.isEmpty() ? QString() : QStringLiteral("color: #b00020;"));
}

void CDlgAlerts::accept()
{
    // The settings are checked again from the widgets, not taken from what refresh last showed.
    const AlertSettings shown = ShownSettings();
    const QStringList problems = CheckAlertSettings(shown).problems;
    if (!problems.isEmpty()) {
        if (m_hooks.showProblem)
            m_hooks.showProblem(this,
                                AlertTr("IDS_ALERT_DLG_PROBLEMS", "The alert settings cannot be stored as shown:\n%s",
                                        {problems.join(u'\n')}),
                                windowTitle());
        return;
    }
    // With no save hook the settings are applied without being written; when saving fails the
    // dialog stays open and m_settings is left as it was.
    if (m_hooks.save && !m_hooks.save(shown)) {
        if (m_hooks.showProblem)
            m_hooks.showProblem(this,
                                AlertTr("IDS_ALERT_DLG_NOTSAVED", "The alert settings were not saved: %s cannot be written.",
                                        {AppPaths::SettingsFile()}),
                                windowTitle());
        return;
    }
    // Only now, after a successful save, do the shown values replace m_settings and reach the
    // applied hook.
    m_settings = shown;
    if (m_hooks.applied)
        m_hooks.applied(m_settings);
    QDialog::accept();
}

void CDlgAlerts::SendTest()
{
    // The test uses what the dialog shows, unsaved, including a password just typed.
    const AlertSettings trial = ShownSettings();
    // The button stays off until the answer comes back, so that a second test is not started
    // meanwhile.
    m_testButton->setEnabled(false);
    m_testLabel->setText(langText("IDS_ALERT_TEST_RUNNING", "Sending a test alert..."));
    // The answer can come after the dialog is gone; the QPointer then turns it into nothing.
    QPointer<CDlgAlerts> self(this);
    auto done = [self](const QList<AlertWayResult> &results) {
        if (!self)
            return;
        QStringList lines;
        for (const AlertWayResult &r : results) {
            if (r.ok)
                lines << AlertTr("IDS_ALERT_TEST_SENT", "%s: sent", {AlertWayName(r.way)});
            else
                lines << AlertTr("IDS_ALERT_TEST_FAILED", "%s: not sent: %s", {AlertWayName(r.way), r.reason});
        }
        // An empty result list is reported as neither way being set up.
        if (results.isEmpty())
            lines << langText("IDS_ALERT_TEST_NONE", "Neither e-mail nor a webhook is set up.");
        self->m_testLabel->setText(lines.join(u'\n'));
        self->m_testButton->setEnabled(true);
        // Emitted after the label and the button are updated.
        emit self->testFinished(results);
    };
    if (m_hooks.sendTest) {
        m_hooks.sendTest(trial, done);
        return;
    }
    // Made on first use and kept for later tests, as a child of the dialog.
    if (!m_tester)
        m_tester = new CAlertService(this);
    m_tester->SendTest(trial, done);
}
