#include "trayapp.h"

#include "appicon.h"
#include "command.h"
#include "heartbeat.h"
#include "jsonmanager.h"
#include "localtime.h"
#include "notificationcontent.h"
#include "notifierinstance.h"
#include "platform/platform.h"
#include "posterqueue.h"
#include "tilefilekeeper.h"
#include "trayimage.h"
#include "version.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

/// The notifier's identity for the desktop shell: its process, its logon link and the name its
/// notifications carry.
const QString &appUserModelId()
{
    static const QString id = QStringLiteral("Caddelow.Notifier");
    return id;
}

/// What makes one announcement of a heartbeat the same as an earlier one: the tile, the instant
/// it came due at, and whether it was a handed-over notice.
QString announcementKey(const TileData &tile)
{
    const QDateTime due = dueInstant(tile);
    return tile.id + QLatin1Char('\n') +
           (due.isValid() ? QString::number(due.toMSecsSinceEpoch()) : QString()) +
           (tile.pendingLoopNotice ? QLatin1String("\npending") : QLatin1String());
}

} // namespace

/// One heartbeat's decisions on its way to the file: the tiles as the heartbeat left them, and
/// its announcements still waiting to leave.
struct TrayApp::HeartbeatRun
{
    TileSnapshot snapshot;
    QSet<QString> advancedIds;
    /// Each announced tile's position and its announcement's key.
    QList<std::pair<int, QString>> announced;
    int waiting = 0;
};

TrayApp::TrayApp(QLocalServer *server, QObject *parent) : QObject(parent), commandServer(server)
{
    Platform::setApplicationUserModelId(appUserModelId());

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

    trayHasNoDoubleClick = Platform::trayHasNoDoubleClick();
    trayIcon = new QSystemTrayIcon(applicationIcon(), this);
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setToolTip(QStringLiteral("Caddelow Notifier  V%1").arg(version));
    trayIcon->setVisible(true);
    announcer = Platform::createAnnouncer(trayIcon);
    posters = new PosterQueue(&NotificationContent::poster, this);
    tileFile = new TileFileKeeper(this);

    connect(openManager, &QAction::triggered, this, &TrayApp::onOpenMainApp);
    connect(refresh, &QAction::triggered, this, &TrayApp::reloadTiles);
    connect(quit, &QAction::triggered, this, &TrayApp::onQuit);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &TrayApp::onTrayActivated);
    // A click on an announcement's balloon opens the manager, where the user acts on it; a click
    // on the warning that the manager is missing has nothing to open.
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (!lastBalloonWasWarning)
            onOpenMainApp();
    });
    // Logoff, shutdown and the installer end the notifier as "Quit" does.
    Platform::watchForCloseRequests(this, [this] { onQuit(); });

    // Without the server the notifier still works; the manager just cannot reach it.
    if (commandServer) {
        connect(commandServer, &QLocalServer::newConnection, this, &TrayApp::onNewConnection);
        // The server tells of no stop: it drops its own listening socket's watcher (a child)
        // when it stops, and each connection it made (a child too) when that closes, which
        // gives the descriptor back that a new listen may need.
        commandServer->installEventFilter(this);
        listenRetry.setSingleShot(true);
        connect(&listenRetry, &QTimer::timeout, this, &TrayApp::retryListen);
        // One that could not listen at start (its folder not there yet at login, say) is tried
        // again as one that stopped.
        if (!commandServer->isListening()) {
            qWarning().noquote() << "[TrayApp] The command server could not listen ("
                                 << commandServer->errorString() << "); trying again later";
            listenRetryMs = 500;
            listenRetry.start(listenRetryMs);
        }
        // Clients that came while the notifier waited for the tray are served now.
        while (commandServer->hasPendingConnections())
            onNewConnection();
    }

    // The first tick comes a second after start; each tick then arms the next one for the start
    // of the next minute of the wall clock, so that the notifier wakes once a minute and not in
    // between. The alarm also ticks at once when the clock jumps (set, resumed, another zone).
    tickAlarm = Platform::createWallClockAlarm(this, [this] { onTick(); });
    tickAlarm->armAt(QDateTime::currentDateTime().addSecs(1));

    // Before the first heartbeat: without a registration the shell heads the notifications of a
    // first start with the bare identity.
    Platform::registerApplicationUserModelId(appUserModelId(), QStringLiteral("Caddelow Notifier"));
    // The Startup link comes once the icon is up and the first heartbeat done: on Windows it
    // asks the shell about the disk, which takes a while.
    QTimer::singleShot(0, this, &TrayApp::createStartupShortcut);
    onHeartbeat();
}

