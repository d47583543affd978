#pragma once
// Connects the parts of the console that know nothing of each other: site views, panes, status
// evaluation, list operations and the main window.

class CMainFrm;

void WireConsole(CMainFrm *frame);
