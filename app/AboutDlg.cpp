/*
 * Builds the modal about box: a title looked up through the language table, the application icon
 * beside three fixed lines of product text, and a single OK button wired to accept so that it
 * closes the dialog.
 */
#include "app/AboutDlg.h"

#include "settings/Language.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(FormatLangStringOr(QStringLiteral("IDD_ABOUTBOX"), QStringLiteral("About Kelmrond")));
    auto *icon = new QLabel(this);
    // Without an application window icon the style's generic computer icon is used, so the icon
    // label is never blank.
    const QIcon appIcon = QApplication::windowIcon().isNull()
                              ? style()->standardIcon(QStyle::SP_ComputerIcon)
                              : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(32, 32));
    auto *text = new QLabel(QStringLiteral("ORVEN Manager (Kelmrond) 1.4.9.1\n"
                                           "Supervision and control of ORVENX site controllers\n"
                                           "Copyright (C) Harlund Electronics"),
                            this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *row = new QHBoxLayout;
    // AlignTop keeps the icon level with the first text line, and stretch 1 gives the text all
    // spare width.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    auto *box = new QVBoxLayout(this);
    box->addLayout(row);
    box->addWidget(buttons);
}
