// Random file content merged with a random tile list and a manager's edit: whatever the file
// holds, every element of the manager's file comes back in its place, matched entries keep every
// member the notifier does not own, and the result is a valid tile array that reads back.
#include "tilemerge.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

/// Tiles built from the fuzzer's bytes: ids from a small alphabet, so that they collide with
/// the file's entries and with each other.
QList<TileData> tilesFrom(const QByteArray &bytes)
{
    QList<TileData> tiles;
    for (qsizetype i = 0; i + 3 < bytes.size(); i += 4) {
        TileData t;
        const int idKind = quint8(bytes[i]) % 6;
        t.id = idKind == 0 ? QString() : QString(QChar('a' + idKind));
        t.notifStatus = NotifStatus(quint8(bytes[i + 1]) % 3);
        t.notified = bytes[i + 1] & 8;
        t.pendingLoopNotice = bytes[i + 1] & 16;
        t.targetDate = QDate(2020, 1, 1).addDays(quint8(bytes[i + 2]));
        t.customAirTime = QTime(quint8(bytes[i + 3]) % 24, quint8(bytes[i + 3]) % 60);
        tiles.append(t);
    }
    return tiles;
}

const QStringList owned{"notified",   "notifStatus", "pendingLoopNotice", "targetDate",
                        "customDate", "dateDisplay", "customDateStr",     "loopLastOccurrence"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QByteArray file = split < 0 ? input : input.left(split);
    const QList<TileData> tiles = tilesFrom(split < 0 ? QByteArray() : input.mid(split + 1));
    const QJsonDocument document = QJsonDocument::fromJson(file);
    const QJsonArray base = document.isArray() ? document.array() : QJsonArray();
    QSet<QString> advanced{"a", "c", "zz"};

    // The manager's file at writing time: the base with its first element removed and the
    // second one's owned members rewritten, as the fuzzer's bytes choose.
    QJsonArray entries = base;
    if (!entries.isEmpty() && (input.size() & 1))
        entries.removeFirst();
    if (entries.size() > 1 && entries.at(1).isObject() && (input.size() & 2)) {
        QJsonObject edited = entries.at(1).toObject();
        edited.insert(QStringLiteral("notifStatus"), QStringLiteral("Inactive"));
        edited.insert(QStringLiteral("targetDate"), QStringLiteral("2030-01-01"));
        entries.replace(1, edited);
    }

    const QJsonArray merged = TileMerge::merge(base, entries, tiles, advanced);
    if (merged.size() < entries.size())
        std::abort();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonValue before = entries.at(i), after = merged.at(i);
        if (!before.isObject()) {
            if (before != after)
                std::abort();
            continue;
        }
        const QJsonObject was = before.toObject(), is = after.toObject();
        for (auto it = was.begin(); it != was.end(); ++it) {
            if (!owned.contains(it.key()) && is.value(it.key()) != it.value())
                std::abort();
        }
    }
    // What is written reads back as a tile array.
    const QByteArray written = QJsonDocument(merged).toJson(QJsonDocument::Indented);
    if (!QJsonDocument::fromJson(written).isArray())
        std::abort();
    return 0;
}
