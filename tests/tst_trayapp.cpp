// The tray object in process: menu, reloading and the balloon with its image.
#include "appicon.h"
#include "jsonmanager.h"
#include "notificationcontent.h"
#include "notifierinstance.h"
#include "platform/platform.h"
#include "posterqueue.h"
#include "tilefilekeeper.h"
#include "trayapp.h"
#include "trayimage.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QMenu>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include "clockset.h"
#include <sys/stat.h>
#endif

class TrayAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void displayName_data();
    void displayName();
    void message_data();
    void message();
    void squarePoster_data();
    void squarePoster();
    void imageHandedToTheTray_data();
    void imageHandedToTheTray();
    void notificationLogLine();
    void posterThatCannotBeRead_data();
    void posterThatCannotBeRead();
    void posterQueueKeepsOrderPastAStuckLoad();
    void posterQueueReadsAFileOnceAtATime();
    void applicationIconComesBackAfterEachBalloon();
    void menuAndTooltip();
    void refreshReloadsAndShowsNothing();
    void missingIconResourceGivesFallback();
    void balloonHandedToTheTray();
    void missingManagerWarning();
    void clickOnBalloonOpensTheManager();
    void failedWriteBackAnnouncesOnce();
    void failedWriteBackStillAnnouncesWhatTheManagerChanged();
    void unreadableFileBetweenFailedWriteBacksForgetsNothing();
    void decisionDroppedForAManagerChangeIsNotAnnouncedTwice();
    void unchangedFileIsOnlyLookedAt();
    void changesThatKeepSizeAndTimeAreSeen_data();
    void changesThatKeepSizeAndTimeAreSeen();
    void quitHidesTheIcon();
    void newMinute_data();
    void newMinute();
    void tickArmedForTheNextMinute();
#ifndef Q_OS_WIN
    void clockJumpArmsAgainAndBeatsInANewMinute_data();
    void clockJumpArmsAgainAndBeatsInANewMinute();
#endif
    void commandSocketOnlyForItsUser();
    void userPlacesStayInTheSandbox();

private:
    static QString tileFile()
    {
        return JsonManager::instance().dataFilePath();
    }
    static bool sameImage(const QIcon &a, const QIcon &b)
    {
        return a.pixmap(32).toImage() == b.pixmap(32).toImage();
    }

    /// The smallest rectangle holding every pixel that is not fully transparent.
    static QRect opaqueBox(const QImage &image)
    {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0)
                    box |= QRect(x, y, 1, 1);
        return box;
    }
    /// Checks that `icon` holds a square image of each side the tray asks for, with a poster of
    /// the given size and colour centred in it, its aspect kept, or, where the tray asks for no
    /// sizes, exactly the poster of that size.
    static void verifyTrayImage(const QIcon &icon, const QSize &poster, const QColor &colour)
    {
        const QList<int> sides = Platform::trayImageSides();
        if (sides.isEmpty()) {
            QCOMPARE(icon.availableSizes(), QList<QSize>{poster});
            QCOMPARE(
                icon.pixmap(poster).toImage().pixelColor(poster.width() / 2, poster.height() / 2),
                colour);
            return;
        }
        QList<QSize> squares;
        for (const int side : sides)
            squares << QSize(side, side);
        QCOMPARE(icon.availableSizes(), squares);
        for (const int side : sides) {
            const QImage image = icon.pixmap(QSize(side, side)).toImage();
            QCOMPARE(image.size(), QSize(side, side));
            const QRect box = opaqueBox(image);
            // The poster fills the square one way; the other way its aspect is kept to within
            // the pixel lost in rounding.
            const bool wide = poster.width() >= poster.height();
            QCOMPARE(wide ? box.width() : box.height(), side);
            const double shorter = wide ? double(side) * poster.height() / poster.width()
                                        : double(side) * poster.width() / poster.height();
            QVERIFY2(
                qAbs(shorter - (wide ? box.height() : box.width())) <= 1.0,
                qPrintable(
                    QStringLiteral("%1x%2 in %3").arg(box.width()).arg(box.height()).arg(side)));
            QCOMPARE(image.pixelColor(side / 2, side / 2), colour);
        }
    }

    static void writeTileFile(const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(tileFile()).path());
        QFile file(tileFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }
    static QByteArray readTileFile()
    {
        QFile file(tileFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    /// Waits until the file work asked for is done and every announcement asked for has left
    /// (both happen away from this thread), and a heartbeat under way has ended.
    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            app->tileFile->isIdle() && app->posters->isEmpty() && !app->heartbeatRunning, 5000);
    }
    /// A heartbeat, and the announcements it asked for.
    void heartbeat()
    {
        app->onHeartbeat();
        settle();
    }
    /// One tile's announcement, once it has left.
    void announceNow(const TileData &tile)
    {
        app->sendNotification(tile);
        settle();
    }
    /// Records every balloon the tray object hands to the tray from now on.
    void recordBalloons()
    {
        balloons.clear();
        app->announcedForTesting = [this](const Announcement &b) { balloons << b; };
    }

    std::unique_ptr<QLocalServer> commandServer;
    std::unique_ptr<TrayApp> app;
    QTemporaryDir images;
    QList<Announcement> balloons;
};

