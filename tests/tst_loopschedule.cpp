// Next dates of looped tiles.
#include "loopschedule.h"

#include <QtTest>

// Checks the date arithmetic of LoopSchedule, with today passed in as an argument so that results
// don't depend on the day of the run. Qt Test calls a slot ending in _data first, then runs the
// slot of the same name once for each row it added, and QFETCH reads that row's columns by name.
// Named rows pin down single cases, while loops over a week and over a year check that the result
// stays ahead of today. Easter dates are compared with a table on disk, and one test leaves today
// out to exercise its default. The tests share no state, so their order doesn't matter.
class LoopScheduleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nextOccurrence_data();
    void nextOccurrence();
    void weeklyAlwaysWithinTheComingWeek_data();
    void weeklyAlwaysWithinTheComingWeek();
    void easterMatchesIndependentTable();
    void feastsOnEveryDayOfAYear_data();
    void feastsOnEveryDayOfAYear();
    void defaultTodayIsTheLocalDate();
};

void LoopScheduleTest::nextOccurrence_data()
{
    // Each row below must stream its values in this column order and with these exact types, since
    // Qt Test checks them at run time.
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<int>("weekday");
    QTest::addColumn<int>("dayOfMonth");
    QTest::addColumn<QDate>("anchor");
    QTest::addColumn<QDate>("fallback");
    QTest::addColumn<QDate>("expected");

    // A default QDate is invalid. It stands for a missing anchor or fallback, and as the expected
    // value for no next date at all.
    const QDate none;
    const QDate mon(2026, 12, 14); // a Monday
    const QDate sun(2026, 12, 13);

    // Preset, weekday, day of month and anchor are filled with values that would each give another
    // date, so a daily rule that looked at one of them would fail here.
    QTest::newRow("daily: tomorrow, dates ignored")
        << mon << "Daily"
        << "Easter" << 3 << 9 << QDate(2000, 1, 1) << none << QDate(2026, 12, 15);
    QTest::newRow("daily: year end") << QDate(2026, 12, 31) << "Daily"
                                     << "" << 1 << 1 << none << none << QDate(2027, 1, 1);
    QTest::newRow("daily: leap day") << QDate(2028, 2, 28) << "Daily"
                                     << "" << 1 << 1 << none << none << QDate(2028, 2, 29);

    QTest::newRow("weekly: Monday on a Sunday is the next day")
        << sun << "Weekly"
        << "" << 1 << 1 << none << none << QDate(2026, 12, 14);
    // Today never counts as the next occurrence: a Monday tile on Monday 14 December moves seven
    // days to the 21st, not zero.
    QTest::newRow("weekly: Monday on a Monday is a week later")
        << mon << "Weekly"
        << "" << 1 << 1 << none << none << QDate(2026, 12, 21);
    QTest::newRow("weekly: Wednesday on a Monday is two days later")
        << mon << "Weekly"
        << "" << 3 << 1 << none << none << QDate(2026, 12, 16);
    QTest::newRow("weekly: Sunday (7) on a Monday")
        << mon << "Weekly"
        << "" << 7 << 1 << none << none << QDate(2026, 12, 20);
    QTest::newRow("weekly: 0 acts as Sunday")
        << mon << "Weekly"
        << "" << 0 << 1 << none << none << QDate(2026, 12, 20);
    QTest::newRow("weekly: Friday across the year end")
        << QDate(2026, 12, 30) << "Weekly"
        << "" << 5 << 1 << none << none << QDate(2027, 1, 1);
    QTest::newRow("weekly: Saturday on a Saturday")
        << QDate(2026, 12, 19) << "Weekly"
        << "" << 6 << 1 << none << none << QDate(2026, 12, 26);

    QTest::newRow("monthly: the 15th seen on the 14th")
        << QDate(2026, 5, 14) << "Monthly"
        << "" << 1 << 15 << none << none << QDate(2026, 5, 15);
    // The same strict rule by month: on the 15th itself the result is 15 June, while a day earlier
    // it is still 15 May.
    QTest::newRow("monthly: the 15th seen on the 15th")
        << QDate(2026, 5, 15) << "Monthly"
        << "" << 1 << 15 << none << none << QDate(2026, 6, 15);
    QTest::newRow("monthly: the 15th seen on the 20th")
        << QDate(2026, 5, 20) << "Monthly"
        << "" << 1 << 15 << none << none << QDate(2026, 6, 15);
    QTest::newRow("monthly: the 1st seen on 31 January")
        << QDate(2026, 1, 31) << "Monthly"
        << "" << 1 << 1 << none << none << QDate(2026, 2, 1);
    // The day is limited to 28, which every month has. From 30 January the 28th has passed, so the
    // result is 28 February; an unlimited 31 would have given 31 January.
    QTest::newRow("monthly: 31 clamps to 28")
        << QDate(2026, 1, 30) << "Monthly"
        << "" << 1 << 31 << none << none << QDate(2026, 2, 28);
    QTest::newRow("monthly: 0 acts as 1") << QDate(2026, 5, 14) << "Monthly"
                                          << "" << 1 << 0 << none << none << QDate(2026, 6, 1);
    QTest::newRow("monthly: negative acts as 1")
        << QDate(2026, 5, 14) << "Monthly"
        << "" << 1 << -40 << none << none << QDate(2026, 6, 1);
    QTest::newRow("monthly: 28 seen on 28 December")
        << QDate(2026, 12, 28) << "Monthly"
        << "" << 1 << 28 << none << none << QDate(2027, 1, 28);
    // The limit stays at 28 in a leap year too, so 29 February is not used.
    QTest::newRow("monthly: leap February") << QDate(2028, 2, 27) << "Monthly"
                                            << "" << 1 << 28 << none << none << QDate(2028, 2, 28);
    QTest::newRow("monthly: preset Easter ignored")
        << QDate(2026, 3, 1) << "Monthly"
        << "Easter" << 1 << 10 << none << none << QDate(2026, 3, 10);

    QTest::newRow("easter: the day before gives that Easter")
        << QDate(2026, 4, 4) << "Yearly"
        << "Easter" << 1 << 1 << none << none << QDate(2026, 4, 5);
    QTest::newRow("easter: on Easter gives next year's")
        << QDate(2025, 4, 20) << "Yearly"
        << "Easter" << 1 << 1 << none << none << QDate(2026, 4, 5);
    // A feast preset applies with an empty interval as well. Easter 2023 is past on 31 December,
    // so the search has to go on into 2024.
    QTest::newRow("easter: empty interval, New Year's Eve")
        << QDate(2023, 12, 31) << ""
        << "Easter" << 1 << 1 << none << none << QDate(2024, 3, 31);
    QTest::newRow("good friday: the day before")
        << QDate(2025, 4, 17) << "Yearly"
        << "Good Friday" << 1 << 1 << none << none << QDate(2025, 4, 18);
    // Today must be compared with Good Friday itself: Easter 2025 is still two days ahead here,
    // yet the answer is already 3 April 2026, two days before the next Easter.
    QTest::newRow("good friday: on the day gives next year's")
        << QDate(2025, 4, 18) << "Yearly"
        << "Good Friday" << 1 << 1 << none << none << QDate(2026, 4, 3);

    // Without a preset, the yearly rule adds one year to the anchor and doesn't look at today. 29
    // February 2024 becomes 28 February 2025, as that year has no 29th.
    QTest::newRow("yearly: leap day anchor")
        << mon << "Yearly"
        << "" << 1 << 1 << QDate(2024, 2, 29) << none << QDate(2025, 2, 28);
    QTest::newRow("yearly: fallback when anchor invalid")
        << mon << "Yearly"
        << "" << 1 << 1 << none << QDate(2026, 6, 1) << QDate(2027, 6, 1);
    QTest::newRow("yearly: anchor wins over fallback")
        << mon << "Yearly"
        << "" << 1 << 1 << QDate(2026, 7, 1) << QDate(2026, 6, 1) << QDate(2027, 7, 1);
    QTest::newRow("yearly: both invalid give none") << mon << "Yearly"
                                                    << "" << 1 << 1 << none << none << none;
    // One call moves the date by a single year, so an old anchor gives a date still before today:
    // 2020 becomes 2021 although today is in 2026.
    QTest::newRow("yearly: years back stays in the past")
        << mon << "Yearly"
        << "" << 1 << 1 << QDate(2020, 3, 3) << none << QDate(2021, 3, 3);
    QTest::newRow("yearly: empty interval")
        << mon << ""
        << "" << 1 << 1 << QDate(2026, 12, 14) << none << QDate(2027, 12, 14);
    // Preset names are case-sensitive. Taken as the feast, this row would give Easter 2027 instead
    // of the anchor plus one year.
    QTest::newRow("unknown preset counts as none")
        << mon << "Yearly"
        << "easter" << 1 << 1 << QDate(2026, 1, 2) << none << QDate(2027, 1, 2);
    // Interval names must match exactly, and other text falls through to the yearly rule. Read as
    // daily, this row would give 15 December 2026.
    QTest::newRow("daily in lower case is yearly")
        << mon << "daily"
        << "" << 1 << 1 << QDate(2026, 1, 2) << none << QDate(2027, 1, 2);
    QTest::newRow("WEEKLY in capitals is yearly")
        << mon << "WEEKLY"
        << "" << 1 << 1 << QDate(2026, 1, 2) << none << QDate(2027, 1, 2);
    QTest::newRow("Monthly with a blank is yearly")
        << mon << "Monthly "
        << "" << 1 << 1 << QDate(2026, 1, 2) << none << QDate(2027, 1, 2);
}

