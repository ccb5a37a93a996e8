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

/// The largest poster file read, in bytes.
constexpr qint64 maxPosterBytes = 32 * 1024 * 1024;
/// The most pixels a poster may have (a little over 7,000 x 7,000): beyond that it is taken for
/// a decompression bomb and not decoded.
constexpr qint64 maxPosterPixels = 50'000'000;

/// The poster at `imagePath` scaled into 256 x 144 (aspect kept), a large one decoded at that
/// size; null when there is no usable poster: no path, not a regular file, a file over
/// maxPosterBytes, an image over maxPosterPixels or one that does not decode. Reading a file on
/// a share whose server does not answer can take long: never called on the GUI thread.
QImage poster(const QString &imagePath);

} // namespace NotificationContent
