#include "jsonmanager.h"

#include "platform/filereplacement.h"
#include "platform/platform.h"
#include "tilejson.h"
#include "tilemerge.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <optional>
#include <utility>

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
    return Platform::readRegularFile(path, JsonManager::maxFileBytes, bytes)
               ? FileState::Read
               : FileState::Unreadable;
}

/// What tells two readings of the file apart without holding both: a fingerprint of its bytes,
/// not a seal. The manager's saves are not chosen to collide, so its length and two seeded hashes
/// (128 bits, compared only within this process) serve, at a tenth of a SHA-1's cost: every read
/// of the file pays for it.
QByteArray fingerprint(const QByteArray &bytes)
{
    const quint64 print[3] = {quint64(bytes.size()),
                              quint64(qHashBits(bytes.constData(), size_t(bytes.size()), 1)),
                              quint64(qHashBits(bytes.constData(), size_t(bytes.size()), 2))};
    return QByteArray(reinterpret_cast<const char *>(print), sizeof print);
}

/// An array written as one indented document, an element at a time, into a buffer of about the
/// size it will have: the whole merged array is never held beside the entries it came from, and
/// the buffer is not grown by doubling. The bytes are those QJsonDocument writes for the array.
class IndentedArrayWriter
{
public:
    explicit IndentedArrayWriter(qsizetype expectedBytes)
    {
        bytes.reserve(expectedBytes);
        bytes.append("[\n");
    }
    void append(const QJsonValue &element)
    {
        // The element as the only one of an array: its lines already at the array's indentation,
        // between "[\n" and "\n]\n".
        const QByteArray one = QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Indented);
        if (count++ > 0)
            bytes.append(",\n");
        bytes.append(QByteArrayView(one).sliced(2, one.size() - 5));
    }
    QByteArray finish()
    {
        if (count > 0)
            bytes.append('\n');
        bytes.append("]\n");
        return std::move(bytes);
    }

private:
    QByteArray bytes;
    qsizetype count = 0;
};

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
    return loadSnapshot().tiles;
}

TileSnapshot JsonManager::loadSnapshot(Platform::FileVersion *version) const
{
    TileSnapshot snapshot;
    QByteArray bytes;
    Platform::FileVersion read;
    if (!Platform::readRegularFile(dataFilePath(), maxFileBytes, &bytes, &read))
        read = Platform::FileVersion();
    if (version)
        *version = read;
    if (!read.isValid())
        return snapshot;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray())
        return snapshot;
    snapshot.entries = document.array();
    snapshot.sourceFingerprint = fingerprint(bytes);
    snapshot.tiles = TileJson::tilesFromArray(snapshot.entries);
    snapshot.fromFile = true;
    return snapshot;
}

QStringList JsonManager::removeLeftoverWriteFiles(const QDateTime &now) const
{
    // A write-back makes its new file beside the file it replaces: a linked tile file's target,
    // which may lie in another folder and have another name.
    const QString tilePath = QFileInfo(dataFilePath()).absoluteFilePath();
    const QString replaced = FileReplacement::replacedFile(tilePath);
    QStringList removed = removeLeftoverWriteFilesBeside(tilePath, now);
    if (replaced != tilePath)
        removed += removeLeftoverWriteFilesBeside(replaced, now);
    return removed;
}

QStringList JsonManager::removeLeftoverWriteFilesBeside(const QString &path,
                                                        const QDateTime &now) const
{
    const QFileInfo tileFile(path);
    // A write-back's temporary file (the notifier's, and the manager's QSaveFile's): the file's
    // name, a dot, and six letters. A write-back cut short leaves it; other names are none of the
    // notifier's business.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(tileFile.fileName()) + QStringLiteral("\\.[A-Za-z]{6}")));
    const QDir folder = tileFile.dir();
    QStringList removed;
    const QStringList names = folder.entryList({tileFile.fileName() + QStringLiteral(".*")},
                                               QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        // The manager's own save in progress has a name of the same kind.
        if (pattern.match(name).hasMatch() &&
            Platform::removeAbandonedFile(folder.filePath(name), now))
            removed.append(name);
    }
    return removed;
}

bool JsonManager::saveTiles(const QList<TileData> &tiles, const QSet<QString> &advancedIds) const
{
    return writeBack(tiles, advancedIds, nullptr, nullptr);
}

