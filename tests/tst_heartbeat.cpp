// The heartbeat's decisions, at fixed instants, in a zone with daylight-saving changes.
#include "heartbeat.h"
#include "localtime.h"
#include "tilecompare.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <QTimeZone>

#include <time.h>
#endif

// Checks which tiles a heartbeat run announces, retires or moves to their next occurrence, and the
// clock arithmetic beneath it, by passing the moment of the run in as an argument instead of
// reading a clock. Small builders make tiles by value, so a row states its expected list as a
// change to its input list, and processDueTiles works on a copy of that input. The decision rows
// count on Berlin being the local zone of the whole process, which initTestCase proves first. The
// rows about odd clock times switch the zone themselves through ZoneForTest, which must stay alive
// while local times are worked out.
Q_DECLARE_METATYPE(TileData)

namespace {

// Leaving out `air` gives a null time, a tile without an air time; a null `date` makes an undated
// tile.
TileData due(const QString &id, const QDate &date, const QTime &air = QTime())
{
    TileData t;
    t.id = id;
    t.title = "Title " + id;
    t.targetDate = date;
    t.airTime = air;
    return t;
}

// Expected result for a due tile that does not repeat: the status alone changes, so `notified` and
// the dates must come out as they went in.
TileData retired(TileData t)
{
    t.notifStatus = Inactive;
    return t;
}

// Expected result for a due looped tile. Fields not set here, such as the air time and the
// month-only flag, must survive the advance unchanged.
TileData advanced(TileData t, const QDate &next, const QString &display)
{
    // Taken before the two dates are overwritten below. A custom date wins: with custom date 11
    // December and target date 14 December, the last occurrence is 11 December.
    t.loopLastOccurrence = t.customDate.isValid() ? t.customDate : t.targetDate;
    t.targetDate = next;
    t.customDate = QDate();
    t.dateDisplay = display;
    t.customDateStr = QString();
    t.notified = false;
    t.notifStatus = Active;
    return t;
}

TileData looped(TileData t, const QString &interval)
{
    t.isLooped = true;
    t.loopInterval = interval;
    return t;
}

// Works on its own copy, so a row can pass the same tile as input and, changed, as expected
// output.
TileData with(TileData t, const std::function<void(TileData &)> &change)
{
    change(t);
    return t;
}

// Wall-clock time in the local zone. For an hour the clock skips or shows twice this would be
// ambiguous, so rows near a change of offset use utc() instead.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

/// An instant given in UTC, seen in the local zone.
QDateTime utc(const char *iso)
{
    // The trailing Z in the text makes the parsed value UTC; the conversion then keeps the instant
    // and changes just its reading, so 2026-03-29T01:00:00Z reads 03:00 in Berlin.
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toLocalTime();
}

#ifdef Q_OS_WIN
/// True when the system's zone gives the offsets of `zone` at every hour of `days` days from
/// `from` (the zones may have different names for the same rules).
bool systemZoneFollows(const QByteArray &zone, const QDate &from, int days)
{
    const QTimeZone wanted(zone);
    const QTimeZone system = QTimeZone::systemTimeZone();
    QDateTime instant(from, QTime(0, 0), QTimeZone::utc());
    // Steps in UTC, where hours are neither skipped nor repeated, so both sides of an offset
    // change are visited.
    for (int hour = 0; hour < days * 24; ++hour, instant = instant.addSecs(3600)) {
        // Compares two routes to local time: Qt's zone data for the system zone, and
        // toLocalTime(), which the tested code depends on. An unknown zone name fails at the first
        // hour.
        if (!wanted.isValid() || wanted.offsetFromUtc(instant) != system.offsetFromUtc(instant) ||
            instant.toLocalTime().offsetFromUtc() != wanted.offsetFromUtc(instant))
            return false;
    }
    return true;
}
#endif

/// The local zone is `zone` while it lives (from TZ where the C runtime reads zones from it; on
/// Windows only when the system's own zone follows the same rules around `around`).
struct ZoneForTest
{
    ZoneForTest(const QByteArray &zone, const QDate &around)
    {
#ifdef Q_OS_WIN
        // The C runtime knows the system's zone only; TZ cannot give it another zone's rules.
        ready = systemZoneFollows(zone, around.addDays(-2), 4);
#else
        Q_UNUSED(around);
        saved = qgetenv("TZ");
        qputenv("TZ", zone);
        // The C library keeps the zone it has already loaded; without this call the new TZ might
        // not take effect for local time conversions.
        tzset();
        // An unknown zone name in TZ raises no error and is treated much like UTC, so the presence
        // of the zone's file is checked instead.
        ready = QFile::exists("/usr/share/zoneinfo/" + zone);
#endif
    }
    ~ZoneForTest()
    {
#ifndef Q_OS_WIN
        // Runs on early returns from a failed check too, so the next row starts from the zone the
        // process had before.
        qputenv("TZ", saved);
        tzset();
#endif
    }
    // A copy would put TZ back a second time, possibly while another row's zone is in force.
    ZoneForTest(const ZoneForTest &) = delete;
    ZoneForTest &operator=(const ZoneForTest &) = delete;

