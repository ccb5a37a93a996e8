#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QProcess>
#include <QRgb>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

/// A private D-Bus session bus (dbus-daemon from Debian) for tests that run the notifier as a
/// process. Only what a test puts there is there.
class SessionBus
{
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    /// Starts the bus. Services described in `servicesFolder` (D-Bus service files), if given,
    /// are started on demand; nothing else is.
    bool start(const QString &servicesFolder = QString());
    /// The address to give a process as DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return m_address; }
    /// This test's own connection to the bus.
    QDBusConnection connection() const;

private:
    QTemporaryDir m_scratch;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_connectionName;
};

/// One call of Notify as the server received it.
struct ReceivedNotification
{
    QString appName;
    QString appIcon;
    QString summary;
    QString body;
    QVariantMap hints;
    int expireTimeout = 0;
};

/// A stand-in for the desktop's notification server: owns org.freedesktop.Notifications and
/// records every Notify call.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    /// How the server answers Notify.
    enum class Answer
    {
        Id,
        Error,
        Nothing,
        /// The id, `lateMs` after the call.
        Late,
        /// No answer: the server leaves the bus a moment after the call.
        Leave
    };

    bool registerOn(QDBusConnection connection);
    QList<ReceivedNotification> received;
    /// What GetCapabilities answers, and how often it was asked.
    QStringList capabilities{QStringLiteral("body")};
    int capabilityRequests = 0;
    Answer answer = Answer::Id;
    /// How the next calls are answered, one each, before `answer` again.
    QList<Answer> nextAnswers;
    int lateMs = 30000;
    /// Whether GetCapabilities is answered at all.
    bool answersCapabilities = true;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
};

/// A stand-in for a StatusNotifier tray (as KDE Plasma, GNOME's AppIndicator extension or XFCE's
/// panel provide): owns org.kde.StatusNotifierWatcher, reports a registered host, and records the
/// items that register.
class StatusNotifierWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool registerOn(QDBusConnection connection);
    bool isHostRegistered() const { return true; }
    QStringList registeredItems() const { return items; }
    int protocolVersion() const { return 0; }
    /// Service names of the items, as they registered.
    QStringList items;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
};

/// The image-data hint of a notification, decoded.
struct NotificationImage
{
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0;
    int channels = 0;
    QByteArray pixels;
    /// The pixel at (x, y) as RGBA.
    QRgb pixel(int x, int y) const;
};

/// Decodes an "image-data" hint; a zero-sized image when there is none.
NotificationImage notificationImage(const QVariantMap &hints);
