#pragma once

#include "announcer.h"
#include "trayballoonannouncer.h"

#include <QList>
#include <QObject>

class QDBusPendingCallWatcher;

/// Announces through the desktop's notification service (org.freedesktop.Notifications on the
/// session bus), with the announcement's image as image-data, normal urgency and the notifier's
/// desktop entry. Where there is no bus, the service's capabilities do not come within a few
/// seconds, or it answers an announcement with an error or leaves the bus before it answers, the
/// tray's balloon shows the announcement instead; a slow answer is no failure. The heartbeat
/// never waits for the service.
class DesktopAnnouncer : public QObject, public Announcer
{
    Q_OBJECT

public:
    /// `trayIcon` shows the fallback balloons and must outlive the announcer.
    explicit DesktopAnnouncer(QSystemTrayIcon *trayIcon, QObject *parent = nullptr);
    void announce(const Announcement &announcement) override;

    /// How long the service may take to tell its capabilities before the balloon is shown
    /// instead; an answer to an announcement that comes later is logged as late.
    static constexpr int replyTimeoutMs = 5000;
    /// How long an announcement's answer is waited for; its absence is then logged.
    static constexpr int notifyAnswerLimitMs = 60000;

private:
    void askCapabilities();
    void onCapabilities(QDBusPendingCallWatcher *watcher);
    void notify(const Announcement &announcement);

    TrayBalloonAnnouncer balloon;
    /// The server's capabilities have been read (once, from its first good answer).
    bool capabilitiesKnown = false;
    bool askingCapabilities = false;
    /// The server renders markup in the body, so the body's text must be escaped.
    bool bodyMarkup = false;
    /// Announcements that wait for the capabilities.
    QList<Announcement> waiting;
};
