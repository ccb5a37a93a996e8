#pragma once

#include "tiledata.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>

/// The tile file's JSON form: reading an entry leniently and writing a new one. Pure functions,
/// no file access.
namespace TileJson {

/// A time of day written as "HH:mm" (24-hour clock, two digits each); invalid for any other text.
QTime timeFromHourMinute(const QString &text);

/// The tile an entry describes; every key that cannot be used takes its fallback.
TileData tileFromEntry(const QJsonObject &entry);

/// The tiles of the file's top-level array, in order; entries without an id are dropped.
QList<TileData> tilesFromArray(const QJsonArray &entries);

/// The status an entry's "notifStatus" word gives, once its "notified" flag is known.
NotifStatus statusFromWord(const QString &word, bool notified);

/// The word a status is stored as.
QString statusWord(NotifStatus status);

/// A date as the file stores it: ISO text, or "" when the date is not valid.
QString dateText(const QDate &date);

/// The entry written for a tile that has none in the file yet.
QJsonObject newEntry(const TileData &tile);

} // namespace TileJson
