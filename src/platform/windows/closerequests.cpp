#include "closerequests.h"

#include "kernelobjects.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace WinClose {

const wchar_t *SessionEndWindow::className()
{
    return L"CaddelowNotifierSessionWindow";
}

SessionEndWindow::SessionEndWindow(std::function<void()> onClose)
    : m_window(className(), [onClose = std::move(onClose)](unsigned message, std::uintptr_t wParam,
                                                           std::intptr_t, std::intptr_t *result) {
          switch (message) {
          case WM_QUERYENDSESSION:
              // Nothing is ever lost by ending: the tile file is replaced whole or not
              // at all.
              *result = TRUE;
              return true;
          case WM_ENDSESSION:
              // Windows may end the process as soon as this returns: close now, not
              // later.
              if (wParam && onClose)
                  onClose();
              *result = 0;
              return true;
          case WM_CLOSE:
              // Not the default handling, which would destroy the window and with it
              // the session's messages.
              if (onClose)
                  onClose();
              *result = 0;
              return true;
          default: return false;
          }
      })
{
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
