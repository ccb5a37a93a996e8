#include "tilejson.h"

#include <QHash>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace TileJson {

namespace {

QString text(const QJsonObject &entry, QLatin1String key)
{
    const QJsonValue value = entry.value(key);
    return value.isString() ? value.toString() : QString();
}

bool flag(const QJsonObject &entry, QLatin1String key)
{
    const QJsonValue value = entry.value(key);
    return value.isBool() && value.toBool();
}

/// A JSON number that is whole and fits a 32-bit int; anything else gives the fallback.
int wholeNumber(const QJsonObject &entry, QLatin1String key, int fallback)
{
    const QJsonValue value = entry.value(key);
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Written so that NaN fails every comparison and falls back.
    if (!(number >= double(std::numeric_limits<int>::min()) &&
          number <= double(std::numeric_limits<int>::max())) ||
        std::floor(number) != number)
        return fallback;
    return int(number);
}

QDate date(const QJsonObject &entry, QLatin1String key)
{
    return QDate::fromString(text(entry, key), Qt::ISODate);
}

} // namespace

TileData tileFromEntry(const QJsonObject &entry)
{
    TileData tile;
    tile.id = text(entry, QLatin1String("id"));
    tile.title = text(entry, QLatin1String("title"));
    tile.customTitle = text(entry, QLatin1String("customTitle"));
    tile.tmdbId = wholeNumber(entry, QLatin1String("tmdbId"), 0);
    tile.mediaType = text(entry, QLatin1String("mediaType"));
    tile.tmdbUrl = text(entry, QLatin1String("tmdbUrl"));
    tile.statusLabel = text(entry, QLatin1String("statusLabel"));
    tile.rawDateText = text(entry, QLatin1String("rawDateText"));
    tile.dateDisplay = text(entry, QLatin1String("dateDisplay"));
    tile.customDateStr = text(entry, QLatin1String("customDateStr"));
    tile.targetDate = date(entry, QLatin1String("targetDate"));
    tile.customDate = date(entry, QLatin1String("customDate"));
    tile.airTime =
        QTime::fromString(text(entry, QLatin1String("airTime")), QStringLiteral("HH:mm"));
    tile.imagePath = text(entry, QLatin1String("imagePath"));
    tile.notified = flag(entry, QLatin1String("notified"));
    tile.noDateOverride = flag(entry, QLatin1String("noDateOverride"));
    tile.isLooped = flag(entry, QLatin1String("isLooped"));
    tile.loopInterval = text(entry, QLatin1String("loopInterval"));
    tile.loopWeekday = wholeNumber(entry, QLatin1String("loopWeekday"), 1);
    tile.loopDayOfMonth = wholeNumber(entry, QLatin1String("loopDayOfMonth"), 1);
    tile.presetType = text(entry, QLatin1String("presetType"));
    tile.pendingLoopNotice = flag(entry, QLatin1String("pendingLoopNotice"));
    tile.loopLastOccurrence = date(entry, QLatin1String("loopLastOccurrence"));
    tile.isEstimatedDate = flag(entry, QLatin1String("isEstimatedDate"));
    tile.isMonthOnlyDate = flag(entry, QLatin1String("isMonthOnlyDate"));
    tile.isYearOnlyDate = flag(entry, QLatin1String("isYearOnlyDate"));

    const int airMinutes = wholeNumber(entry, QLatin1String("customAirMins"), -1);
    if (airMinutes >= 0 && airMinutes <= 1439)
        tile.customAirTime = QTime(airMinutes / 60, airMinutes % 60);

    // The status is read after "notified": an entry marked as announced counts as retired
    // unless the manager set it back to "Ready".
    const QString status =
        entry.value(QLatin1String("notifStatus")).toString(QStringLiteral("Active"));
    if (status == QLatin1String("Inactive"))
        tile.notifStatus = Inactive;
    else if (status == QLatin1String("Ready"))
        tile.notifStatus = Ready;
    else
        tile.notifStatus = tile.notified ? Inactive : Active;

    if (tile.statusLabel == QLatin1String("Returning Series") ||
        tile.statusLabel == QLatin1String("Ended"))
        tile.statusLabel = QStringLiteral("Last Episode");
    return tile;
}

