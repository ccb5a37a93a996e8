#include "../platform.h"
#include "../sandbox.h"

#include "desktopannouncer.h"
#include "desktopentry.h"
#include "endsignals.h"
#include "trayhost.h"
#include "wallclockalarm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

/// How long after its last change a write-back's temporary file counts as left behind.
constexpr qint64 abandonedAfterSeconds = 60 * 60;

} // namespace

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

void registerApplicationUserModelId(const QString &, const QString &)
{
    // The desktop entry the package installs names the notifier and its icon.
}

QString commandServerName()
{
    // A full path inside the user's private runtime folder: no other user can take the name
    // or reach the server.
    if (!sandboxFolder().isEmpty())
        return sandboxFolder() + QStringLiteral("/CaddelowTray");
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/CaddelowTray");
}

QString managerExecutableName()
{
    return QStringLiteral("Caddelow");
}

void keepQtPluginsPrivate() {}

QString createStartupLink(const QString &target, const QString &description,
                          const QString &workingDirectory, const QString &)
{
    const QString folder =
        (sandboxFolder().isEmpty()
             ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
             : sandboxFolder()) +
        QStringLiteral("/autostart");
    const QString linkPath = folder + QStringLiteral("/CaddelowNotifier.desktop");
    if (QFileInfo::exists(linkPath) || QFileInfo(linkPath).isSymLink())
        return QString();
    if (!QDir().mkpath(folder))
        return QString();
    QSaveFile file(linkPath);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray entry = DesktopEntry::autostartEntry(QStringLiteral("Caddelow Notifier"),
                                                          description, target, workingDirectory);
    if (file.write(entry) != entry.size()) {
        file.cancelWriting();
        return QString();
    }
    return file.commit() ? linkPath : QString();
}

bool removeAbandonedFile(const QString &path, const QDateTime &now)
{
    // Nothing here tells whether another program holds a file open (short of reading every
    // process's open files), and deleting a file that a save still writes loses that save. A
    // save's temporary file lives from its first write to its rename, and between its last
    // write and the rename there is only the sync: an hour is far beyond any sync that still
    // ends (a network share gives up on its server within minutes), and a leftover costs only
    // its space until a later start.
    const QFileInfo file(path);
    if (!file.isFile() || file.isSymLink())
        return false;
    const QDateTime changed = file.lastModified();
    return changed.isValid() && changed.secsTo(now) >= abandonedAfterSeconds && QFile::remove(path);
}

QList<int> refusedReplaceRetryDelaysMs()
{
    // A rename here is refused for lasting reasons only (rights, a read-only or full disk).
    return {};
}

QList<int> trayImageSides()
{
    // Tray hosts and notification services here scale an image into their space themselves.
    return {};
}

bool waitForSystemTray(int timeoutMs)
{
    // Qt is asked only once a tray host is there: it decides for good at its first look.
    return TrayHost::waitForTrayHost(timeoutMs) && QSystemTrayIcon::isSystemTrayAvailable();
}

std::unique_ptr<Announcer> createAnnouncer(QSystemTrayIcon *trayIcon)
{
    return std::make_unique<DesktopAnnouncer>(trayIcon);
}

void watchForCloseRequests(QObject *context, std::function<void()> close)
{
    // A desktop session, the service manager and a terminal end their programs with SIGTERM,
    // SIGHUP or SIGINT: heard, they end the notifier as "Quit" does, so that it gives up its
    // claim and its command server before anything may hold up its end. A session that closes
    // the display connection ends it through Qt.
    new EndSignalWatcher(context, std::move(close));
}

[[noreturn]] void endProcessNow(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(exitCode);
}

WallClockAlarm *createWallClockAlarm(QObject *parent, std::function<void()> fire)
{
    auto *alarm = new TimerFdAlarm(std::move(fire), parent);
    // The system bus is no matter of the first moments: asked once the notifier is up.
    QTimer::singleShot(0, alarm, &TimerFdAlarm::watchZoneChanges);
    return alarm;
}

bool trayHasNoDoubleClick()
{
    // Qt shows its icon in a StatusNotifier host whenever one is registered.
    return TrayHost::statusNotifierHostRegistered();
}

} // namespace Platform
