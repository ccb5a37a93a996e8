/*
 * Checks the value side of a tile record: what a new one holds, and what survives copy
 * construction, move construction and copy assignment. A helper fills a record with values unlike
 * the defaults, and compareTiles then sets the copied, moved and assigned records against an
 * original built the same way. No files or stored state are involved, so the two tests can run in
 * either order.
 */
#include "tilecompare.h"
#include "tiledata.h"

#include <QtTest>

class TileDataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newRecordHoldsDefaults();
    void copyAndMoveCarryEveryField();
};

void TileDataTest::newRecordHoldsDefaults()
{
    const TileData tile;
    for (const QString *text :
         {&tile.id, &tile.title, &tile.customTitle, &tile.mediaType, &tile.tmdbUrl,
          &tile.statusLabel, &tile.rawDateText, &tile.dateDisplay, &tile.customDateStr,
          &tile.imagePath, &tile.loopInterval, &tile.presetType})
        QVERIFY(text->isEmpty());
    QCOMPARE(tile.tmdbId, 0);
    QCOMPARE(tile.loopWeekday, 1);
    QCOMPARE(tile.loopDayOfMonth, 1);
    QVERIFY(!tile.targetDate.isValid());
    QVERIFY(!tile.customDate.isValid());
    QVERIFY(!tile.loopLastOccurrence.isValid());
    QVERIFY(!tile.airTime.isValid());
    QVERIFY(!tile.customAirTime.isValid());
    for (bool flag : {tile.notified, tile.noDateOverride, tile.isLooped, tile.pendingLoopNotice,
                      tile.isEstimatedDate, tile.isMonthOnlyDate, tile.isYearOnlyDate})
        QVERIFY(!flag);
    QCOMPARE(tile.notifStatus, Active);
    // The numbers are pinned beside the default, so putting a new enumerator in front of Ready or
    // swapping two of them fails here.
    QCOMPARE(int(Active), 0);
    QCOMPARE(int(Ready), 1);
    QCOMPARE(int(Inactive), 2);
}

// The values set here differ from the defaults checked above, for instance loopWeekday 5 against
// 1, so a member that got lost on the way could not pass for one that was carried over.
static TileData fullTile()
{
    TileData t;
    t.id = "id-1";
    t.title = "Title";
    t.customTitle = "Custom";
    t.tmdbId = 42;
    t.mediaType = "tv";
    t.tmdbUrl = "https://example.org/42";
    t.statusLabel = "Season 2";
    t.rawDateText = "raw";
    t.dateDisplay = "June 1, 2027";
    t.customDateStr = "2027-06-02";
    t.targetDate = QDate(2027, 6, 1);
    // customDate, customAirTime and loopLastOccurrence stay invalid on purpose.
    t.airTime = QTime(20, 15);
    t.imagePath = "/tmp/poster.png";
    t.notified = true;
    t.notifStatus = Ready;
    t.noDateOverride = true;
    t.isLooped = true;
    t.loopInterval = "Weekly";
    t.loopWeekday = 5;
    t.loopDayOfMonth = 17;
    t.presetType = "Easter";
    t.pendingLoopNotice = true;
    t.isEstimatedDate = true;
    t.isMonthOnlyDate = true;
    t.isYearOnlyDate = true;
    return t;
}

void TileDataTest::copyAndMoveCarryEveryField()
{
    const TileData original = fullTile();
    const TileData copy = original;
    compareTiles(copy, original);
    QVERIFY(!copy.customDate.isValid());
    QVERIFY(!copy.customAirTime.isValid());

    TileData source = fullTile();
    const TileData moved = std::move(source);
    // Compared with original, which came from its own call of fullTile(), because source may have
    // been emptied by the move.
    compareTiles(moved, original);

    TileData assigned;
    assigned = original;
    compareTiles(assigned, original);
}

QTEST_APPLESS_MAIN(TileDataTest)
#include "tst_tiledata.moc"
