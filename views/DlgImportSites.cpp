/*
 * Shows an import preview: the dialog plans the import of a site table against the open list and
 * lists every planned row in a table, with the counts in a label above it. CImportRowModel reads
 * the rows straight from the dialog's ImportPlan, and CImportSortProxy sits between it and the
 * view to sort and to filter down to the error rows. Replan rebuilds the plan whenever the removal
 * box or the table changes, and then resets the model and the counts. Leaving out error rows
 * removes them from the kept table before planning again. Rows grow to fit their wrapped text only
 * while in view, through a zero-delay single-shot timer.
 */
#include "views/DlgImportSites.h"

#include "settings/Language.h"
#include "settings/NameOrder.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QString Text(const char *key, const char *fallback, std::initializer_list<QVariant> args = {})
{
    // The key is Latin-1 and the fallback is UTF-8; the fallback is used when the language has no
    // text for the key.
    return FormatLangStringOr(QString::fromLatin1(key), QString::fromUtf8(fallback), args);
}
// Names sort as the tree does: "2층" before "10층", in the console's language.
class CImportSortProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        const QVariant a = left.data(sortRole());
        const QVariant b = right.data(sortRole());
        // Only two strings compare by name order; the integer sort keys of the Line and Result
        // columns go through the base comparison.
        if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
            return NameLess(a.toString(), b.toString());
        return QSortFilterProxyModel::lessThan(left, right);
    }
};
} // namespace

// The rows of a plan, read straight from it: ten thousand rows show without ten thousand items.
class CImportRowModel : public QAbstractTableModel
{
public:
    // The reason last: it takes the room the others leave.
    enum Column { Line, Result, Tab, Group, Site, Address, Notes, Reason, Count };

    explicit CImportRowModel(QObject *parent) : QAbstractTableModel(parent)
    {
        const char *builtIn = "Line|Result|Tab|Group|Site|Address|Notes|Reason";
        QStringList names = Text("IDS_IMPORT_COLUMNS", builtIn).split(u'|');
        // A language file made before the notes column names the reason in its place.
        if (names.size() == Count - 1)
            names.insert(Notes, QString::fromLatin1(builtIn).section(u'|', Notes, Notes));
        // A missing name becomes an empty header rather than an out-of-range read.
        for (int c = 0; c < Count; ++c)
            m_header << names.value(c);
    }

    // The plan is not owned; the reset makes the view forget every row before the pointer changes.
    void setPlan(const ImportPlan *plan)
    {
        beginResetModel();
        m_plan = plan;
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The table is flat: no index has children, and with no plan it has no rows.
        return parent.isValid() || !m_plan ? 0 : int(m_plan->rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : Count; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return m_header.value(section);
        return {};
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // The bounds check keeps a stale index from reading past the rows after a reset.
        if (!m_plan || !index.isValid() || index.row() >= m_plan->rows.size())
            return {};
        const ImportRow &r = m_plan->rows[index.row()];
        if (role == Qt::ForegroundRole) {
            // Errors stand out; the rest reads as usual.
            if (r.status == ImportRow::Status::Error)
                return QColor(0xB0, 0x10, 0x10);
            if (r.status == ImportRow::Status::Unchanged)
                return QColor(0x70, 0x70, 0x70);
            return {};
        }
        if (role == Qt::UserRole) // sorting: by result, the file's order within each
            return index.column() == Result ? QVariant(int(r.status) * 10000000 + r.line) : data(index, Qt::DisplayRole);
        if (role == Qt::UserRole + 1)
            return r.status == ImportRow::Status::Error;
        // The tooltip carries the same text as the cell, except for notes.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        switch (index.column()) {
        case Line: return r.line;
        case Result: return ImportStatusText(r.status);
        case Tab: return r.tab;
        case Group: return r.group;
        case Site: return r.site;
        case Address: return r.address;
        // On one line in the table (line breaks marked), as written in the tooltip.
        case Notes: {
            const QString notes = NotesShown(NotesStored(r.notes));
            // The tooltip keeps real line breaks; the cell shows each one as an arrow between
            // spaces, so that it stays on one line.
            return role == Qt::ToolTipRole ? notes : QString(notes).replace(u'\n', QStringLiteral(" \u21B5 "));
        }
        case Reason: return r.reason;
        default: return {};
        }
    }

private:
    const ImportPlan *m_plan = nullptr;
    QStringList m_header;
};

