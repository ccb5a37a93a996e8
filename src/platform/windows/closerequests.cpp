#include "closerequests.h"

#include "kernelobjects.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace WinClose {

struct SessionEndWindow::Window
{
    HWND handle = nullptr;
    std::function<void()> onClose;
};

namespace {

LRESULT CALLBACK sessionEndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *owner =
        reinterpret_cast<std::function<void()> *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_QUERYENDSESSION:
        // Nothing is ever lost by ending: the tile file is replaced whole or not at all.
        return TRUE;
    case WM_ENDSESSION:
        // Windows may end the process as soon as this returns: close now, not later.
        if (wParam && owner && *owner)
            (*owner)();
        return 0;
    case WM_CLOSE:
        // Not DefWindowProc, which would destroy the window and with it the session's messages.
        if (owner && *owner)
            (*owner)();
        return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

const wchar_t *SessionEndWindow::className()
{
    return L"CaddelowNotifierSessionWindow";
}

SessionEndWindow::SessionEndWindow(std::function<void()> onClose)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = sessionEndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className();
    // Registered once per process; a second registration fails and the first one serves.
    RegisterClassExW(&windowClass);
    auto *window = new Window{nullptr, std::move(onClose)};
    // No parent (not HWND_MESSAGE): top-level, so that the session's messages reach it. Never
    // shown, and a tool window, so that it has no button in the taskbar even if shown.
    window->handle =
        CreateWindowExW(WS_EX_TOOLWINDOW, className(), L"Caddelow Notifier", WS_OVERLAPPED, 0, 0, 0,
                        0, nullptr, nullptr, instance, &window->onClose);
    if (!window->handle) {
        delete window;
        return;
    }
    m_window = window;
}

SessionEndWindow::~SessionEndWindow()
{
    if (!m_window)
        return;
    DestroyWindow(m_window->handle);
    delete m_window;
}

void *createCloseEvent(const std::wstring &name)
{
    WinObjects::OwnerSecurity security = WinObjects::closeEventSecurity();
    if (!security.attributes())
        return nullptr;
    HANDLE event = CreateEventW(static_cast<SECURITY_ATTRIBUTES *>(security.attributes()), FALSE,
                                FALSE, name.c_str());
    // The name is the same for every account in the session. The notifier's claim keeps a second
    // notifier of this user out, so an event that is already there belongs to someone else, who
    // would set it at will and whose rules would apply: hear no close request then.
    if (event && GetLastError() == ERROR_ALREADY_EXISTS && !WinObjects::ownedByCurrentUser(event)) {
        CloseHandle(event);
        return nullptr;
    }
    return event;
}

} // namespace WinClose
