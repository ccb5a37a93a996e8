#pragma once

#include "../platform.h"

#include <functional>

class QSocketNotifier;
class QTimer;

/// The wall-clock alarm on Linux: a kernel timer on the wall clock (timerfd, CLOCK_REALTIME),
/// armed for an absolute instant. The kernel fires it at that reading of the clock, after time
/// asleep too; TFD_TIMER_CANCEL_ON_SET makes every set of the clock, and every resume (which the
/// kernel treats as a set), wake it at once. A new time zone set through systemd's timedated
/// is heard on the system bus.
class TimerFdAlarm : public Platform::WallClockAlarm
{
    Q_OBJECT

public:
    TimerFdAlarm(std::function<void()> fire, QObject *parent);
    ~TimerFdAlarm() override;

    void armAt(const QDateTime &instant) override;
    QDateTime armedFor() const override { return m_armedFor; }

    /// Listens for timedated's news of a new zone on the system bus, where there is one.
    void watchZoneChanges();

private Q_SLOTS:
    void onTimedatePropertiesChanged();

private:
    void onTimerReadable();

    std::function<void()> m_fire;
    int m_timer = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
    QDateTime m_armedFor;
};