CDlgImportSites::CDlgImportSites(const QString &fileName, SiteTable table, QWidget *parent)
    : QDialog(parent)
    , m_table(std::move(table))
    , m_model(new CImportRowModel(this))
    , m_view(new QTableView(this))
    , m_counts(new QLabel(this))
    , m_removeMissing(new QCheckBox(this))
    , m_errorsOnly(new QCheckBox(this))
    , m_leaveOut(new QPushButton(this))
{
    setObjectName(QStringLiteral("IDD_IMPORTSITES"));
    // The file name fills the title's %s.
    setWindowTitle(Text("IDD_IMPORTSITES", "Import Sites - %s", {fileName}));
    m_counts->setTextFormat(Qt::PlainText);
    m_counts->setWordWrap(true);
    m_removeMissing->setText(Text("IDC_IMPORT_REMOVEMISSING", "Remove sites not in the file"));

    // Five bad rows among three hundred: the operator sorts by result or shows the errors alone.
    auto *proxy = new CImportSortProxy(this);
    proxy->setSourceModel(m_model);
    // Sorting and filtering read the model's own roles rather than the displayed text, so the
    // Result column sorts by status and then by line.
    proxy->setSortRole(Qt::UserRole);
    proxy->setFilterRole(Qt::UserRole + 1);
    // Ticking the errors-only box sets "true" as the filter string, which matches the bool of the
    // Result column only on error rows; an empty string shows every row again.
    proxy->setFilterKeyColumn(CImportRowModel::Result);
    m_view->setModel(proxy);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(CImportRowModel::Line, Qt::AscendingOrder);
    m_errorsOnly->setText(Text("IDC_IMPORT_ERRORSONLY", "Show only rows with errors"));
    connect(m_errorsOnly, &QCheckBox::toggled, this, [proxy](bool on) {
        proxy->setFilterFixedString(on ? QStringLiteral("true") : QString());
    });
    m_leaveOut->setText(Text("IDC_IMPORT_LEAVEOUT", "Leave Out Rows with Errors"));
    // It never becomes the dialog's default button, so Enter does not leave rows out.
    m_leaveOut->setAutoDefault(false);
    connect(m_leaveOut, &QPushButton::clicked, this, &CDlgImportSites::leaveOutErrors);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A reason wraps rather than being cut; rows grow to it as they come into view (measuring every
    // row of a large file at once would hold the window).
    m_view->setWordWrap(true);
    m_view->verticalHeader()->hide();
    // The default row height fits one line of text plus six pixels; rows only grow past it when
    // fitted.
    m_view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_fitRows = new QTimer(this);
    m_fitRows->setSingleShot(true);
    // A zero interval on a single-shot timer merges a burst of scrolls, resizes and resets into
    // one fit after the event loop runs.
    m_fitRows->setInterval(0);
    connect(m_fitRows, &QTimer::timeout, this, &CDlgImportSites::fitRowsInView);
    const auto fitLater = [this] { m_fitRows->start(); };
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, fitLater);
    connect(m_view->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        // Wider or narrower, the reasons wrap anew: rows out of view go back to one line until seen.
        if (column != CImportRowModel::Reason)
            return;
        // Resetting the header puts every row back to its default height before the rows in view
        // are measured again.
        m_view->verticalHeader()->reset();
        m_fitRows->start();
    });
    connect(proxy, &QAbstractItemModel::modelReset, this, fitLater);
    connect(proxy, &QAbstractItemModel::layoutChanged, this, fitLater);
    connect(proxy, &QAbstractItemModel::rowsInserted, this, fitLater);
    // The viewport's resize events come to eventFilter, which schedules a fit.
    m_view->viewport()->installEventFilter(this);

    auto *buttons = new QDialogButtonBox(this);
    m_import = buttons->addButton(Text("IDC_IMPORT_BUTTON", "Import"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(GetLangString(QStringLiteral("IDCANCEL")).isEmpty()
                                                 ? QStringLiteral("Cancel")
                                                 : GetLangString(QStringLiteral("IDCANCEL")),
                                             QDialogButtonBox::RejectRole);
    // Cancel stays out of the default-button choice as well.
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Toggling the box plans again, because the plan depends on whether missing sites are removed.
    connect(m_removeMissing, &QCheckBox::toggled, this, &CDlgImportSites::Replan);

    auto *errorRow = new QHBoxLayout;
    errorRow->addWidget(m_errorsOnly);
    errorRow->addStretch(1);
    errorRow->addWidget(m_leaveOut);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_counts);
    layout->addLayout(errorRow);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_removeMissing);
    layout->addWidget(buttons);
    resize(900, 560);
    // The first plan is made here, so the table and the counts have content when the dialog first
    // shows.
    Replan();
    // Widths for the seven columns before Reason; Reason, as the last section, stretches into what
    // remains.
    const int widths[] = {50, 80, 110, 110, 130, 120, 130};
    for (int c = 0; c < int(std::size(widths)); ++c)
        m_view->setColumnWidth(c, widths[c]);
}