void TrayAppTest::init()
{
    QFile::remove(tileFile());
    commandServer = std::make_unique<QLocalServer>();
    QCOMPARE(NotifierInstance::listen(*commandServer), NotifierInstance::ListenResult::Listening);
    app = std::make_unique<TrayApp>(commandServer.get());
    settle(); // the first heartbeat, over no file
}

void TrayAppTest::cleanup()
{
    JsonManager::setBeforeCommitHookForTesting({});
    app.reset();
    commandServer.reset();
    QFile::remove(tileFile());
}

void TrayAppTest::displayName_data()
{
    QTest::addColumn<QString>("customTitle");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    const QString bullet(QChar(0x2022));
    QTest::newRow("custom title cut before the bullet, trimmed")
        << "Severance " + bullet + " Season 2"
        << "Ignored"
        << "Severance";
    QTest::newRow("title when custom title is empty") << ""
                                                      << "Dune"
                                                      << "Dune";
    QTest::newRow("no bullet: blanks kept") << "  Spaced  "
                                            << ""
                                            << "  Spaced  ";
    QTest::newRow("bullet first: empty name") << bullet + " Season 2"
                                              << ""
                                              << "";
    QTest::newRow("bullet in the title") << ""
                                         << " The Bear " + bullet + " S3"
                                         << "The Bear";
    QTest::newRow("only the first bullet counts") << "A " + bullet + " B " + bullet + " C"
                                                  << ""
                                                  << "A";
    QTest::newRow("both empty") << ""
                                << ""
                                << "";
}

void TrayAppTest::displayName()
{
    QFETCH(QString, customTitle);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    TileData tile;
    tile.customTitle = customTitle;
    tile.title = title;
    QCOMPARE(NotificationContent::displayName(tile), expected);
}

void TrayAppTest::message_data()
{
    QTest::addColumn<QString>("statusLabel");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "Now available!";
    QTest::newRow("Releases") << "Releases"
                              << "Now available!";
    QTest::newRow("Released") << "Released"
                              << "Now available!";
    QTest::newRow("No Release Date Yet") << "No Release Date Yet"
                                         << "Now available!";
    QTest::newRow("released in lower case") << "released"
                                            << "released is out!";
    QTest::newRow("Last Episode") << "Last Episode"
                                  << "Last Episode is out!";
    QTest::newRow("placeholder in the label stays literal") << "Season %1"
                                                            << "Season %1 is out!";
}

void TrayAppTest::message()
{
    QFETCH(QString, statusLabel);
    QFETCH(QString, expected);
    TileData tile;
    tile.statusLabel = statusLabel;
    QCOMPARE(NotificationContent::message(tile), expected);
}

void TrayAppTest::squarePoster_data()
{
    QTest::addColumn<QSize>("poster"); // invalid: no poster
    QTest::addColumn<int>("side");
    QTest::addColumn<QRect>("shown"); // where the poster lies in the square

    QTest::newRow("portrait 200 x 300 in 32") << QSize(200, 300) << 32 << QRect(5, 0, 21, 32);
    QTest::newRow("portrait 96 x 144 in 48 (150 %)") << QSize(96, 144) << 48 << QRect(8, 0, 32, 48);
    QTest::newRow("landscape 1920 x 1080 in 32") << QSize(1920, 1080) << 32 << QRect(0, 7, 32, 18);
    QTest::newRow("landscape 256 x 144 in 16") << QSize(256, 144) << 16 << QRect(0, 3, 16, 9);
    QTest::newRow("square 500 x 500 in 16") << QSize(500, 500) << 16 << QRect(0, 0, 16, 16);
    QTest::newRow("tiny 3 x 2 scaled up into 32") << QSize(3, 2) << 32 << QRect(0, 5, 32, 21);
    QTest::newRow("sliver 1 x 300 keeps one column") << QSize(1, 300) << 16 << QRect(7, 0, 1, 16);
    QTest::newRow("missing poster") << QSize() << 32 << QRect();
    QTest::newRow("no side") << QSize(200, 300) << 0 << QRect();
}

