#pragma once
// The "/debug" trace of the controller links: one process-wide switch, set once by whoever
// starts the program, and trace lines written to standard error.

#include <QString>
#include <QStringList>

#include <functional>

// True when one of the arguments equals "/debug", compared without regard to case.
bool HasDebugArgument(const QStringList &arguments);
// Sets the switch from the command line (program start-up).
void InitLinkTrace(const QStringList &arguments);
void SetLinkTrace(bool on);
bool LinkTraceOn();
// Writes one line when the switch is on (at most 8191 characters are kept, as the trace buffer
// holds 8192 with its end).
void LinkTrace(const QString &line);
// Where trace lines go; standard error unless replaced (tests). An empty function restores it.
void SetLinkTraceSink(std::function<void(const QString &)> sink);
