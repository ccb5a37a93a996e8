#pragma once

#include <QDate>
#include <QString>

/// The next date of a looped tile.
class LoopSchedule
{
public:
    /// The next occurrence after today (the local date) for the given recurrence; the null date
    /// when none can be given. Only the yearly rule uses the two dates: it counts from
    /// anchorDate, or from fallbackDate when the anchor is not valid.
    static QDate nextOccurrence(const QString &interval, const QString &preset, int weekday,
                                int dayOfMonth, const QDate &anchorDate, const QDate &fallbackDate)
    {
        return nextOccurrence(interval, preset, weekday, dayOfMonth, anchorDate, fallbackDate,
                              QDate::currentDate());
    }

    /// As above, with today given.
    static QDate nextOccurrence(const QString &interval, const QString &preset, int weekday,
                                int dayOfMonth, const QDate &anchorDate, const QDate &fallbackDate,
                                const QDate &today)
    {
        const QDate tomorrow = today.addDays(1);
        if (interval == QLatin1String("Daily"))
            return tomorrow;

        if (interval == QLatin1String("Weekly")) {
            // A remainder that is never negative: a weekday outside 0..7 from the file still
            // gives a date within the week after today (0 acts as Sunday).
            const qint64 days = ((qint64(weekday) - tomorrow.dayOfWeek()) % 7 + 7) % 7;
            return tomorrow.addDays(days);
        }

        if (interval == QLatin1String("Monthly")) {
            const int day = dayOfMonth < 1 ? 1 : dayOfMonth > 28 ? 28 : dayOfMonth;
            QDate candidate(tomorrow.year(), tomorrow.month(), day);
            if (candidate <= today)
                candidate = candidate.addMonths(1);
            return candidate;
        }

        if (preset == QLatin1String("Easter") || preset == QLatin1String("Good Friday")) {
            const int offset = preset == QLatin1String("Easter") ? 0 : -2;
            const QDate thisYear = easterSunday(tomorrow.year()).addDays(offset);
            return thisYear >= tomorrow ? thisYear
                                        : easterSunday(tomorrow.year() + 1).addDays(offset);
        }

        // The yearly rule counts from the anchor, not from today: an anchor years back gives a
        // date that is still in the past, and each heartbeat moves it on by one more year.
        const QDate anchor = anchorDate.isValid() ? anchorDate : fallbackDate;
        if (!anchor.isValid())
            return QDate();
        const QDate next = anchor.addYears(1);
        if (next.isValid())
            return next;
        const int year = anchor.year() + 1;
        const int days = QDate(year, anchor.month(), 1).daysInMonth();
        return QDate(year, anchor.month(), qMin(anchor.day(), days));
    }

    /// Easter Sunday of a Gregorian year (anonymous Gregorian algorithm).
    static QDate easterSunday(int year)
    {
        const int a = year % 19;
        const int b = year / 100, c = year % 100;
        const int d = b / 4, e = b % 4;
        const int f = (b + 8) / 25;
        const int g = (b - f + 1) / 3;
        const int h = (19 * a + b - d - g + 15) % 30;
        const int i = c / 4, k = c % 4;
        const int l = (32 + 2 * e + 2 * i - h - k) % 7;
        const int m = (a + 11 * h + 22 * l) / 451;
        const int n = h + l - 7 * m + 114;
        return QDate(year, n / 31, n % 31 + 1);
    }
};
