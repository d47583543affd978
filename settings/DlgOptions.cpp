/*
 * Builds the options dialog from settings fields, shows their values, and on OK writes them back
 * to the same AppSettings record. Each control is registered under its template id in m_controls,
 * so the layout code, loadValues, applyEnabling, accept and outside callers all reach widgets by
 * id. The constructor installs default hooks, builds the controls and loads the values, in that
 * order; SetHooks may replace the hooks later. Four master check boxes drive applyEnabling, which
 * greys out the controls that depend on them. accept first asks ScheduleProblem; only an empty
 * answer lets it store the values, run the hooks and close.
 */
#include "settings/DlgOptions.h"

#include "settings/AppPaths.h"
#include "settings/FileDialogs.h"
#include "settings/Language.h"
#include "settings/Registration.h"
#include "settings/ShutdownTime.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The log categories in the order of their boxes 3415-3421.
constexpr const char *kLogCategoryKeys[] = {
    "IDC_OPTIONS_CHECK_LOGAPP",     "IDC_OPTIONS_CHECK_CONNLOG",   "IDC_OPTIONS_CHECK_ERRORLOG",
    "IDC_OPTIONS_CHECK_SYSPWRLOG",  "IDC_OPTIONS_CHECK_PCPWRLOG",  "IDC_OPTIONS_CHECK_PROJPWRLOG",
    "IDC_OPTIONS_CHECK_MOTORLOG",
};

// Pointers to the seven category fields, in the same order as boxes CheckLogApp+0 to +6, so a
// single index loop can read or write them. The pointers point into `l`, so they are valid only
// while `l` lives.
std::array<int *, 7> logCategories(AppSettings::Log &l)
{
    return {&l.appInfo, &l.connInfo, &l.errorInfo, &l.systemInfo, &l.pcInfo, &l.projInfo, &l.motorInfo};
}

// Seconds since midnight, or -1 for an invalid time; for example 01:02:03 gives 3600 + 120 + 3 =
// 3723.
int secondsOf(const QTime &t)
{
    return t.isValid() ? t.hour() * 3600 + t.minute() * 60 + t.second() : -1;
}

// Decides whether the log folder changed enough to restart the writer. On Windows "C:\Logs" and
// "c:\logs" count as the same folder.
bool samePath(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    // Folders that differ only in letter case are different folders here.
    return a == b;
#endif
}

// The start and end pickers share this format, so both show and edit seconds as well as hours and
// minutes.
QTimeEdit *newPicker(QWidget *parent)
{
    auto *p = new QTimeEdit(parent);
    p->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    p->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return p;
}

} // namespace

// The default hooks save to the settings file and ask for a folder through the shared dialog
// helper. restartLogWriter, openAlerts and logFolderProblem stay empty until SetHooks supplies
// them.
CDlgOptions::CDlgOptions(AppSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("IDD_OPTIONS"));
    // The private face installed at start-up; the system substitutes another when it is missing.
    setFont(QFont(QStringLiteral("나눔고딕코딩"), 9));
    // Hooks are installed before the controls are built, so anything the build connects to already
    // finds them in place.
    m_hooks.setRunAtStartup = &SetRunAtStartup;
    m_hooks.saveSettings = [this] { SaveSettingsTo(m_settings, AppPaths::SettingsFile()); };
    m_hooks.chooseFolder = [](QWidget *owner, const QString &start) {
        return AskFolder(owner, FileKind::LogFolder, QString(), start);
    };
    m_hooks.showProblem = [](QWidget *owner, const QString &message, const QString &caption) {
        QMessageBox::warning(owner, caption, message);
    };
    buildControls();
    loadValues();
    // Room for a log folder of ordinary length.
    setMinimumWidth(480);
}

// Replaces the whole hook set, defaults included. A caller that wants to keep a default should
// copy hooks() and change only its own fields. Any hook left empty silently skips that step in
// accept and browse.
void CDlgOptions::SetHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
    // The Alerts button works only when openAlerts is set, so its enabled state follows that hook.
    control(ButtonAlerts)->setEnabled(bool(m_hooks.openAlerts));
    showLogProblem();
}

// Shows the writer's explanation under the folder, or hides the label when logFolderProblem is
// missing or returns an empty string.
void CDlgOptions::showLogProblem()
{
    auto *label = qobject_cast<QLabel *>(control(StaticLogProblem));
    const QString text = m_hooks.logFolderProblem ? m_hooks.logFolderProblem() : QString();
    label->setText(text);
    label->setVisible(!text.isEmpty());
    // A dialog takes no height for a wrapped label's lines by itself: once the label has its width,
    // it asks for the height its lines need, and the dialog grows to it.
    QTimer::singleShot(0, label, [label] {
        if (label->isVisible())
            label->setMinimumHeight(label->heightForWidth(label->width()));
    });
}