void TrayAppTest::squarePoster()
{
    QFETCH(QSize, poster);
    QFETCH(int, side);
    QFETCH(QRect, shown);
    QImage image;
    if (poster.isValid()) {
        image = QImage(poster, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
    }

    const QImage square = TrayImage::squarePoster(image, side);
    if (!shown.isValid()) {
        QVERIFY(square.isNull());
        // No poster gives no icon (the caller's fallback follows); no usable side, the poster.
        const QIcon icon = TrayImage::posterIcon(image, {side});
        QCOMPARE(icon.isNull(), image.isNull());
        if (!image.isNull())
            QCOMPARE(icon.availableSizes(), QList<QSize>{poster});
        return;
    }
    QCOMPARE(square.size(), QSize(side, side));
    QVERIFY(square.hasAlphaChannel());
    QCOMPARE(opaqueBox(square), shown);
    // Inside the poster's place every pixel is the poster's, wholly opaque.
    QCOMPARE(square.pixelColor(shown.center()), QColor(Qt::darkCyan));
    QCOMPARE(qAlpha(square.pixel(shown.topLeft())), 255);
    QCOMPARE(qAlpha(square.pixel(shown.bottomRight())), 255);

    // The icon the tray gets holds one such square per side asked for.
    const QIcon icon = TrayImage::posterIcon(image, {side / 2, side});
    QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(side / 2, side / 2), QSize(side, side)}));
    QCOMPARE(icon.pixmap(QSize(side, side)).toImage().convertToFormat(square.format()), square);
    QCOMPARE(TrayImage::posterIcon(image, {}).availableSizes(), QList<QSize>{poster});
}

void TrayAppTest::imageHandedToTheTray_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("content"); // "image", "garbage" or "none"
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("expected"); // size handed to the tray, invalid for the fallback

    QTest::newRow("1000 x 1000") << "square.png"
                                 << "image" << QSize(1000, 1000) << QSize(144, 144);
    QTest::newRow("1920 x 1080") << "wide.jpg"
                                 << "image" << QSize(1920, 1080) << QSize(256, 144);
    QTest::newRow("100 x 50 scaled up") << "small.png"
                                        << "image" << QSize(100, 50) << QSize(256, 128);
    QTest::newRow("500 x 1500") << "tall.bmp"
                                << "image" << QSize(500, 1500) << QSize(48, 144);
    // Decoded at the size shown: whole, it would exceed the memory Qt lets one image take.
    QTest::newRow("7000 x 7000") << "huge.jpg"
                                 << "image" << QSize(7000, 7000) << QSize(144, 144);
    QTest::newRow("missing file") << "missing.png"
                                  << "none" << QSize() << QSize();
    QTest::newRow("not an image") << "garbage.png"
                                  << "garbage" << QSize() << QSize();
    QTest::newRow("no path") << ""
                             << "none" << QSize() << QSize();
}

void TrayAppTest::imageHandedToTheTray()
{
    QFETCH(QString, file);
    QFETCH(QString, content);
    QFETCH(QSize, imageSize);
    QFETCH(QSize, expected);
    TileData tile;
    tile.title = "Poster";
    if (!file.isEmpty())
        tile.imagePath = images.filePath(file);
    if (content == "garbage") {
        QFile garbage(tile.imagePath);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("this is not a picture");
    } else if (content == "image") {
        QImage poster(imageSize, QImage::Format_RGB32);
        poster.fill(Qt::darkCyan);
        QVERIFY(poster.save(tile.imagePath));
    }

    QTest::ignoreMessage(QtDebugMsg, "[TrayApp] Notification: \"Poster\" | \"Now available!\"");
    announceNow(tile);
    const QIcon shown = app->trayIcon->icon();
    if (expected.isValid()) {
        // A JPEG poster's colour comes back only near the one saved.
        const QImage largest = shown.pixmap(expected).toImage();
        const QColor centre = largest.pixelColor(largest.width() / 2, largest.height() / 2);
        QVERIFY2(qAbs(centre.green() - 128) < 8 && qAbs(centre.blue() - 128) < 8 &&
                     centre.red() < 8,
                 qPrintable(centre.name()));
        verifyTrayImage(shown, expected, centre);
    } else {
        QVERIFY(sameImage(shown, fallbackIcon()));
    }
}

void TrayAppTest::notificationLogLine()
{
    TileData tile;
    tile.customTitle = "Am\u00e9lie \"quoted\"";
    tile.statusLabel = "Season 2";
    QTest::ignoreMessage(
        QtDebugMsg,
        "[TrayApp] Notification: \"Am\u00e9lie \\\"quoted\\\"\" | \"Season 2 is out!\"");
    announceNow(tile);
}

void TrayAppTest::posterThatCannotBeRead_data()
{
    QTest::addColumn<QString>("path");
#ifdef Q_OS_WIN
    // Opening a file on a share asks its server first: one that is not there is waited for.
    QTest::newRow("share of a host that does not exist")
        << QStringLiteral("\\\\caddelow-no-such-host.invalid\\posters\\poster.png");
    QTest::newRow("a device") << QStringLiteral("\\\\.\\NUL");
#else
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("a device") << QStringLiteral("/dev/zero");
#endif
    QTest::newRow("a folder") << QDir::tempPath();
}