void LoopScheduleTest::nextOccurrence()
{
    QFETCH(QDate, today);
    QFETCH(QString, interval);
    QFETCH(QString, preset);
    QFETCH(int, weekday);
    QFETCH(int, dayOfMonth);
    QFETCH(QDate, anchor);
    QFETCH(QDate, fallback);
    QFETCH(QDate, expected);
    // Today goes last in the call although it is the first column. Two invalid dates compare
    // equal, which is how the row expecting no date passes.
    QCOMPARE(LoopSchedule::nextOccurrence(interval, preset, weekday, dayOfMonth, anchor, fallback,
                                          today),
             expected);
}

void LoopScheduleTest::weeklyAlwaysWithinTheComingWeek_data()
{
    QTest::addColumn<int>("weekday");
    QTest::addColumn<int>("dayOfWeek"); // the weekday it lands on, 1 = Monday ... 7 = Sunday
    // Written as a subtraction because 2147483648 doesn't fit an int, and the wider type of the
    // plain literal would not match the column. The remainder modulo 7, taken as non-negative, is
    // 5, hence Friday.
    QTest::newRow("int min lands on Friday") << (-2147483647 - 1) << 5;
    QTest::newRow("-15 lands on Saturday") << -15 << 6;
    QTest::newRow("-8 lands on Saturday") << -8 << 6;
    QTest::newRow("-7 lands on Sunday") << -7 << 7;
    QTest::newRow("-1 lands on Saturday") << -1 << 6;
    QTest::newRow("0 lands on Sunday") << 0 << 7;
    QTest::newRow("1 is Monday") << 1 << 1;
    QTest::newRow("4 is Thursday") << 4 << 4;
    QTest::newRow("7 is Sunday") << 7 << 7;
    QTest::newRow("8 lands on Monday") << 8 << 1;
    QTest::newRow("13 lands on Saturday") << 13 << 6;
    QTest::newRow("14 lands on Sunday") << 14 << 7;
    QTest::newRow("1000 lands on Saturday") << 1000 << 6;
    QTest::newRow("int max lands on Monday") << 2147483647 << 1;
}

