#pragma once

#include "tiledata.h"

#include <QJsonArray>
#include <QList>
#include <QSet>

/// The write-back's merge of the notifier's own members into the manager's entries.
namespace TileMerge {

/// A three-way merge. `base` holds the entries the tiles were loaded from, `current` the file's
/// entries at the moment of writing, `tiles` the heartbeat's tiles. The k-th entry with an id is
/// paired with the k-th tile with that id, in both arrays.
///
/// In a paired entry the notifier's members ("notified", "notifStatus", "pendingLoopNotice", and
/// for a tile of `advancedIds` whose dates moved on its five date members, as one unit) take the
/// tile's value where the manager left them as they were in `base`; a member the manager changed
/// keeps the manager's value. Every other member and every unpaired element comes back as
/// `current` holds it, in its place. A tile with no entry in `base` is appended as a new entry;
/// one whose entry the manager removed is not written back.
QJsonArray merge(const QJsonArray &base, const QJsonArray &current, const QList<TileData> &tiles,
                 const QSet<QString> &advancedIds);

} // namespace TileMerge
