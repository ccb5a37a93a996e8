#include "notificationcontent.h"

#include "platform/platform.h"

#include <QBuffer>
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

QImage poster(const QString &imagePath)
{
    QByteArray bytes;
    if (imagePath.isEmpty() || !Platform::readRegularFile(imagePath, maxPosterBytes, &bytes))
        return QImage();
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    const QSize bound(256, 144);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    // A small file can hold a vast image of one colour: one of 30,000 x 30,000 pixels in 3.5 MB
    // of PNG takes many seconds to decode, however small it is shown.
    if (full.isValid() && qint64(full.width()) * full.height() > maxPosterPixels)
        return QImage();
    const QSize shown = full.scaled(bound, Qt::KeepAspectRatio);
    // A large poster is decoded at the size it is shown: a photo of 7000 x 7000 pixels would take
    // 200 MB and seconds in full. Smaller ones are scaled up after reading.
    if (full.isValid() && shown.width() < full.width()) {
        reader.setScaledSize(shown);
        return reader.read();
    }
    const QImage image = reader.read();
    return image.isNull() ? QImage()
                          : image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace NotificationContent