void LoopScheduleTest::weeklyAlwaysWithinTheComingWeek()
{
    // Whatever the file holds, a weekly tile must move forward, or it is announced every minute.
    QFETCH(int, weekday);
    QFETCH(int, dayOfWeek);
    // Seven starting days, Monday to Sunday, so each weekday number is tried from before, on and
    // after its own day.
    for (QDate today(2026, 12, 14); today < QDate(2026, 12, 21); today = today.addDays(1)) {
        const QDate next =
            LoopSchedule::nextOccurrence("Weekly", "", weekday, 1, QDate(), QDate(), today);
        // The range from tomorrow to seven days ahead holds each weekday exactly once, so together
        // with the weekday check below it leaves only one correct date.
        QVERIFY2(next > today && next <= today.addDays(7),
                 qPrintable(today.toString(Qt::ISODate) + " -> " + next.toString(Qt::ISODate)));
        QCOMPARE(next.dayOfWeek(), dayOfWeek);
    }
}

void LoopScheduleTest::easterMatchesIndependentTable()
{
    // CADDELOW_FIXTURES has to be a string literal, as it is joined to the file name at compile
    // time.
    QFile table(QStringLiteral(CADDELOW_FIXTURES "/easter-sundays.txt"));
    QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
    int years = 0;
    while (!table.atEnd()) {
        const QString line = QString::fromLatin1(table.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QDate easter = QDate::fromString(line, Qt::ISODate);
        QVERIFY2(easter.isValid(), qPrintable(line));
        QCOMPARE(LoopSchedule::easterSunday(easter.year()), easter);
        // Checks the table rather than the code: an entry that isn't a Sunday is a mistake in the
        // file.
        QCOMPARE(easter.dayOfWeek(), 7);
        ++years;
    }
    // Without this count, an empty or shortened table would pass, because the loop would compare
    // little or nothing.
    QCOMPARE(years, 300);
}

void LoopScheduleTest::feastsOnEveryDayOfAYear_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QDate>("thisYear");
    QTest::addColumn<QDate>("nextYear");
    QTest::newRow("Easter") << "Easter" << QDate(2025, 4, 20) << QDate(2026, 4, 5);
    QTest::newRow("Good Friday") << "Good Friday" << QDate(2025, 4, 18) << QDate(2026, 4, 3);
}

