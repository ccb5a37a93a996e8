#include "notificationcontent.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

namespace NotificationContent {

QString displayName(const TileData &tile)
{
    const QString name = tile.customTitle.isEmpty() ? tile.title : tile.customTitle;
    const int bullet = name.indexOf(QChar(0x2022));
    return bullet < 0 ? name : name.left(bullet).trimmed();
}

QString message(const TileData &tile)
{
    const QString &label = tile.statusLabel;
    if (label.isEmpty() || label == QLatin1String("Releases") ||
        label == QLatin1String("Released") || label == QLatin1String("No Release Date Yet"))
        return QStringLiteral("Now available!");
    return QStringLiteral("%1 is out!").arg(label);
}

QImage poster(const TileData &tile)
{
    if (tile.imagePath.isEmpty() || !QFile::exists(tile.imagePath))
        return QImage();
    const QSize bound(256, 144);
    QImageReader reader(tile.imagePath);
    const QSize full = reader.size();
    const QSize shown = full.scaled(bound, Qt::KeepAspectRatio);
    // A large poster is decoded at the size it is shown: a photo of 7000 x 7000 pixels would take
    // 200 MB and seconds of the tray's thread in full. Smaller ones are scaled up after reading.
    if (full.isValid() && shown.width() < full.width()) {
        reader.setScaledSize(shown);
        return reader.read();
    }
    const QImage image = reader.read();
    return image.isNull() ? QImage()
                          : image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace NotificationContent
