#pragma once
// Event log: one Excel 97-2003 workbook per day in [LOG] PATH, one row per event.

#include <QString>

// Starts (or restarts) the day watcher, which opens today's workbook. True when it started.
bool StartLogWriter();
// Appends one row; the writer fills TIME and MODEL. Does nothing while no workbook is open.
void WriteLog(const QString &tab, const QString &group, const QString &site, const QString &addr,
              const QString &sort, const QString &desc);
// Copies today's workbook to a reading copy and opens the log folder in the file manager.
void OpenLogFolder();
// Closes the workbook and stops the watcher (at program end).
void StopLogWriter();
