/*
 * Dialog that gathers a date range, an output path and ticked categories, then runs
 * LogExport::Export on a QThread so the window stays responsive. The worker reports progress
 * through a queued call to the bar, and a shared cancel flag lets Cancel or the destructor stop
 * it. When the thread finishes, a slot on the dialog's thread reads the shared result, re-enables
 * Start and reports done, skipped files or failure through notify. A successful or partly skipped
 * export accepts the dialog; a cancelled one rejects it.
 */
#include "records/DlgExportEvents.h"

#include "records/Log.h"
#include "records/LogExport.h"
#include "settings/AppPaths.h"
#include "settings/FileDialogs.h"
#include "settings/Language.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

CDlgExportEvents::CDlgExportEvents(const QString &logFolder, const QDate &today, QWidget *parent)
    : QDialog(parent)
    , m_folder(logFolder)
    , m_from(new QDateEdit(today, this))
    , m_to(new QDateEdit(today, this))
    , m_path(new QLineEdit(this))
    , m_progress(new QProgressBar(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("CDlgExportEvents"));
    setWindowTitle(GetLangString(QStringLiteral("IDD_EXPORTEVENTS")));
    for (QDateEdit *e : {m_from, m_to}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    m_from->setObjectName(QStringLiteral("from"));
    m_to->setObjectName(QStringLiteral("to"));
    m_path->setObjectName(QStringLiteral("path"));
    m_path->setMinimumWidth(360);
    // The default file name carries today's date in the last folder used for event exports, so
    // repeated exports on one day offer the same name.
    m_path->setText(QDir(LastFolder()).filePath(
        QStringLiteral("events-%1.csv").arg(today.toString(QStringLiteral("yyyyMMdd")))));

    auto *form = new QFormLayout;
    form->addRow(GetLangString(QStringLiteral("IDC_EXPORT_FROM")), m_from);
    form->addRow(GetLangString(QStringLiteral("IDC_EXPORT_TO")), m_to);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    auto *browse = new QPushButton(GetLangString(QStringLiteral("IDC_EXPORT_BROWSE")), this);
    pathRow->addWidget(browse);
    form->addRow(GetLangString(QStringLiteral("IDC_EXPORT_FILE")), pathRow);

    auto *box = new QGroupBox(GetLangString(QStringLiteral("IDC_EXPORT_CATEGORIES")), this);
    auto *grid = new QGridLayout(box);
    const QStringList &keys = LogExport::CategoryKeys();
    for (int i = 0; i < keys.size(); ++i) {
        auto *check = new QCheckBox(GetLangString(keys[i]), box);
        check->setObjectName(keys[i]);
        check->setChecked(true);
        // Two columns filled row by row: the fourth key (i = 3) lands in row 1, column 1.
        grid->addWidget(check, i / 2, i % 2);
        m_categories << check;
    }

    m_progress->setObjectName(QStringLiteral("progress"));
    // Range 0..1 at value 0 shows an empty bar until an export starts.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    QPushButton *start = m_buttons->addButton(GetLangString(QStringLiteral("IDC_EXPORT_START")), QDialogButtonBox::AcceptRole);
    start->setObjectName(QStringLiteral("start"));
    start->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(box);
    layout->addWidget(m_progress);
    layout->addWidget(m_buttons);

    connect(browse, &QPushButton::clicked, this, &CDlgExportEvents::browse);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CDlgExportEvents::startExport);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CDlgExportEvents::reject);

    // Default notify shows a message box parented to the dialog; tests replace it to collect
    // messages instead.
    notify = [this](bool failed, const QString &message, const QString &caption) {
        if (failed)
            QMessageBox::warning(this, caption, message);
        else
            QMessageBox::information(this, caption, message);
    };
}

CDlgExportEvents::~CDlgExportEvents()
{
    // The thread must not outlive the dialog: raise the cancel flag so the export can stop early,
    // then block until it has ended.
    if (m_worker) {
        m_cancel->store(true);
        m_worker->wait();
    }
}

void CDlgExportEvents::setRange(const QDate &from, const QDate &to)
{
    m_from->setDate(from);
    m_to->setDate(to);
}

QString CDlgExportEvents::LastFolder()
{
    return FileDialogFolder(FileKind::EventExport);
}

void CDlgExportEvents::setOutputPath(const QString &path)
{
    m_path->setText(path);
}

