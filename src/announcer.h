#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QSystemTrayIcon>

/// One announcement as the tray object hands it over: a tile's release or the missing manager's
/// warning.
struct Announcement
{
    QString title;
    QString text;
    /// The balloon's image; when null, the standard icon is shown instead.
    QIcon image;
    QSystemTrayIcon::MessageIcon standardIcon = QSystemTrayIcon::NoIcon;
    int msecs = 0;
    /// What a desktop notification service shows instead: an image, or a theme icon's name.
    QImage desktopImage;
    QString desktopIconName;
};

/// Where announcements leave the notifier. The platform layer chooses the one implementation
/// once, at start; the tray object only hands announcements over.
class Announcer
{
public:
    virtual ~Announcer() = default;
    /// Shows the announcement; returns at once and reports nothing.
    virtual void announce(const Announcement &announcement) = 0;
};
