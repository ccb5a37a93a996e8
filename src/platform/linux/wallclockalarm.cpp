#include "wallclockalarm.h"

#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
    if (m_timer < 0) {
        // No kernel timer (a sandbox that forbids it): a plain timer still ticks, if late after
        // a sleep or a set of the clock.
        if (!m_fallback) {
            m_fallback = new QTimer(this);
            m_fallback->setSingleShot(true);
            m_fallback->setTimerType(Qt::PreciseTimer);
            connect(m_fallback, &QTimer::timeout, this, [this] {
                m_armedFor = QDateTime();
                m_fire();
            });
        }
        m_armedFor = instant;
        m_fallback->start(int(qBound(qint64(0), QDateTime::currentDateTime().msecsTo(instant),
                                     qint64(24) * 60 * 60 * 1000)));
        return;
    }
    const qint64 ms = instant.toMSecsSinceEpoch();
    itimerspec when = {};
    when.it_value.tv_sec = time_t(ms / 1000);
    when.it_value.tv_nsec = long(ms % 1000) * 1000 * 1000;
    // An instant already past fires at once; a zero one would disarm instead.
    if (when.it_value.tv_sec <= 0)
        when.it_value = {0, 1};
    if (timerfd_settime(m_timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) == 0)
        m_armedFor = instant;
}

void TimerFdAlarm::onTimerReadable()
{
    // An expiry count, or ECANCELED after a set of the clock: either way the reading ends what
    // made it readable, and the one who is told arms it again.
    std::uint64_t expirations = 0;
    while (::read(m_timer, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    // Cancelled, it stays readable until armed again: disarmed here, so that a callback that
    // does not arm it leaves nothing to spin on.
    const itimerspec off = {};
    timerfd_settime(m_timer, 0, &off, nullptr);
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
