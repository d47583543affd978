/*
 * Converts between seconds since midnight and the "HH:MM:SS" texts of the shutdown schedule,
 * reading each piece through CIniFile::leadingInt.
 */
#include "settings/ShutdownTime.h"

#include "settings/IniFile.h"

#include <QStringList>

#include <algorithm>

int ParseTimeText(const QString &text)
{
    const QStringList pieces = text.split(u':');
    if (pieces.size() != 3)
        return -1;
    const qint64 h = CIniFile::leadingInt(pieces[0]);
    const qint64 m = CIniFile::leadingInt(pieces[1]);
    const qint64 s = CIniFile::leadingInt(pieces[2]);
    // Absurd pieces in a hand-edited file must not overflow; far outside a day is as good as never.
    const qint64 total = h * 3600 + m * 60 + s;
    // Example: "01:30:05" gives 3600 + 1800 + 5 = 5405.
    return int(std::clamp<qint64>(total, -1000000000LL, 1000000000LL));
}

TimeWindow ParseTimeWindow(const QString &text)
{
    const QStringList pieces = text.split(u'~');
    TimeWindow w;
    // split always yields at least one piece, so pieces[0] exists; an empty text gives a start of
    // -1.
    w.start = ParseTimeText(pieces[0].trimmed());
    if (pieces.size() > 1)
        w.end = ParseTimeText(pieces[1].trimmed());
    return w;
}

QString FormatTimeText(int seconds)
{
    return QString::asprintf("%.2d:%.2d:%.2d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

QString FormatTimeWindow(int start, int end)
{
    return FormatTimeText(start) + QStringLiteral(" ~ ") + FormatTimeText(end);
}

int EffectiveShutdownTerm(int term)
{
    // Example: 0 or -5 gives 30; 45 stays 45.
    return term < 1 ? kMinShutdownTerm : term;
}