QCheckBox *CDlgOptions::checkBox(int id) const
{
    return qobject_cast<QCheckBox *>(m_controls.value(id));
}

// The object name is "ctl" followed by the id, so 3402 becomes "ctl3402". A second insert under
// the same id replaces the first mapping.
void CDlgOptions::add(int id, QWidget *w, const char *key)
{
    w->setObjectName(QStringLiteral("ctl%1").arg(id));
    m_controls.insert(id, w);
    if (!key)
        return;
    // Every text comes from its key, an empty one included.
    const QString text = GetLangString(QLatin1String(key));
    // Only buttons, labels and group boxes take the text; for any other widget the key is looked
    // up and then ignored.
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        b->setText(text);
    else if (auto *l = qobject_cast<QLabel *>(w))
        l->setText(text);
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        g->setTitle(text);
}

QCheckBox *CDlgOptions::addCheck(int id, const char *key)
{
    auto *c = new QCheckBox(this);
    add(id, c, key);
    return c;
}

void CDlgOptions::buildControls()
{
    setWindowTitle(GetLangString(QStringLiteral("IDD_OPTIONS")));
    auto *top = new QVBoxLayout(this);

    auto *basic = new QGroupBox(this);
    add(GroupDefault, basic, "IDC_OPTIONS_GROUP_DEFAULT");
    auto *basicBox = new QVBoxLayout(basic);
    basicBox->addWidget(addCheck(CheckAppStartup, "IDC_OPTIONS_CHECK_APPSTARTUP"));
    auto *tray = addCheck(CheckTrayStartup, "IDC_OPTIONS_CHECK_TRAYSTARTUP");
    auto *trayRow = new QHBoxLayout;
    // The indent shows that the tray box depends on the start-up box; applyEnabling disables it
    // while start-up is off.
    trayRow->addSpacing(20); // hangs under the box it depends on
    trayRow->addWidget(tray);
    basicBox->addLayout(trayRow);
    basicBox->addWidget(addCheck(CheckErrorPopup, "IDC_OPTIONS_CHECK_ERRORPOPUP"));
    basicBox->addWidget(addCheck(CheckEventPopup, "IDC_OPTIONS_CHECK_EVENTPOPUP"));
    basicBox->addWidget(addCheck(CheckAskCommands, "IDC_OPTIONS_CHECK_ASKCOMMANDS"));
    basicBox->addWidget(addCheck(CheckAskExit, "IDC_OPTIONS_CHECK_ASKEXIT"));
    top->addWidget(basic);

    auto *faults = new QGroupBox(this);
    add(GroupErrorInfo, faults, "IDC_OPTIONS_GROUP_ERRORINFO");
    auto *faultBox = new QVBoxLayout(faults);
    faultBox->addWidget(addCheck(CheckErrorPad, "IDC_OPTIONS_CHECK_ERRORPAD"));
    faultBox->addWidget(addCheck(CheckErrorProj, "IDC_OPTIONS_CHECK_ERRORPROJ"));
    faultBox->addWidget(addCheck(CheckErrorAmp, "IDC_OPTIONS_CHECK_ERRORAMP"));
    faultBox->addWidget(addCheck(CheckErrorMem, "IDC_OPTIONS_CHECK_ERRORMEM"));
    top->addWidget(faults);

    auto *log = new QGroupBox(this);
    add(GroupLog, log, "IDC_OPTIONS_GROUP_LOG");
    auto *logBox = new QGridLayout(log);
    logBox->addWidget(addCheck(CheckLogUsed, "IDC_OPTIONS_CHECK_LOGUSED"), 0, 0, 1, 2);
    auto *pathLabel = new QLabel(this);
    add(StaticLogPath, pathLabel, "IDC_OPTIONS_STATIC_LOGPATH");
    m_path = new QLineEdit(this);
    // The folder can only be changed through the browse button; read-only editing keeps free
    // typing out.
    m_path->setReadOnly(true);
    m_path->setMaxLength(kPathMax);
    add(EditLogPath, m_path);
    auto *browseButton = new QPushButton(this);
    add(ButtonLogPath, browseButton, "IDC_OPTIONS_BUTTON_LOGPATH");
    connect(browseButton, &QPushButton::clicked, this, &CDlgOptions::browse);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browseButton);
    logBox->addLayout(pathRow, 1, 0, 1, 2);
    auto *problem = new QLabel(this);
    add(StaticLogProblem, problem);
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("QLabel { color: #b01010; }"));
    problem->hide();
    logBox->addWidget(problem, 2, 0, 1, 2);
    // Two categories per grid row starting at row 3: i=0 goes to row 3, column 0; i=1 to row 3,
    // column 1; i=6 to row 6, column 0.
    for (int i = 0; i < 7; ++i)
        logBox->addWidget(addCheck(CheckLogApp + i, kLogCategoryKeys[i]), 3 + i / 2, i % 2);
    top->addWidget(log);

    auto *shutdown = new QGroupBox(this);
    add(GroupShutdown, shutdown, "IDC_OPTIONS_GROUP_SHUTDOWN");
    auto *shutdownBox = new QVBoxLayout(shutdown);
    shutdownBox->addWidget(addCheck(CheckShutdownUsed, "IDC_OPTIONS_CHECK_SHUTDOWNUSED"));

    auto *timeRow = new QHBoxLayout;
    auto *timeLabel = new QLabel(this);
    add(StaticShutdownTime, timeLabel, "IDC_OPTIONS_STATIC_SHUTDOWNTIME1");
    m_start = newPicker(this);
    add(PickerStart, m_start);
    auto *tilde = new QLabel(QStringLiteral("~"), this);
    add(StaticTilde, tilde);
    m_end = newPicker(this);
    add(PickerEnd, m_end);
    timeRow->addWidget(timeLabel);
    timeRow->addWidget(m_start);
    timeRow->addWidget(tilde);
    timeRow->addWidget(m_end);
    timeRow->addStretch();
    shutdownBox->addLayout(timeRow);

    auto *dayRow = new QHBoxLayout;
    auto *dayLabel = new QLabel(this);
    add(StaticShutdownDay, dayLabel, "IDC_OPTIONS_STATIC_SHUTDOWNDAY");
    dayRow->addWidget(dayLabel);
    for (int i = 0; i < 7; ++i) {
        // Keys run from "IDC_OPTIONS_CHECK_SHUTDOWNDAY0" to "...6". `key` outlives the call, and
        // add reads the pointer only during that call.
        const QByteArray key = "IDC_OPTIONS_CHECK_SHUTDOWNDAY" + QByteArray::number(i);
        dayRow->addWidget(addCheck(CheckShutdownDay0 + i, key.constData()));
    }
    dayRow->addStretch();
    shutdownBox->addLayout(dayRow);

    auto *termRow = new QHBoxLayout;
    auto *term1 = new QLabel(this);
    add(StaticTerm1, term1, "IDC_OPTIONS_STATIC_SHUTDOWNTERM1");
    m_term = new QSpinBox(this);
    m_term->setRange(kMinShutdownTerm, kMaxShutdownTerm);
    m_term->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Changed through the arrows and the arrow keys only, as the number it shows is always in range.
    if (auto *edit = m_term->findChild<QLineEdit *>())
        edit->setReadOnly(true);
    add(SpinTerm, m_term);
    // EditTerm is mapped to the same spin box as SpinTerm, so either id reaches it. No text key is
    // used for it.
    m_controls.insert(EditTerm, m_term);
    auto *term2 = new QLabel(this);
    add(StaticTerm2, term2, "IDC_OPTIONS_STATIC_SHUTDOWNTERM2");
    termRow->addWidget(term1);
    termRow->addWidget(m_term);
    termRow->addWidget(term2);
    termRow->addStretch();
    shutdownBox->addLayout(termRow);

    auto *noticeRow = new QHBoxLayout;
    noticeRow->addWidget(addCheck(CheckShutdownNotice, "IDC_OPTIONS_CHECK_SHUTDOWNNOTICE"));
    m_noticeMinutes = new QSpinBox(this);
    m_noticeMinutes->setRange(kMinNoticeMinutes, kMaxNoticeMinutes);
    m_noticeMinutes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    add(SpinNoticeMinutes, m_noticeMinutes);
    auto *noticeLabel = new QLabel(this);
    add(StaticNoticeMinutes, noticeLabel, "IDC_OPTIONS_STATIC_SHUTDOWNNOTICE");
    noticeRow->addWidget(m_noticeMinutes);
    noticeRow->addWidget(noticeLabel);
    noticeRow->addStretch();
    shutdownBox->addLayout(noticeRow);
    top->addWidget(shutdown);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(GetLangString(QStringLiteral("IDOK")));
    buttons->button(QDialogButtonBox::Cancel)->setText(GetLangString(QStringLiteral("IDCANCEL")));
    auto *alerts = new QPushButton(this);
    add(ButtonAlerts, alerts, "IDC_OPTIONS_BUTTON_ALERTS");
    // Keeps Enter from pressing Alerts, so Enter still answers the dialog through OK.
    alerts->setAutoDefault(false);
    alerts->setEnabled(false);
    connect(alerts, &QPushButton::clicked, this, [this] {
        if (m_hooks.openAlerts)
            m_hooks.openAlerts(this);
    });
    // accepted goes to the overridden accept, so OK always passes the schedule check first.
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgOptions::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgOptions::reject);
    // Alerts open a dialog of their own: kept apart from OK and Cancel, which answer this one.
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(alerts);
    bottom->addStretch();
    bottom->addWidget(buttons);
    top->addLayout(bottom);

    // Only these four boxes have dependents. Their toggled signal re-runs applyEnabling whenever
    // the operator changes them.
    for (int master : {int(CheckAppStartup), int(CheckLogUsed), int(CheckShutdownUsed), int(CheckShutdownNotice)})
        connect(checkBox(master), &QCheckBox::toggled, this, &CDlgOptions::applyEnabling);
}

