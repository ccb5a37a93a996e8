#include "wallclockalarm_windows.h"

#include "../plaintimer.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <map>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

/// The alarms of this thread by their queue timer's id, for the timer's procedure: it may still
/// be called for a timer whose alarm is gone.
std::map<UINT_PTR, WindowsWallClockAlarm *> &alarmsOfThisThread()
{
    thread_local std::map<UINT_PTR, WindowsWallClockAlarm *> alarms;
    return alarms;
}

constexpr qint64 dayMs = qint64(24) * 60 * 60 * 1000;

VOID CALLBACK queueTimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    WindowsWallClockAlarm::deliveredOutsideQt(id);
}

} // namespace

WindowsWallClockAlarm::WindowsWallClockAlarm(QObject *parent, std::function<void()> fire)
    : Platform::WallClockAlarm(parent), m_fire(std::move(fire)), m_window([this] {
          // On the window's thread: only posted, and run where the event loop runs it.
          QMetaObject::invokeMethod(
              this, [this] { fireNow(); }, Qt::QueuedConnection);
      })
{
    connect(&m_fallback, &QTimer::timeout, this, &WindowsWallClockAlarm::fireNow);
    if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance(thread()))
        loop->installNativeEventFilter(this);
}

WindowsWallClockAlarm::~WindowsWallClockAlarm()
{
    if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance(thread()))
        loop->removeNativeEventFilter(this);
    stopQueueTimer();
}

void WindowsWallClockAlarm::armAt(const QDateTime &instant)
{
    m_armedFor = instant;
    const qint64 left = std::clamp(QDateTime::currentDateTime().msecsTo(instant), qint64(0), dayMs);
    // The same id again replaces the earlier arming; 0 makes a new timer.
    const UINT_PTR id = SetTimer(nullptr, m_queueTimer,
                                 UINT(std::max<qint64>(left, USER_TIMER_MINIMUM)), &queueTimerProc);
    if (id) {
        if (id != m_queueTimer) {
            stopQueueTimer();
            m_queueTimer = id;
            alarmsOfThisThread()[id] = this;
        }
        m_fallback.stop();
        return;
    }
    if (!m_warned) {
        m_warned = true;
        qWarning() << "[TrayApp] The message queue refused a timer (error" << GetLastError()
                   << "); a plain timer wakes the notifier instead";
    }
    stopQueueTimer();
    Platform::startPlainTimerFor(m_fallback, instant, QDateTime::currentDateTime());
}

bool WindowsWallClockAlarm::nativeEventFilter(const QByteArray &, void *message, qintptr *result)
{
    const MSG *msg = static_cast<const MSG *>(message);
    if (!m_queueTimer || msg->message != WM_TIMER || msg->hwnd != nullptr ||
        msg->wParam != m_queueTimer)
        return false;
    // Qt's own loop hands no place for a result.
    if (result)
        *result = 0;
    fireNow();
    return true;
}

void WindowsWallClockAlarm::deliveredOutsideQt(std::uintptr_t id)
{
    const auto found = alarmsOfThisThread().find(id);
    if (found == alarmsOfThisThread().end()) {
        // A timer whose alarm is gone or armed anew: stopped. A refusal means it already was.
        (void)KillTimer(nullptr, id);
        return;
    }
    WindowsWallClockAlarm *alarm = found->second;
    // A queue timer repeats until killed: this one is done.
    alarm->stopQueueTimer();
    QMetaObject::invokeMethod(
        alarm, [alarm] { alarm->fireNow(); }, Qt::QueuedConnection);
}

void WindowsWallClockAlarm::stopQueueTimer()
{
    if (!m_queueTimer)
        return;
    if (!KillTimer(nullptr, m_queueTimer))
        qWarning() << "[TrayApp] Could not stop the minute's timer (error" << GetLastError() << ")";
    alarmsOfThisThread().erase(m_queueTimer);
    m_queueTimer = 0;
}

void WindowsWallClockAlarm::fireNow()
{
    m_fallback.stop();
    m_armedFor = QDateTime();
    const UINT_PTR timer = m_queueTimer;
    const QPointer<WindowsWallClockAlarm> alive(this);
    m_fire();
    // The tick usually arms again, which replaces the timer's period in one call; otherwise
    // the timer, which repeats, is stopped.
    if (alive && !m_armedFor.isValid() && m_queueTimer == timer)
        stopQueueTimer();
}
