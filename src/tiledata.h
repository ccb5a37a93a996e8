#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <tuple>

/// Notification state of a tile, stored in the tile file as "Active", "Ready" or "Inactive".
enum NotifStatus
{
    Active = 0,
    Ready = 1,
    Inactive = 2
};

/// Everything of a tile that the heartbeat decides from: whether it is due, when, and where a
/// looped tile moves on to. The heartbeat reads a tile only through these, and the write-back
/// compares them to tell whether a decision still holds for a tile the manager changed since: a
/// member the heartbeat needs belongs here, and is then compared without further ado.
struct DecisionInputs
{
    QDate targetDate;
    QDate customDate;
    QTime airTime;
    QTime customAirTime;
    NotifStatus notifStatus = Active;
    bool pendingLoopNotice = false;
    bool noDateOverride = false;
    bool isEstimatedDate = false;
    bool isMonthOnlyDate = false;
    bool isYearOnlyDate = false;
    bool isLooped = false;
    QString loopInterval;
    QString presetType;
    int loopWeekday = 1;
    int loopDayOfMonth = 1;

    /// Every member above, in order. The binding takes them by position, so a member added above
    /// without a name added here does not compile.
    auto tied() const
    {
        const auto &[m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = *this;
        return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14);
    }
    /// True when every member above is equal. A named function, not `==`, which TileData would
    /// inherit and so compare tiles by these members alone.
    bool sameDecisionInputs(const DecisionInputs &other) const { return tied() == other.tied(); }
};

/// One countdown tile of the manager, as the notifier holds it in memory: what the heartbeat
/// decides from, and the rest of the tile. It has no `==`: what counts as the same tile depends
/// on the question (the decision inputs, the notifier's own fields, every field).
struct TileData : DecisionInputs
{
    QString id;
    QString title;
    QString customTitle;
    int tmdbId = 0;
    QString mediaType;
    QString tmdbUrl;
    QString statusLabel;
    QString rawDateText;
    QString dateDisplay;
    QString customDateStr;
    QString imagePath;
    bool notified = false;
    QDate loopLastOccurrence;

    /// What the heartbeat decides from.
    const DecisionInputs &decisionInputs() const { return *this; }
};
