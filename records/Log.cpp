#include "records/Log.h"

// Placeholder until the workbook writer lands: nothing is opened, so every row is dropped.
bool StartLogWriter() { return true; }
void WriteLog(const QString &, const QString &, const QString &, const QString &, const QString &, const QString &) {}
void OpenLogFolder() {}
void StopLogWriter() {}
