#include "jsonmanager.h"

#include "platform/platform.h"
#include "tilejson.h"
#include "tilemerge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <optional>

namespace {

/// How often the write-back starts over when the manager rewrote the file meanwhile.
constexpr int MaxMergeAttempts = 5;

std::function<void()> &beforeCommitHook()
{
    static std::function<void()> hook;
    return hook;
}

enum class FileState
{
    Missing,
    Read,
    Unreadable
};

/// Reads the whole file. A file that does not exist is Missing; one that exists but cannot be
/// read is Unreadable.
FileState readWhole(const QString &path, QByteArray *bytes)
{
    bytes->clear();
    if (!QFileInfo::exists(path))
        return FileState::Missing;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileState::Unreadable;
    *bytes = file.readAll();
    return file.error() == QFileDevice::NoError ? FileState::Read : FileState::Unreadable;
}

} // namespace

JsonManager &JsonManager::instance()
{
    static JsonManager inst;
    return inst;
}

void JsonManager::setBeforeCommitHookForTesting(std::function<void()> hook)
{
    beforeCommitHook() = std::move(hook);
}

QString JsonManager::dataFilePath() const
{
    return Platform::appDataFolder() + QStringLiteral("/Caddelow/tiles.json");
}

QList<TileData> JsonManager::loadTiles() const
{
    QJsonArray entries;
    return loadTiles(&entries);
}

QList<TileData> JsonManager::loadTiles(QJsonArray *entries) const
{
    *entries = QJsonArray();
    QFile file(dataFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (!document.isArray())
        return {};
    *entries = document.array();
    return TileJson::tilesFromArray(*entries);
}

bool JsonManager::saveTiles(const QList<TileData> &tiles, const QSet<QString> &advancedIds) const
{
    return writeBack(tiles, advancedIds, nullptr);
}

bool JsonManager::saveTiles(const QList<TileData> &tiles, const QSet<QString> &advancedIds,
                            const QJsonArray &base) const
{
    return writeBack(tiles, advancedIds, &base);
}

bool JsonManager::writeBack(const QList<TileData> &tiles, const QSet<QString> &advancedIds,
                            const QJsonArray *base) const
{
    const QString path = dataFilePath();
    QDir().mkpath(QFileInfo(path).path());

    QByteArray startBytes;
    FileState startState = readWhole(path, &startBytes);
    std::optional<QJsonArray> firstRead;
    for (int attempt = 0; attempt < MaxMergeAttempts; ++attempt) {
        // Writing over a file we cannot read would throw away every member the manager owns.
        if (startState == FileState::Unreadable)
            return false;
        QJsonArray entries;
        if (startState == FileState::Read) {
            const QJsonDocument document = QJsonDocument::fromJson(startBytes);
            if (!document.isArray())
                return false;
            entries = document.array();
        }
        // A caller without a base loaded its tiles from the file as it stood at the first look.
        if (!base && !firstRead)
            firstRead = entries;
        const QByteArray output =
            QJsonDocument(TileMerge::merge(base ? *base : *firstRead, entries, tiles, advancedIds))
                .toJson(QJsonDocument::Indented);

        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        if (file.write(output) != output.size()) {
            file.cancelWriting();
            return false;
        }
        // Put the new content on the disk now, so that the commit below only renames: the
        // manager's writes are then lost only in the moment between the last look and that.
        if (!file.flush()) {
            file.cancelWriting();
            return false;
        }
        Platform::syncFileData(file);
        if (beforeCommitHook())
            beforeCommitHook()();
        // The manager may have written the file since it was read. Committing now would lose
        // its change, so merge again from what it wrote.
        QByteArray currentBytes;
        const FileState currentState = readWhole(path, &currentBytes);
        if (currentState == startState && currentBytes == startBytes)
            return file.commit();
        file.cancelWriting();
        startState = currentState;
        startBytes = currentBytes;
    }
    return false;
}
