#pragma once

// Windows only: a thread that waits as Shell_NotifyIcon waits, in a send to another process's
// window, in the middle of what it does.

#include <QDeadlineTimer>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

/// Waits as a thread waits for the reply to a send to a window of another thread or process:
/// Windows delivers the messages that others send to this thread's windows meanwhile, and
/// nothing posted. Returns when `until()` holds, or false after `ms`.
template <typename Condition> bool waitInsideASend(Condition until, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!until()) {
        if (deadline.hasExpired())
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return true;
}
