#pragma once

#include "tiledata.h"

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

    /// Writes the notifier's members of `tiles` (and the dates of `advancedIds`) into the file,
    /// keeping everything the manager owns. True when the file was replaced. An existing file
    /// that cannot be read or is not a tile array is left as it is, and the result is false.
    bool saveTiles(const QList<TileData> &tiles, const QSet<QString> &advancedIds) const;

    /// For tests: runs during saveTiles after the merged content is written aside and before the
    /// file is read again to decide whether that content may replace it.
    static void setBeforeCommitHookForTesting(std::function<void()> hook);

private:
    JsonManager() = default;
};
