#pragma once

#include <QIcon>
#include <QImage>
#include <QList>

/// The images a poster is handed to the tray in.
namespace TrayImage {

/// The poster scaled to fit a square of `side` pixels with its aspect kept, centred on a
/// transparent square of exactly that size; null when the poster is null or `side` is not
/// positive.
QImage squarePoster(const QImage &poster, int side);

/// An icon of the poster as one square image of each positive side in `sides` (see
/// Platform::trayImageSides), or of the poster as it is when there is none; null when the poster
/// is null.
QIcon posterIcon(const QImage &poster, const QList<int> &sides);

} // namespace TrayImage