void LoopScheduleTest::feastsOnEveryDayOfAYear()
{
    // From each day of 2025 the feast rule gives the first feast day after today.
    QFETCH(QString, preset);
    QFETCH(QDate, thisYear);
    QFETCH(QDate, nextYear);
    for (QDate today(2025, 1, 1); today.year() == 2025; today = today.addDays(1)) {
        // The comparison is strict, so the feast day itself already expects next year's: 19 April
        // 2025 gives 20 April 2025, but 20 April gives 5 April 2026.
        QCOMPARE(LoopSchedule::nextOccurrence("Yearly", preset, 1, 1, QDate(), QDate(), today),
                 today < thisYear ? thisYear : nextYear);
    }
}

void LoopScheduleTest::defaultTodayIsTheLocalDate()
{
    // Read around the call, so that a run across midnight still knows which day it was.
    const QDate before = QDate::currentDate();
    // The last argument is left out on purpose, so the function has to take today from the clock.
    const QDate next = LoopSchedule::nextOccurrence("Daily", "", 1, 1, QDate(), QDate());
    const QDate after = QDate::currentDate();
    QVERIFY2(next == before.addDays(1) || next == after.addDays(1),
             qPrintable(next.toString(Qt::ISODate)));
}

// Runs the tests without creating an application object, which plain date arithmetic doesn't need.
QTEST_APPLESS_MAIN(LoopScheduleTest)
#include "tst_loopschedule.moc"
