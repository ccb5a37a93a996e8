#include "notificationcontent.h"

#include <QFile>
#include <QImage>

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
    const QImage full(tile.imagePath);
    return full.isNull() ? QImage()
                         : full.scaled(256, 144, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace NotificationContent