void TrayAppTest::posterThatCannotBeRead()
{
    QFETCH(QString, path);
#ifndef Q_OS_WIN
    if (path == "fifo") {
        path = images.filePath("poster.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
#endif
    recordBalloons();
    TileData tile;
    tile.title = "Unreadable";
    tile.imagePath = path;
    // The event loop keeps running meanwhile: a timer of 20 ms never comes much later.
    QElapsedTimer beat;
    beat.start();
    qint64 longestGap = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, beat.restart()); });
    ticker.start(20);
    app->sendNotification(tile);
    QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, PosterQueue::timeLimitMs + 3000);
    ticker.stop();
    qInfo() << "announced after" << beat.elapsed() << "ms; the longest gap of the event loop"
            << longestGap << "ms";
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    QVERIFY(sameImage(app->trayIcon->icon(), fallbackIcon()));
}

void TrayAppTest::posterQueueKeepsOrderPastAStuckLoad()
{
    // A load that never returns until the end of the test, then loads that return at once.
    auto release = std::make_shared<QSemaphore>();
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    auto queue = std::make_unique<PosterQueue>([release, red](const QString &path) {
        if (path == "stuck")
            release->acquire();
        return red;
    });
    auto releaseAtEnd = qScopeGuard([&] { release->release(); });
    QStringList shown;
    QElapsedTimer clock;
    clock.start();
    for (const QString &path : {"stuck", "quick", "", "quick"}) {
        queue->enqueue(path, [&shown, path](const QImage &poster) {
            shown << path + (poster.isNull() ? ":none" : ":poster");
        });
    }
    QVERIFY(shown.isEmpty()); // never from within the call
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 4, PosterQueue::timeLimitMs + 3000);
    QCOMPARE(shown, (QStringList{"stuck:none", "quick:poster", ":none", "quick:poster"}));
    QVERIFY(clock.elapsed() >= PosterQueue::timeLimitMs - 50);
    // Later posters load as before, the stuck thread still stuck.
    queue->enqueue("quick",
                   [&shown](const QImage &poster) { shown << QString::number(poster.width()); });
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 5, 1000);
    QCOMPARE(shown.last(), QString("40"));
    // Gone while a load still runs: what that load brings back later reaches nothing.
    queue.reset();
    release->release();
    QTest::qWait(100);
    QCOMPARE(shown.size(), 5);
}

void TrayAppTest::posterQueueReadsAFileOnceAtATime()
{
    // "stuck" returns only when released; every load is counted by file.
    auto release = std::make_shared<QSemaphore>();
    auto reads = std::make_shared<QHash<QString, int>>();
    auto readsLock = std::make_shared<QMutex>();
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    auto queue = std::make_unique<PosterQueue>([=](const QString &path) {
        {
            const QMutexLocker locker(readsLock.get());
            ++(*reads)[path];
        }
        if (path == "stuck")
            release->acquire();
        return red;
    });
    auto releaseAtEnd = qScopeGuard([&] { release->release(100); });
    const auto readsOf = [=](const QString &path) {
        const QMutexLocker locker(readsLock.get());
        return reads->value(path);
    };
    QStringList shown;
    const auto ask = [&](const QString &path) {
        queue->enqueue(path, [&shown, path](const QImage &poster) {
            shown << path + (poster.isNull() ? ":none" : ":poster");
        });
    };
    // More requests of the stuck file than there are threads, then files that answer.
    for (int i = 0; i < 2 * PosterQueue::maxLoading + 8; ++i)
        ask("stuck");
    for (int i = 0; i < PosterQueue::maxLoading; ++i)
        ask(QString("quick%1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(),
                              2 * PosterQueue::maxLoading + 8 + PosterQueue::maxLoading,
                              PosterQueue::timeLimitMs + 3000);
    QCOMPARE(readsOf("stuck"), 1);
    QCOMPARE(shown.count("stuck:none"), 2 * PosterQueue::maxLoading + 8);
    for (int i = 0; i < PosterQueue::maxLoading; ++i)
        QVERIFY2(shown.contains(QString("quick%1:poster").arg(i)), qPrintable(shown.join(' ')));

    // Past its time and not returned: not read again, and its request goes without at once,
    // while a file that answers is read as before.
    QElapsedTimer clock;
    clock.start();
    ask("stuck");
    ask("quick0");
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(),
                              2 * PosterQueue::maxLoading + 8 + PosterQueue::maxLoading + 2, 1000);
    QVERIFY(clock.elapsed() < PosterQueue::timeLimitMs);
    QCOMPARE(shown.mid(shown.size() - 2), (QStringList{"stuck:none", "quick0:poster"}));
    QCOMPARE(readsOf("stuck"), 1);

    // Once it returns, it is read again.
    release->release();
    QTest::qWait(100);
    ask("stuck");
    QTRY_COMPARE_WITH_TIMEOUT(readsOf("stuck"), 2, 1000);
    release->release();
    QTRY_COMPARE_WITH_TIMEOUT(shown.last(), QString("stuck:poster"), 1000);
}

