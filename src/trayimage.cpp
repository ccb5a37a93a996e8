#include "trayimage.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace TrayImage {

QImage squarePoster(const QImage &poster, int side)
{
    if (poster.isNull() || side <= 0)
        return QImage();
    // At least one pixel each way: a sliver of a poster still shows as a line, not as nothing.
    const QSize fitted = poster.size().scaled(side, side, Qt::KeepAspectRatio);
    const QSize shown(std::clamp(fitted.width(), 1, side), std::clamp(fitted.height(), 1, side));
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage(QPoint((side - shown.width()) / 2, (side - shown.height()) / 2),
                      poster.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return square;
}

QIcon posterIcon(const QImage &poster, const QList<int> &sides)
{
    if (poster.isNull())
        return QIcon();
    QIcon icon;
    for (const int side : sides) {
        if (side > 0)
            icon.addPixmap(QPixmap::fromImage(squarePoster(poster, side)));
    }
    // No size asked for, or none the system could tell: the poster as it is.
    return icon.availableSizes().isEmpty() ? QIcon(QPixmap::fromImage(poster)) : icon;
}

} // namespace TrayImage
