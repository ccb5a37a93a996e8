#pragma once

#include <QString>

/// XDG Desktop Entry files (freedesktop.org), with the quoting and escapes that format requires.
namespace DesktopEntry {

/// A string value with the escapes the format requires (backslash, newline, tab, return).
QString escapeValue(const QString &value);

/// One argument of an Exec key, quoted so that no character in it has a special meaning.
QString quoteExecArgument(const QString &argument);

/// The autostart entry that starts `executable` in `workingDirectory`.
QByteArray autostartEntry(const QString &name, const QString &comment, const QString &executable,
                          const QString &workingDirectory);

} // namespace DesktopEntry