void TrayAppTest::applicationIconComesBackAfterEachBalloon()
{
    QImage red(400, 400, QImage::Format_RGB32), blue(400, 400, QImage::Format_RGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    QVERIFY(red.save(images.filePath("red.png")) && blue.save(images.filePath("blue.png")));
    TileData first, second;
    first.imagePath = images.filePath("red.png");
    second.imagePath = images.filePath("blue.png");
    const auto shownColour = [&] {
        const QImage shown = app->trayIcon->icon().pixmap(QSize(144, 144)).toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    };

    QVERIFY(!sameImage(app->trayIcon->icon(), fallbackIcon()));
    QVERIFY(sameImage(app->trayIcon->icon(), applicationIcon()));
    QElapsedTimer clock;
    clock.start();
    announceNow(first);
    QCOMPARE(shownColour(), QColor(Qt::red));
    QTest::qWait(5000);
    announceNow(second);
    QCOMPARE(shownColour(), QColor(Qt::blue));
    // The first balloon's timer restores the application icon at 12 s, over the second image.
    // It is a coarse timer, which may fire up to 5 % (0.6 s) early: look well before that.
    QTest::qWait(10000 - int(clock.elapsed()));
    QCOMPARE(shownColour(), QColor(Qt::blue));
    QTRY_VERIFY_WITH_TIMEOUT(sameImage(app->trayIcon->icon(), applicationIcon()), 2500);
    QVERIFY(clock.elapsed() < 14000);
}

void TrayAppTest::menuAndTooltip()
{
    QStringList texts;
    QList<bool> enabled;
    for (QAction *action : app->trayMenu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
        enabled << action->isEnabled();
    }
    QCOMPARE(texts,
             (QStringList{"Caddelow  V5.4.32", "--", "Open Manager", "Refresh", "--", "Quit"}));
    QVERIFY(!enabled.first());
    QCOMPARE(app->trayIcon->contextMenu(), app->trayMenu);
    QCOMPARE(app->trayIcon->toolTip(), QStringLiteral("Caddelow Notifier  V5.4.32"));
    QVERIFY(app->trayIcon->isVisible());
    QVERIFY(app->tickAlarm->armedFor().isValid());
}

void TrayAppTest::refreshReloadsAndShowsNothing()
{
    QVERIFY(app->snapshot.tiles.isEmpty());
    // A due tile and a handed-over one: a Refresh that ran the heartbeat would announce both and
    // write the file.
    const QByteArray content = R"([{"id": "a", "title": "Future", "targetDate": "2999-01-01"},
                                    {"id": "b", "notifStatus": "Inactive"},
                                    {"id": "due", "title": "Due", "targetDate": "2020-01-01"},
                                    {"id": "h", "title": "Handed", "pendingLoopNotice": true}])";
    writeTileFile(content);
    recordBalloons();

    QAction *refresh = app->trayMenu->actions().at(3);
    QCOMPARE(refresh->text(), QStringLiteral("Refresh"));
    int messages = 0;
    static int *counter = nullptr;
    counter = &messages;
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &) { ++*counter; });
    refresh->trigger();
    settle();
    qInstallMessageHandler(previous);

    QCOMPARE(messages, 0);
    QCOMPARE(app->snapshot.tiles.size(), 4);
    QCOMPARE(app->snapshot.tiles.at(0).title, QStringLiteral("Future"));
    QCOMPARE(balloons.size(), 0);
    QVERIFY(sameImage(app->trayIcon->icon(), applicationIcon()));
    QCOMPARE(readTileFile(), content);
}

void TrayAppTest::missingIconResourceGivesFallback()
{
    QVERIFY(!sameImage(applicationIcon(), fallbackIcon()));
    Q_CLEANUP_RESOURCE(resources);
    const QIcon withoutResource = applicationIcon();
    Q_INIT_RESOURCE(resources);
    QVERIFY(sameImage(withoutResource, fallbackIcon()));
}

void TrayAppTest::balloonHandedToTheTray()
{
    QImage poster(1280, 720, QImage::Format_RGB32);
    poster.fill(Qt::darkGreen);
    QVERIFY(poster.save(images.filePath("poster.png")));
    TileData tile;
    tile.customTitle = "Dune \u2022 Part Three";
    tile.statusLabel = "Last Episode";
    tile.imagePath = images.filePath("poster.png");
    recordBalloons();
    announceNow(tile);

    QCOMPARE(balloons.size(), 1);
    const Announcement &shown = balloons.first();
    QCOMPARE(shown.title, QString("Dune"));
    QCOMPARE(shown.text, QString("Last Episode is out!"));
    QCOMPARE(shown.msecs, 10000);
    verifyTrayImage(shown.image, QSize(256, 144), QColor(Qt::darkGreen));
}

void TrayAppTest::missingManagerWarning()
{
#ifdef Q_OS_WIN
    const QString managerName = QStringLiteral("Caddelow.exe");
#else
    const QString managerName = QStringLiteral("Caddelow");
#endif
    const QString manager = QCoreApplication::applicationDirPath() + "/" + managerName;
    QVERIFY2(!QFileInfo::exists(manager), "a manager stands next to the test binary");
    recordBalloons();
    app->onOpenMainApp();
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(balloons.first().title, QString("Caddelow"));
    QCOMPARE(balloons.first().text,
             QString("Could not find %1 next to this app.").arg(managerName));
    QVERIFY(balloons.first().image.isNull());
    QCOMPARE(balloons.first().standardIcon, QSystemTrayIcon::Warning);
    QCOMPARE(balloons.first().msecs, 4000);
}