void CDlgOptions::loadValues()
{
    const AppSettings &s = m_settings;
    // Any nonzero value ticks the box, so a stored 2 shows as ticked and is saved back as 1.
    auto set = [this](int id, int value) { checkBox(id)->setChecked(value != 0); };
    set(CheckAppStartup, s.def.appStartup);
    set(CheckTrayStartup, s.def.trayStartup);
    set(CheckErrorPopup, s.def.errorPopup);
    set(CheckEventPopup, s.def.eventPopup);
    set(CheckAskCommands, s.def.askCommands);
    set(CheckAskExit, s.def.askExit);
    set(CheckErrorPad, s.error.pad);
    set(CheckErrorProj, s.error.proj);
    set(CheckErrorAmp, s.error.amp);
    set(CheckErrorMem, s.error.mem);
    set(CheckLogUsed, s.log.used);
    m_path->setText(s.log.path);
    // The category pointers are taken from a copy because `s` is const; they are only read here.
    AppSettings::Log log = s.log;
    const auto categories = logCategories(log);
    for (int i = 0; i < 7; ++i)
        set(CheckLogApp + i, *categories[size_t(i)]);
    set(CheckShutdownUsed, s.shutdown.used);

    m_term->setValue(std::clamp(s.shutdown.term, kMinShutdownTerm, kMaxShutdownTerm));
    for (int i = 0; i < 7; ++i)
        set(CheckShutdownDay0 + i, s.shutdown.dayOfWeek[size_t(i)]);

    // A start that cannot be read shows as one second before midnight, as the pickers count from
    // midnight; a missing end shows the start.
    const TimeWindow w = ParseTimeWindow(s.shutdown.time);
    m_start->setTime(QTime(0, 0).addSecs(w.start));
    m_end->setTime(QTime(0, 0).addSecs(w.end < 0 ? w.start : w.end));

    set(CheckShutdownNotice, s.shutdown.notice);
    m_noticeMinutes->setValue(std::clamp(s.shutdown.noticeMinutes, kMinNoticeMinutes, kMaxNoticeMinutes));
    // Called directly because setChecked emits toggled only when the state actually changes. Boxes
    // that stay unchecked would otherwise leave their dependents enabled.
    applyEnabling();
}

