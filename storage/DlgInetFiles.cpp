/*
 * A dialog that lists the list files on the shared server and acts on a typed or clicked name, in
 * the one mode it was made with: new, open, save as or delete. The constructor builds a
 * three-column table (name, date, size) and fills it at once through FillServerFileList. A click
 * on a row copies its name into the name field. OnOk checks that name and hands "/" plus the name
 * to the list-document call of its mode. The showError and askYesNo members carry all of its
 * messages and questions.
 */
#include "storage/DlgInetFiles.h"

#include "settings/Language.h"
#include "sites/SiteData.h"
#include "storage/DlgInetSetting.h"
#include "storage/InetServ.h"
#include "storage/ListDocument.h"
#include "storage/ListPaths.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The menu command numbers the mode is matched against; only these four make OnOk act.
enum { ModeNew = 156, ModeOpen = 157, ModeSaveAs = 158, ModeDelete = 159 };

// Missing pieces of a "|"-separated language text fall back to the given text, so a short
// translation still labels every column and button.
QString pieceOr(const QStringList &pieces, int index, const QString &fallback)
{
    return index < pieces.size() ? pieces[index] : fallback;
}
} // namespace

CDlgInetFiles::CDlgInetFiles(int mode, QWidget *parent)
    : QDialog(parent)
    , m_mode(mode)
{
    setObjectName(QStringLiteral("IDD_INETFILES"));
    setWindowTitle(LangTextOr(QStringLiteral("IDD_INETFILES"), QStringLiteral("공용 서버")));
    // The language text gives both parts of a message: TipOf gives the box title and PromptOf its
    // body.
    showError = [this](const QString &key) {
        const QString text = GetLangString(key);
        QMessageBox::critical(this, TipOf(text), PromptOf(text));
    };
    askYesNo = [this](const QString &key) {
        const QString text = GetLangString(key);
        return QMessageBox::question(this, TipOf(text), PromptOf(text), QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    };

    // Only the name title has no fallback; split always returns at least one piece, so titles[0]
    // exists even when the key is missing.
    const QStringList titles = GetLangString(QStringLiteral("IDC_INETFILES_LIST_FILES")).split(u'|');
    m_list = new QTableWidget(0, 3, this);
    m_list->setHorizontalHeaderLabels({titles[0], pieceOr(titles, 1, QStringLiteral("Date")),
                                       pieceOr(titles, 2, QStringLiteral("Size"))});
    m_list->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);
    m_list->horizontalHeader()->setSectionsClickable(false);
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->horizontalHeader()->setHighlightSections(false);

    m_name = new QLineEdit(this);
    const QStringList okTexts = GetLangString(QStringLiteral("IDC_INETFILES_BUTTON_OK")).split(u'|');
    static const char *const fallbacks[] = {"New", "Open", "Save", "Delete"};
    // Mode 156 picks piece 1 ("New"), 159 picks piece 4 ("Delete"); any other mode uses piece 0
    // and never indexes the fallback array.
    const int piece = mode >= ModeNew && mode <= ModeDelete ? mode - ModeNew + 1 : 0;
    m_ok = new QPushButton(piece ? pieceOr(okTexts, piece, QLatin1String(fallbacks[piece - 1])) : okTexts[0], this);
    m_ok->setDefault(true);
    auto *cancel = new QPushButton(LangTextOr(QStringLiteral("IDC_INETFILES_BUTTON_CANCEL"), QStringLiteral("취소")), this);
    cancel->setAutoDefault(false);

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(LangTextOr(QStringLiteral("IDC_INETFILES_STATIC_FILENAME"), QStringLiteral("파일 이름:")), this));
    row->addWidget(m_name, 1);
    row->addWidget(m_ok);
    row->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(row);
    resize(600, 420);

    connect(m_list, &QTableWidget::cellClicked, this, [this](int r, int) {
        if (QTableWidgetItem *item = m_list->item(r, 0))
            m_name->setText(item->text());
    });
    connect(m_ok, &QPushButton::clicked, this, &CDlgInetFiles::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The table is filled before the dialog is shown; if the server call fails it stays empty.
    FillServerFileList();
}

