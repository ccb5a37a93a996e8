#pragma once

#include "tiledata.h"

#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

/// Reads the manager's tile file and merges the notifier's own members back into it.
/// Stateless; one instance per process.
class JsonManager
{
public:
    /// The one instance.
    static JsonManager &instance();

    /// Full path of the tile file: the application-data folder plus "/Caddelow/tiles.json".
    QString dataFilePath() const;

    /// The file's tiles in file order; empty when the file is missing or cannot be used.
    QList<TileData> loadTiles() const;

    /// As above; `entries` receives the file's array the tiles were read from (empty when the
    /// file is missing or cannot be used), the base that a later write-back merges against.
    QList<TileData> loadTiles(QJsonArray *entries) const;

    /// Writes the notifier's members of `tiles` (and the dates of `advancedIds`) into the file,
    /// keeping everything the manager owns. The file as it stands is taken as what the tiles
    /// were loaded from. True when the file was replaced. An existing file that cannot be read
    /// or is not a tile array is left as it is, and the result is false.
    bool saveTiles(const QList<TileData> &tiles, const QSet<QString> &advancedIds) const;

    /// As above, for tiles loaded from `base` (see loadTiles): what the manager changed in the
    /// file since then is kept, even where the tiles differ, and a tile whose entry the manager
    /// removed is not written back.
    bool saveTiles(const QList<TileData> &tiles, const QSet<QString> &advancedIds,
                   const QJsonArray &base) const;

    /// For tests: runs during saveTiles after the merged content is written aside and before the
    /// file is read again to decide whether that content may replace it.
    static void setBeforeCommitHookForTesting(std::function<void()> hook);

private:
    JsonManager() = default;
    bool writeBack(const QList<TileData> &tiles, const QSet<QString> &advancedIds,
                   const QJsonArray *base) const;
};
