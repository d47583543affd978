#pragma once
#include <QDialog>

// The program information dialog: icon, three lines of product text and OK.
class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};
