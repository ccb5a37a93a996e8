#include "notificationcontent.h"

#include "appicon.h"

#include <QFile>
#include <QPixmap>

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

QIcon image(const TileData &tile)
{
    QIcon icon;
    if (!tile.imagePath.isEmpty() && QFile::exists(tile.imagePath)) {
        const QPixmap poster(tile.imagePath);
        if (!poster.isNull())
            icon = QIcon(poster.scaled(256, 144, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return icon.isNull() ? fallbackIcon() : icon;
}

} // namespace NotificationContent
