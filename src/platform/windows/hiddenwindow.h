#pragma once

// A window for the messages Windows gives top-level windows only. Win32 and the C++ standard
// library only.

#include <cstdint>
#include <functional>

namespace WinWindow {

/// A hidden top-level window of the calling thread. Windows sends or broadcasts some messages to
/// top-level windows only (the session's end, a new time, a resume), never to message-only
/// windows, which is all a Qt program with only a tray icon may have. Never shown, and a tool
/// window, so that it has no button in the taskbar even if shown.
class HiddenTopLevelWindow
{
public:
    /// Asked first about every message; returns true when it handled it, with the reply in
    /// `*result`. Otherwise Windows' default handling applies.
    using Handler = std::function<bool(unsigned message, std::uintptr_t wParam,
                                       std::intptr_t lParam, std::intptr_t *result)>;

    /// `className` names the window class (registered once per process) for finding it from
    /// outside.
    HiddenTopLevelWindow(const wchar_t *className, Handler handler);
    ~HiddenTopLevelWindow();
    HiddenTopLevelWindow(const HiddenTopLevelWindow &) = delete;
    HiddenTopLevelWindow &operator=(const HiddenTopLevelWindow &) = delete;

    /// False when the window could not be made (Wine makes none without a display).
    bool isValid() const { return m_window != nullptr; }

private:
    struct Window;
    Window *m_window = nullptr;
};

} // namespace WinWindow