TrayApp::~TrayApp() = default;

void TrayApp::onTick()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Armed from the clock as it reads now, so that a late tick adds no drift; a tick that came
    // a moment early in its minute arms for that minute's start and comes again then.
    tickAlarm->armAt(nextMinuteStart(now));
    if (!isNewMinute(now))
        return;
    qDebug() << "[TrayApp] Tick at" << now.time().toString(QStringLiteral("HH:mm:ss"));
    onHeartbeat();
}

bool TrayApp::isNewMinute(const QDateTime &now)
{
    const QTime time = now.time();
    const qint64 minute = now.date().toJulianDay() * 24 * 60 + time.hour() * 60 + time.minute();
    if (minute == lastMinute)
        return false;
    lastMinute = minute;
    return true;
}

void TrayApp::onHeartbeat()
{
    // One run at a time: a minute that comes while the file holds a run up is handled once that
    // run has ended, and only once however many minutes came.
    if (heartbeatRunning) {
        heartbeatWanted = true;
        return;
    }
    heartbeatRunning = true;
    tileFile->load(TileFileKeeper::Look::IfChanged,
                   [this](const TileSnapshot &loaded) { decideDueTiles(loaded); });
}

void TrayApp::decideDueTiles(const TileSnapshot &loaded)
{
    snapshot = loaded;
    // A file that could not be read (the manager in the middle of a save, say) tells nothing
    // about the tiles: nothing is decided and nothing remembered is forgotten.
    if (!snapshot.fromFile) {
        endHeartbeat();
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    auto run = std::make_shared<HeartbeatRun>();
    // Each tile is announced once per due moment: one whose earlier announcement has not reached
    // the file yet is still due there, and is decided again but not shown again.
    const HeartbeatOutcome outcome =
        processDueTiles(snapshot.tiles, now, [this, &run](int index, const TileData &tile) {
            run->announced.append({index, announcementKey(tile)});
            if (unsavedAnnouncements.contains(run->announced.constLast().second))
                return;
            ++run->waiting;
            sendNotification(tile, [this, run] {
                if (--run->waiting == 0)
                    writeBack(run);
            });
        });
    if (!outcome.changed) {
        unsavedAnnouncements.clear();
        keepTilesOnly(snapshot);
        endHeartbeat();
        return;
    }
    run->snapshot = snapshot;
    run->advancedIds = outcome.advancedIds;
    keepTilesOnly(snapshot);
    // Shown, then written: a cut before the write-back leaves the tiles due in the file, to be
    // announced again at the next start, never retired unseen.
    if (run->waiting == 0)
        writeBack(run);
}

void TrayApp::writeBack(const std::shared_ptr<HeartbeatRun> &run)
{
    qDebug() << "[TrayApp] Saving updated statuses to JSON";
    tileFile->save(run->snapshot, run->advancedIds, [this, run](const QList<bool> &landed) {
        // Remembered are the announcements of this heartbeat that did not land; one the file no
        // longer shows due (the manager moved or retired it) is forgotten.
        unsavedAnnouncements.clear();
        for (const auto &[index, key] : std::as_const(run->announced)) {
            if (!landed.value(index))
                unsavedAnnouncements.insert(key);
        }
        endHeartbeat();
    });
}

void TrayApp::endHeartbeat()
{
    heartbeatRunning = false;
    if (std::exchange(heartbeatWanted, false))
        onHeartbeat();
}

void TrayApp::sendNotification(const TileData &tile)
{
    sendNotification(tile, {});
}

void TrayApp::sendNotification(const TileData &tile, std::function<void()> handedOver)
{
    posters->enqueue(tile.imagePath, [this, name = NotificationContent::displayName(tile),
                                      text = NotificationContent::message(tile),
                                      handedOver = std::move(handedOver)](const QImage &poster) {
        showNotification(name, text, poster);
        if (handedOver)
            handedOver();
    });
}

void TrayApp::showNotification(const QString &name, const QString &text, const QImage &poster)
{
    qDebug() << "[TrayApp] Notification:" << name << "|" << text;
    // Square images of the sizes the tray asks for, where it would stretch any other shape.
    const QIcon image = poster.isNull() ? fallbackIcon()
                                        : TrayImage::posterIcon(poster, Platform::trayImageSides());
    trayIcon->setIcon(image);
    // A desktop notification without a poster shows the notifier's own icon.
    announce({name, text, image, QSystemTrayIcon::NoIcon, 10000,
              poster.isNull() ? applicationIcon().pixmap(256).toImage() : poster, QString()});
    // Every balloon puts the application icon back on its own; a later balloon is not waited for.
    QTimer::singleShot(12000, Qt::CoarseTimer, this,
                       [this] { trayIcon->setIcon(applicationIcon()); });
}

void TrayApp::reloadTiles()
{
    tileFile->load(TileFileKeeper::Look::Always, [this](const TileSnapshot &loaded) {
        snapshot = loaded;
        keepTilesOnly(snapshot);
    });
}

void TrayApp::keepTilesOnly(TileSnapshot &tiles)
{
    tiles.entries = QJsonArray();
    tiles.sourceFingerprint = QByteArray();
}

void TrayApp::onNewConnection()
{
    QLocalSocket *socket = commandServer->nextPendingConnection();
    if (!socket)
        return;
    // Each client holds a descriptor: without a bound, a flood of silent clients takes them all,
    // and the server, unable to accept, stops listening.
    if (clients >= maxClients) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++clients;
    connect(socket, &QObject::destroyed, this, [this] { --clients; });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { handleCommandLines(socket); });
    // A client that leaves without a complete line is cleaned up too. Nothing here looks at the
    // socket: Qt may signal the end of a connection from inside the socket's destructor.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The manager writes its lines right after it connects; one that stays silent is closed.
    // The timer is the socket's own and goes with it: a client that left costs nothing more.
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setTimerType(Qt::CoarseTimer);
    connect(idle, &QTimer::timeout, this, [this, socket] { closeClient(socket); });
    idle->start(clientIdleMs);
}

