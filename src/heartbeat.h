#pragma once

#include "tiledata.h"

#include <QDateTime>
#include <QList>
#include <QSet>

#include <functional>

/// What one heartbeat pass did to the tile list.
struct HeartbeatOutcome
{
    /// Ids of the looped tiles moved on to their next occurrence.
    QSet<QString> advancedIds;
    /// True when any tile changed, so that the file needs a write-back.
    bool changed = false;
};

/// The heartbeat's decisions: walks `tiles` in order at the instant `now`, announces each due
/// tile and each handed-over occurrence through `announce` (with its position in `tiles`) before
/// changing it, retires one-shot tiles and moves looped tiles on. Looped dates are computed from
/// now's date.
HeartbeatOutcome processDueTiles(QList<TileData> &tiles, const QDateTime &now,
                                 const std::function<void(int index, const TileData &)> &announce);

/// The instant at which a tile comes due: its effective date at its effective air time
/// (midnight when it has none). Invalid when the tile has no usable date.
QDateTime dueInstant(const DecisionInputs &tile);
