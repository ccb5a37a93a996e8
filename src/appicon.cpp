#include "appicon.h"

#include <QApplication>
#include <QStyle>

QIcon fallbackIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
}

QIcon applicationIcon()
{
    const QIcon icon(QStringLiteral(":/appicon.ico"));
    return icon.isNull() ? fallbackIcon() : icon;
}