bool JsonManager::saveSnapshot(const TileSnapshot &snapshot, const QSet<QString> &advancedIds,
                               QList<bool> *landed) const
{
    QList<bool> merged;
    const bool saved = writeBack(snapshot.tiles, advancedIds, &snapshot, &merged);
    if (landed)
        *landed = saved ? merged : QList<bool>(snapshot.tiles.size(), false);
    return saved;
}

bool JsonManager::writeBack(const QList<TileData> &tiles, const QSet<QString> &advancedIds,
                            const TileSnapshot *loaded, QList<bool> *landed) const
{
    const QString path = dataFilePath();
    // Of each reading only its fingerprint is kept once it is parsed: a large file's bytes are
    // not held beside its entries, the merged content and the last look's bytes.
    QByteArray startBytes;
    FileState startState = readWhole(path, &startBytes);
    QByteArray startPrint = fingerprint(startBytes);
    // A caller without a snapshot loaded its tiles from the file as it stood at the first look.
    const bool hadFile = loaded ? loaded->fromFile : startState != FileState::Missing;
    std::optional<QJsonArray> firstRead;
    const QList<int> refusalDelays = Platform::refusedReplaceRetryDelaysMs();
    int refusals = 0;
    int attempt = 0;
    bool startRead = true;
    QJsonArray entries;
    qsizetype readBytes = 0;
    while (attempt < MaxMergeAttempts) {
        // Writing over a file we cannot read would throw away every member the manager owns.
        if (startState == FileState::Unreadable)
            return false;
        // The manager deleted the file the tiles came from: its user removed them all.
        if (hadFile && startState == FileState::Missing)
            return false;
        if (startState == FileState::Missing)
            QDir().mkpath(QFileInfo(path).path());
        if (std::exchange(startRead, false)) {
            entries = QJsonArray();
            if (startState == FileState::Read && loaded && loaded->fromFile &&
                startPrint == loaded->sourceFingerprint) {
                // Unchanged since the tiles were loaded (the common case): the entries parsed
                // then serve, and a large file is not held parsed twice.
                entries = loaded->entries;
            } else if (startState == FileState::Read) {
                const QJsonDocument document = QJsonDocument::fromJson(startBytes);
                if (!document.isArray())
                    return false;
                entries = document.array();
            }
            readBytes = startBytes.size();
            startBytes = QByteArray();
            if (!loaded && !firstRead)
                firstRead = entries;
        }
        // About the size of the file read, with room for the members a merge adds.
        IndentedArrayWriter writer(readBytes + readBytes / 8 + 4096);
        TileMerge::mergeInto(loaded ? loaded->entries : *firstRead, entries, tiles, advancedIds,
                             landed,
                             [&writer](const QJsonValue &element) { writer.append(element); });
        QByteArray output = writer.finish();

        // Written out and checked before the last look, so that only the rename follows it: a
        // manager's save that comes meanwhile is seen, not replaced.
        FileReplacement replacement(path);
        if (!replacement.prepare(output)) {
            qWarning() << "[TrayApp] Could not write the tile file:" << replacement.failure();
            return false;
        }
        output = QByteArray();
        if (beforeCommitHook())
            beforeCommitHook()();
        // The manager may have written the file since it was read. Replacing it now would lose
        // its change, so merge again from what it wrote.
        QByteArray currentBytes;
        const FileState currentState = readWhole(path, &currentBytes);
        const QByteArray currentPrint = fingerprint(currentBytes);
        if (currentState == startState && currentPrint == startPrint) {
            if (replacement.commit())
                return true;
            // Where another program may hold the file open for a moment (a scanner, an indexer,
            // the manager reading it), the replace is refused only until it lets go. Once it is
            // replaced, only writing the rename out failed: a power cut may bring the old file
            // back, so the write-back counts as failed.
            if (replacement.replaced() || refusals >= refusalDelays.size()) {
                qWarning() << "[TrayApp] Could not write the tile file:" << replacement.failure();
                return false;
            }
            QThread::msleep(ulong(refusalDelays.at(refusals++)));
            continue;
        }
        startState = currentState;
        startBytes = currentBytes;
        startPrint = currentPrint;
        startRead = true;
        ++attempt;
    }
    return false;
}
