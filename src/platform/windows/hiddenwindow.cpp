/*
 * Makes a window that is never shown and passes its messages to a std::function. The constructor
 * keeps the handler in a heap-allocated Window and sends its address through CreateWindowExW into
 * the window's user data, where the window procedure finds it. The destructor must run on the
 * thread that made the object, as DestroyWindow works on no other.
 */
#include "hiddenwindow.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace WinWindow {

struct HiddenTopLevelWindow::Window
{
    HWND handle = nullptr;
    Handler handler;
};

namespace {

LRESULT CALLBACK hiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    const auto *handler = reinterpret_cast<const HiddenTopLevelWindow::Handler *>(
        GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, while the user data is
    // still zero: the null check leaves them to the default handling.
    std::intptr_t result = 0;
    if (handler && *handler && (*handler)(message, wParam, lParam, &result))
        return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

HiddenTopLevelWindow::HiddenTopLevelWindow(const wchar_t *className, Handler handler)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = hiddenWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    // Registered once per process; a second registration fails and the first one serves.
    RegisterClassExW(&windowClass);
    auto *window = new Window{nullptr, std::move(handler)};
    // No parent (not HWND_MESSAGE): top-level, so that the messages reach it.
    window->handle =
        CreateWindowExW(WS_EX_TOOLWINDOW, className, L"Caddelow Notifier", WS_OVERLAPPED, 0, 0, 0,
                        0, nullptr, nullptr, instance, &window->handler);
    if (!window->handle) {
        delete window;
        return;
    }
    m_window = window;
}

HiddenTopLevelWindow::~HiddenTopLevelWindow()
{
    if (!m_window)
        return;
    // Sends WM_DESTROY and WM_NCDESTROY to the handler before it returns, so the handler may be
    // deleted only afterwards.
    DestroyWindow(m_window->handle);
    delete m_window;
}

} // namespace WinWindow
