#pragma once
// Command identifiers of the menus, shared by the main window, the tray and the views.

namespace Cmd {
constexpr int AppAbout = 57664;
constexpr int AppExit = 57665;
constexpr int StartupDone = 1025; // WM_USER+1: posted at the end of start-up
} // namespace Cmd