void TrayAppTest::clickOnBalloonOpensTheManager()
{
    writeTileFile(R"([{"id": "due", "title": "Due", "targetDate": "2020-01-01"}])");
    recordBalloons();
    heartbeat();
    QCOMPARE(balloons.size(), 1);
    // No manager stands next to the test binary: opening it shows the warning instead.
    Q_EMIT app->trayIcon->messageClicked();
    QCOMPARE(balloons.size(), 2);
    QCOMPARE(balloons.last().standardIcon, QSystemTrayIcon::Warning);
    // A click on that warning has nothing to open.
    Q_EMIT app->trayIcon->messageClicked();
    QCOMPARE(balloons.size(), 2);
}

void TrayAppTest::failedWriteBackAnnouncesOnce()
{
    const QByteArray content = R"([{"id": "due", "title": "Due", "targetDate": "2020-01-01"},
                                    {"id": "other", "title": "Other", "targetDate": "2999-01-01"}])";
    writeTileFile(content);
    // A manager that rewrites the file (the same tiles) whenever the notifier is about to
    // replace it: every write-back gives up and the file keeps the tile Active.
    int rewrites = 0;
    JsonManager::setBeforeCommitHookForTesting(
        [&] { writeTileFile(content + QByteArray(++rewrites % 2 + 1, ' ')); });
    recordBalloons();
    for (int minute = 0; minute < 3; ++minute)
        heartbeat();
    QVERIFY(rewrites >= 3);
    QCOMPARE(balloons.size(), 1); // seen once, though the file still shows it due
    QCOMPARE(balloons.at(0).title, QString("Due"));
    QVERIFY(
        !QJsonDocument::fromJson(readTileFile()).array().at(0).toObject().contains("notifStatus"));

    // Writing works again: the retirement lands, still without a second balloon.
    JsonManager::setBeforeCommitHookForTesting({});
    heartbeat();
    heartbeat();
    QCOMPARE(balloons.size(), 1);
    const QJsonArray written = QJsonDocument::fromJson(readTileFile()).array();
    QCOMPARE(written.at(0)["notifStatus"].toString(), QString("Inactive"));
    QCOMPARE(written.at(1)["notifStatus"].toString(), QString("Active"));
}

void TrayAppTest::failedWriteBackStillAnnouncesWhatTheManagerChanged()
{
    writeTileFile(R"([{"id": "due", "title": "Due", "targetDate": "2020-01-01"}])");
    JsonManager::setBeforeCommitHookForTesting(
        [] { writeTileFile(readTileFile() + QByteArray(" ")); });
    recordBalloons();
    heartbeat();
    heartbeat();
    QCOMPARE(balloons.size(), 1);
    // The manager sets the tile to a new moment that is due as well: that is a new announcement.
    writeTileFile(R"([{"id": "due", "title": "Due", "targetDate": "2020-01-02"}])");
    heartbeat();
    QCOMPARE(balloons.size(), 2);
    heartbeat();
    QCOMPARE(balloons.size(), 2);
}

void TrayAppTest::unreadableFileBetweenFailedWriteBacksForgetsNothing()
{
    const QByteArray content = R"([{"id": "due", "title": "Due", "targetDate": "2020-01-01"}])";
    writeTileFile(content);
    recordBalloons();
    // 10:00: announced, but the manager keeps rewriting the file: the write-back gives up.
    int rewrites = 0;
    JsonManager::setBeforeCommitHookForTesting(
        [&] { writeTileFile(content + QByteArray(++rewrites % 2 + 1, ' ')); });
    heartbeat();
    QCOMPARE(balloons.size(), 1);
    JsonManager::setBeforeCommitHookForTesting({});
    // 10:01: the manager is in the middle of a save; the file reads as nothing usable.
    writeTileFile(content.left(20));
    heartbeat();
    QCOMPARE(readTileFile(), content.left(20)); // nothing decided, nothing written
    // 10:02: the file is whole again, still showing the tile due at the same moment.
    writeTileFile(content);
    heartbeat();
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(readTileFile()).array().at(0)["notifStatus"].toString(),
             QString("Inactive"));
}

