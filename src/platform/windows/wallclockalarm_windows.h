#pragma once

#include "../platform.h"
#include "clockchanges.h"

#include <QAbstractNativeEventFilter>
#include <QDateTime>
#include <QTimer>

#include <cstdint>
#include <functional>

/// The wall-clock alarm on Windows: a timer of the thread's own message queue (SetTimer without
/// a window) for the time left until the instant, armed again whenever the hidden window hears
/// that the clock jumped (a set, a new zone, a resume); the callback arms it again, for an
/// instant read from the clock as it is then.
///
/// Such a timer needs no thread of its own and wakes only the thread that waits for it: Qt's
/// precise timers are multimedia timers, which a thread of the system's serves and posts from
/// (Wine starts that thread anew at every arming), and Qt's coarse ones come seconds late at a
/// minute's length. Qt's event loop hands the timer's message to
/// this alarm as it hands over any message (a native event filter), and the tick runs there,
/// as a QTimer's would. Another message loop (a system dialog's) calls the timer's procedure
/// instead, which only posts the tick to the event loop. Where the queue refuses a timer, a
/// plain precise timer ticks.
class WindowsWallClockAlarm : public Platform::WallClockAlarm, public QAbstractNativeEventFilter
{
public:
    WindowsWallClockAlarm(QObject *parent, std::function<void()> fire);
    ~WindowsWallClockAlarm() override;

    void armAt(const QDateTime &instant) override;
    QDateTime armedFor() const override { return m_armedFor; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    /// What the queue timer `id` of this thread does when a message loop other than Qt's
    /// delivers it (its timer procedure): it only posts the tick.
    static void deliveredOutsideQt(std::uintptr_t id);

private:
    void stopQueueTimer();
    void fireNow();

    std::function<void()> m_fire;
    std::uintptr_t m_queueTimer = 0;
    QTimer m_fallback;
    bool m_warned = false;
    QDateTime m_armedFor;
    WinClock::ClockChangeWindow m_window;
};
