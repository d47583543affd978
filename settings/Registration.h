#pragma once
// The desktop session's start-up entry and the controller configuration utility.

#include <QString>

// Adds (true) or removes (false) the entry that starts the console with the desktop session.
// True when the entry now matches the request.
bool SetRunAtStartup(bool on);

// Starts the configuration utility for one controller address. False when it was not started.
bool LaunchOrvenUtility(const QString &address);
