#include "clockchanges.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace WinClock {

struct ClockChangeWindow::Window
{
    HWND handle = nullptr;
    std::function<void()> onChange;
};

namespace {

LRESULT CALLBACK clockChangeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *onChange =
        reinterpret_cast<std::function<void()> *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_TIMECHANGE:
        if (onChange && *onChange)
            (*onChange)();
        return 0;
    case WM_POWERBROADCAST:
        // Every resume brings PBT_APMRESUMEAUTOMATIC; one the user started also brings
        // PBT_APMRESUMESUSPEND. Going to sleep changes nothing yet.
        if ((wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) && onChange &&
            *onChange)
            (*onChange)();
        return TRUE;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

const wchar_t *ClockChangeWindow::className()
{
    return L"CaddelowNotifierClockWindow";
}

ClockChangeWindow::ClockChangeWindow(std::function<void()> onChange)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = clockChangeProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className();
    // Registered once per process; a second registration fails and the first one serves.
    RegisterClassExW(&windowClass);
    auto *window = new Window{nullptr, std::move(onChange)};
    // No parent (not HWND_MESSAGE): top-level, so that the broadcasts reach it. Never shown, and
    // a tool window, so that it has no button in the taskbar even if shown.
    window->handle =
        CreateWindowExW(WS_EX_TOOLWINDOW, className(), L"Caddelow Notifier clock", WS_OVERLAPPED, 0,
                        0, 0, 0, nullptr, nullptr, instance, &window->onChange);
    if (!window->handle) {
        delete window;
        return;
    }
    m_window = window;
}

ClockChangeWindow::~ClockChangeWindow()
{
    if (!m_window)
        return;
    DestroyWindow(m_window->handle);
    delete m_window;
}

} // namespace WinClock