void TrayAppTest::decisionDroppedForAManagerChangeIsNotAnnouncedTwice()
{
    writeTileFile(R"([{"id": "due", "title": "Due", "targetDate": "2020-01-01", "loopWeekday": 3},
                      {"id": "other", "title": "Other", "targetDate": "2019-06-01"}])");
    recordBalloons();
    // While the heartbeat writes back, the manager changes something the heartbeat decides from
    // but not the moment the tile is due: that decision is dropped, the other one lands.
    bool managerSaves = true;
    JsonManager::setBeforeCommitHookForTesting([&] {
        if (std::exchange(managerSaves, false))
            writeTileFile(readTileFile().replace("\"loopWeekday\": 3", "\"loopWeekday\": 4"));
    });
    heartbeat();
    QCOMPARE(balloons.size(), 2);
    QJsonArray written = QJsonDocument::fromJson(readTileFile()).array();
    QCOMPARE(written.at(0)["loopWeekday"].toInt(), 4);
    QVERIFY(written.at(0)["notifStatus"].toString() != QString("Inactive"));
    QCOMPARE(written.at(1)["notifStatus"].toString(), QString("Inactive"));

    // The next minute decides again on the new data, without a second balloon.
    heartbeat();
    QCOMPARE(balloons.size(), 2);
    written = QJsonDocument::fromJson(readTileFile()).array();
    QCOMPARE(written.at(0)["notifStatus"].toString(), QString("Inactive"));
    QCOMPARE(written.at(0)["loopWeekday"].toInt(), 4);
    heartbeat();
    QCOMPARE(balloons.size(), 2);
}

void TrayAppTest::unchangedFileIsOnlyLookedAt()
{
    // Only the heartbeats of this test read: no tick comes meanwhile.
    app->tickAlarm->armAt(QDateTime::currentDateTime().addDays(1));
    const auto reads = [this] { return app->tileFile->readsForTesting(); };
    const int before = reads();
    // Just written: a change within the same two seconds might not show in the file's times,
    // so the next minutes read it until one read comes more than two seconds after the change.
    writeTileFile(R"([{"id": "a", "title": "Future", "targetDate": "2999-01-01"}])");
    heartbeat();
    heartbeat();
    QCOMPARE(reads() - before, 2);
    QTest::qWait(2100);
    heartbeat();
    QCOMPARE(reads() - before, 3);
    // From then on a minute looks and reads nothing, and decides on the tiles it holds.
    for (int minute = 0; minute < 3; ++minute)
        heartbeat();
    QCOMPARE(reads() - before, 3);
    QCOMPARE(app->snapshot.tiles.size(), 1);
    // The manager's commands and the menu's Refresh always read.
    app->reloadTiles();
    settle();
    QCOMPARE(reads() - before, 4);
}

void TrayAppTest::changesThatKeepSizeAndTimeAreSeen_data()
{
    QTest::addColumn<bool>("renamedOver");
    QTest::newRow("rewritten in place, modification time put back") << false;
    QTest::newRow("a file of the same size and times renamed over it") << true;
}

void TrayAppTest::changesThatKeepSizeAndTimeAreSeen()
{
    QFETCH(bool, renamedOver);
    const QByteArray before =
        R"([{"id": "t", "title": "Back", "targetDate": "2020-01-01", "notifStatus": "Inactive"}])";
    const QByteArray after =
        R"([{"id": "t", "title": "Back", "targetDate": "2020-01-01", "notifStatus": "Active  "}])";
    const QDateTime modified =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
    const auto writeAs = [&](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(bytes), bytes.size());
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    app->tickAlarm->armAt(QDateTime::currentDateTime().addDays(1));
    QDir().mkpath(QFileInfo(tileFile()).path());
    writeAs(tileFile(), before);
    QTest::qWait(2100);
    recordBalloons();
    heartbeat();
    heartbeat();
    const int reads = app->tileFile->readsForTesting();
    heartbeat();
    QCOMPARE(app->tileFile->readsForTesting(), reads); // remembered
    if (renamedOver) {
        const QString other = tileFile() + QStringLiteral(".new");
        writeAs(other, after);
        QFile::remove(tileFile());
        QVERIFY(QFile::rename(other, tileFile()));
    } else {
        writeAs(tileFile(), after);
    }
    QCOMPARE(QFileInfo(tileFile()).size(), qint64(before.size()));
    QCOMPARE(QFileInfo(tileFile()).lastModified(), modified);
    heartbeat();
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(balloons.at(0).title, QStringLiteral("Back"));
}

void TrayAppTest::quitHidesTheIcon()
{
    app->trayIcon->setVisible(true);
    QVERIFY(app->trayIcon->isVisible());
    app->onQuit();
    QVERIFY(!app->trayIcon->isVisible());
}

void TrayAppTest::newMinute_data()
{
    QTest::addColumn<QDateTime>("previous");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("isNew");
    const QDateTime ten(QDate(2026, 12, 14), QTime(10, 0, 0));
    QTest::newRow("same second") << ten << ten << false;
    QTest::newRow("later in the same minute") << ten << ten.addSecs(59) << false;
    QTest::newRow("next minute") << ten << ten.addSecs(60) << true;
    QTest::newRow("same minute of day, next day") << ten << ten.addDays(1) << true;
    QTest::newRow("same minute of day, a year later") << ten << ten.addYears(1) << true;
    QTest::newRow("clock set back a minute") << ten << ten.addSecs(-60) << true;
}

