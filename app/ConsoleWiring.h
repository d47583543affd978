#pragma once
// Connects the parts of the console that know nothing of each other: site views, panes, status
// evaluation, list operations and the main window.

#include "records/PaneError.h"

#include <QString>

#include <functional>

class CGridRow;
class CMainFrm;
class QStatusBar;

void WireConsole(CMainFrm *frame);
// While a request to the shared server waits: a busy cursor, and a button in `bar` that cancels it.
void InstallTransferBusyHook(QStatusBar *bar);
// The list operations' hooks that reach the main window and the tab view (WireConsole installs them).
void InstallConsoleDocumentHooks();
// An ordinary Program row of the event log, under its [LOG] APP_INFO switch (audit rows: WriteAuditRow).
void WriteProgramLog(const QString &tab, const QString &group, const QString &site, const QString &addr,
                     const QString &text);
// What the error pane shows of a site row; `tabPosition` is its grid's place in the tab bar.
ErrorPaneSite ErrorPaneSiteOf(const CGridRow *row, int tabPosition);

// What the tray icon's look counts besides the site rows; empty until its source exists.
struct TrayLookHooks
{
    std::function<int()> openIncidents; // alert incidents not yet acknowledged
};
TrayLookHooks &TrayHooks();
