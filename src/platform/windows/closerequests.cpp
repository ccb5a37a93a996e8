#include "closerequests.h"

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
    return CreateEventW(nullptr, FALSE, FALSE, name.c_str());
}

} // namespace WinClose
