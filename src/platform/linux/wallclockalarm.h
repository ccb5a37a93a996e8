#pragma once

#include "../platform.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <functional>

class QSocketNotifier;
class QTimer;

/// The wall-clock alarm on Linux: a kernel timer on the wall clock (timerfd, CLOCK_REALTIME),
/// armed for an absolute instant. The kernel fires it at that reading of the clock, after time
/// asleep too; TFD_TIMER_CANCEL_ON_SET makes every set of the clock, and every resume (which the
/// kernel treats as a set), wake it at once. A new time zone set through systemd's timedated
/// is heard on the system bus. Where the kernel timer cannot be had or fails, a plain timer
/// ticks instead.
class TimerFdAlarm : public Platform::WallClockAlarm
{
    Q_OBJECT

public:
    /// The calls the alarm makes on its kernel timer: the real ones unless a test replaces them,
    /// to show what a test cannot make the kernel do (refuse an arming, tell of a set).
    struct KernelCalls
    {
        std::function<int(int fd, int flags, const itimerspec *value)> setTime =
            [](int fd, int flags, const itimerspec *value) {
                return ::timerfd_settime(fd, flags, value, nullptr);
            };
        std::function<ssize_t(int fd, void *buffer, size_t size)> read = ::read;
    };

    TimerFdAlarm(std::function<void()> fire, QObject *parent);
    ~TimerFdAlarm() override;

    void armAt(const QDateTime &instant) override;
    QDateTime armedFor() const override { return m_armedFor; }

    /// Listens for timedated's news of a new zone on the system bus, where there is one.
    void watchZoneChanges();

    /// For tests: the kernel calls from now on.
    void setKernelCallsForTesting(KernelCalls calls) { m_calls = std::move(calls); }

private Q_SLOTS:
    void onTimedatePropertiesChanged();

private:
    bool armKernelTimer(const QDateTime &instant);
    void armPlainTimer(const QDateTime &instant);
    void onTimerReadable();
    void fireNow();

    std::function<void()> m_fire;
    KernelCalls m_calls;
    int m_timer = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
    bool m_warned = false;
    QDateTime m_armedFor;
};
