#pragma once
// Command identifiers of the menus, shared by the main window, the tray and the views.

namespace Cmd {
// Menus
constexpr int MainMenu = 128;
constexpr int TrayMenu = 300;

// File menu
constexpr int FileClose = 151;
constexpr int FileNew = 152;
constexpr int FileOpen = 153;
constexpr int FileSaveAs = 154;
constexpr int InetSetting = 155;
constexpr int InetNew = 156;
constexpr int InetOpen = 157;
constexpr int InetSaveAs = 158;
constexpr int InetDelete = 159;
constexpr int LogOpenPath = 160;
constexpr int AppOptions = 161;
constexpr int ExportEvents = 162;
constexpr int ImportSites = 163;
constexpr int ExportSites = 164;

// Edit menu
constexpr int EditUndo = 165;
constexpr int EditRedo = 166;

// View menu
constexpr int ViewError = 171;  // error pane, also the pane's id
constexpr int ViewLog = 172;    // log pane, also the pane's id
constexpr int ViewStatusBar = 173;
constexpr int ViewFilter = 174; // find and filter bar (Ctrl+F)
constexpr int ViewHealth = 175; // the grids' link health column

// Language menu: item i of the language list has id LanguageFirst + i; only these many can be chosen.
constexpr int LanguageFirst = 181;
constexpr int LanguageLast = 211;

// Skins
constexpr int AppLookWin2000 = 221;
constexpr int AppLookOffXP = 222;
constexpr int AppLookWinXP = 223;
constexpr int AppLookOff2003 = 224;
constexpr int AppLookVS2005 = 225;
constexpr int AppLookOff2007Blue = 226;
constexpr int AppLookOff2007Black = 227;
constexpr int AppLookOff2007Silver = 228;
constexpr int AppLookOff2007Aqua = 229;
constexpr int AppLookFirst = AppLookWin2000;
constexpr int AppLookLast = AppLookOff2007Aqua;
constexpr int AppLookDefault = AppLookOff2003;

// Tray
constexpr int TrayShowWindow = 301;

// Help and exit
constexpr int AppAbout = 57664;
constexpr int AppExit = 57665;

// Status bar indicators
constexpr int IndicatorPath = 141;
constexpr int IndicatorVer = 142;

constexpr int StartupDone = 1025; // WM_USER+1: posted at the end of start-up

// Timers of the main window
constexpr int SyncTimer = 1001;       // shared-list change check
constexpr int SyncTimerPeriodMs = 60000;
constexpr int ShutdownTimer = 10001;  // scheduled shutdown check
constexpr int ShutdownTimerPeriodMs = 200;
} // namespace Cmd
