#pragma once

#include <QImage>
#include <QString>

/// The freedesktop.org notification service on the session bus.
namespace DesktopNotifications {

/// Sends a notification to org.freedesktop.Notifications: `image` (when not null) as its
/// image-data, otherwise the theme icon `iconName`; normal urgency; the notifier's desktop entry.
/// False, and nothing sent, when the session bus has no such service.
bool show(const QString &title, const QString &text, const QImage &image, const QString &iconName,
          int msecs);

} // namespace DesktopNotifications
