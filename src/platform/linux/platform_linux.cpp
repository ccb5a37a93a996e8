#include "../platform.h"
#include "../sandbox.h"

#include "desktopannouncer.h"
#include "desktopentry.h"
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

#include <fcntl.h>
#include <unistd.h>

namespace {

std::function<void(const QString &)> &syncObserver()
{
    static std::function<void(const QString &)> observer;
    return observer;
}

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

void syncFileData(QFileDevice &file)
{
    // One C library serves Qt and the notifier here, so Qt's descriptor is ours to use. The
    // file's metadata goes out too: the replacement's own sync then finds nothing left to write,
    // and the moment between the last look at the file and its replacement stays short.
    if (file.handle() >= 0)
        ::fsync(file.handle());
}

bool syncReplacement(const QString &path)
{
    // A rename changes the folder, not the file: until the folder is written out, a power cut
    // can bring the old file back. A link to the file was replaced at its target, in the target's
    // folder.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString folder = QFileInfo(real.isEmpty() ? path : real).absolutePath();
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (synced && syncObserver())
        syncObserver()(folder);
    return synced;
}

void setSyncObserverForTesting(std::function<void(const QString &)> observer)
{
    syncObserver() = std::move(observer);
}

bool removeFileNoOneHolds(const QString &)
{
    // Nothing here tells whether another program holds a file open (short of reading every
    // process's open files), and deleting a file another program is still writing loses its
    // work. QSaveFile's temporary file here has no name at all wherever the file system allows
    // one, so a write-back cut short leaves nothing behind.
    return false;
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

void watchForCloseRequests(QObject *, std::function<void()>)
{
    // A desktop session ends its programs with SIGTERM or by closing the display connection,
    // and the package manager replaces a running program's files without asking it: neither
    // needs the notifier's help. Nothing of the next start depends on a clean end (the claim
    // is dropped by the kernel, the tile file is replaced whole or not at all).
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
