#pragma once
// Alerts in the running console: the alert service fed with every site row's state, its texts in
// the event log, the status bar and the tray, its dialog under Options, and its test for orvenctl.

#include <QStringList>

#include <functional>

class CAlertService;
class CGridRow;
class CMainFrm;
struct AlertSiteKey;

// Makes the console's alert service (the frame's child "alertService") and connects it.
CAlertService *WireAlerts(CMainFrm *frame);
// The console's alert service; null before WireAlerts or without a main window.
CAlertService *ConsoleAlerts();
// Every site row's state handed to the service now (the wiring does it every few seconds).
void FeedAlerts(CAlertService *alerts);
// One site row's state handed to the service the moment it was evaluated, so that its incident
// starts and ends when the row did.
void FeedAlertRow(const CGridRow *row);
// A site that the error pane saw renamed keeps its incident.
void RenameAlertSite(const AlertSiteKey &from, const AlertSiteKey &to);
// Writes the open incidents and the error pane's times for the next run now (the wiring does it
// every few seconds and when the console ends).
void KeepAlertState(CAlertService *alerts);
// The file of the data folder that keeps the error pane's times across restarts.
QString FaultTimesFile();

// How often the rows are handed to the service and its rules decide.
constexpr int kAlertTickMs = 5000;
