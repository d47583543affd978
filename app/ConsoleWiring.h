#pragma once
// Connects the parts of the console that know nothing of each other: site views, panes, status
// evaluation, list operations and the main window.

#include "records/PaneError.h"

class CGridRow;
class CMainFrm;

void WireConsole(CMainFrm *frame);
// The list operations' hooks that reach the main window and the tab view (WireConsole installs them).
void InstallConsoleDocumentHooks();
// What the error pane shows of a site row; `tabPosition` is its grid's place in the tab bar.
ErrorPaneSite ErrorPaneSiteOf(const CGridRow *row, int tabPosition);
