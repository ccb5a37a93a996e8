#include "platform.h"

#include <QDir>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>

namespace Platform {

QString appDataFolder()
{
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return appData;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

void setApplicationUserModelId(const QString &id)
{
    QGuiApplication::setDesktopFileName(id);
}

QString commandServerName()
{
    // A full path inside the user's private runtime folder: no other user can take the name
    // or reach the server.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/CaddelowTray");
}

QString managerExecutableName()
{
    return QStringLiteral("Caddelow");
}

} // namespace Platform
