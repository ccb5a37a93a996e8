#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

/// The instant at which the local wall clock shows `time` on `date`. Never invalid for a valid
/// date and time: a time that the clock skips (a daylight-saving gap) moves forward by the
/// length of the gap, as Qt 6.7 and later resolve it; a time that the clock shows twice (the
/// autumn overlap) is its first occurrence.
QDateTime localDateTime(const QDate &date, const QTime &time);
