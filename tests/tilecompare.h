#pragma once

#include "tiledata.h"

#include <QList>
#include <QtTest>

// Tiles are compared field by field, below: a `==` on tiles, or on lists of them, would compile
// and compare only some of their fields, so that a test comparing tiles passed where others
// differ.
static_assert(!QTypeTraits::has_operator_equal_v<TileData>, "a tile has no ==");
static_assert(!QTypeTraits::has_operator_equal_v<QList<TileData>>, "a list of tiles has no ==");

/// Compares every field of two tiles; a difference fails the current test.
inline void compareTiles(const TileData &a, const TileData &b)
{
    // QCOMPARE returns from this function at the first difference. The fields after it go
    // uncompared, and the calling test runs on unless it asks QTest::currentTestFailed(). A field
    // added to TileData needs a line of its own here, or a difference in it passes unnoticed.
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
