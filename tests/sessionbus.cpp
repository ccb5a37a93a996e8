/*
 * Gives a test its own D-Bus session bus and plays the desktop's side on it. SessionBus writes a
 * configuration, runs a dbus-daemon from it and opens a named connection, so connection() is of
 * use only after start() has returned true. The two servers are registered on a connection the
 * test passes in, and record what clients send them. The notification server also picks how each
 * call is answered, and notificationImage() with pixel() reads back the picture from the hints it
 * recorded.
 */
#include "sessionbus.h"

#include <QColor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

// Also cleans up after a start() that failed halfway: the name is empty until an address was read,
// and the daemon may be null or already gone.
SessionBus::~SessionBus()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        m_daemon->kill();
        m_daemon->waitForFinished(3000);
    }
}

bool SessionBus::start(const QString &servicesFolder)
{
    if (!m_scratch.isValid())
        return false;
    // No service folders but the test's own: nothing of the machine's is started on demand.
    const QString serviceDir =
        servicesFolder.isEmpty()
            ? QString()
            : QStringLiteral("  <servicedir>%1</servicedir>\n").arg(servicesFolder.toHtmlEscaped());
    const QString config = m_scratch.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Both placeholders are filled by one arg() call, so a "%2" inside the scratch path is not
    // replaced in turn. The daemon picks the socket's name in that folder itself, which is why its
    // address has to be read from its output.
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <type>session</type>\n  <keep_umask/>\n"
                   "  <listen>unix:tmpdir=%1</listen>\n  <auth>EXTERNAL</auth>\n%2"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                   "  </policy>\n</busconfig>\n")
                   .arg(m_scratch.path(), serviceDir)
                   .toUtf8());
    // Closing flushes the text to disk before the daemon reads it.
    file.close();
    m_daemon = std::make_unique<QProcess>();
    // Without --nofork the daemon would detach, and killing this process would not end it.
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
    if (!m_daemon->waitForStarted(5000))
        return false;
    // Waits up to ten seconds for the address line; if nothing was printed by then, the address
    // stays empty and the start fails.
    const QDeadlineTimer deadline(10000);
    while (!m_daemon->canReadLine() && !deadline.hasExpired())
        m_daemon->waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
    if (m_address.isEmpty())
        return false;
    // Set before connecting, so that the destructor drops the connection even when connecting
    // failed.
    m_connectionName = QStringLiteral("test-session-bus");
    return QDBusConnection::connectToBus(m_address, m_connectionName).isConnected();
}

QDBusConnection SessionBus::connection() const
{
    return QDBusConnection(m_connectionName);
}

// The object comes before the name, so a client that sees the name appear finds the object there.
bool NotificationServer::registerOn(QDBusConnection connection)
{
    return connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                     QDBusConnection::ExportAllSlots) &&
           connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint NotificationServer::Notify(const QString &appName, uint, const QString &appIcon,
                                const QString &summary, const QString &body, const QStringList &,
                                const QVariantMap &hints, int expireTimeout)
{
    received.append({appName, appIcon, summary, body, hints, expireTimeout});
    // Queued answers are used up first, one per call; after them the standing answer holds.
    const Answer answer = nextAnswers.isEmpty() ? this->answer : nextAnswers.takeFirst();
    if (answer == Answer::Error)
        sendErrorReply(QDBusError::Failed, QStringLiteral("the display is busy"));
    else if (answer == Answer::Nothing)
        setDelayedReply(true); // and never answered
    // The count includes this call, so the first id is 1 and never 0. For an error or a delayed
    // reply the returned value is not sent.
    const uint id = uint(received.size());
    if (answer == Answer::Late) {
        setDelayedReply(true);
        // The connection and the reply are captured now because connection() and message() hold
        // only during the call.
        QTimer::singleShot(lateMs, this, [bus = connection(), reply = message().createReply(id)] {
            bus.send(reply);
        });
    } else if (answer == Answer::Leave) {
        // The caller gets no reply, and half a second later the server drops off the bus. Only the
        // name is captured, as a held QDBusConnection would keep the connection open.
        setDelayedReply(true);
        QTimer::singleShot(
            500, this, [name = connection().name()] { QDBusConnection::disconnectFromBus(name); });
    }
    return id;
}

QStringList NotificationServer::GetCapabilities()
{
    // Counted even when the request is left unanswered.
    ++capabilityRequests;
    if (!answersCapabilities)
        setDelayedReply(true); // and never answered
    return capabilities;
}

void NotificationServer::CloseNotification(uint) {}

bool StatusNotifierWatcher::registerOn(QDBusConnection connection)
{
    return connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                     QDBusConnection::ExportAllSlots |
                                         QDBusConnection::ExportAllProperties |
                                         QDBusConnection::ExportAllSignals) &&
           connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    // An item names either its bus name or only its object path; then the sender is its name.
    const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    items.append(name);
    Q_EMIT StatusNotifierItemRegistered(name);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString &)
{
    Q_EMIT StatusNotifierHostRegistered();
}

QRgb NotificationImage::pixel(int x, int y) const
{
    // With a row stride of 12 and 4 channels, x = 1 and y = 2 start at byte 28. A position outside
    // the data gives 0, which is fully transparent.
    const qsizetype at = qsizetype(y) * rowStride + qsizetype(x) * channels;
    if (at < 0 || at + channels > pixels.size())
        return 0;
    // Through uchar, since a plain char may be signed and 200 would come out as -56.
    const auto byte = [&](int i) { return int(uchar(pixels.at(at + i))); };
    return qRgba(byte(0), byte(1), byte(2), channels == 4 ? byte(3) : 255);
}

NotificationImage notificationImage(const QVariantMap &hints)
{
    NotificationImage image;
    const QVariant value = hints.value(QStringLiteral("image-data"));
    // Without the hint, or with one that is not a raw D-Bus argument, the image comes back as
    // constructed.
    if (!value.canConvert<QDBusArgument>())
        return image;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginStructure();
    // The fields must be read in the order they have in the D-Bus structure.
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.pixels;
    argument.endStructure();
    return image;
}