    // False until the constructor has shown that the zone is usable; rows test it through
    // REQUIRE_ZONE before computing local times.
    bool ready = false;
    QByteArray saved;
};

/// Ends the current row when `inZone` could not make its zone the local one: skipped on Windows,
/// where only the system's own zone counts, failed on Linux, where the test command installs the
/// zone data and a missing zone would otherwise hide every row of it.
#ifdef Q_OS_WIN
#define REQUIRE_ZONE(inZone)                                                                       \
    do {                                                                                           \
        if (!(inZone).ready)                                                                       \
            QSKIP("the system's zone does not follow this zone's rules, and only it counts here"); \
    } while (false)
#else
// Has to be a macro: QVERIFY2 returns from the function it stands in, and inside a helper function
// that would leave the row running.
#define REQUIRE_ZONE(inZone) QVERIFY2((inZone).ready, "the zone data (tzdata) lacks this zone")
#endif

} // namespace

// Qt Test runs the private slots in order, initTestCase first, and calls a slot ending in _data to
// fill the table for the slot of the same name. A failure or skip in initTestCase keeps the other
// tests from running.
class HeartbeatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void decisions_data();
    void decisions();
    void announcesBeforeChanging();
    void yearlyTileYearsBackCatchesUpOneYearPerRun();
    void wallClockTimesThatAreSkippedOrRepeated_data();
    void wallClockTimesThatAreSkippedOrRepeated();
    void nextMinuteStarts_data();
    void nextMinuteStarts();
};

void HeartbeatTest::initTestCase()
{
#ifdef Q_OS_WIN
    // The C runtime reads TZ without the zone's daylight-saving rules ("Europe/Berlin" means
    // nothing to it): local time must come from the system's zone instead. Under Wine that
    // zone follows the TZ the test is registered with.
    qunsetenv("TZ");
    // Makes the C runtime drop the zone it took from TZ and go back to the system's.
    _tzset();
    // A whole year is compared because the rows lie on both sides of the March and October
    // changes.
    if (!systemZoneFollows("Europe/Berlin", QDate(2026, 1, 1), 365))
        QSKIP(qPrintable("the rows need the system's zone to follow Berlin's rules; it is " +
                         QTimeZone::systemTimeZoneId()));
#endif
    // The test is registered with TZ=Europe/Berlin; the spring-forward rows rely on it.
    QCOMPARE(QDateTime(QDate(2026, 3, 29), QTime(3, 0)).offsetFromUtc(), 7200);
    // Together with the line above this shows that the change really happens on this day: a fixed
    // UTC+1 or UTC+2 zone would pass one of the two checks and fail the other.
    QCOMPARE(QDateTime(QDate(2026, 3, 29), QTime(1, 0)).offsetFromUtc(), 3600);
}

