#include "localtime.h"

namespace {

constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

// Only forms that Qt 6.4 has and Qt 6.8 does not deprecate: no Qt::TimeSpec arguments.
// fromMSecsSinceEpoch(ms) is the local time at that instant on both.
int localOffsetSeconds(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
}

} // namespace

QDateTime localDateTime(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // Qt 6.4 gives an invalid date-time for a wall-clock time in a gap, and chooses either side
    // of an overlap; Qt 6.7 moves a gap time forward. Solving "UTC + offset = wall clock" with
    // the offsets in force a day before and a day after gives the same answer on both.
    // The wall-clock reading as if it were UTC.
    const qint64 wall = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * DayMs +
                        time.msecsSinceStartOfDay();
    const int offsetBefore = localOffsetSeconds(wall - DayMs);
    const int offsetAfter = localOffsetSeconds(wall + DayMs);
    const qint64 withBefore = wall - offsetBefore * 1000LL;
    const qint64 withAfter = wall - offsetAfter * 1000LL;
    const bool beforeFits = localOffsetSeconds(withBefore) == offsetBefore;
    const bool afterFits = localOffsetSeconds(withAfter) == offsetAfter;

    qint64 utc;
    if (beforeFits && afterFits)
        utc = qMin(withBefore, withAfter); // shown twice: the first time
    else if (beforeFits || afterFits)
        utc = beforeFits ? withBefore : withAfter;
    else
        utc = withBefore; // skipped: read with the offset of before the gap, i.e. gap later
    return QDateTime::fromMSecsSinceEpoch(utc);
}

QDateTime nextMinuteStart(const QDateTime &now)
{
    // Zones move their clocks by whole minutes, so the local minute starts when the UTC one
    // does: counting on from the instant, not the wall-clock reading, stays right where the
    // reading jumps or repeats.
    const QTime time = now.time();
    return now.addMSecs(60 * 1000 - (time.second() * 1000 + time.msec()));
}