void CDlgOptions::applyEnabling()
{
    // Only the notice minutes depend on two switches at once. The seven category boxes and the
    // problem label stay enabled whatever the log switch shows.
    control(CheckTrayStartup)->setEnabled(checkBox(CheckAppStartup)->isChecked());

    const bool log = checkBox(CheckLogUsed)->isChecked();
    for (int id : {int(StaticLogPath), int(EditLogPath), int(ButtonLogPath)})
        control(id)->setEnabled(log);

    const bool shutdown = checkBox(CheckShutdownUsed)->isChecked();
    for (int id : {int(StaticShutdownTime), int(PickerStart), int(StaticTilde), int(PickerEnd),
                   int(StaticShutdownDay), int(StaticTerm1), int(SpinTerm), int(StaticTerm2),
                   int(CheckShutdownNotice)})
        control(id)->setEnabled(shutdown);
    for (int i = 0; i < 7; ++i)
        control(CheckShutdownDay0 + i)->setEnabled(shutdown);
    // For example, with the shutdown switch off and the notice box ticked, the minutes stay
    // disabled.
    const bool notice = shutdown && checkBox(CheckShutdownNotice)->isChecked();
    control(SpinNoticeMinutes)->setEnabled(notice);
    control(StaticNoticeMinutes)->setEnabled(notice);
}