void HeartbeatTest::decisions_data()
{
    // The values streamed into a row must follow this order and these exact types. `announced` is
    // in list order, `advancedIds` names the looped tiles that moved to a new date, and `changed`
    // tells whether the list differs from before.
    QTest::addColumn<QList<TileData>>("before");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("announced");
    QTest::addColumn<QList<TileData>>("after");
    QTest::addColumn<QStringList>("advancedIds");
    QTest::addColumn<bool>("changed");

    const QDate today(2026, 12, 14);
    const QDateTime noon = at(2026, 12, 14, 12, 0);
    // Due in the evening, so at noon it also serves as a tile whose day has come but whose time
    // has not.
    const TileData evening = due("e", today, QTime(20, 0));

    QTest::newRow("empty list") << QList<TileData>() << noon << QStringList() << QList<TileData>()
                                << QStringList() << false;
    // One second short of the due time; the next row, one second later, shows that the due instant
    // itself counts as due.
    QTest::newRow("not yet due: 19:59 for 20:00")
        << QList{evening} << at(2026, 12, 14, 19, 59, 59) << QStringList() << QList{evening}
        << QStringList() << false;
    QTest::newRow("due exactly at 20:00: retired, notified untouched")
        << QList{evening} << at(2026, 12, 14, 20, 0) << QStringList{"e"} << QList{retired(evening)}
        << QStringList() << true;
    const TileData noTime = due("m", today);
    QTest::newRow("no air time: due from midnight")
        << QList{noTime} << at(2026, 12, 14, 0, 0) << QStringList{"m"} << QList{retired(noTime)}
        << QStringList() << true;
    QTest::newRow("no air time: not the evening before")
        << QList{noTime} << at(2026, 12, 13, 23, 59, 59) << QStringList() << QList{noTime}
        << QStringList() << false;
    // The target date lies five days ahead, so an announcement at noon can come from the custom
    // date alone.
    const TileData customDay =
        with(due("c", today.addDays(5)), [&](TileData &t) { t.customDate = today; });
    QTest::newRow("custom date wins over target date")
        << QList{customDay} << noon << QStringList{"c"} << QList{retired(customDay)}
        << QStringList() << true;
    // At noon 09:00 has passed and 20:00 has not, which tells the two times apart.
    const TileData customTime = with(evening, [](TileData &t) { t.customAirTime = QTime(9, 0); });
    QTest::newRow("custom air time wins over air time")
        << QList{customTime} << noon << QStringList{"e"} << QList{retired(customTime)}
        << QStringList() << true;
    const TileData onlyCustom = with(due("o", QDate()), [&](TileData &t) { t.customDate = today; });
    QTest::newRow("custom date alone is enough")
        << QList{onlyCustom} << noon << QStringList{"o"} << QList{retired(onlyCustom)}
        << QStringList() << true;
    const TileData ready = with(evening, [](TileData &t) { t.notifStatus = Ready; });
    QTest::newRow("Ready counts as Active")
        << QList{ready} << at(2026, 12, 14, 21, 0) << QStringList{"e"} << QList{retired(ready)}
        << QStringList() << true;

    // Apart from the undated one, these tiles have today's date and no air time, so at noon they
    // would be due if it were not for the single property that holds each back.
    const QList<TileData> skipped{
        retired(due("inactive", today)),
        with(due("noDate", today), [](TileData &t) { t.noDateOverride = true; }),
        due("undated", QDate()),
        with(due("estimated", today), [](TileData &t) { t.isEstimatedDate = true; }),
        with(due("month", today), [](TileData &t) { t.isMonthOnlyDate = true; }),
        with(due("year", today), [](TileData &t) { t.isYearOnlyDate = true; }),
    };
    QTest::newRow("skipped tiles stay as they are")
        << skipped << noon << QStringList() << skipped << QStringList() << false;
    // The month-only flag stays set; a custom date lifts its effect, where the same flag without
    // one kept the tile silent above.
    const TileData monthWithCustom = with(due("month", QDate(2026, 12, 1)), [&](TileData &t) {
        t.isMonthOnlyDate = true;
        t.customDate = today;
    });
    QTest::newRow("month-only date announced through a custom date")
        << QList{monthWithCustom} << noon << QStringList{"month"} << QList{retired(monthWithCustom)}
        << QStringList() << true;

    // Neither its status nor a date would bring this tile up, so the pending notice alone causes
    // the announcement. Clearing that flag counts as a change but not as an advance.
    const TileData handedOver =
        with(retired(due("h", QDate())), [](TileData &t) { t.pendingLoopNotice = true; });
    QTest::newRow("handed-over notice on an undated Inactive tile")
        << QList{handedOver} << noon << QStringList{"h"}
        << QList{with(handedOver, [](TileData &t) { t.pendingLoopNotice = false; })}
        << QStringList() << true;
    // A tile that is not due yet must not end the walk through the list.
    QTest::newRow("handed-over notice behind a tile not yet due")
        << QList{evening, handedOver} << noon << QStringList{"h"}
        << QList{evening, with(handedOver, [](TileData &t) { t.pendingLoopNotice = false; })}
        << QStringList() << true;
    // Two reasons to announce in one run give one announcement. The run clears the notice and
    // leaves date and status alone, so the following run still finds the tile due.
    const TileData handedAndDue =
        with(looped(due("hd", today), "Daily"), [](TileData &t) { t.pendingLoopNotice = true; });
    QTest::newRow("handed-over and due: announced once, due next run")
        << QList{handedAndDue} << noon << QStringList{"hd"}
        << QList{with(handedAndDue, [](TileData &t) { t.pendingLoopNotice = false; })}
        << QStringList() << true;

    // Fields start with values the advance has to replace, so one left untouched shows up in the
    // comparison. The next date is 15 December, the first day after today, and not 12 December,
    // the day after the custom date.
    const TileData daily = with(looped(due("d", today, QTime(8, 0)), "Daily"), [&](TileData &t) {
        t.customDate = today.addDays(-3);
        t.customDateStr = "Dec 11";
        t.dateDisplay = "old";
        t.notified = true;
        t.notifStatus = Ready;
    });
    QTest::newRow("daily looped: tomorrow, custom date cleared")
        << QList{daily} << noon << QStringList{"d"}
        << QList{advanced(daily, QDate(2026, 12, 15), "December 15, 2026")} << QStringList{"d"}
        << true;
    // 1 December 2026 is a Tuesday and today a Monday. The Wednesdays 2 and 9 December have
    // passed, so one run goes directly to the 16th.
    const TileData weekly = with(looped(due("w", QDate(2026, 12, 1)), "Weekly"),
                                 [](TileData &t) { t.loopWeekday = 3; });
    QTest::newRow("weekly looped long ago: straight to a future Wednesday")
        << QList{weekly} << noon << QStringList{"w"}
        << QList{advanced(weekly, QDate(2026, 12, 16), "December 16, 2026")} << QStringList{"w"}
        << true;
    // With no target date the next year is counted from the custom date: 14 December 2026 gives 14
    // December 2027.
    const TileData undatedYearly = with(looped(due("y", QDate()), "Yearly"), [&](TileData &t) {
        t.isMonthOnlyDate = true;
        t.customDate = today;
    });
    QTest::newRow("yearly looped through custom date alone")
        << QList{undatedYearly} << noon << QStringList{"y"}
        << QList{advanced(undatedYearly, QDate(2027, 12, 14), "December 14, 2027")}
        << QStringList{"y"} << true;

    // At noon the first tile is a day late, the second has eleven hours to go and the third is two
    // days late. The first and third are announced, but just the looped third one appears among
    // the advanced ids.
    const TileData a = due("a", today.addDays(-1));
    const TileData b = due("b", today, QTime(23, 0));
    const TileData c = looped(due("c", today.addDays(-2)), "Monthly");
    QTest::newRow("several due tiles in list order, later ones not yet")
        << QList{a, b, c} << noon << QStringList{"a", "c"}
        << QList{retired(a), b, advanced(c, QDate(2027, 1, 1), "January 1, 2027")}
        << QStringList{"c"} << true;

    // Spring forward in Berlin: 02:00 CET jumps to 03:00 CEST on 29 March 2026.
    const TileData spring = due("s", QDate(2026, 3, 29), QTime(3, 0));
    // 00:59:59Z is 01:59:59 winter time; a second later the clock reads 03:00, which the next row
    // uses.
    QTest::newRow("spring forward: a second before the jump is not 03:00")
        << QList{spring} << utc("2026-03-29T00:59:59Z") << QStringList() << QList{spring}
        << QStringList() << false;
    QTest::newRow("spring forward: the jump itself is 03:00")
        << QList{spring} << utc("2026-03-29T01:00:00Z") << QStringList{"s"}
        << QList{retired(spring)} << QStringList() << true;
    // 01:30Z is the second 02:30 of that night, and 03:00 comes at 02:00Z. Counting three elapsed
    // hours from midnight would reach 01:00Z and announce an hour early.
    const TileData autumn = due("f", QDate(2026, 10, 25), QTime(3, 0));
    QTest::newRow("fall back: 03:00 CET comes an hour after the first 02:00")
        << QList{autumn} << utc("2026-10-25T01:30:00Z") << QStringList() << QList{autumn}
        << QStringList() << false;
    // The clock does not show 02:30 that day. The due instant moves on by the length of the gap to
    // 03:30 summer time, 01:30Z, and these three rows close in on it.
    const TileData inGap = due("g", QDate(2026, 3, 29), QTime(2, 30));
    QTest::newRow("spring forward: 02:30 is skipped, so not due the day before")
        << QList{inGap} << at(2026, 3, 28, 12, 0) << QStringList() << QList{inGap} << QStringList()
        << false;
    QTest::newRow("spring forward: 02:30 is skipped, so not due at 03:29:59")
        << QList{inGap} << utc("2026-03-29T01:29:59Z") << QStringList() << QList{inGap}
        << QStringList() << false;
    QTest::newRow("spring forward: 02:30 comes due at 03:30 summer time")
        << QList{inGap} << utc("2026-03-29T01:30:00Z") << QStringList{"g"} << QList{retired(inGap)}
        << QStringList() << true;
    // 02:30 occurs at 00:30Z in summer time and again at 01:30Z in winter time; the earlier one
    // counts.
    const TileData inOverlap = due("o", QDate(2026, 10, 25), QTime(2, 30));
    QTest::newRow("fall back: 02:30 comes due the first time the clock shows it")
        << QList{inOverlap} << utc("2026-10-25T00:30:00Z") << QStringList{"o"}
        << QList{retired(inOverlap)} << QStringList() << true;
    // That day has 23 hours, so the next date has to come from the calendar and not from adding 24
    // hours.
    const TileData dailyOverDst = looped(due("dd", QDate(2026, 3, 29)), "Daily");
    QTest::newRow("daily across the spring change moves one calendar day")
        << QList{dailyOverDst} << at(2026, 3, 29, 4, 0) << QStringList{"dd"}
        << QList{advanced(dailyOverDst, QDate(2026, 3, 30), "March 30, 2026")} << QStringList{"dd"}
        << true;
}

