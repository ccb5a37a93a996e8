#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

/// The instant at which the local wall clock shows `time` on `date`. Never invalid for a valid
/// date and time: a time that the clock skips (a daylight-saving gap) moves forward by the
/// length of the gap, as Qt 6.7 and later resolve it; a time that the clock shows twice (the
/// autumn overlap) is its first occurrence.
QDateTime localDateTime(const QDate &date, const QTime &time);

/// The instant at which the local wall clock next starts a minute after `now` (its second and
/// millisecond both zero). Across a daylight-saving change it is the first instant of the clock's
/// new reading: at 01:59:30 before a spring gap it reads 03:00:00, at 02:59:30 before an autumn
/// overlap it reads 02:00:00 for the second time.
QDateTime nextMinuteStart(const QDateTime &now);
