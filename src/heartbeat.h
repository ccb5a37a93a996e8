#pragma once

#include "tiledata.h"

#include <QDateTime>
#include <QList>
#include <QSet>

#include <functional>
#include <tuple>

/// Everything of a tile that the heartbeat decides from: whether it is due, when, and where a
/// looped tile moves on to. The heartbeat reads a tile only through these, so that whoever needs
/// to know whether a decision still holds for a changed tile (the write-back) can ask here.
struct DecisionInputs
{
    QDate targetDate;
    QDate customDate;
    QTime airTime;
    QTime customAirTime;
    NotifStatus notifStatus = Active;
    bool pendingLoopNotice = false;
    bool noDateOverride = false;
    bool isEstimatedDate = false;
    bool isMonthOnlyDate = false;
    bool isYearOnlyDate = false;
    bool isLooped = false;
    QString loopInterval;
    QString presetType;
    int loopWeekday = 1;
    int loopDayOfMonth = 1;

    static DecisionInputs of(const TileData &tile);

    auto tied() const
    {
        return std::tie(targetDate, customDate, airTime, customAirTime, notifStatus,
                        pendingLoopNotice, noDateOverride, isEstimatedDate, isMonthOnlyDate,
                        isYearOnlyDate, isLooped, loopInterval, presetType, loopWeekday,
                        loopDayOfMonth);
    }
    bool operator==(const DecisionInputs &other) const { return tied() == other.tied(); }
    bool operator!=(const DecisionInputs &other) const { return !(*this == other); }
};

/// What one heartbeat pass did to the tile list.
struct HeartbeatOutcome
{
    /// Ids of the looped tiles moved on to their next occurrence.
    QSet<QString> advancedIds;
    /// Positions in the list of the tiles announced, in the order they were announced.
    QList<int> announced;
    /// True when any tile changed, so that the file needs a write-back.
    bool changed = false;
};

/// The heartbeat's decisions: walks `tiles` in order at the instant `now`, announces each due
/// tile and each handed-over occurrence through `announce` before changing it, retires one-shot
/// tiles and moves looped tiles on. Looped dates are computed from now's date.
HeartbeatOutcome processDueTiles(QList<TileData> &tiles, const QDateTime &now,
                                 const std::function<void(const TileData &)> &announce);

/// The instant at which a tile comes due: its effective date at its effective air time
/// (midnight when it has none). Invalid when the tile has no usable date.
QDateTime dueInstant(const TileData &tile);
QDateTime dueInstant(const DecisionInputs &tile);