void HeartbeatTest::decisions()
{
    QFETCH(QList<TileData>, before);
    QFETCH(QDateTime, now);
    QFETCH(QStringList, announced);
    QFETCH(QList<TileData>, after);
    QFETCH(QStringList, advancedIds);
    QFETCH(bool, changed);

    // processDueTiles changes the list it is given, so it gets a copy.
    QList<TileData> tiles = before;
    QStringList got;
    bool atItsPosition = true; // each announced tile comes with its own place in the list
    const HeartbeatOutcome outcome = processDueTiles(tiles, now, [&](int index, const TileData &t) {
        got << t.id;
        // Comparing addresses shows that the callback receives the list's own element at that
        // index; an equal copy would not pass.
        atItsPosition = atItsPosition && &tiles.at(index) == &t;
    });
    QCOMPARE(got, announced);
    QVERIFY(atItsPosition);
    QCOMPARE(outcome.changed, changed);
    // Compared as sets, since the order of the advanced ids carries no meaning, unlike that of the
    // announcements.
    QCOMPARE(outcome.advancedIds, QSet<QString>(advancedIds.begin(), advancedIds.end()));
    // Ends the row on a mismatch, which keeps the index below within both lists.
    QCOMPARE(tiles.size(), after.size());
    for (int i = 0; i < tiles.size(); ++i) {
        compareTiles(tiles.at(i), after.at(i));
        // The comparison does not say which tile it was looking at, so place and id are printed
        // after a failure.
        if (QTest::currentTestFailed())
            qWarning() << "tile" << i << tiles.at(i).id;
    }
}

