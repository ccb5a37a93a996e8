/*
 * Finds out whether a tray host is running and can wait for one. Two independent checks are made,
 * the X11 tray selection first and then the StatusNotifier watcher over D-Bus, and one positive
 * answer is enough. Nothing is cached, so each round of the waiting loop sees the current state.
 */
#include "trayhost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

/// The screen number of $DISPLAY (":0.1" is screen 1), 0 when it names none.
int defaultScreen()
{
    // For ":0.1" the dot (2) lies after the colon (0), so "1" is parsed. A dot before the colon
    // belongs to the host name, and a failed parse leaves ok false; both give 0.
    const QByteArray display = qgetenv("DISPLAY");
    const int dot = display.lastIndexOf('.');
    const int colon = display.lastIndexOf(':');
    bool ok = false;
    const int screen = dot > colon ? display.mid(dot + 1).toInt(&ok) : 0;
    return ok ? screen : 0;
}

bool xembedTrayOwned()
{
    // Null unless Qt itself runs on X11; then only the D-Bus check can find a host.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(defaultScreen());
    // xcb replies are allocated with malloc and belong to the caller, hence std::free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()),
                              nullptr),
        &std::free);
    if (!atom)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                      nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

} // namespace

namespace TrayHost {

bool statusNotifierHostRegistered()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(watcher).value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Get returns its value wrapped in a variant, which is unwrapped below; a value of another
    // type reads as false.
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool trayHostPresent()
{
    return xembedTrayOwned() || statusNotifierHostRegistered();
}

bool waitForTrayHost(int timeoutMs)
{
    // Presence is tested before the deadline, so a timeout of 0 still looks once. The calling
    // thread is blocked meanwhile, and a slow D-Bus reply or the last sleep can overrun the
    // deadline.
    const QDeadlineTimer deadline(timeoutMs);
    while (!trayHostPresent()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(200);
    }
    return true;
}

} // namespace TrayHost
