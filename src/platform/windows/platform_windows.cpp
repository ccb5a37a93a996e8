#include "../platform.h"
#include "../sandbox.h"

#include "closerequests.h"
#include "instancename.h"
#include "trayballoonannouncer.h"
#include "wallclockalarm_windows.h"
#include "winshell.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWinEventNotifier>

#include <cstdio>
#include <cstdlib>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

/// The notifier's ears for close requests, a child of the object that asked: the hidden window
/// that hears the session's end, and the named event that the installer sets. Both reach `close`
/// through the event loop of the object's thread, never from inside a window procedure.
class CloseRequestWatcher : public QObject
{
public:
    CloseRequestWatcher(QObject *context, std::function<void()> close)
        : QObject(context), m_close(std::move(close)), m_window([this] {
              // On the window's thread: only posted, and run where the event loop runs it.
              QMetaObject::invokeMethod(
                  this, [this] { closeFromWindow(); }, Qt::QueuedConnection);
          })
    {
        unsigned long error = 0;
        m_event = WinClose::createCloseEvent(Platform::instanceObjectName(L"-Close"), &error);
        if (!m_event) {
            qWarning().nospace() << "[TrayApp] The setup cannot ask this notifier to close: its "
                                    "close event could not be made (error "
                                 << error << ")";
            return;
        }
        auto *notifier = new QWinEventNotifier(m_event, this);
        connect(notifier, &QWinEventNotifier::activated, this, [this] { m_close(); });
    }
    ~CloseRequestWatcher() override
    {
        // The notifier child still waits on the event: stop it before the handle goes.
        qDeleteAll(findChildren<QWinEventNotifier *>());
        if (m_event)
            CloseHandle(m_event);
    }

private:
    void closeFromWindow()
    {
        // Closing may end this watcher with its context; a window that waits to reply hears of
        // that as well.
        const QPointer<CloseRequestWatcher> alive(this);
        m_close();
        if (alive)
            m_window.closed();
    }

    std::function<void()> m_close;
    WinClose::SessionEndWindow m_window;
    HANDLE m_event = nullptr;
};

/// The notifier's plugins, below its executable's folder; the embedded qt.conf names it too.
constexpr char privatePluginFolder[] = "CaddelowNotifier/plugins";

} // namespace

namespace Platform {

QString appDataFolder()
{
    return qEnvironmentVariable("APPDATA");
}

void setApplicationUserModelId(const QString &id)
{
    WinShell::setAppUserModelId(id.toStdWString());
}

void registerApplicationUserModelId(const QString &id, const QString &displayName)
{
    // A test binary keeps out of the user's registry, which is no file its sandbox could hold.
    if (!sandboxFolder().isEmpty())
        return;
    // The icon is installed beside the executable (and copied beside it in the build tree).
    const QString icon = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                  QStringLiteral("/CaddelowNotifier.png"));
    WinShell::registerAppUserModelId(id.toStdWString(), displayName.toStdWString(),
                                     icon.toStdWString());
}

QString commandServerName()
{
    // Pipe names are shared by the whole machine: a sandboxed process gets one of its own.
    if (!sandboxFolder().isEmpty())
        return QStringLiteral("CaddelowTray-") + QFileInfo(sandboxFolder()).fileName();
    return QStringLiteral("CaddelowTray");
}

QString managerExecutableName()
{
    return QStringLiteral("Caddelow.exe");
}

void keepQtPluginsPrivate()
{
    // The executable's own path, known before the application object is.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0) {
            qWarning("Cannot tell the notifier's own folder (error %lu): Qt's plugins may be"
                     " taken from the working folder",
                     GetLastError());
            return;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const QString folder = QFileInfo(QString::fromStdWString(path)).absolutePath();
    QCoreApplication::setLibraryPaths(
        {folder + QLatin1Char('/') + QLatin1String(privatePluginFolder)});
}

QString createStartupLink(const QString &target, const QString &description,
                          const QString &workingDirectory, const QString &appUserModelId)
{
    // A per-machine install starts the notifier at every user's logon already; a link in each
    // profile would be one that no uninstall can take away.
    if (WinShell::machineStartsAtLogon(L"CaddelowNotifier", target.toStdWString()))
        return QString();
    std::wstring folder;
    if (sandboxFolder().isEmpty()) {
        folder = WinShell::startupFolder();
    } else {
        const QString startup = sandboxFolder() + QStringLiteral("/Startup");
        if (!QDir().mkpath(startup))
            return QString();
        folder = QDir::toNativeSeparators(startup).toStdWString();
    }
    std::wstring linkPath;
    const WinShell::LinkResult result = WinShell::createStartupLink(
        folder, L"CaddelowNotifier.lnk", target.toStdWString(), description.toStdWString(),
        workingDirectory.toStdWString(), appUserModelId.toStdWString(), &linkPath);
    return result == WinShell::LinkResult::Created ? QString::fromStdWString(linkPath) : QString();
}

bool removeAbandonedFile(const QString &path, const QDateTime &)
{
    // Opened without sharing anything, the file cannot be opened while any other handle has it
    // open to read, write or delete it, and nobody else can open it while this handle is open;
    // the handle's close deletes it. A link is deleted itself, never what it points at.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE file =
        CreateFileW(native.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES;
}

QList<int> refusedReplaceRetryDelaysMs()
{
    // The manager, an indexer or a virus scanner that has the file open without sharing delete
    // access blocks its replacement until it closes it, usually within a moment.
    return {50, 150, 400};
}

QList<int> trayImageSides()
{
    const WinShell::IconSides sides = WinShell::iconSides();
    return {sides.small, sides.large};
}

bool waitForSystemTray(int)
{
    // The shell's notification area is there from the start of a Windows session.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::unique_ptr<Announcer> createAnnouncer(QSystemTrayIcon *trayIcon)
{
    return std::make_unique<TrayBalloonAnnouncer>(trayIcon); // the shell's balloon
}

void watchForCloseRequests(QObject *context, std::function<void()> close)
{
    new CloseRequestWatcher(context, close);
}

[[noreturn]] void endProcessNow(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // Not ExitProcess: that runs the libraries' detach code, which may wait for a lock a stuck
    // thread holds.
    if (!TerminateProcess(GetCurrentProcess(), UINT(exitCode)))
        qWarning() << "[TrayApp] Could not end the process:" << GetLastError();
    std::_Exit(exitCode);
}

WallClockAlarm *createWallClockAlarm(QObject *parent, std::function<void()> fire)
{
    return new WindowsWallClockAlarm(parent, std::move(fire));
}

bool trayHasNoDoubleClick()
{
    return false;
}

} // namespace Platform
