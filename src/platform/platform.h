#pragma once

#include <QDateTime>
#include <QFileDevice>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Announcer;
class QSystemTrayIcon;

/// Everything the notifier needs from the operating system beyond Qt, behind one small interface.
/// Each operating system has its own implementation file, chosen by the build. Failures are
/// silent: an empty text or false, and the caller decides what follows.
namespace Platform {

/// The folder that holds "Caddelow/tiles.json".
QString appDataFolder();

/// Gives the process its application identity ("Caddelow.Notifier") for the desktop shell.
void setApplicationUserModelId(const QString &id);

/// Tells the desktop shell, for the current user, the name and icon to show with the
/// notifications of the identity `id`, where the shell learns them from the program (on Linux
/// the installed desktop entry tells it). Repeating it changes nothing.
void registerApplicationUserModelId(const QString &id, const QString &displayName);

/// The name under which the command server listens and clients connect.
QString commandServerName();

/// File name of the manager's executable, expected next to the notifier's own.
QString managerExecutableName();

/// Where the notifier carries its own Qt in a folder it shares with the manager (Windows), Qt
/// loads plugins from the notifier's own plugin folder alone, never from beside the executable,
/// where the manager's lie; elsewhere the system's Qt finds its plugins as always. Called before
/// the application object exists (its platform plugin is loaded while it is made) and again
/// just after, since making it adds the executable's folder back.
void keepQtPluginsPrivate();

/// Puts a link that starts `target` in `workingDirectory`, carrying the application identity
/// `appUserModelId` where links can, into the user's logon autostart folder, unless a file of
/// the link's name is already there. On Windows a shell link there whose program is certainly
/// gone, or that starts another copy of the program, is written anew; anything else there (a
/// link whose program cannot be checked now, too) is never overwritten; and no link is written
/// where the machine already starts `target` at every user's logon (a per-machine install's
/// Run value).
/// Returns the path of the link when one was written, empty otherwise (already there, or any
/// failure).
QString createStartupLink(const QString &target, const QString &description,
                          const QString &workingDirectory, const QString &appUserModelId);

/// Deletes the file at `path`, a write-back's temporary file that a crash or a power cut left,
/// but only where the system can tell that no save still writes it: on Windows when no program
/// holds it open; elsewhere when it was last changed so long before `now` that no save can still
/// be at work on it. True when it was deleted.
bool removeAbandonedFile(const QString &path, const QDateTime &now);

/// What tells one version of a file from another without reading it: the file itself (its
/// device or volume and its number there), its size, and its modification and change times at
/// the system's full resolution, in nanoseconds since 1970. The change time moves with every
/// change of the file, also one that sets the modification time back; a file renamed over it is
/// another file.
struct FileVersion
{
    quint64 volume = 0;
    quint64 file = 0;
    /// The upper half of a 128-bit file number (ReFS); 0 where numbers have 64 bits.
    quint64 fileHigh = 0;
    /// -1: no version (the file is not there, or could not be looked at).
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool isValid() const { return size >= 0; }
    bool operator==(const FileVersion &other) const
    {
        return volume == other.volume && file == other.file && fileHigh == other.fileHigh &&
               size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
    bool operator!=(const FileVersion &other) const { return !(*this == other); }
};

/// The version of the file at `path` as it stands, looked at without reading a byte of it;
/// invalid when it is not there or cannot be looked at. May wait as long as the file system
/// does: never called on the GUI thread.
FileVersion fileVersion(const QString &path);

/// Reads the whole file at `path` into `bytes` when it is a regular file of at most `maxBytes`.
/// Anything else (a FIFO, a socket, a device, a folder, a file another program holds a lease
/// on) is refused without being waited for: opening it never blocks. A path whose very form
/// names a device or a pipe (on Windows "\\.\", "\\?\pipe\", "\\localhost\pipe\", "NUL", ...) is
/// refused before the system is asked anything about it. Reading a regular file on a share
/// whose server does not answer may still take as long as the system lets it, so this is never
/// called on the GUI thread. False when refused or unreadable. `version`, when given, receives
/// the version of the file that was opened, taken before its bytes were read.
bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes,
                     FileVersion *version = nullptr);

/// How long to wait before each new try when replacing the tile file is refused: where other
/// programs may hold a file open for a moment and so block its replacement, a few short waits;
/// elsewhere none, as a refusal there does not pass.
QList<int> refusedReplaceRetryDelaysMs();

/// The square sides, in pixels, of the images the tray asks for (its icon and a balloon's
/// image), where it stretches an image of another shape or size; empty where images of any
/// shape are shown as they are.
QList<int> trayImageSides();

/// True when the desktop has a system tray for the notifier's icon. Where trays may start a
/// moment after the notifier (a login), waits up to `timeoutMs` for one to appear.
bool waitForSystemTray(int timeoutMs);

/// The announcer for this desktop: its own notification service where it has one, with the
/// tray's balloon as the fallback, otherwise the balloon of `trayIcon`, which must outlive it.
std::unique_ptr<Announcer> createAnnouncer(QSystemTrayIcon *trayIcon);

/// For test binaries, before anything else runs: the per-user places the notifier uses besides
/// the tile folder (the logon autostart folder, the command server's name and the instance lock)
/// lie in, or are named after, `folder` instead of the user's. Windows finds those places
/// without looking at the environment, so that a test sandbox of variables alone cannot hold
/// them.
void setSandboxFolder(const QString &folder);

/// Calls `close` from the event loop of the thread of `context` (never from inside a call of the
/// system's) whenever something outside asks the notifier to end
/// as "Quit" does: the end of the user's session (logoff, shutdown), or the installer before it
/// replaces or removes the notifier's files. At a session's end `close` runs before the system
/// may end the process, so it must finish what it must do before it returns. Watching stops
/// when `context` is destroyed. Where the system ends a session otherwise, nothing is watched.
void watchForCloseRequests(QObject *context, std::function<void()> close);

/// Ends the process at once with `exitCode`, whatever its other threads do: no destructor and
/// no exit handler runs. For the very end of a run, once the next start needs nothing more of
/// this one; a thread the kernel holds in a file call may still keep the process a while.
[[noreturn]] void endProcessNow(int exitCode);

/// An alarm on the wall clock, for waking once at the start of a minute rather than polling.
/// It calls its callback when the wall clock reaches the instant it was armed for, however the
/// clock got there: counting time asleep and following a clock that was set. It also calls it at
/// once whenever the clock jumps (set by hand or by time sync, a resume from sleep or
/// hibernation, a new time zone), since an instant chosen before a jump may be the wrong one;
/// the callback then arms it again. A child of the object it was made for.
class WallClockAlarm : public QObject
{
public:
    using QObject::QObject;
    /// Fires once at `instant` (an earlier arming is replaced), or at a jump before then.
    virtual void armAt(const QDateTime &instant) = 0;
    /// The instant it is armed for; invalid once it fired.
    virtual QDateTime armedFor() const = 0;
};

/// The wall-clock alarm of this system, a child of `parent`; `fire` runs from the event loop of
/// its thread, never from inside a call of the system's.
WallClockAlarm *createWallClockAlarm(QObject *parent, std::function<void()> fire);

/// True when the tray reports a click where others report a double click (a StatusNotifier
/// host, which has no double click).
bool trayHasNoDoubleClick();

} // namespace Platform
