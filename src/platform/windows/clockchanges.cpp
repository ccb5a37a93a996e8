/*
 * Turns two kinds of window message into one callback: clock changes and resumes from sleep. The
 * handler lambda owns the callback and runs it before it sets the message's result.
 */
#include "clockchanges.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace WinClock {

const wchar_t *ClockChangeWindow::className()
{
    return L"CaddelowNotifierClockWindow";
}

ClockChangeWindow::ClockChangeWindow(std::function<void()> onChange)
    : m_window(className(), [onChange = std::move(onChange)](unsigned message,
                                                             std::uintptr_t wParam, std::intptr_t,
                                                             std::intptr_t *result) {
          switch (message) {
          case WM_TIMECHANGE:
              if (onChange)
                  onChange();
              *result = 0;
              return true;
          case WM_POWERBROADCAST:
              // Every resume brings PBT_APMRESUMEAUTOMATIC; one the user started also
              // brings PBT_APMRESUMESUSPEND. Going to sleep changes nothing yet.
              if ((wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) && onChange)
                  onChange();
              *result = TRUE;
              return true;
          default: return false;
          }
      })
{
}

} // namespace WinClock
