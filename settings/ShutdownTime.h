#pragma once
// Time texts of the scheduled shutdown: "HH:MM:SS" and the window "HH:MM:SS ~ HH:MM:SS", read and
// written the same way by the schedule and by the options dialog.

#include <QString>

// Seconds since midnight of "h:m:s" (pieces trimmed, each read like atoi); -1 unless the text has
// exactly three pieces.
int ParseTimeText(const QString &text);

struct TimeWindow
{
    int start = -1; // -1: invalid
    int end = -1;   // -1: none or invalid
};
// Splits at "~": the first piece is the start, the second (when there is one) the end.
TimeWindow ParseTimeWindow(const QString &text);

// "%.2d:%.2d:%.2d" of s / 3600, (s mod 3600) / 60, s mod 60.
QString FormatTimeText(int seconds);
// The two times joined by " ~ ".
QString FormatTimeWindow(int start, int end);

// The shortest and longest retry period the options dialog offers.
inline constexpr int kMinShutdownTerm = 30;
inline constexpr int kMaxShutdownTerm = 3600;
// A period below 1 (only a hand-edited file holds one) can serve neither as a divisor nor as a
// sensible period: it counts as the shortest one the dialog offers.
int EffectiveShutdownTerm(int term);

// Lead time of the pre-shutdown notice, in minutes, as the options dialog offers it.
inline constexpr int kMinNoticeMinutes = 1;
inline constexpr int kMaxNoticeMinutes = 120;