void TrayApp::closeClient(QLocalSocket *socket)
{
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void TrayApp::handleCommandLines(QLocalSocket *socket)
{
    QList<Command> commands;
    qsizetype dropped = 0;
    while (socket->canReadLine()) {
        if (commands.size() == maxCommandsPerBatch) {
            dropped = socket->readAll().count('\n');
            break;
        }
        const QString line = QString::fromUtf8(socket->readLine()).trimmed();
        qDebug() << "[TrayApp] IPC:" << line;
        commands.append(parseCommand(line));
    }
    if (dropped > 0)
        qWarning() << "[TrayApp] IPC:" << dropped << "more lines of one batch dropped; at most"
                   << maxCommandsPerBatch << "are handled";
    // One read of the file serves the whole batch: each command would find the same content.
    const bool needsTiles = std::any_of(commands.cbegin(), commands.cend(), [](const Command &c) {
        return c.kind != Command::Unknown;
    });
    QStringList tested;
    for (const Command &command : std::as_const(commands)) {
        if (command.kind == Command::Test && !tested.contains(command.id))
            tested.append(command.id);
    }
    // Answered once the file is read, after the file work asked for before.
    if (needsTiles)
        tileFile->load(TileFileKeeper::Look::Always, [this, tested](const TileSnapshot &loaded) {
            snapshot = loaded;
            keepTilesOnly(snapshot);
            for (const QString &id : tested) {
                const auto tile = std::find_if(snapshot.tiles.cbegin(), snapshot.tiles.cend(),
                                               [&id](const TileData &t) { return t.id == id; });
                if (tile != snapshot.tiles.cend())
                    sendNotification(*tile);
            }
        });
    // One batch per connection: nothing the client writes later is handled.
    closeClient(socket);
}

bool TrayApp::eventFilter(QObject *watched, QEvent *event)
{
    // Looked at once the child is gone and the server's state settled.
    if (watched == commandServer && event->type() == QEvent::ChildRemoved)
        QMetaObject::invokeMethod(this, &TrayApp::listenAgainIfStopped, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void TrayApp::listenAgainIfStopped()
{
    if (!commandServer || commandServer->isListening() || listenRetry.isActive())
        return;
    // One warning for a stretch of stops: out of descriptors, each new listen may stop again at
    // the next client, which is then only worth a debug line.
    const bool newStretch = !listenedAgain.isValid() || listenedAgain.hasExpired(60000);
    if (newStretch)
        qWarning().noquote() << "[TrayApp] The command server stopped listening ("
                             << commandServer->errorString() << "); listening again";
    else
        qDebug().noquote() << "[TrayApp] The command server stopped listening again ("
                           << commandServer->errorString() << ")";
    // A stop right after the last listen is tried again a little later, not at once over and
    // over; the first is tried at once.
    if (!newStretch && !listenedAgain.hasExpired(1000)) {
        listenRetryMs = std::max(listenRetryMs, 500);
        listenRetry.start(listenRetryMs);
        return;
    }
    retryListen();
}

void TrayApp::retryListen()
{
    if (!commandServer || commandServer->isListening())
        return;
    if (NotifierInstance::listen(*commandServer) == NotifierInstance::ListenResult::Listening) {
        qDebug() << "[TrayApp] The command server listens again";
        listenedAgain.start();
        listenRetryMs = 0;
        return;
    }
    // Less often each time; a connection that closes meanwhile gives a descriptor back, but the
    // next try waits for the timer all the same, so that no stretch of failures spins.
    listenRetryMs = listenRetryMs == 0 ? 500 : std::min(2 * listenRetryMs, 30000);
    listenRetry.start(listenRetryMs);
}

void TrayApp::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A StatusNotifier host has no double click: there a click opens the manager.
    if (reason == QSystemTrayIcon::DoubleClick ||
        (reason == QSystemTrayIcon::Trigger && trayHasNoDoubleClick))
        onOpenMainApp();
}

void TrayApp::onOpenMainApp()
{
    const QString name = Platform::managerExecutableName();
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) {
        QProcess::startDetached(path, {}, QString());
        return;
    }
    announce({QStringLiteral("Caddelow"),
              QStringLiteral("Could not find %1 next to this app.").arg(name), QIcon(),
              QSystemTrayIcon::Warning, 4000, QImage(), QStringLiteral("dialog-warning")});
}

void TrayApp::announce(const Announcement &announcement)
{
    lastBalloonWasWarning = announcement.standardIcon == QSystemTrayIcon::Warning;
    if (announcedForTesting)
        announcedForTesting(announcement);
    announcer->announce(announcement);
}

void TrayApp::createStartupShortcut()
{
    const QString written = Platform::createStartupLink(
        QDir::toNativeSeparators(QCoreApplication::applicationFilePath()),
        QStringLiteral("Caddelow Notifier \u2014 runs in the system tray"),
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()), appUserModelId());
    if (!written.isEmpty())
        qDebug() << "[TrayApp] Startup shortcut created:" << written;
}

void TrayApp::onQuit()
{
    trayIcon->setVisible(false);
    // A write-back under way or asked for may land in a moment; one that a stalled disk holds
    // is given up (its tiles are still due in the file and are announced at the next start).
    // Announcements still waiting for their posters are not shown, and their tiles not written
    // back, for the same reason.
    tileFile->finishWriteBacks(quitWriteBackWaitMs);
    QCoreApplication::quit();
}
