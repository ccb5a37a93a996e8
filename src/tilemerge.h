#pragma once

#include "tiledata.h"

#include <QJsonArray>
#include <QList>
#include <QSet>

#include <functional>

/// The write-back's merge of the notifier's own members into the manager's entries.
namespace TileMerge {

/// A three-way merge. `base` holds the entries the tiles were loaded from, `current` the file's
/// entries at the moment of writing, `tiles` the heartbeat's tiles. The k-th entry with an id is
/// paired with the k-th tile with that id, in both arrays, as long as the manager has not added
/// or removed entries of that id since (then its entries stay as `current` holds them).
///
/// A paired entry whose members that the heartbeat decides from (DecisionInputs) or the notifier's
/// own members (compared by what they mean) the manager changed since
/// `base` stays exactly as `current` holds it: the decision was made on stale data. Otherwise the
/// notifier's members ("notified", "notifStatus", "pendingLoopNotice", and for a tile of
/// `advancedIds` whose dates moved its five date members) take the tile's values, and every other
/// member keeps the manager's. Unpaired elements come back as `current` holds them, in their
/// place. A tile with no entry in `base` is appended as a new entry; one whose entry the manager
/// removed is not written back. `landed`, when given, receives for each tile whether its members
/// went into the result.
QJsonArray merge(const QJsonArray &base, const QJsonArray &current, const QList<TileData> &tiles,
                 const QSet<QString> &advancedIds, QList<bool> *landed = nullptr);

/// The same merge, each element of the result handed to `emit` in order instead of collected:
/// an entry the merge changed is a copy, and a caller that writes each one out holds only one.
void mergeInto(const QJsonArray &base, const QJsonArray &current, const QList<TileData> &tiles,
               const QSet<QString> &advancedIds, QList<bool> *landed,
               const std::function<void(const QJsonValue &element)> &emit);

} // namespace TileMerge
