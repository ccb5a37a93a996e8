// Any bytes as the tile file: reading must never crash and must keep only tiles with an id.
#include "tilejson.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!document.isArray())
        return 0;
    const QList<TileData> tiles = TileJson::tilesFromArray(document.array());
    if (tiles.size() > document.array().size())
        std::abort();
    for (const TileData &tile : tiles) {
        if (tile.id.isEmpty())
            std::abort();
        if (tile.customAirTime.isValid() && tile.customAirTime.second() != 0)
            std::abort();
    }
    return 0;
}
