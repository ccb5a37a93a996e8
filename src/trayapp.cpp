#include "trayapp.h"

#include "appicon.h"
#include "heartbeat.h"
#include "jsonmanager.h"
#include "notificationcontent.h"
#include "platform/platform.h"
#include "version.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QLocalServer>
#include <QMenu>
#include <QTime>
#include <QTimer>

TrayApp::TrayApp(QObject *parent) : QObject(parent)
{
    Platform::setApplicationUserModelId(QStringLiteral("Caddelow.Notifier"));

    const QString version = QString::fromLatin1(CaddelowVersion);

    // The menu has no parent widget and is never deleted: it lives until the process ends.
    trayMenu = new QMenu;
    QAction *titleLine = trayMenu->addAction(QStringLiteral("Caddelow  V%1").arg(version));
    titleLine->setEnabled(false);
    trayMenu->addSeparator();
    QAction *openManager = trayMenu->addAction(QStringLiteral("Open Manager"));
    QAction *refresh = trayMenu->addAction(QStringLiteral("Refresh"));
    trayMenu->addSeparator();
    QAction *quit = trayMenu->addAction(QStringLiteral("Quit"));

    trayIcon = new QSystemTrayIcon(applicationIcon(), this);
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setToolTip(QStringLiteral("Caddelow Notifier  V%1").arg(version));
    trayIcon->setVisible(true);

    Q_UNUSED(openManager);
    connect(refresh, &QAction::triggered, this, &TrayApp::reloadTiles);
    connect(quit, &QAction::triggered, this, &TrayApp::onQuit);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &TrayApp::onTrayActivated);

    commandServer = new QLocalServer(this);
    commandServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString serverName = Platform::commandServerName();
    QLocalServer::removeServer(serverName);
    commandServer->listen(serverName);

    tickTimer = new QTimer(this);
    tickTimer->setInterval(1000);
    tickTimer->setTimerType(Qt::PreciseTimer);
    connect(tickTimer, &QTimer::timeout, this, &TrayApp::onTick);
    tickTimer->start();

    onHeartbeat();
}

TrayApp::~TrayApp() = default;

void TrayApp::onTick()
{
    const QTime now = QTime::currentTime();
    const int minuteOfDay = now.hour() * 60 + now.minute();
    if (minuteOfDay == lastMinute)
        return;
    lastMinute = minuteOfDay;
    qDebug() << "[TrayApp] Tick at" << now.toString(QStringLiteral("HH:mm:ss"));
    onHeartbeat();
}

void TrayApp::onHeartbeat()
{
    reloadTiles();
    const QDateTime now = QDateTime::currentDateTime();
    const HeartbeatOutcome outcome =
        processDueTiles(tiles, now, [this](const TileData &tile) { sendNotification(tile); });
    if (!outcome.changed)
        return;
    qDebug() << "[TrayApp] Saving updated statuses to JSON";
    JsonManager::instance().saveTiles(tiles, outcome.advancedIds);
}

void TrayApp::sendNotification(const TileData &tile)
{
    const QString name = NotificationContent::displayName(tile);
    const QString text = NotificationContent::message(tile);
    qDebug() << "[TrayApp] Notification:" << name << "|" << text;

    const QIcon image = NotificationContent::image(tile);
    trayIcon->setIcon(image);
    trayIcon->showMessage(name, text, image, 10000);
    // Every balloon puts the application icon back on its own; a later balloon is not waited for.
    QTimer::singleShot(12000, Qt::CoarseTimer, this,
                       [this] { trayIcon->setIcon(applicationIcon()); });
}

void TrayApp::reloadTiles()
{
    tiles = JsonManager::instance().loadTiles();
}

void TrayApp::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    Q_UNUSED(reason);
}

void TrayApp::onQuit()
{
    trayIcon->setVisible(false);
    QCoreApplication::quit();
}