void TrayAppTest::newMinute()
{
    QFETCH(QDateTime, previous);
    QFETCH(QDateTime, now);
    QFETCH(bool, isNew);
    app->lastMinute = -1;
    QVERIFY(app->isNewMinute(previous));
    QCOMPARE(app->isNewMinute(now), isNew);
}

void TrayAppTest::tickArmedForTheNextMinute()
{
    // The first tick a second after start.
    const QDateTime constructed = QDateTime::currentDateTime();
    QVERIFY(app->tickAlarm->armedFor() > constructed.addMSecs(500));
    QVERIFY(app->tickAlarm->armedFor() <= constructed.addSecs(1));
    // Each tick arms the next one for the start of the next minute, wherever in its minute the
    // tick came.
    for (int i = 0; i < 3; ++i) {
        const QDateTime before = QDateTime::currentDateTime();
        app->onTick();
        const QDateTime armed = app->tickAlarm->armedFor();
        QVERIFY2(armed > before && armed <= before.addSecs(60), qPrintable(armed.toString()));
        QCOMPARE(armed.time().second(), 0);
        QCOMPARE(armed.time().msec(), 0);
        QTest::qWait(300);
    }
}

#ifndef Q_OS_WIN

// On Windows the alarm hears a jump of the clock from its hidden window, which tst_wallclockalarm
// drives; the tray object handles the alarm's call the same on both systems.
void TrayAppTest::clockJumpArmsAgainAndBeatsInANewMinute_data()
{
    QTest::addColumn<bool>("minuteChanged");
    QTest::newRow("the clock reads another minute: a heartbeat") << true;
    QTest::newRow("the clock reads the same minute: none") << false;
}

void TrayAppTest::clockJumpArmsAgainAndBeatsInANewMinute()
{
    QFETCH(bool, minuteChanged);
    // Well inside a minute, so that the real clock does not start another one meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().second() < 55, 10000);
    writeTileFile(R"([{"id": "due", "title": "Due", "targetDate": "2020-01-01"}])");
    recordBalloons();
    app->isNewMinute(QDateTime::currentDateTime());
    // The last tick as if it had come a minute before what the clock reads after the jump.
    if (minuteChanged)
        app->lastMinute -= 1;
    auto *alarm = app->findChild<TimerFdAlarm *>();
    QVERIFY2(alarm, "nothing of the tray object hears the clock");
    alarm->setKernelCallsForTesting(clockSetAtNextArming());
    // Armed before the jump, for what is now the wrong instant; the clock is set meanwhile.
    app->tickAlarm->armAt(QDateTime::currentDateTime().addSecs(10 * 60));

    // Ticked: armed again, for the start of the next minute.
    QTRY_VERIFY_WITH_TIMEOUT(app->tickAlarm->armedFor().isValid() &&
                                 app->tickAlarm->armedFor() <=
                                     QDateTime::currentDateTime().addSecs(60) &&
                                 app->tickAlarm->armedFor().time().second() == 0 &&
                                 app->tickAlarm->armedFor().time().msec() == 0,
                             5000);
    settle();
    QCOMPARE(balloons.size(), minuteChanged ? 1 : 0);
    if (minuteChanged)
        QCOMPARE(balloons.first().title, QStringLiteral("Due"));
}

#endif

void TrayAppTest::commandSocketOnlyForItsUser()
{
    if (!QDir::isAbsolutePath(app->commandServer->serverName()))
        QSKIP("the command server is a named pipe here, not a file in a private folder");
    const QString socket = app->commandServer->fullServerName();
    const QFileInfo info(socket);
    QVERIFY2(info.exists(), qPrintable(socket));
    QTemporaryFile mine;
    QVERIFY(mine.open());
    const uint me = QFileInfo(mine.fileName()).ownerId();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(info.ownerId(), me);
    QCOMPARE(info.permissions() & others, QFile::Permissions());
    const QFileInfo folder(info.path());
    QCOMPARE(folder.ownerId(), me);
    QCOMPARE(folder.permissions() & others, QFile::Permissions());
}

void TrayAppTest::userPlacesStayInTheSandbox()
{
    // The test binary's sandbox holds APPDATA and, beside it, the places the system finds
    // without the environment: the logon autostart link and the command server's name.
    const QString sandbox = QFileInfo(qEnvironmentVariable("APPDATA")).path();
#ifdef Q_OS_WIN
    const QString link = sandbox + "/Startup/CaddelowNotifier.lnk";
    QVERIFY2(app->commandServer->serverName().startsWith("CaddelowTray-"),
             qPrintable(app->commandServer->serverName()));
#else
    const QString link = sandbox + "/autostart/CaddelowNotifier.desktop";
    QCOMPARE(QFileInfo(app->commandServer->serverName()).path(), sandbox);
#endif
    // Written once the tray object is up.
    QTRY_VERIFY2(QFileInfo::exists(link), qPrintable(link));
    QVERIFY(app->commandServer->isListening());
}

QTEST_MAIN(TrayAppTest)
#include "tst_trayapp.moc"
