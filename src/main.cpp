#include "platform/platform.h"
#include "trayapp.h"

#include <QApplication>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <memory>

namespace {

/// True when a notifier of this user already holds the command server's name.
bool anotherNotifierRuns()
{
    QLocalSocket probe;
    probe.connectToServer(Platform::commandServerName(), QIODevice::ReadWrite);
    return probe.waitForConnected(300);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Closing the error box, a menu or a balloon must never end the notifier; only "Quit" does.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Caddelow"));
    QCoreApplication::setApplicationName(QStringLiteral("Caddelow"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Caddelow Notification Manager"));

    if (anotherNotifierRuns())
        return 0;

    // At login the tray may come up a moment after the notifier.
    if (!Platform::waitForSystemTray(30000)) {
        QMessageBox::critical(
            nullptr, QStringLiteral("Caddelow Notification Manager"),
            QStringLiteral("No system tray available. Notifications will not work."),
            QMessageBox::Ok, QMessageBox::NoButton);
        return 1;
    }

    auto trayApp = std::make_unique<TrayApp>();
    const int exitCode = QApplication::exec();
    trayApp.reset();
    return exitCode;
}
