#pragma once

class QDateTime;
class QTimer;

namespace Platform {

/// Starts `timer` once (single shot, precise) for the time from `now` until the wall-clock
/// `instant`: at once for an instant already past, and at most a day ahead, the range of a
/// timer. A plain timer counts the time that passes, so it comes late after a sleep or a set of
/// the clock; only the system's news of such a jump corrects it.
void startPlainTimerFor(QTimer &timer, const QDateTime &instant, const QDateTime &now);

} // namespace Platform
