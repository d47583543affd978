#pragma once
// Main window of the console.

#include <QMainWindow>

class CMainFrm : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainFrm(QWidget *parent = nullptr);
    ~CMainFrm() override;

    // Shows the window restored and brings it to the front (a second start asks for this).
    void restoreAndRaise();

public slots:
    // Runs once after start-up has returned: connects the shared server and opens the last list.
    void OnStartupDone();

private:
    void createMenus();
};
