#pragma once
// Every value of the settings file, in one record. The process has one instance (Settings()),
// filled once by LoadSettings at start-up and touched on the GUI thread only.

#include <QString>

#include <array>
#include <cstdint>

struct AppSettings
{
    struct Default
    {
        QString language; // name of the language file without ".ini" (255 characters at most)
        QString openFile; // list open at the last run: local path, or "/" and a server file name
        int appStartup = 0;
        int trayStartup = 0;
        int errorPopup = 0;
        int eventPopup = 0;
        int trayNotify = 1; // desktop notifications while the window is hidden or minimised
        int askCommands = 1; // a command from the menu to several sites asks first
        int askExit = 1; // Exit asks before it stops supervising linked sites
    } def;

    struct Error
    {
        int pad = 0;
        int proj = 0;
        int amp = 0;
        int mem = 0;
    } error;

    struct Log
    {
        int used = 0;
        QString path;
        int appInfo = 0;
        int connInfo = 0;
        int errorInfo = 0;
        int systemInfo = 0;
        int pcInfo = 0;
        int projInfo = 0;
        int motorInfo = 0;
    } log;

    struct Cloud
    {
        QString host; // host name and path of the shared server, without a scheme
        QString code; // access code
        int maxListMiB = 64; // a list download larger than this is refused
    } cloud;

    struct Shutdown
    {
        int used = 0;
        std::array<std::uint8_t, 7> dayOfWeek{}; // Sunday first
        QString time;                              // "HH:MM:SS ~ HH:MM:SS"
        int term = 0;                              // seconds between attempts, always >= 1 after loading
        // A notice noticeMinutes before the first order of the day, with a one-time postponement.
        int notice = 0;
        int noticeMinutes = 0;
    } shutdown;

    struct ListShow
    {
        int system = 0;
        int pc = 0;
        int proj = 0;
        int motor1 = 0;
        int motor2 = 0;
        int error = 0;
        int infor = 0;
        int health = 0; // the link health column
    } listShow;
    // When a connected link reads as degraded: more unanswered requests than lossPct percent, or a
    // 95th-percentile round trip above rtt95Ms.
    struct Link
    {
        int degradedLossPct = 20;
        int degradedRtt95Ms = 500;
    } link;
    // The console's side of orvenctl.
    struct Control
    {
        int maxImportMiB = 64; // a file larger than this is refused by orvenctl import
    } control;
};

// Field capacities in characters (the stored width less the terminating zero).
inline constexpr int kLanguageMax = 255;
inline constexpr int kPathMax = 1023;
inline constexpr int kTimeMax = 31;
inline constexpr int kDefaultTerm = 60;
inline constexpr int kDefaultNoticeMinutes = 5;

// The one instance of the process.
AppSettings &Settings();

// Fills Settings() from the settings file, creating the file from the built-in defaults when missing.
void LoadSettings();
// Fills `s` from the file at `path` (creating it from the built-in defaults when missing).
// `koreanSystem` chooses the default language when LANGUAGE is empty.
void LoadSettingsFrom(AppSettings &s, const QString &path, bool koreanSystem);
// Writes every field of Settings() back to the settings file.
void SaveSettings();
bool SaveSettingsTo(const AppSettings &s, const QString &path);
// Single-key writes: the field is updated first, then the key alone is written.
void WriteOpenFileSetting(const QString &openFile);
void WriteLanguageSetting(const QString &language);

// The log folder when [LOG] PATH is missing: log/ in the data folder, as in the built-in defaults.
QString DefaultLogFolder();

// The built-in defaults as written to a new settings file (ASCII, CR LF line ends).
QByteArray BuiltInDefaults();
// True when the system's default locale is Korean.
bool SystemLanguageIsKorean();
// Parses "%d,%d,%d,%d,%d,%d,%d" (blanks allowed, fewer or more pieces, non-numbers give 0).
std::array<std::uint8_t, 7> ParseDayOfWeek(const QString &text);
QString FormatDayOfWeek(const std::array<std::uint8_t, 7> &days);
