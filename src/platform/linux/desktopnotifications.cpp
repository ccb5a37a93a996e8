/*
 * Shows a notification through the desktop's service and tells the caller whether the request
 * could be sent. It first asks the bus whether the service is running or can be started, and
 * returns false if neither holds. A true result means that the message was queued on the
 * connection, not that the server accepted or displayed it.
 */
#include "desktopnotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariant>

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");

/// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels, pixels.
struct ImageData
{
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray pixels;
};

} // namespace

Q_DECLARE_METATYPE(ImageData)

namespace {

// Written as one structure with the signature iiibiiay, the layout that servers expect for
// image-data; the member order is part of it.
QDBusArgument &operator<<(QDBusArgument &argument, const ImageData &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha
             << image.bitsPerSample << image.channels << image.pixels;
    argument.endStructure();
    return argument;
}

// Must mirror the order of the writing operator; the type registration requires both directions.
const QDBusArgument &operator>>(const QDBusArgument &argument, ImageData &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.pixels;
    argument.endStructure();
    return argument;
}

ImageData imageData(const QImage &image)
{
    // Converting first makes the default alpha, sample and channel values true for any source
    // image, whatever its own format.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    ImageData data;
    data.width = rgba.width();
    data.height = rgba.height();
    // The stride is taken from the converted image, since a row's length in bytes depends on the
    // format.
    data.rowStride = int(rgba.bytesPerLine());
    data.pixels =
        QByteArray(reinterpret_cast<const char *>(rgba.constBits()), qsizetype(rgba.sizeInBytes()));
    return data;
}

bool serviceAvailable(const QDBusConnection &bus, const QString &service)
{
    // The interface is null when the connection is not open, which counts as no service.
    const QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return false;
    // This query and the one below wait for the bus daemon to reply, not for the notification
    // server. An invalid reply to the first still leads to the second; an invalid second one
    // counts as unavailable.
    const QDBusReply<bool> registered = daemon->isServiceRegistered(service);
    if (registered.isValid() && registered.value())
        return true;
    // A server that the bus starts on the first call counts too.
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

} // namespace

namespace DesktopNotifications {

bool show(const QString &title, const QString &text, const QImage &image, const QString &iconName,
          int msecs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !serviceAvailable(bus, notificationsService))
        return false;
    // Runs on the first call that gets this far, before the image is put into the hints, so that
    // the variant can be marshalled.
    static const QMetaType registered = qDBusRegisterMetaType<ImageData>();
    Q_UNUSED(registered)

    QVariantMap hints;
    // Sent as a byte, the type that the urgency hint has; 1 is normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("Caddelow.Notifier"));
    if (!image.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(image)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        notificationsService, QStringLiteral("/org/freedesktop/Notifications"),
        notificationsService, QStringLiteral("Notify"));
    // The order and types follow the Notify signature. The 0 replaces no earlier notification, the
    // empty list offers no actions, and the icon name is sent only when there is no image.
    call << QStringLiteral("Caddelow") << uint(0) << (image.isNull() ? iconName : QString())
         << title << text << QStringList() << hints << msecs;
    // Sent without waiting for the reply: a slow server must not hold up the heartbeat.
    return bus.send(call);
}

} // namespace DesktopNotifications
