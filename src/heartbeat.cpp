#include "heartbeat.h"

#include "localtime.h"
#include "loopschedule.h"

#include <QDebug>

#include <utility>

namespace {

/// A tile the heartbeat never announces on its own (a handed-over notice still is).
bool isSkipped(const DecisionInputs &tile)
{
    if (tile.notifStatus == Inactive || tile.noDateOverride)
        return true;
    if (!tile.customDate.isValid() && !tile.targetDate.isValid())
        return true;
    if (tile.isEstimatedDate)
        return true;
    // A date known only to the month or year counts only through the user's own date.
    return (tile.isMonthOnlyDate || tile.isYearOnlyDate) && !tile.customDate.isValid();
}

/// Whether the tile's due instant has come at `now`. Dates more than a day away from today
/// decide without building the instant: no daylight-saving gap moves a wall-clock time on by a
/// whole day, and building a local date-time for each of thousands of tiles costs more than all
/// the rest of the heartbeat.
bool hasComeDue(const DecisionInputs &tile, const QDateTime &now)
{
    const QDate date = tile.customDate.isValid() ? tile.customDate : tile.targetDate;
    const qint64 daysAhead = now.date().daysTo(date);
    if (daysAhead < -1)
        return true;
    if (daysAhead > 1)
        return false;
    return now >= dueInstant(tile);
}

} // namespace

QDateTime dueInstant(const DecisionInputs &tile)
{
    const QDate date = tile.customDate.isValid() ? tile.customDate : tile.targetDate;
    const QTime time = tile.customAirTime.isValid() ? tile.customAirTime
                       : tile.airTime.isValid()     ? tile.airTime
                                                    : QTime(0, 0);
    return localDateTime(date, time);
}

HeartbeatOutcome processDueTiles(QList<TileData> &tiles, const QDateTime &now,
                                 const std::function<void(int index, const TileData &)> &announce)
{
    HeartbeatOutcome outcome;
    for (int index = 0; index < tiles.size(); ++index) {
        // Decided from the inputs alone; the tile itself is only announced and changed. Read
        // through a const reference, so that a list shared with the tiles remembered from the
        // file is copied only when a tile changes.
        const DecisionInputs in = std::as_const(tiles)[index].decisionInputs();
        if (in.pendingLoopNotice) {
            announce(index, std::as_const(tiles)[index]);
            TileData &tile = tiles[index];
            tile.pendingLoopNotice = false;
            qDebug() << "[TrayApp] Announced a looped occurrence handed over by the main app";
            outcome.changed = true;
            continue;
        }
        if (isSkipped(in) || !hasComeDue(in, now))
            continue;

        announce(index, std::as_const(tiles)[index]);
        TileData &tile = tiles[index];
        outcome.changed = true;
        if (!in.isLooped) {
            tile.notifStatus = Inactive;
            continue;
        }
        const QDate next = LoopSchedule::nextOccurrence(in.loopInterval, in.presetType,
                                                        in.loopWeekday, in.loopDayOfMonth,
                                                        in.targetDate, in.customDate, now.date());
        if (!next.isValid()) {
            tile.notifStatus = Inactive;
            continue;
        }
        tile.loopLastOccurrence = in.customDate.isValid() ? in.customDate : in.targetDate;
        tile.targetDate = next;
        tile.customDate = QDate();
        tile.dateDisplay = next.toString(QStringLiteral("MMMM d, yyyy"));
        tile.customDateStr = QString();
        tile.notified = false;
        tile.notifStatus = Active;
        outcome.advancedIds.insert(tile.id);
        qDebug() << "[TrayApp] Looped tile advanced to" << next.toString(Qt::ISODate);
    }
    return outcome;
}
