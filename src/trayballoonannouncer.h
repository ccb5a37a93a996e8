#pragma once

#include "announcer.h"

class QSystemTrayIcon;

/// Announces in the tray icon's own balloon.
class TrayBalloonAnnouncer : public Announcer
{
public:
    /// `trayIcon` must outlive the announcer.
    explicit TrayBalloonAnnouncer(QSystemTrayIcon *trayIcon) : trayIcon(trayIcon) {}
    void announce(const Announcement &announcement) override;

private:
    QSystemTrayIcon *trayIcon;
};