bool CDlgImportSites::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        m_fitRows->start();
    return QDialog::eventFilter(watched, event);
}

void CDlgImportSites::fitRowsInView()
{
    // Each row fitted may push the next ones out of view: bounded by the rows there are.
    const int rows = m_view->model()->rowCount();
    const int bottom = m_view->viewport()->height();
    // rowAt(0) is -1 when the table is empty, so the loop starts at 0. The row position is read
    // again after each resize, so the loop stops once a grown row pushes the next rows past the
    // bottom.
    for (int r = std::max(0, m_view->rowAt(0)); r < rows && m_view->rowViewportPosition(r) < bottom; ++r)
        m_view->resizeRowToContents(r);
}

CDlgImportSites::~CDlgImportSites()
{
    // The model outlives this body as a child object, while m_plan is destroyed first, so the
    // model must stop pointing at it.
    m_model->setPlan(nullptr);
}

void CDlgImportSites::Replan()
{
    // The reset to no plan keeps the view from reading rows while m_plan is overwritten.
    m_model->setPlan(nullptr);
    m_plan = PlanImport(TheData(), m_table, m_removeMissing->isChecked() ? MissingSites::Remove : MissingSites::Keep);
    m_model->setPlan(&m_plan);
    m_counts->setText(CountsText(m_plan, m_leftOut));
    // Leaving rows out is offered only while the plan has errors, and Import only when the plan's
    // edit would change something.
    m_leaveOut->setEnabled(m_plan.errors > 0);
    m_import->setEnabled(!m_plan.edit.isNone());
}

void CDlgImportSites::leaveOutErrors()
{
    QSet<int> lines;
    // Error rows are gathered by file line number, and the kept table's rows are matched by the
    // same number.
    for (const ImportRow &row : std::as_const(m_plan.rows))
        if (row.status == ImportRow::Status::Error)
            lines.insert(row.line);
    // removeIf returns how many rows went; the total across several presses is shown in the
    // counts.
    m_leftOut += int(m_table.rows.removeIf([&lines](const SiteTable::Row &row) { return lines.contains(row.line); }));
    Replan();
}

QString CDlgImportSites::CountsText(const ImportPlan &plan, int leftOut)
{
    QString text = Text("IDS_IMPORT_COUNTS", "%d rows: %d to add, %d to change, %d unchanged, %d with errors (not imported).",
                        {int(plan.rows.size()), plan.added, plan.changed, plan.unchanged, plan.errors});
    // The left-out sentence appears only after at least one row has been left out.
    if (leftOut > 0)
        text += u' ' + Text("IDS_IMPORT_LEFTOUT", "Rows with errors left out: %d.", {leftOut});
    const int missing = int(plan.missing.size());
    // With no missing sites, no removal sentence is added.
    if (missing == 0)
        return text;
    // A refusal explains why removal is off, with the plan's reason; only a refusal due to row
    // errors suggests leaving those rows out.
    switch (plan.removalRefused) {
    case ImportPlan::Refusal::RowErrors:
        return text + u' '
             + Text("IDS_IMPORT_NOREMOVAL_ROWS",
                    "Sites of the list that are not in the file: %d, not removed: %s. Leave out the rows with errors to "
                    "remove them, or clear the box to import without removing.",
                    {missing, plan.removalReason});
    case ImportPlan::Refusal::NoColumns:
        return text + u' '
             + Text("IDS_IMPORT_NOREMOVAL_COLUMNS",
                    "Sites of the list that are not in the file: %d, not removed: %s. Clear the box to import without removing.",
                    {missing, plan.removalReason});
    case ImportPlan::Refusal::None: break;
    }
    // With no refusal, the sentence follows the plan's own removal flag.
    return text + u' '
         + (plan.removeMissing ? Text("IDS_IMPORT_REMOVING", "Sites of the list that are not in the file: %d, to be removed.", {missing})
                               : Text("IDS_IMPORT_KEEPING", "Sites of the list that are not in the file: %d, left as they are.", {missing}));
}
