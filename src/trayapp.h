#pragma once

#include "announcer.h"
#include "jsonmanager.h"
#include "tiledata.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

class QDateTime;
class QLocalServer;
class QLocalSocket;
class QMenu;
class PosterQueue;
class TileFileKeeper;

namespace Platform {
class WallClockAlarm;
}

/// The notifier's one long-lived object: tray icon and menu, the handling of the manager's
/// commands, the clock that wakes it at the start of every minute for the heartbeat, and the
/// tile list.
class TrayApp : public QObject
{
    Q_OBJECT

public:
    /// `commandServer` is the server of this notifier's commands, owned by the caller and alive
    /// as long as the tray object; one that is not listening is tried again until it does.
    /// Without one the manager cannot reach the notifier.
    explicit TrayApp(QLocalServer *commandServer = nullptr, QObject *parent = nullptr);
    ~TrayApp() override;

    /// Clients connected at once; one beyond is closed at once.
    static constexpr int maxClients = 64;
    /// How long a client may stay connected without a complete line.
    static constexpr int clientIdleMs = 10000;
    /// The commands handled of one batch; the rest are dropped.
    static constexpr int maxCommandsPerBatch = 32;
    /// How long "Quit" waits for a write-back under way before the notifier ends.
    static constexpr int quitWriteBackWaitMs = 1000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onTick();
    void onHeartbeat();
    void onNewConnection();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void onOpenMainApp();
    void onQuit();

private:
    friend class TrayAppTest;

    /// Replaces the tile list with what the tile file holds now, once it is read.
    void reloadTiles();
    /// Announces one tile, with its poster as the tray icon for a while, once its poster is
    /// loaded (or given up on) and the announcements asked for before it have left.
    void sendNotification(const TileData &tile);
    /// As above; `handedOver` runs once the announcement has left.
    void sendNotification(const TileData &tile, std::function<void()> handedOver);
    /// The heartbeat's decisions on the tiles just loaded; their write-back follows once every
    /// announcement they made has left.
    void decideDueTiles(const TileSnapshot &loaded);
    struct HeartbeatRun;
    /// Writes a heartbeat's decisions back, and ends its run once that is done.
    void writeBack(const std::shared_ptr<HeartbeatRun> &run);
    /// Ends a heartbeat's run; a minute that came meanwhile runs now.
    void endHeartbeat();
    /// Lets go of the file's entries a snapshot holds: only a heartbeat's write-back needs
    /// them, and a large file held parsed twice costs much memory.
    static void keepTilesOnly(TileSnapshot &tiles);
    /// Shows one tile's announcement with its loaded poster (null: the fallback icon).
    void showNotification(const QString &name, const QString &text, const QImage &poster);
    /// Puts the notifier into the user's logon autostart unless a link is already there.
    void createStartupShortcut();
    /// Handles the complete lines a client sent, then closes its connection: the tile file is
    /// read once for the whole batch, and each tile is announced once.
    void handleCommandLines(QLocalSocket *socket);
    /// Closes a client's connection; nothing it sends afterwards is handled.
    void closeClient(QLocalSocket *socket);
    /// Starts the command server again when it stopped listening (Qt closes it when a
    /// connection cannot be accepted, for want of descriptors say), with one warning line for
    /// a stretch of stops; tries again later on failure.
    void listenAgainIfStopped();
    /// One try to listen again; on failure the next is set for later.
    void retryListen();
    /// True when `now` lies in another minute than the last one handled (another day counts:
    /// the same minute of day after a day asleep is a new minute), and remembers it.
    bool isNewMinute(const QDateTime &now);

    /// Hands one announcement to the announcer.
    void announce(const Announcement &announcement);
    /// For tests: sees each announcement as it is handed to the announcer.
    std::function<void(const Announcement &)> announcedForTesting;

    QSystemTrayIcon *trayIcon = nullptr;
    /// Where announcements leave; chosen by the platform layer.
    std::unique_ptr<Announcer> announcer;
    QMenu *trayMenu = nullptr;
    QLocalServer *commandServer = nullptr;
    /// Client connections open now.
    int clients = 0;
    /// Tries to listen again after a failed try.
    QTimer listenRetry;
    int listenRetryMs = 0;
    /// Since the server last listened again after a stop.
    QElapsedTimer listenedAgain;
    /// Loads posters away from this thread and hands back the announcements in order.
    PosterQueue *posters = nullptr;
    /// Reads and writes the tile file away from this thread, in the order asked.
    TileFileKeeper *tileFile = nullptr;
    /// A heartbeat is under way (its file work, its announcements or its write-back), and a
    /// minute came meanwhile that wants one more.
    bool heartbeatRunning = false;
    bool heartbeatWanted = false;
    /// Wakes the tray object for its ticks; a child of it.
    Platform::WallClockAlarm *tickAlarm = nullptr;
    /// The tiles as last read, and as the heartbeat left them; the file's entries they were read
    /// from go with the heartbeat's write-back.
    TileSnapshot snapshot;
    /// The announcements whose decision has not reached the file yet (see announcementKey):
    /// while the file still shows them due at the same moment they are not announced again.
    QSet<QString> unsavedAnnouncements;
    /// The last balloon handed over was the warning that the manager is missing.
    bool lastBalloonWasWarning = false;
    /// The tray reports a click where others report a double click.
    bool trayHasNoDoubleClick = false;
    /// The last minute handled, counted in minutes from the start of the Julian calendar.
    qint64 lastMinute = -1;
};