void HeartbeatTest::announcesBeforeChanging()
{
    TileData tile = looped(due("x", QDate(2026, 12, 14)), "Daily");
    tile.customDate = QDate(2026, 12, 13);
    tile.notified = true;
    QList<TileData> tiles{tile};
    // Has to be registered before the call. It also acts as a check: the test fails if this
    // message does not appear.
    QTest::ignoreMessage(QtDebugMsg, "[TrayApp] Looped tile advanced to \"2026-12-15\"");
    QList<TileData> seen;
    // Stores copies, which keep the tile as it was at the moment of the announcement; a reference
    // would show the dates after the advance.
    processDueTiles(tiles, at(2026, 12, 14, 9, 0), [&](int, const TileData &t) { seen << t; });
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().customDate, QDate(2026, 12, 13));
    QCOMPARE(seen.first().targetDate, QDate(2026, 12, 14));
    QVERIFY(seen.first().notified);
    QCOMPARE(tiles.first().targetDate, QDate(2026, 12, 15));
}

void HeartbeatTest::yearlyTileYearsBackCatchesUpOneYearPerRun()
{
    const QDate today(2026, 12, 14);
    // Starts at 13 December 2023. Unlike the daily and weekly tiles, which jump past today, a
    // yearly one moves a single year in a run.
    QList<TileData> tiles{looped(due("y", today.addYears(-3).addDays(-1)), "Yearly")};
    QStringList dates;
    for (int run = 0; run < 6; ++run) {
        int announcements = 0;
        processDueTiles(tiles, QDateTime(today, QTime(12, run)),
                        [&](int, const TileData &) { ++announcements; });
        // The fourth run reaches 13 December 2027, which is in the future, so the last two runs
        // announce nothing and add no date.
        if (announcements)
            dates << tiles.first().targetDate.toString(Qt::ISODate);
    }
    QCOMPARE(dates, (QStringList{"2024-12-13", "2025-12-13", "2026-12-13", "2027-12-13"}));
}