void CDlgExportEvents::browse()
{
    // An empty path means the operator closed the file dialog without choosing; the field then
    // keeps its text.
    const QString path = AskSaveFile(this, FileKind::EventExport, windowTitle(), m_path->text(),
                                     GetLangString(QStringLiteral("IDS_EXPORT_FILTER")));
    if (!path.isEmpty())
        m_path->setText(path);
}

void CDlgExportEvents::startExport()
{
    // Ignores a second Start (for example the Enter key on the default button) while a worker
    // still runs.
    if (m_worker)
        return;
    auto say = [this](bool failed, const QString &text) {
        m_lastMessage = PromptOf(text);
        notify(failed, m_lastMessage, TipOf(text));
    };
    if (m_from->date() > m_to->date()) {
        say(true, GetLangString(QStringLiteral("IDS_EXPORT_BADRANGE")));
        return;
    }
    if (m_path->text().trimmed().isEmpty()) {
        say(true, GetLangString(QStringLiteral("IDS_EXPORT_NOFILE")));
        return;
    }
    QStringList keys;
    for (QCheckBox *c : m_categories)
        if (c->isChecked())
            keys << c->objectName();

    LogExport::Options o;
    o.folder = m_folder;
    o.from = m_from->date();
    o.to = m_to->date();
    o.outPath = m_path->text().trimmed();
    // Every category ticked exports every row, also those of a category this program has no key for.
    if (keys.size() != m_categories.size())
        o.categories = LogExport::CategoryTexts(AppPaths::LanguageFolder(), keys);
    // Today's rows: bring the workbook up to date first (the journal is read as well).
    FlushLog();

    // A fresh flag per export, held by shared_ptr so the worker's copy stays valid even after the
    // dialog is gone.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    auto cancel = m_cancel;
    QPointer<CDlgExportEvents> self(this);
    QProgressBar *bar = m_progress;
    // Runs on the worker thread: the bar is touched only through a queued call on the GUI thread,
    // and the QPointer skips it once the dialog is destroyed. Returns false once Cancel was
    // pressed.
    o.progress = [cancel, bar, self](int done, int total) {
        QMetaObject::invokeMethod(bar, [bar, self, done, total] {
            if (!self)
                return;
            // qMax keeps the range at least 0..1, since a range of 0..0 would turn the bar back
            // into a busy indicator when total is 0.
            bar->setRange(0, qMax(total, 1));
            bar->setValue(done);
        }, Qt::QueuedConnection);
        return !cancel->load();
    };
    auto result = std::make_shared<LogExport::Result>();
    // Options and result are captured by value; the result is shared so the finished slot below
    // reads what the worker wrote.
    m_worker = QThread::create([o, result] { *result = LogExport::Export(o); });
    connect(m_worker, &QThread::finished, this, [this, result, say, path = o.outPath] {
        // deleteLater rather than delete, since the thread object is still emitting finished.
        m_worker->deleteLater();
        m_worker = nullptr;
        for (QAbstractButton *b : m_buttons->buttons())
            if (m_buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                b->setEnabled(true);
        const LogExport::Result &r = *result;
        if (r.cancelled) {
            QDialog::reject();
            return;
        }
        const QString native = QDir::toNativeSeparators(path);
        if (!r.ok) {
            say(true, FormatLangString(QStringLiteral("IDS_EXPORT_FAILED"), {native, r.error}));
            return;
        }
        // The folder is remembered only after a successful write, so a failed export does not
        // change the folder offered next time.
        RememberFileDialogFolder(FileKind::EventExport, path);
        if (!r.skipped.isEmpty())
            say(true, FormatLangString(QStringLiteral("IDS_EXPORT_SKIPPED"),
                                       {r.rows, r.files, native, r.skipped.join(u'\n')}));
        else
            say(false, FormatLangString(QStringLiteral("IDS_EXPORT_DONE"), {r.rows, r.files, native}));
        // Skipped files are reported as a warning, but the export still counts as done and the
        // dialog closes.
        accept();
    });
    for (QAbstractButton *b : m_buttons->buttons())
        if (m_buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
            b->setEnabled(false);
    // A 0..0 range shows a busy indicator until the first progress report sets real bounds.
    m_progress->setRange(0, 0);
    m_worker->start();
}

void CDlgExportEvents::reject()
{
    // Cancel stops a running export (no file is left) and closes once the worker has let go.
    if (m_worker) {
        // Only raises the flag; the finished slot closes the dialog once the worker returns.
        m_cancel->store(true);
        return;
    }
    QDialog::reject();
}
