/*
 * Shows each announcement as a tray balloon through showMessage, with the announcement's own image
 * when it has one and its standard icon otherwise.
 */
#include "trayballoonannouncer.h"

#include <QSystemTrayIcon>

void TrayBalloonAnnouncer::announce(const Announcement &announcement)
{
    if (announcement.image.isNull())
        trayIcon->showMessage(announcement.title, announcement.text, announcement.standardIcon,
                              announcement.msecs);
    else
        trayIcon->showMessage(announcement.title, announcement.text, announcement.image,
                              announcement.msecs);
}
