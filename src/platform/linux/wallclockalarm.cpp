#include "wallclockalarm.h"

#include "../plaintimer.h"

#include <QDBusConnection>
#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <cstring>

TimerFdAlarm::TimerFdAlarm(std::function<void()> fire, QObject *parent)
    : Platform::WallClockAlarm(parent), m_fire(std::move(fire))
{
    m_timer = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timer < 0)
        return;
    m_notifier = new QSocketNotifier(m_timer, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TimerFdAlarm::onTimerReadable);
}

TimerFdAlarm::~TimerFdAlarm()
{
    delete m_notifier;
    if (m_timer >= 0)
        ::close(m_timer);
}

void TimerFdAlarm::armAt(const QDateTime &instant)
{
    m_armedFor = instant;
    if (m_timer >= 0 && armKernelTimer(instant)) {
        if (m_fallback)
            m_fallback->stop();
        return;
    }
    // No kernel timer (a sandbox that forbids it), or one that refused: a plain timer still
    // ticks, if late after a sleep or a set of the clock.
    armPlainTimer(instant);
}

bool TimerFdAlarm::armKernelTimer(const QDateTime &instant)
{
    const qint64 ms = instant.toMSecsSinceEpoch();
    itimerspec when = {};
    when.it_value.tv_sec = time_t(ms / 1000);
    when.it_value.tv_nsec = long(ms % 1000) * 1000 * 1000;
    // An instant already past fires at once; a zero one would disarm instead.
    if (when.it_value.tv_sec <= 0)
        when.it_value = {0, 1};
    if (m_calls.setTime(m_timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when) == 0)
        return true;
    // Once: a kernel that keeps refusing would otherwise write a line a minute.
    if (!m_warned) {
        m_warned = true;
        qWarning() << "[Alarm] The wall-clock timer could not be armed, a plain timer ticks:"
                   << std::strerror(errno);
    }
    return false;
}

void TimerFdAlarm::armPlainTimer(const QDateTime &instant)
{
    if (!m_fallback) {
        m_fallback = new QTimer(this);
        connect(m_fallback, &QTimer::timeout, this, &TimerFdAlarm::fireNow);
    }
    Platform::startPlainTimerFor(*m_fallback, instant, QDateTime::currentDateTime());
}

void TimerFdAlarm::onTimerReadable()
{
    std::uint64_t expirations = 0;
    ssize_t got = 0;
    do
        got = m_calls.read(m_timer, &expirations, sizeof expirations);
    while (got < 0 && errno == EINTR);
    const int error = got < 0 ? errno : 0;
    // Either reading clears what made it readable: an expiry count when the instant came,
    // ECANCELED when the clock was set. The timer is left as it is, on the kernel's list of
    // timers that a set cancels, so that a set before the callback arms it again wakes it too.
    if (got >= 0 || error == ECANCELED) {
        fireNow();
        return;
    }
    if (error == EAGAIN)
        return; // woken with nothing to read: the instant has not come
    // A timer that cannot be read cannot be trusted again: the plain timer takes over for good.
    if (!m_warned)
        qWarning() << "[Alarm] The wall-clock timer failed, a plain timer ticks:"
                   << std::strerror(error);
    m_warned = true;
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_timer);
    m_timer = -1;
    if (m_armedFor.isValid())
        armPlainTimer(m_armedFor);
}

void TimerFdAlarm::fireNow()
{
    m_armedFor = QDateTime();
    m_fire();
}

void TimerFdAlarm::watchZoneChanges()
{
    // timedated tells a new zone (and nothing that changes often) as a change of its properties.
    // Without a system bus, or without timedated, nothing is heard.
    QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        this, SLOT(onTimedatePropertiesChanged()));
}

void TimerFdAlarm::onTimedatePropertiesChanged()
{
    // The C library reads the new zone the next time the local time is asked for.
    m_fire();
}