void CDlgOptions::browse()
{
    if (!m_hooks.chooseFolder)
        return;
    // The search starts at the folder currently shown. An empty answer, as on cancel, keeps the
    // current path.
    const QString folder = m_hooks.chooseFolder(this, m_path->text());
    if (!folder.isEmpty())
        m_path->setText(folder.left(kPathMax));
}

// With the schedule switched off, any days and times are accepted as shown.
QString CDlgOptions::ScheduleProblem() const
{
    if (!checkBox(CheckShutdownUsed)->isChecked())
        return {};
    bool anyDay = false;
    for (int i = 0; i < 7; ++i)
        anyDay = anyDay || checkBox(CheckShutdownDay0 + i)->isChecked();
    if (!anyDay)
        return FormatLangStringOr(QStringLiteral("IDS_OPTIONS_SHUTDOWN_NODAY"),
                                  QStringLiteral("The automatic shutdown is switched on, but no day is ticked. Tick the "
                                                 "days on which it runs, or switch it off.\nOptions"));
    // The window does not run past midnight: an end before the start would never be reached.
    if (secondsOf(m_end->time()) < secondsOf(m_start->time()))
        return FormatLangStringOr(QStringLiteral("IDS_OPTIONS_SHUTDOWN_ENDFIRST"),
                                  QStringLiteral("The automatic shutdown ends at %s, before it starts at %s, so it "
                                                 "would never run. Set an end time that is the same as or later than "
                                                 "the start time.\nOptions"),
                                  {m_end->time().toString(QStringLiteral("HH:mm:ss")),
                                   m_start->time().toString(QStringLiteral("HH:mm:ss"))});
    return {};
}

void CDlgOptions::accept()
{
    if (const QString problem = ScheduleProblem(); !problem.isEmpty()) {
        if (m_hooks.showProblem)
            m_hooks.showProblem(this, PromptOf(problem), TipOf(problem).isEmpty() ? windowTitle() : TipOf(problem));
        return;
    }
    AppSettings &s = m_settings;
    auto get = [this](int id) { return checkBox(id)->isChecked() ? 1 : 0; };
    // A disabled box counts as it shows.
    s.def.appStartup = get(CheckAppStartup);
    s.def.trayStartup = get(CheckTrayStartup);
    s.def.errorPopup = get(CheckErrorPopup);
    s.def.eventPopup = get(CheckEventPopup);
    s.def.askCommands = get(CheckAskCommands);
    s.def.askExit = get(CheckAskExit);
    s.error.pad = get(CheckErrorPad);
    s.error.proj = get(CheckErrorProj);
    s.error.amp = get(CheckErrorAmp);
    s.error.mem = get(CheckErrorMem);

    // The switch and the folder are held back from s.log until they have been compared with the
    // stored values below.
    const int logUsed = get(CheckLogUsed);
    const QString logPath = m_path->text().left(kPathMax);

    // Unlike loadValues, these pointers point into the record itself, so the loop writes straight
    // into the settings.
    const auto categories = logCategories(s.log);
    for (int i = 0; i < 7; ++i)
        *categories[size_t(i)] = get(CheckLogApp + i);
    s.shutdown.used = get(CheckShutdownUsed);
    s.shutdown.term = m_term->value();
    for (int i = 0; i < 7; ++i)
        s.shutdown.dayOfWeek[size_t(i)] = std::uint8_t(get(CheckShutdownDay0 + i));
    // The time string is capped at the field capacity of 31 characters.
    s.shutdown.time = FormatTimeWindow(secondsOf(m_start->time()), secondsOf(m_end->time())).left(kTimeMax);
    s.shutdown.notice = get(CheckShutdownNotice);
    s.shutdown.noticeMinutes = m_noticeMinutes->value();

    // The writer is restarted only when what it depends on changed.
    if (logUsed != s.log.used || !samePath(logPath, s.log.path)) {
        s.log.used = logUsed;
        s.log.path = logPath;
        if (m_hooks.restartLogWriter)
            m_hooks.restartLogWriter();
    }
    // Runs on every OK, even when the start-up box was not changed, so the system entry always
    // matches the saved value.
    if (m_hooks.setRunAtStartup)
        m_hooks.setRunAtStartup(s.def.appStartup != 0);
    // Saving comes after every field, the log switch and path included, has been written, so the
    // file holds the full new state.
    if (m_hooks.saveSettings)
        m_hooks.saveSettings();
    QDialog::accept();
}
