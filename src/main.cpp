#include "jsonmanager.h"
#include "notifierinstance.h"
#include "platform/platform.h"
#include "posterqueue.h"
#include "tilefilekeeper.h"
#include "trayapp.h"

#include <QApplication>
#include <QLocalServer>
#include <QMessageBox>

#include <memory>

int main(int argc, char *argv[])
{
    // One notifier per user, from the first moment of the process to its last: two starts at
    // the same moment (logon autostart and the manager) must not both come up.
    NotifierInstance instance;
    if (!instance.claim())
        return 0;

    // Only now is no write-back of this notifier under way.
    JsonManager::instance().removeLeftoverWriteFiles(QDateTime::currentDateTime());

    Platform::keepQtPluginsPrivate();
    QApplication app(argc, argv);
    Platform::keepQtPluginsPrivate();
    // Closing the error box, a menu or a balloon must never end the notifier; only "Quit" does.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Caddelow"));
    QCoreApplication::setApplicationName(QStringLiteral("Caddelow"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Caddelow Notification Manager"));

    // Listening before the tray wait lets the manager reach the notifier as soon as it runs;
    // its commands are served once the tray object is there. Made after the application object,
    // the server also ends before it.
    QLocalServer commandServer;
    if (NotifierInstance::listen(commandServer) == NotifierInstance::ListenResult::TakenByAnother)
        return 0;

    // At login the tray may come up a moment after the notifier.
    if (!Platform::waitForSystemTray(30000)) {
        QMessageBox::critical(
            nullptr, QStringLiteral("Caddelow Notification Manager"),
            QStringLiteral("No system tray available. Notifications will not work."),
            QMessageBox::Ok, QMessageBox::NoButton);
        return 1;
    }

    auto trayApp = std::make_unique<TrayApp>(&commandServer);
    const int exitCode = QApplication::exec();
    // The next notifier may start from this moment on, whatever still holds this one.
    instance.giveUp(commandServer);
    NotifierInstance::endWithin(1500, exitCode);
    trayApp.reset();
    // A poster read or a piece of the tile file's work that hangs in a file call would run on
    // into the library's teardown.
    if (PosterQueue::readsRunning() > 0 || TileFileKeeper::piecesAtWork() > 0)
        Platform::endProcessNow(exitCode);
    return exitCode;
}
