#pragma once

/// The desktop's tray host: which kind it is, and waiting at login for it, as it often starts a
/// moment after the notifier.
namespace TrayHost {

/// True when a StatusNotifier watcher on the session bus reports a registered host: a tray
/// that shows items over D-Bus (and reports clicks, never double clicks).
bool statusNotifierHostRegistered();

/// True when a tray host is there now: an owner of the XEmbed tray selection of the default
/// screen, or a StatusNotifier watcher that reports a registered host. Asks the X server and
/// the session bus directly; never Qt, which decides once per process whether a D-Bus tray is
/// there and would keep a "no" for good.
bool trayHostPresent();

/// Waits up to `timeoutMs` for trayHostPresent().
bool waitForTrayHost(int timeoutMs);

} // namespace TrayHost