// Works on the absolute value and puts the sign back. "1234567": i = 4 gives "1234,567", then i =
// 1 gives "1,234,567". Text that is not a whole number shows as "0".
QString CDlgInetFiles::GroupDigits(const QString &number)
{
    bool ok = false;
    const qlonglong value = number.toLongLong(&ok);
    QString digits = QString::number(ok ? (value < 0 ? -value : value) : 0);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return (ok && value < 0 ? QStringLiteral("-") : QString()) + digits;
}

void CDlgInetFiles::FillServerFileList()
{
    QStringList lines;
    // On failure the table keeps the rows it had.
    if (TheInetServ().GetServerFiles(lines) != CInetServ::kSuccess)
        return;
    // Sorting is off during the inserts because a sorted table would move a new row as soon as its
    // first item is set, so row r would no longer be the one being filled.
    m_list->setSortingEnabled(false);
    m_list->setRowCount(0);
    for (const QString &line : lines) {
        QStringList pieces = line.split(u'|');
        // Each server line must be "name|date|size"; any other shape is dropped without notice.
        if (pieces.size() != 3)
            continue;
        for (QString &p : pieces)
            p = p.trimmed();
        const int r = m_list->rowCount();
        m_list->insertRow(r);
        auto *name = new QTableWidgetItem(pieces[0]);
        name->setToolTip(pieces[0]);
        m_list->setItem(r, 0, name);
        m_list->setItem(r, 1, new QTableWidgetItem(pieces[1]));
        auto *size = new QTableWidgetItem(GroupDigits(pieces[2]));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_list->setItem(r, 2, size);
    }
    m_list->setSortingEnabled(true);
    // The clickable header sections are turned off, so name order is the only order the operator
    // sees.
    m_list->sortByColumn(0, Qt::AscendingOrder);
}

void CDlgInetFiles::OnOk()
{
    QString name = m_name->text();
    if (name.isEmpty())
        return;
    // The extension comes from the language's filter text. It is added only for new and save-as,
    // so open and delete need the name exactly as the server lists it.
    const QString extension = GetLangTip(QStringLiteral("IDS_FILTER"));
    if (m_mode == ModeNew || m_mode == ModeSaveAs)
        name = AppendListExtension(name, extension);
    // The name is checked after the extension is added, so the check covers the exact name sent.
    const QString path = QStringLiteral("/") + name;
    // A name the server could not keep inside its folder is refused here, with a reason.
    if (!CInetServ::IsValidServerFileName(name)) {
        if (showError)
            showError(QStringLiteral("IDS_MSG_INET_BADNAME"));
        return;
    }
    switch (m_mode) {
    case ModeNew:
        // New, open and save-as close the dialog only when their call succeeds; otherwise it stays
        // open for another try.
        if (NewList(path))
            accept();
        break;
    case ModeOpen:
        if (OpenList(path))
            accept();
        break;
    case ModeSaveAs:
        if (SaveList(path))
            accept();
        break;
    case ModeDelete:
        // Deleting the list now in use needs a Yes. When no askYesNo is set, that delete is
        // refused.
        if (path == TheData().listPath && !(askYesNo && askYesNo(QStringLiteral("IDS_MSG_INET_DELETE0"))))
            return;
        // A delete keeps the dialog open and refreshes the table, so several files can be removed
        // in turn.
        if (DeleteServerList(path)) {
            m_name->clear();
            FillServerFileList();
        }
        break;
    default:
        break;
    }
}

void CDlgInetFiles::sizeColumns()
{
    const int scroll = m_list->verticalScrollBar()->sizeHint().width();
    // The name column takes what the fixed date and size columns (140 + 80) and the scroll bar
    // leave, but never less than 60: with a viewport of 580 and a bar of 17, 343.
    m_list->setColumnWidth(0, std::max(60, m_list->viewport()->width() - scroll - 220));
    m_list->setColumnWidth(1, 140);
    m_list->setColumnWidth(2, 80);
}

void CDlgInetFiles::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Column widths follow the viewport, whose width is only final once the dialog is resized or
    // shown.
    sizeColumns();
}

void CDlgInetFiles::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    sizeColumns();
    m_name->setFocus(); // the operator types a name or picks one from the list
}