void HeartbeatTest::wallClockTimesThatAreSkippedOrRepeated_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expectedUtc");

    const QDate berlinSpring(2026, 3, 29), berlinAutumn(2026, 10, 25);
    QTest::newRow("Berlin, an ordinary time")
        << QByteArray("Europe/Berlin") << berlinSpring << QTime(1, 59) << "2026-03-29T00:59:00Z";
    // Gives the same instant as the 03:00 row below: 02:00 read with the winter offset is 01:00Z,
    // the moment the clock jumps.
    QTest::newRow("Berlin, first skipped minute moves on an hour")
        << QByteArray("Europe/Berlin") << berlinSpring << QTime(2, 0) << "2026-03-29T01:00:00Z";
    QTest::newRow("Berlin, 02:30 in the gap is 03:30 summer time")
        << QByteArray("Europe/Berlin") << berlinSpring << QTime(2, 30) << "2026-03-29T01:30:00Z";
    QTest::newRow("Berlin, 03:00 after the gap")
        << QByteArray("Europe/Berlin") << berlinSpring << QTime(3, 0) << "2026-03-29T01:00:00Z";
    QTest::newRow("Berlin, 02:30 shown twice: the summer-time one")
        << QByteArray("Europe/Berlin") << berlinAutumn << QTime(2, 30) << "2026-10-25T00:30:00Z";
    QTest::newRow("Berlin, 03:00 after the overlap")
        << QByteArray("Europe/Berlin") << berlinAutumn << QTime(3, 0) << "2026-10-25T02:00:00Z";
    // Chile skips the first hour of the day: a tile with no air time comes due at 01:00.
    QTest::newRow("Santiago, midnight skipped: 01:00 summer time")
        << QByteArray("America/Santiago") << QDate(2026, 9, 6) << QTime(0, 0)
        << "2026-09-06T04:00:00Z";
    // 00:00 at UTC-4 is 04:00Z, the same UTC time as on the next day, where that instant already
    // reads 01:00 at UTC-3.
    QTest::newRow("Santiago, the day before at midnight")
        << QByteArray("America/Santiago") << QDate(2026, 9, 5) << QTime(0, 0)
        << "2026-09-05T04:00:00Z";
    QTest::newRow("Santiago, 23:30 shown twice in April: the first")
        << QByteArray("America/Santiago") << QDate(2026, 4, 4) << QTime(23, 30)
        << "2026-04-05T02:30:00Z";
    // Lord Howe Island moves its clock by half an hour.
    QTest::newRow("Lord Howe, 02:15 in the half-hour gap is 02:45")
        << QByteArray("Australia/Lord_Howe") << QDate(2026, 10, 4) << QTime(2, 15)
        << "2026-10-03T15:45:00Z";
    // The offset falls from 11 to 10.5 hours at 15:00Z, when 02:00 turns back to 01:30. The first
    // 01:45 is 14:45Z, and 02:00 after the change is 15:30Z.
    QTest::newRow("Lord Howe, 01:45 shown twice: the first")
        << QByteArray("Australia/Lord_Howe") << QDate(2026, 4, 5) << QTime(1, 45)
        << "2026-04-04T14:45:00Z";
    QTest::newRow("Lord Howe, 02:00 after the overlap")
        << QByteArray("Australia/Lord_Howe") << QDate(2026, 4, 5) << QTime(2, 0)
        << "2026-04-04T15:30:00Z";
}

