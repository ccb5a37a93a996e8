#pragma once

#include "platform/platform.h"
#include "tiledata.h"

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

/// The tiles of the tile file together with the file's entries they were read from, so that a
/// write-back knows what the manager changed since.
struct TileSnapshot
{
    /// The tiles in file order, with whatever the heartbeat changed in them.
    QList<TileData> tiles;
    /// The file's array as the tiles were read from it (empty when there was no usable file).
    QJsonArray entries;
    /// True when the file existed and held a tile array: a file missing at writing time was then
    /// deleted by the manager, not yet to be created.
    bool fromFile = false;
    /// A fingerprint of the bytes `entries` were parsed from: a write-back that finds the same
    /// bytes in the file merges into `entries` without a parse of its own.
    QByteArray sourceFingerprint;
};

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

    /// The file's tiles with the entries they were read from. `version`, when given, receives
    /// the version of the file the bytes were read from (invalid when none was read).
    TileSnapshot loadSnapshot(Platform::FileVersion *version = nullptr) const;

    /// The largest tile file read: far beyond any manager's (10,000 tiles take about 3 MB); a
    /// larger one is taken for unreadable.
    static constexpr qint64 maxFileBytes = 1024LL * 1024 * 1024;

    /// Writes the notifier's members of `tiles` (and the dates of `advancedIds`) into the file,
    /// keeping everything the manager owns. The file as it stands is taken as what the tiles
    /// were loaded from. True when the file was replaced. An existing file that cannot be read
    /// or is not a tile array is left as it is, and the result is false.
    bool saveTiles(const QList<TileData> &tiles, const QSet<QString> &advancedIds) const;

    /// As above, for the tiles of a snapshot: what the manager changed in the file since it was
    /// loaded is kept (see TileMerge::merge), a tile whose entry the manager removed is not
    /// written back, and a file that the manager deleted is not created again. `landed`, when
    /// given, receives for each tile whether its members are in the file now (all false when the
    /// file was not replaced).
    bool saveSnapshot(const TileSnapshot &snapshot, const QSet<QString> &advancedIds,
                      QList<bool> *landed = nullptr) const;

    /// Deletes the temporary files that write-backs cut short (by a crash or a power cut) left
    /// beside the tile file, and beside its target when it is a link, where no save can still be
    /// writing them at `now` (see Platform::removeAbandonedFile); returns their names. Meant for
    /// the start, when no write-back of this notifier is under way.
    QStringList removeLeftoverWriteFiles(const QDateTime &now) const;

    /// For tests: runs during saveTiles after the merged content is written aside and out to the
    /// disk, and before the file is read again to decide whether that content may replace it.
    static void setBeforeCommitHookForTesting(std::function<void()> hook);

private:
    JsonManager() = default;
    bool writeBack(const QList<TileData> &tiles, const QSet<QString> &advancedIds,
                   const TileSnapshot *loaded, QList<bool> *landed) const;
    /// The leftovers of write-backs that replaced the file at `path`.
    QStringList removeLeftoverWriteFilesBeside(const QString &path, const QDateTime &now) const;
};
