#pragma once

#include <QFileDevice>
#include <QString>

/// Everything the notifier needs from the operating system beyond Qt, behind one small interface.
/// Each operating system has its own implementation file, chosen by the build. Failures are
/// silent: an empty text or false, and the caller decides what follows.
namespace Platform {

/// The folder that holds "Caddelow/tiles.json".
QString appDataFolder();

/// Gives the process its application identity ("Caddelow.Notifier") for the desktop shell.
void setApplicationUserModelId(const QString &id);

/// The name under which the command server listens and clients connect.
QString commandServerName();

/// File name of the manager's executable, expected next to the notifier's own.
QString managerExecutableName();

/// Puts a link that starts `target` in `workingDirectory` into the user's logon autostart folder,
/// unless a file of the link's name is already there (it is never overwritten). Returns the
/// path of the link when one was written, empty otherwise (already there, or any failure).
QString createStartupLink(const QString &target, const QString &description,
                          const QString &workingDirectory);

/// Forces the data written to an open file out to the disk where that can be done without
/// handing the C runtime's descriptor across library boundaries.
void syncFileData(QFileDevice &file);

} // namespace Platform
