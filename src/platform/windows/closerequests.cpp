#include "closerequests.h"

#include "kernelobjects.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace WinClose {

namespace {

void closeHandle(void *handle)
{
    CloseHandle(handle);
}

} // namespace

const wchar_t *SessionEndWindow::className()
{
    return L"CaddelowNotifierSessionWindow";
}

SessionEndWindow::SessionEndWindow(std::function<void()> postClose)
    : m_closed(CreateEventW(nullptr, FALSE, FALSE, nullptr), closeHandle),
      m_stopping(CreateEventW(nullptr, TRUE, FALSE, nullptr), closeHandle),
      m_window(className(),
               [this, postClose = std::move(postClose)](unsigned message, std::uintptr_t wParam,
                                                        std::intptr_t, std::intptr_t *result) {
                   switch (message) {
                   case WM_QUERYENDSESSION:
                       // Nothing is ever lost by ending: the tile file is replaced whole or not
                       // at all.
                       *result = TRUE;
                       return true;
                   case WM_ENDSESSION:
                       if (wParam && postClose) {
                           // Windows may end the process as soon as this returns: reply once the
                           // close has been done, or the wait is over.
                           if (m_closed && m_stopping)
                               ResetEvent(m_closed.get());
                           postClose();
                           if (m_closed && m_stopping) {
                               const HANDLE ends[] = {m_closed.get(), m_stopping.get()};
                               WaitForMultipleObjects(2, ends, FALSE, sessionEndWaitMs);
                           }
                       }
                       *result = 0;
                       return true;
                   case WM_CLOSE:
                       // Not the default handling, which would destroy the window and with it
                       // the session's messages.
                       if (postClose)
                           postClose();
                       *result = 0;
                       return true;
                   default: return false;
                   }
               })
{
}

SessionEndWindow::~SessionEndWindow()
{
    // A reply that waits for the close gives up: the window and its thread go now.
    if (m_stopping)
        SetEvent(m_stopping.get());
    // The members go after this body: the window and its thread first, then the events.
}

void SessionEndWindow::closed()
{
    if (m_closed)
        SetEvent(m_closed.get());
}

void *createCloseEvent(const std::wstring &name, unsigned long *error)
{
    WinObjects::OwnerSecurity security = WinObjects::closeEventSecurity();
    if (!security.attributes()) {
        if (error)
            *error = GetLastError();
        return nullptr;
    }
    // Only the rights used: waiting on it, and reading its owner. An event that is still there
    // (a handle of the setup's, or of a notifier killed a moment ago, not yet closed) is opened,
    // and its rules grant those to its user, but never all rights, not even to its owner.
    HANDLE event = CreateEventExW(static_cast<SECURITY_ATTRIBUTES *>(security.attributes()),
                                  name.c_str(), 0, SYNCHRONIZE | READ_CONTROL);
    if (!event) {
        if (error)
            *error = GetLastError();
        return nullptr;
    }
    // The name is the same for every account in the session. The notifier's claim keeps a second
    // notifier of this user out, so an event that is already there belongs to someone else, who
    // would set it at will and whose rules would apply: hear no close request then.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (!WinObjects::ownedByCurrentUser(event)) {
            CloseHandle(event);
            if (error)
                *error = ERROR_ALREADY_EXISTS;
            return nullptr;
        }
        // It may still be set by a request that no notifier heard (made as the last one ended,
        // while another program held the event): that one was not for this notifier, which
        // started after it. Waiting on an auto-reset event that is set resets it.
        if (WaitForSingleObject(event, 0) == WAIT_FAILED) {
            if (error)
                *error = GetLastError();
            CloseHandle(event);
            return nullptr;
        }
    }
    return event;
}

} // namespace WinClose
