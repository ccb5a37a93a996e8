#pragma once

#include "tiledata.h"

#include <QImage>
#include <QString>

/// What a tile's balloon shows: its title, its text and its image.
namespace NotificationContent {

/// The balloon title: the custom title or the title, cut before the first bullet (U+2022).
QString displayName(const TileData &tile);

/// The balloon text, worded from the tile's status label.
QString message(const TileData &tile);

/// The tile's poster scaled into 256 x 144 (aspect kept), a large one decoded at that size;
/// null when it has no usable poster.
QImage poster(const TileData &tile);

} // namespace NotificationContent
