#pragma once
// The desktop session's start-up entry and the controller configuration utility.
//
// The start-up entry is the per-user Run value "OrvenManager" on Windows and the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/OrvenManager.desktop elsewhere; both start the executable with "/startup".

#include <QString>
#include <QStringList>

// Adds (true) or removes (false) the entry that starts the console with the desktop session.
// True when the entry now matches the request.
bool SetRunAtStartup(bool on);

// Starts the configuration utility for one controller address. False when it was not started.
bool LaunchOrvenUtility(const QString &address);

// The same for a given executable (SetRunAtStartup uses the running one).
bool SetRunAtStartupFor(bool on, const QString &executable);
// Where the autostart entry lives.
QString AutostartEntryPath();
// The entry's Exec value for an executable: the quoted path and "/startup", escaped as desktop
// entries require. Empty for a path that an entry cannot hold (a line break).
QString AutostartExecValue(const QString &executable);

// The utility's file name ("OrvenUtility.exe" on Windows, "OrvenUtility" elsewhere).
QString OrvenUtilityFileName();
// Registry key (local machine) and value naming the utility's folder.
inline const QString kOrvenUtilityKey = QStringLiteral("SOFTWARE\\Harlund Electronics\\OrvenUtility");
inline const QString kOrvenUtilityFolderValue = QStringLiteral("Path");
// LaunchOrvenUtility with another program folder as the second place to look.
bool LaunchOrvenUtilityFrom(const QString &address, const QString &programFolder);
// The paths where the utility is looked for, in that order: the registered folder's (when there is
// one), then the program folder's.
QStringList OrvenUtilityPlaces(const QString &programFolder);
QStringList OrvenUtilityPlaces();
