#pragma once

// A set of the wall clock as the Linux alarm's kernel timer tells it, which a test cannot make
// (setting the clock needs the right to, and would move every other program's clock too).

#include "platform/linux/wallclockalarm.h"

#include <cerrno>
#include <memory>

/// Kernel calls for a TimerFdAlarm that stand in for one set of the clock while it is armed:
/// its next arming is made readable at once, whatever its instant, as a set makes the timer
/// readable, and the read that follows fails with ECANCELED, as after a set. The calls after
/// those two are the real ones.
inline TimerFdAlarm::KernelCalls clockSetAtNextArming()
{
    TimerFdAlarm::KernelCalls calls;
    auto armed = std::make_shared<bool>(false);
    auto read = std::make_shared<bool>(false);
    calls.setTime = [armed, real = calls.setTime](int fd, int flags, const itimerspec *value) {
        if (*armed)
            return real(fd, flags, value);
        *armed = true;
        itimerspec atOnce = *value;
        atOnce.it_value = {0, 1}; // long past
        return real(fd, flags, &atOnce);
    };
    calls.read = [read, real = calls.read](int fd, void *buffer, size_t size) {
        const ssize_t got = real(fd, buffer, size);
        if (*read || got < 0)
            return got;
        *read = true;
        errno = ECANCELED;
        return ssize_t(-1);
    };
    return calls;
}
