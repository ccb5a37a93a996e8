#pragma once

// What asks the notifier to end on Windows besides its own "Quit": the end of the user's session
// (logoff, shutdown, restart) and the installer. Win32 and the C++ standard library only.

#include "hiddenwindow.h"

#include <functional>
#include <string>

namespace WinClose {

/// A hidden top-level window of the calling thread. Windows sends the end-of-session messages
/// to every top-level window, visible or not, but never to message-only windows, which is all a
/// Qt program with only a tray icon may have. It agrees to the session's end and calls
/// `onClose` when the session really ends, before the reply that lets Windows end the process.
/// A window close request (End task, taskkill without /F) calls `onClose` too.
class SessionEndWindow
{
public:
    explicit SessionEndWindow(std::function<void()> onClose);

    /// False when the window could not be made; nothing is heard then.
    bool isValid() const { return m_window.isValid(); }

    /// The class name of the window, for finding it from outside.
    static const wchar_t *className();

private:
    WinWindow::HiddenTopLevelWindow m_window;
};

/// Creates the named event that the installer sets to close this notifier (or opens it when it
/// exists and is this user's): auto-reset, so that one request closes one notifier. Only this
/// user may wait on it, and only the Administrators and SYSTEM may set it besides. Returns the
/// event's handle, or nullptr when it cannot be made; the caller closes it with CloseHandle.
void *createCloseEvent(const std::wstring &name);

} // namespace WinClose
