#pragma once
// Folders of the program: where the executable lives, and the per-user data folder named after it.

#include <QString>

namespace AppPaths {
// The executable's file name without its extension; names the data folder, settings file and lock.
QString ExecutableName();
// Folder of the executable, without a trailing separator.
QString ProgramFolder();
// Generic data location plus the executable name, ending with "/" (XDG_DATA_HOME moves it).
QString DataFolder();
// DataFolder() + "temp/".
QString TempFolder();
// DataFolder() + executable name + ".ini".
QString SettingsFile();
// The program's read-only files when installed: <prefix>/share/OrvenManager/ beside <prefix>/bin.
QString InstalledDataFolder();
// Language folder: ProgramFolder() + "/language/manager/" (the build folder), else the one under
// InstalledDataFolder(), unless another folder was set.
QString LanguageFolder();
// Points the language lookup at another folder (empty restores the default); for tools and tests.
void SetLanguageFolder(const QString &folder);
// Creates a folder and every missing folder above it; true when it exists afterwards.
bool CreateFolderPath(const QString &path);
} // namespace AppPaths

// The name of `uid`'s account in the system's user database; empty when it has none.
QString AccountName(uint uid);
// The account the console runs as (its effective user), as audit rows name it. Never taken from the
// login variables, which anyone starting the console may set; the number when the account has no name.
QString ConsoleAccountName();