void HeartbeatTest::wallClockTimesThatAreSkippedOrRepeated()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, expectedUtc);

    // A named object, so the zone holds until the function returns; a temporary would restore the
    // old one at the end of this line.
    const ZoneForTest inZone(zone, date);
    REQUIRE_ZONE(inZone);

    const QDateTime instant = localDateTime(date, time);
    QVERIFY(instant.isValid());
    QCOMPARE(instant.toUTC().toString(Qt::ISODate), expectedUtc);

    // The heartbeat's due instant is this one, for a tile whose effective time it is.
    TileData tile = due("t", date, time == QTime(0, 0) ? QTime() : time);
    // Rows at midnight leave the air time null, so they also check that a tile without one is due
    // at the day's first instant, 01:00 for the skipped midnight in Santiago.
    QCOMPARE(dueInstant(tile), instant);
}

void HeartbeatTest::nextMinuteStarts_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("nowUtc");
    QTest::addColumn<QString>("expectedUtc");
    QTest::addColumn<QString>("expectedLocal");

    const QByteArray berlin("Europe/Berlin");
    QTest::newRow("Berlin, 10:15:57.250 to 10:16") << berlin << "2026-12-15T09:15:57.250Z"
                                                   << "2026-12-15T09:16:00Z"
                                                   << "2026-12-15 10:16:00";
    // The result lies strictly after the given moment, so a call made exactly on the minute does
    // not return that same minute.
    QTest::newRow("Berlin, on the minute: the one after") << berlin << "2026-12-15T09:16:00.000Z"
                                                          << "2026-12-15T09:17:00Z"
                                                          << "2026-12-15 10:17:00";
    QTest::newRow("Berlin, a minute's last millisecond") << berlin << "2026-12-15T09:15:59.999Z"
                                                         << "2026-12-15T09:16:00Z"
                                                         << "2026-12-15 10:16:00";
    QTest::newRow("Berlin, 23:59:59.5 to midnight") << berlin << "2026-12-15T22:59:59.500Z"
                                                    << "2026-12-15T23:00:00Z"
                                                    << "2026-12-16 00:00:00";
    QTest::newRow("Berlin, New Year's Eve to the new year") << berlin << "2026-12-31T22:59:30Z"
                                                            << "2026-12-31T23:00:00Z"
                                                            << "2027-01-01 00:00:00";
    QTest::newRow("Berlin, spring: 01:59:30 to 03:00 summer time")
        << berlin << "2026-03-29T00:59:30Z"
        << "2026-03-29T01:00:00Z"
        << "2026-03-29 03:00:00";
    // Thirty seconds pass while the clock goes back from 02:59:30 to 02:00. Picking the next
    // wall-clock reading, 03:00, would land an hour late.
    QTest::newRow("Berlin, autumn: 02:59:30 summer time to 02:00 winter time")
        << berlin << "2026-10-25T00:59:30Z"
        << "2026-10-25T01:00:00Z"
        << "2026-10-25 02:00:00";
    QTest::newRow("Berlin, autumn: 02:59:30 winter time to 03:00")
        << berlin << "2026-10-25T01:59:30Z"
        << "2026-10-25T02:00:00Z"
        << "2026-10-25 03:00:00";
    QTest::newRow("Lord Howe, half-hour gap: 01:59:30 to 02:30")
        << QByteArray("Australia/Lord_Howe") << "2026-10-03T15:29:30Z"
        << "2026-10-03T15:30:00Z"
        << "2026-10-04 02:30:00";
    QTest::newRow("Kathmandu, 45 minutes off the hour: 09:59:30 to 10:00")
        << QByteArray("Asia/Kathmandu") << "2026-12-15T04:14:30Z"
        << "2026-12-15T04:15:00Z"
        << "2026-12-15 10:00:00";
}

void HeartbeatTest::nextMinuteStarts()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, nowUtc);
    QFETCH(QString, expectedUtc);
    QFETCH(QString, expectedLocal);

    // Still in UTC, so its date can differ from the local one; ZoneForTest needs it just as a
    // rough centre.
    const QDateTime now = QDateTime::fromString(nowUtc, Qt::ISODateWithMs);
    const ZoneForTest inZone(zone, now.date());
    REQUIRE_ZONE(inZone);

    // Converted after the zone is in place, since the conversion uses the local zone of that
    // moment.
    const QDateTime next = nextMinuteStart(now.toLocalTime());
    // The expected text is parsed and written again with milliseconds, so a leftover fraction of a
    // second in the result would fail.
    QCOMPARE(next.toUTC().toString(Qt::ISODateWithMs),
             QDateTime::fromString(expectedUtc, Qt::ISODate).toString(Qt::ISODateWithMs));
    QCOMPARE(next.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), expectedLocal + ".000");
}

// Runs without an application object or event loop, which suits code that is handed its time and
// returns its answer directly.
QTEST_APPLESS_MAIN(HeartbeatTest)
#include "tst_heartbeat.moc"
