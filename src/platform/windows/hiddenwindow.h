#pragma once

// A window for the messages Windows gives top-level windows only. Win32 and the C++ standard
// library only.

#include <cstdint>
#include <functional>

namespace WinWindow {

struct WindowThread;

/// A hidden top-level window on a thread of its own. Windows sends or broadcasts some messages to
/// top-level windows only (the session's end, a new time, a resume), never to message-only
/// windows, which is all a Qt program with only a tray icon may have. Never shown, and a tool
/// window, so that it has no button in the taskbar even if shown.
///
/// Its own thread, because Windows delivers a message sent to a window of a thread while that
/// thread waits in a send of its own to another process (the tray's Shell_NotifyIcon does), in
/// the middle of whatever the thread does then. The handler therefore never runs on the thread
/// that made the window: it only records what it heard and posts it to that thread.
class HiddenTopLevelWindow
{
public:
    /// Asked first about every message, on the window's thread; returns true when it handled it,
    /// with the reply in `*result`. Otherwise Windows' default handling applies.
    using Handler = std::function<bool(unsigned message, std::uintptr_t wParam,
                                       std::intptr_t lParam, std::intptr_t *result)>;

    /// `className` names the window class (registered once per process) for finding it from
    /// outside. Returns once the window is there, or could not be made.
    HiddenTopLevelWindow(const wchar_t *className, Handler handler);
    /// Destroys the window and waits until its thread has ended: the handler runs no more.
    ~HiddenTopLevelWindow();
    HiddenTopLevelWindow(const HiddenTopLevelWindow &) = delete;
    HiddenTopLevelWindow &operator=(const HiddenTopLevelWindow &) = delete;

    /// False when the window could not be made (Wine makes none without a display).
    bool isValid() const { return m_window != nullptr; }

private:
    WindowThread *m_window = nullptr;
};

} // namespace WinWindow
