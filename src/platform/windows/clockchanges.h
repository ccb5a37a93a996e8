#pragma once

// What tells a Windows program that the wall clock jumped. Win32 and the C++ standard library
// only.

#include "hiddenwindow.h"

#include <functional>

namespace WinClock {

/// A hidden top-level window that calls `onChange` when Windows tells its top-level windows that
/// the clock jumped: WM_TIMECHANGE (the time set by hand or by time sync, a new time zone) and
/// WM_POWERBROADCAST with a resume from sleep or hibernation. `onChange` runs on the window's own
/// thread (HiddenTopLevelWindow): it only posts the news to the thread that acts on it.
class ClockChangeWindow
{
public:
    explicit ClockChangeWindow(std::function<void()> onChange);

    /// The class name of the window, for finding it from outside.
    static const wchar_t *className();

private:
    WinWindow::HiddenTopLevelWindow m_window;
};

} // namespace WinClock