QList<TileData> tilesFromArray(const QJsonArray &entries)
{
    QList<TileData> tiles;
    tiles.reserve(entries.size());
    for (const QJsonValue &element : entries) {
        TileData tile = tileFromEntry(element.toObject());
        if (!tile.id.isEmpty())
            tiles.append(std::move(tile));
    }
    return tiles;
}

QString statusWord(NotifStatus status)
{
    switch (status) {
    case Ready:
        return QStringLiteral("Ready");
    case Inactive:
        return QStringLiteral("Inactive");
    case Active:
        break;
    }
    return QStringLiteral("Active");
}

QString dateText(const QDate &date)
{
    return date.isValid() ? date.toString(Qt::ISODate) : QString(QLatin1String(""));
}

QJsonObject newEntry(const TileData &tile)
{
    QJsonObject entry;
    entry.insert(QLatin1String("id"), tile.id);
    entry.insert(QLatin1String("title"), tile.title);
    entry.insert(QLatin1String("customTitle"), tile.customTitle);
    entry.insert(QLatin1String("tmdbId"), tile.tmdbId);
    entry.insert(QLatin1String("mediaType"), tile.mediaType);
    entry.insert(QLatin1String("tmdbUrl"), tile.tmdbUrl);
    entry.insert(QLatin1String("statusLabel"), tile.statusLabel);
    entry.insert(QLatin1String("rawDateText"), tile.rawDateText);
    entry.insert(QLatin1String("dateDisplay"), tile.dateDisplay);
    entry.insert(QLatin1String("customDateStr"), tile.customDateStr);
    entry.insert(QLatin1String("targetDate"), dateText(tile.targetDate));
    entry.insert(QLatin1String("customDate"), dateText(tile.customDate));
    entry.insert(QLatin1String("airTime"), tile.airTime.isValid()
                                               ? tile.airTime.toString(QStringLiteral("HH:mm"))
                                               : QString(QLatin1String("")));
    entry.insert(QLatin1String("customAirMins"),
                 tile.customAirTime.isValid()
                     ? tile.customAirTime.hour() * 60 + tile.customAirTime.minute()
                     : -1);
    entry.insert(QLatin1String("imagePath"), tile.imagePath);
    entry.insert(QLatin1String("notified"), tile.notified);
    entry.insert(QLatin1String("notifStatus"), statusWord(tile.notifStatus));
    return entry;
}

QJsonArray mergeOwnedState(const QJsonArray &entries, const QList<TileData> &tiles,
                           const QSet<QString> &advancedIds)
{
    // For each id the last tile in the list wins.
    QHash<QString, const TileData *> owner;
    owner.reserve(tiles.size());
    for (const TileData &tile : tiles) {
        if (!tile.id.isEmpty())
            owner.insert(tile.id, &tile);
    }

    QJsonArray merged;
    QSet<QString> matched;
    for (const QJsonValue &element : entries) {
        const QJsonValue idValue =
            element.isObject() ? element.toObject().value(QLatin1String("id")) : QJsonValue();
        const auto found =
            idValue.isString() ? owner.constFind(idValue.toString()) : owner.constEnd();
        if (found == owner.constEnd()) {
            merged.append(element);
            continue;
        }
        const TileData &tile = **found;
        QJsonObject entry = element.toObject();
        entry.insert(QLatin1String("notified"), tile.notified);
        entry.insert(QLatin1String("notifStatus"), statusWord(tile.notifStatus));
        entry.insert(QLatin1String("pendingLoopNotice"), tile.pendingLoopNotice);
        if (advancedIds.contains(tile.id)) {
            entry.insert(QLatin1String("targetDate"), dateText(tile.targetDate));
            entry.insert(QLatin1String("customDate"), QLatin1String(""));
            entry.insert(QLatin1String("dateDisplay"), tile.dateDisplay);
            entry.insert(QLatin1String("customDateStr"), QLatin1String(""));
            entry.insert(QLatin1String("loopLastOccurrence"), dateText(tile.loopLastOccurrence));
        }
        matched.insert(tile.id);
        merged.append(entry);
    }

    for (const TileData &tile : tiles) {
        if (!tile.id.isEmpty() && !matched.contains(tile.id))
            merged.append(newEntry(tile));
    }
    return merged;
}

} // namespace TileJson
