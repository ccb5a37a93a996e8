#include "plaintimer.h"

#include <QDateTime>
#include <QTimer>

namespace Platform {

void startPlainTimerFor(QTimer &timer, const QDateTime &instant, const QDateTime &now)
{
    timer.setSingleShot(true);
    // A coarse timer may come seconds late at a minute's length.
    timer.setTimerType(Qt::PreciseTimer);
    const qint64 dayMs = qint64(24) * 60 * 60 * 1000;
    timer.start(int(qBound(qint64(0), now.msecsTo(instant), dayMs)));
}

} // namespace Platform
