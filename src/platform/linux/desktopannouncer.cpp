#include "desktopannouncer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>
#include <QVariant>

#include <utility>

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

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

// The order of the members fixes the D-Bus signature (iiibiiay) that notification servers expect
// for image-data. Moving or retyping a member changes that signature.
QDBusArgument &operator<<(QDBusArgument &argument, const ImageData &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha
             << image.bitsPerSample << image.channels << image.pixels;
    argument.endStructure();
    return argument;
}

// Nothing here reads an image back, but qDBusRegisterMetaType needs both operators. This one must
// read the members in the order in which the other writes them.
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
    // This format stores the bytes as red, green, blue, alpha on every byte order, which is what
    // the defaults of ImageData (alpha, 8 bits, 4 channels) declare. At four bytes a pixel, an
    // image of 256 x 144 has a row stride of 1024 and 147456 bytes of pixels.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    ImageData data;
    data.width = rgba.width();
    data.height = rgba.height();
    data.rowStride = int(rgba.bytesPerLine());
    // This constructor copies the bytes, so they stay valid after the local image is gone.
    data.pixels =
        QByteArray(reinterpret_cast<const char *>(rgba.constBits()), qsizetype(rgba.sizeInBytes()));
    return data;
}

QDBusMessage notificationsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(notificationsService, notificationsPath,
                                          notificationsService, method);
}

} // namespace

DesktopAnnouncer::DesktopAnnouncer(QSystemTrayIcon *trayIcon, QObject *parent)
    : QObject(parent), balloon(trayIcon)
{
    // Being static, the registration runs once per process. It has to come before notify() sends
    // an ImageData inside a variant, which Qt cannot marshal for an unregistered type.
    static const QMetaType registered = qDBusRegisterMetaType<ImageData>();
    Q_UNUSED(registered)
}

void DesktopAnnouncer::announce(const Announcement &announcement)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        balloon.announce(announcement);
        return;
    }
    if (capabilitiesKnown) {
        notify(announcement);
        return;
    }
    waiting.append(announcement);
    askCapabilities();
}

void DesktopAnnouncer::askCapabilities()
{
    // Announcements made while the question is under way only join the queue; the one reply serves
    // them all.
    if (askingCapabilities)
        return;
    askingCapabilities = true;
    // Not a blocking call: a server that the bus is still starting, or that hangs, would hold up
    // the heartbeat and the tray.
    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(
        notificationsCall(QStringLiteral("GetCapabilities")), replyTimeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopAnnouncer::onCapabilities);
}

void DesktopAnnouncer::onCapabilities(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    askingCapabilities = false;
    const QDBusPendingReply<QStringList> reply = *watcher;
    // Taking the queue and leaving it empty in one step means that each waiting announcement is
    // handled once, whichever branch follows.
    const QList<Announcement> ready = std::exchange(waiting, {});
    if (reply.isError()) {
        // No service to be had now: these go to the balloon; the next announcement asks again,
        // as the desktop's service may have come up meanwhile.
        for (const Announcement &announcement : ready)
            balloon.announce(announcement);
        return;
    }
    capabilitiesKnown = true;
    bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    for (const Announcement &announcement : ready)
        notify(announcement);
}

void DesktopAnnouncer::notify(const Announcement &announcement)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("Caddelow.Notifier"));
    const QImage &image = announcement.desktopImage;
    if (!image.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(image)));
    // A server that renders markup would take "&" and "<" in a status label for markup.
    const QString body = bodyMarkup ? announcement.text.toHtmlEscaped() : announcement.text;
    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    call << QStringLiteral("Caddelow") << uint(0)
         << (image.isNull() ? announcement.desktopIconName : QString()) << announcement.title
         << body << QStringList() << hints << announcement.msecs;
    // A service that has not answered yet may well have shown it: only an error, or the service
    // leaving the bus without an answer (the bus then answers with an error at once), gives the
    // balloon. At a generous limit the answer is no longer waited for; the bus's own timeout
    // comes only after that, so that every error heard is one of the service or the bus.
    const QDBusPendingCall pending =
        QDBusConnection::sessionBus().asyncCall(call, 2 * notifyAnswerLimitMs);
    QElapsedTimer sent;
    sent.start();
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, announcement, sent](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (finished->isError())
                    balloon.announce(announcement);
                else if (sent.elapsed() > replyTimeoutMs)
                    qDebug() << "[TrayApp] Notification service answered late, after"
                             << sent.elapsed() << "ms";
            });
    QTimer::singleShot(notifyAnswerLimitMs, watcher, [this, watcher] {
        disconnect(watcher, nullptr, this, nullptr);
        watcher->deleteLater();
        qDebug() << "[TrayApp] Notification service gave no answer within" << notifyAnswerLimitMs
                 << "ms";
    });
}
