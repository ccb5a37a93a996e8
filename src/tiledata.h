#pragma once

#include <QDate>
#include <QString>
#include <QTime>

/// Notification state of a tile, stored in the tile file as "Active", "Ready" or "Inactive".
enum NotifStatus
{
    Active = 0,
    Ready = 1,
    Inactive = 2
};

/// One countdown tile of the manager, as the notifier holds it in memory.
struct TileData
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
    QDate targetDate;
    QDate customDate;
    QTime airTime;
    QTime customAirTime;
    QString imagePath;
    bool notified = false;
    NotifStatus notifStatus = Active;
    bool noDateOverride = false;
    bool isLooped = false;
    QString loopInterval;
    int loopWeekday = 1;
    int loopDayOfMonth = 1;
    QString presetType;
    bool pendingLoopNotice = false;
    QDate loopLastOccurrence;
    bool isEstimatedDate = false;
    bool isMonthOnlyDate = false;
    bool isYearOnlyDate = false;
};
