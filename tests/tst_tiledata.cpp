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
    QCOMPARE(int(Active), 0);
    QCOMPARE(int(Ready), 1);
    QCOMPARE(int(Inactive), 2);
}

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

static void compareTiles(const TileData &a, const TileData &b)
{
    QCOMPARE(a.id, b.id);
    QCOMPARE(a.title, b.title);
    QCOMPARE(a.customTitle, b.customTitle);
    QCOMPARE(a.tmdbId, b.tmdbId);
    QCOMPARE(a.mediaType, b.mediaType);
    QCOMPARE(a.tmdbUrl, b.tmdbUrl);
    QCOMPARE(a.statusLabel, b.statusLabel);
    QCOMPARE(a.rawDateText, b.rawDateText);
    QCOMPARE(a.dateDisplay, b.dateDisplay);
    QCOMPARE(a.customDateStr, b.customDateStr);
    QCOMPARE(a.targetDate, b.targetDate);
    QCOMPARE(a.customDate, b.customDate);
    QCOMPARE(a.airTime, b.airTime);
    QCOMPARE(a.customAirTime, b.customAirTime);
    QCOMPARE(a.imagePath, b.imagePath);
    QCOMPARE(a.notified, b.notified);
    QCOMPARE(a.notifStatus, b.notifStatus);
    QCOMPARE(a.noDateOverride, b.noDateOverride);
    QCOMPARE(a.isLooped, b.isLooped);
    QCOMPARE(a.loopInterval, b.loopInterval);
    QCOMPARE(a.loopWeekday, b.loopWeekday);
    QCOMPARE(a.loopDayOfMonth, b.loopDayOfMonth);
    QCOMPARE(a.presetType, b.presetType);
    QCOMPARE(a.pendingLoopNotice, b.pendingLoopNotice);
    QCOMPARE(a.loopLastOccurrence, b.loopLastOccurrence);
    QCOMPARE(a.isEstimatedDate, b.isEstimatedDate);
    QCOMPARE(a.isMonthOnlyDate, b.isMonthOnlyDate);
    QCOMPARE(a.isYearOnlyDate, b.isYearOnlyDate);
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
    compareTiles(moved, original);

    TileData assigned;
    assigned = original;
    compareTiles(assigned, original);
}

QTEST_APPLESS_MAIN(TileDataTest)
#include "tst_tiledata.moc"
