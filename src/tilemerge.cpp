#include "tilemerge.h"

#include "tilejson.h"

#include <QHash>
#include <QJsonObject>
#include <QVarLengthArray>

#include <algorithm>
#include <iterator>

namespace TileMerge {

namespace {

const QLatin1String notifiedKey("notified");
const QLatin1String statusKey("notifStatus");
const QLatin1String pendingKey("pendingLoopNotice");
const QLatin1String dateKeys[] = {QLatin1String("targetDate"), QLatin1String("customDate"),
                                  QLatin1String("dateDisplay"), QLatin1String("customDateStr"),
                                  QLatin1String("loopLastOccurrence")};

/// The id an element is paired by: empty for anything but an object with a text "id".
QString idOf(const QJsonValue &element)
{
    if (!element.isObject())
        return QString();
    const QJsonValue id = element.toObject().value(QLatin1String("id"));
    return id.isString() ? id.toString() : QString();
}

/// The three members the notifier owns in every entry, as they are written.
struct Owned
{
    bool notified = false;
    QString status;
    bool pending = false;
};

Owned ownedOf(const TileData &tile)
{
    return {tile.notified, TileJson::statusWord(tile.notifStatus), tile.pendingLoopNotice};
}

/// The owned members of an entry as loading reads them, written back in their normal form.
Owned ownedOf(const QJsonObject &entry)
{
    const QJsonValue notified = entry.value(notifiedKey);
    const QJsonValue status = entry.value(statusKey);
    const QJsonValue pending = entry.value(pendingKey);
    Owned owned;
    owned.notified = notified.isBool() && notified.toBool();
    owned.status = TileJson::statusWord(TileJson::statusFromWord(
        status.isString() ? status.toString() : QString(), owned.notified));
    owned.pending = pending.isBool() && pending.toBool();
    return owned;
}

/// Whether the heartbeat moved this tile's dates on against the entry it was loaded from.
bool datesMoved(const TileData &tile, const QJsonObject &baseEntry)
{
    const TileData was = TileJson::tileFromEntry(baseEntry);
    return tile.targetDate != was.targetDate || tile.customDate != was.customDate ||
           tile.dateDisplay != was.dateDisplay || tile.customDateStr != was.customDateStr ||
           tile.loopLastOccurrence != was.loopLastOccurrence;
}

void writeDates(QJsonObject &entry, const TileData &tile)
{
    entry.insert(QLatin1String("targetDate"), TileJson::dateText(tile.targetDate));
    entry.insert(QLatin1String("customDate"), QLatin1String(""));
    entry.insert(QLatin1String("dateDisplay"), tile.dateDisplay);
    entry.insert(QLatin1String("customDateStr"), QLatin1String(""));
    entry.insert(QLatin1String("loopLastOccurrence"), TileJson::dateText(tile.loopLastOccurrence));
}

/// The current entry with the tile's members merged in against the entry it was loaded from
/// (none when the tile had no entry then: the current entry is its base).
QJsonObject mergeEntry(QJsonObject entry, const QJsonObject *baseEntry, const TileData &tile,
                       bool advanced)
{
    const Owned ours = ownedOf(tile);
    if (!baseEntry || *baseEntry == entry) {
        // The manager left the entry alone: the tile's values are the newest of every member.
        entry.insert(notifiedKey, ours.notified);
        entry.insert(statusKey, ours.status);
        entry.insert(pendingKey, ours.pending);
        if (advanced)
            writeDates(entry, tile);
        return entry;
    }

    const auto managerChanged = [&](QLatin1String key) {
        return entry.value(key) != baseEntry->value(key);
    };
    const Owned read = ownedOf(*baseEntry);
    // A member the manager changed is the user's newer intent and stays. Where neither side
    // changed one, the normal form is taken from the manager's entry, whose "notified" may have
    // changed what its status word means.
    if (!managerChanged(notifiedKey))
        entry.insert(notifiedKey, ours.notified);
    if (!managerChanged(pendingKey))
        entry.insert(pendingKey, ours.pending);
    if (!managerChanged(statusKey))
        entry.insert(statusKey, ours.status != read.status ? ours.status : ownedOf(entry).status);
    if (advanced && std::none_of(std::begin(dateKeys), std::end(dateKeys), managerChanged))
        writeDates(entry, tile);
    return entry;
}

/// Where one id stands in the tiles, the base and the current file.
struct Slot
{
    QVarLengthArray<int, 1> tiles;
    QVarLengthArray<int, 1> baseEntries;
    int seenInCurrent = 0;
};

} // namespace

QJsonArray merge(const QJsonArray &base, const QJsonArray &current, const QList<TileData> &tiles,
                 const QSet<QString> &advancedIds)
{
    QHash<QString, Slot> slots;
    slots.reserve(tiles.size());
    QList<int> rank(tiles.size(), -1); // a tile's position among the tiles with its id
    for (int i = 0; i < tiles.size(); ++i) {
        if (tiles.at(i).id.isEmpty())
            continue;
        Slot &slot = slots[tiles.at(i).id];
        rank[i] = int(slot.tiles.size());
        slot.tiles.append(i);
    }
    for (int i = 0; i < base.size(); ++i) {
        const auto slot = slots.find(idOf(base.at(i)));
        if (slot != slots.end())
            slot->baseEntries.append(i);
    }

    QJsonArray merged;
    QList<bool> written(tiles.size(), false);
    for (const QJsonValue &element : current) {
        const auto slot = slots.find(idOf(element));
        const int k = slot == slots.end() ? -1 : slot->seenInCurrent++;
        if (k < 0 || k >= slot->tiles.size()) {
            merged.append(element);
            continue;
        }
        const int index = slot->tiles.at(k);
        const TileData &tile = tiles.at(index);
        const bool hasBase = k < slot->baseEntries.size();
        const QJsonObject baseEntry =
            hasBase ? base.at(slot->baseEntries.at(k)).toObject() : QJsonObject();
        const bool advanced =
            advancedIds.contains(tile.id) && (!hasBase || datesMoved(tile, baseEntry));
        merged.append(
            mergeEntry(element.toObject(), hasBase ? &baseEntry : nullptr, tile, advanced));
        written[index] = true;
    }

    for (int i = 0; i < tiles.size(); ++i) {
        if (rank[i] < 0 || written[i])
            continue;
        // A tile whose entry was there when it was loaded and is gone now was removed by the
        // manager; only a tile that never had an entry gets a new one.
        if (rank[i] < slots.constFind(tiles.at(i).id)->baseEntries.size())
            continue;
        merged.append(TileJson::newEntry(tiles.at(i)));
    }
    return merged;
}

} // namespace TileMerge
