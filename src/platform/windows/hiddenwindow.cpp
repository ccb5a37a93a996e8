#include "hiddenwindow.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace WinWindow {

/// What the window's thread and its owner share.
struct WindowThread
{
    const wchar_t *className = nullptr;
    HiddenTopLevelWindow::Handler handler;
    HWND handle = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    /// Set by the thread once the window is there, or could not be made.
    HANDLE ready = nullptr;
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

DWORD WINAPI windowThread(void *data)
{
    auto *window = static_cast<WindowThread *>(data);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = hiddenWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = window->className;
    // Registered once per process; a second registration fails and the first one serves.
    RegisterClassExW(&windowClass);
    // No parent (not HWND_MESSAGE): top-level, so that the messages reach it.
    window->handle =
        CreateWindowExW(WS_EX_TOOLWINDOW, window->className, L"Caddelow Notifier", WS_OVERLAPPED, 0,
                        0, 0, 0, nullptr, nullptr, instance, &window->handler);
    // The window made this thread's message queue, so the quit posted to the thread is kept.
    SetEvent(window->ready);
    if (!window->handle)
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    DestroyWindow(window->handle);
    return 0;
}

} // namespace

HiddenTopLevelWindow::HiddenTopLevelWindow(const wchar_t *className, Handler handler)
{
    auto *window = new WindowThread;
    window->className = className;
    window->handler = std::move(handler);
    window->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread only waits for messages: a small stack is plenty.
    if (window->ready)
        window->thread = CreateThread(nullptr, 64 * 1024, windowThread, window,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, &window->threadId);
    const bool made = window->thread &&
                      WaitForSingleObject(window->ready, INFINITE) == WAIT_OBJECT_0 &&
                      window->handle;
    if (!made) {
        if (window->thread) {
            WaitForSingleObject(window->thread, INFINITE);
            CloseHandle(window->thread);
        }
        if (window->ready)
            CloseHandle(window->ready);
        delete window;
        return;
    }
    m_window = window;
}

HiddenTopLevelWindow::~HiddenTopLevelWindow()
{
    if (!m_window)
        return;
    // The thread's queue exists since the window does, so the quit cannot get lost; should the
    // post to the thread fail all the same, the quit posted to its window ends the loop too.
    if (!PostThreadMessageW(m_window->threadId, WM_QUIT, 0, 0))
        PostMessageW(m_window->handle, WM_QUIT, 0, 0);
    WaitForSingleObject(m_window->thread, INFINITE);
    CloseHandle(m_window->thread);
    CloseHandle(m_window->ready);
    delete m_window;
}

} // namespace WinWindow
