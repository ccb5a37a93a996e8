#include "appicon.h"

#include <QApplication>
#include <QStyle>

// The icon is embedded in the static library, whose resources must be registered explicitly.
static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

QIcon fallbackIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
}

QIcon applicationIcon()
{
    static const bool registered = (registerResources(), true);
    Q_UNUSED(registered);
    const QIcon icon(QStringLiteral(":/appicon.ico"));
    // An icon made from a file name is not null even when the file is missing or unreadable;
    // only its list of images tells.
    return icon.isNull() || icon.availableSizes().isEmpty() ? fallbackIcon() : icon;
}
