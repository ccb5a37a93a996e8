#include "tilemerge.h"

#include "heartbeat.h"
#include "tilejson.h"

#include <QHash>
#include <QJsonObject>
#include <QVarLengthArray>

namespace TileMerge {

namespace {

/// The id an element is paired by: empty for anything but an object with a text "id".
QString idOf(const QJsonValue &element)
{
    if (!element.isObject())
        return QString();
    const QJsonValue id = element.toObject().value(QLatin1String("id"));
    return id.isString() ? id.toString() : QString();
}

/// Whether the heartbeat moved this tile's dates on against the entry it was loaded from.
bool datesMoved(const TileData &tile, const TileData &was)
{
    return tile.targetDate != was.targetDate || tile.customDate != was.customDate ||
           tile.dateDisplay != was.dateDisplay || tile.customDateStr != was.customDateStr ||
           tile.loopLastOccurrence != was.loopLastOccurrence;
}

/// Whether the manager changed, between two readings of an entry, anything a decision of the
/// heartbeat rests on or writes: what the heartbeat decides from, and the notifier's own members.
/// Compared as loading reads them, so that a word written another way with the same meaning (an
/// absent "notifStatus" and "Active") is no change.
bool decisionIsStale(const TileData &loaded, const TileData &now)
{
    return !loaded.sameDecisionInputs(now) || datesMoved(loaded, now) ||
           loaded.notified != now.notified;
}

/// Sets a member, leaving an entry that already holds that value as it is: an entry that is
/// not changed is not copied, so that a file of many tiles is held once, not twice.
void set(QJsonObject &entry, QLatin1String key, const QJsonValue &value)
{
    if (entry.value(key) != value)
        entry.insert(key, value);
}

void writeDates(QJsonObject &entry, const TileData &tile)
{
    set(entry, QLatin1String("targetDate"), TileJson::dateText(tile.targetDate));
    set(entry, QLatin1String("customDate"), QLatin1String(""));
    set(entry, QLatin1String("dateDisplay"), tile.dateDisplay);
    set(entry, QLatin1String("customDateStr"), QLatin1String(""));
    set(entry, QLatin1String("loopLastOccurrence"), TileJson::dateText(tile.loopLastOccurrence));
}

/// The current entry with the tile's members merged in against the entry it was loaded from
/// (none when the tile had no entry then). `landed` tells whether the tile's members went in.
QJsonObject mergeEntry(QJsonObject entry, const QJsonObject *baseEntry, const TileData &tile,
                       const TileData *wasLoaded, bool advanced, bool *landed)
{
    // The heartbeat decided on what it loaded. Where the manager has since changed what that
    // decision read, the decision is stale: the manager's entry stays whole, and the next
    // heartbeat decides again on the new data.
    *landed = !(baseEntry && *baseEntry != entry &&
                decisionIsStale(*wasLoaded, TileJson::tileFromEntry(entry)));
    if (!*landed)
        return entry;
    set(entry, QLatin1String("notified"), tile.notified);
    set(entry, QLatin1String("notifStatus"), TileJson::statusWord(tile.notifStatus));
    set(entry, QLatin1String("pendingLoopNotice"), tile.pendingLoopNotice);
    if (advanced)
        writeDates(entry, tile);
    return entry;
}

/// Where one id stands in the tiles, the base and the current file.
struct Slot
{
    QVarLengthArray<int, 1> tiles;
    QVarLengthArray<int, 1> baseEntries;
    int inCurrent = 0;
    int seenInCurrent = 0;
    /// Entries of the id were added or removed since the tiles were loaded: which entry belongs
    /// to which tile is no longer known, so the manager's entries stay as they are.
    bool countChanged() const { return inCurrent != baseEntries.size(); }
};

} // namespace

QJsonArray merge(const QJsonArray &base, const QJsonArray &current, const QList<TileData> &tiles,
                 const QSet<QString> &advancedIds, QList<bool> *landed)
{
    QJsonArray merged;
    mergeInto(base, current, tiles, advancedIds, landed,
              [&merged](const QJsonValue &element) { merged.append(element); });
    return merged;
}

void mergeInto(const QJsonArray &base, const QJsonArray &current, const QList<TileData> &tiles,
               const QSet<QString> &advancedIds, QList<bool> *landed,
               const std::function<void(const QJsonValue &element)> &emit)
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

    for (const QJsonValue &element : current) {
        const auto slot = slots.find(idOf(element));
        if (slot != slots.end())
            ++slot->inCurrent;
    }

    QList<bool> written(tiles.size(), false);
    QList<bool> tookMembers(tiles.size(), false);
    for (const QJsonValue &element : current) {
        const auto slot = slots.find(idOf(element));
        const int k = slot == slots.end() ? -1 : slot->seenInCurrent++;
        if (k < 0 || slot->countChanged() || k >= slot->tiles.size()) {
            emit(element);
            continue;
        }
        const int index = slot->tiles.at(k);
        const TileData &tile = tiles.at(index);
        const bool hasBase = k < slot->baseEntries.size();
        const QJsonObject baseEntry =
            hasBase ? base.at(slot->baseEntries.at(k)).toObject() : QJsonObject();
        const TileData wasLoaded = hasBase ? TileJson::tileFromEntry(baseEntry) : TileData();
        const bool advanced =
            advancedIds.contains(tile.id) && (!hasBase || datesMoved(tile, wasLoaded));
        bool took = false;
        emit(mergeEntry(element.toObject(), hasBase ? &baseEntry : nullptr, tile, &wasLoaded,
                        advanced, &took));
        written[index] = true;
        tookMembers[index] = took;
    }

    for (int i = 0; i < tiles.size(); ++i) {
        if (rank[i] < 0 || written[i])
            continue;
        // A tile whose entry was there when it was loaded and is gone now was removed by the
        // manager; only a tile that never had an entry gets a new one, and only while the
        // manager has not added entries of its id meanwhile.
        const Slot &slot = *slots.constFind(tiles.at(i).id);
        if (rank[i] < slot.baseEntries.size() || slot.countChanged())
            continue;
        emit(TileJson::newEntry(tiles.at(i)));
        tookMembers[i] = true;
    }
    if (landed)
        *landed = tookMembers;
}

} // namespace TileMerge
