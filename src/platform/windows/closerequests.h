#pragma once

// What asks the notifier to end on Windows besides its own "Quit": the end of the user's session
// (logoff, shutdown, restart) and the installer. Win32 and the C++ standard library only.

#include "hiddenwindow.h"

#include <functional>
#include <memory>
#include <string>

namespace WinClose {

/// A hidden top-level window. Windows sends the end-of-session messages to every top-level
/// window, visible or not, but never to message-only windows, which is all a Qt program with only
/// a tray icon may have. It agrees to the session's end and calls `postClose` when the session
/// really ends; a window close request (End task, taskkill without /F) calls it too. `postClose`
/// runs on the window's own thread (HiddenTopLevelWindow): it only posts the request to the thread
/// that closes, which calls closed() once it has. As Windows may end the process as soon as the
/// window replies that the session ends, that reply waits until then, at most sessionEndWaitMs.
class SessionEndWindow
{
public:
    explicit SessionEndWindow(std::function<void()> postClose);
    ~SessionEndWindow();
    SessionEndWindow(const SessionEndWindow &) = delete;
    SessionEndWindow &operator=(const SessionEndWindow &) = delete;

    /// False when the window could not be made; nothing is heard then.
    bool isValid() const { return m_window.isValid(); }

    /// Tells the window, from any thread, that the close it asked for has been done.
    void closed();

    /// The class name of the window, for finding it from outside.
    static const wchar_t *className();

    /// How long the session's end waits for the close: Windows gives a program about five seconds
    /// before it offers the user to end it.
    static constexpr unsigned long sessionEndWaitMs = 5000;

private:
    /// Event handles, closed after the window's thread has ended.
    using Handle = std::unique_ptr<void, void (*)(void *)>;
    /// Set by closed(), and set when this window goes: either ends the reply's wait.
    Handle m_closed;
    Handle m_stopping;
    WinWindow::HiddenTopLevelWindow m_window;
};

/// Creates the named event that the installer sets to close this notifier (or opens it when it
/// exists and is this user's, dropping a request made before, which no notifier heard: a request
/// is heard only by a notifier that runs when it is made). Auto-reset, so that one request closes
/// one notifier. Only this user may wait on it, and only the Administrators and SYSTEM may set it
/// besides. Returns the event's handle, with the rights to wait on it and read its owner, or
/// nullptr when it cannot be made or belongs to someone else, with the system's error code in
/// `*error` when given. The caller closes it with CloseHandle.
void *createCloseEvent(const std::wstring &name, unsigned long *error = nullptr);

} // namespace WinClose
