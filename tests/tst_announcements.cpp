// The real notifier announcing tiles on a virtual desktop, its clock set with libfaketime.
#include "virtualdesktop.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

// Runs the real notifier process against a tile file under APPDATA and judges it by two traces:
// the lines it logs and the JSON it writes back. Each test lays out tiles with writeTiles, starts
// a VirtualDesktop and then a NotifierProcess on it, waits for log lines that mark a heartbeat's
// progress, and reads the file again through readTiles and entry. The tests share that one tile
// path, so init clears it before each. Since the log line of a write-back precedes the write
// itself, the file's contents are polled for rather than read once.
class AnnouncementsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void dueTileAnnouncedInItsMinuteAndWrittenBack();
    void yearlyTileYearsBackAnnouncedInFourHeartbeats();
    void managerEditsDuringABusyHeartbeatSurvive();
    void failingWriteBackAnnouncesOnce();

private:
    // Worked out from APPDATA on each call, so the variable must already point at the test's own
    // folder when a test begins.
    static QString tileFile() { return qEnvironmentVariable("APPDATA") + "/Caddelow/tiles.json"; }
    static void writeTiles(const QJsonArray &tiles);
    static QJsonArray readTiles();
    static QJsonObject entry(const QJsonArray &tiles, const QString &id);
};

void AnnouncementsTest::initTestCase()
{
    // A failure in initTestCase makes Qt Test pass over all the test functions, including the one
    // that runs on the real clock.
    if (NotifierProcess::fakeTimeLibrary().isEmpty())
        QFAIL("libfaketime is not installed");
}

void AnnouncementsTest::init()
{
    QFile::remove(tileFile());
}

// QVERIFY in a helper returns from the helper only: after a failed open the calling test is marked
// failed but carries on. The file is closed, and so flushed, when the function returns, which lets
// a notifier started afterwards read it whole.
void AnnouncementsTest::writeTiles(const QJsonArray &tiles)
{
    QDir().mkpath(QFileInfo(tileFile()).path());
    QFile f(tileFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(tiles).toJson());
}

// A file that is missing or does not parse gives an empty array rather than a failure, so polling
// loops can call this while the file is being replaced.
QJsonArray AnnouncementsTest::readTiles()
{
    QFile f(tileFile());
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).array()
                                       : QJsonArray();
}

// The first tile with the id wins. An unknown id gives an empty object, whose values read as empty
// strings, so a comparison with a non-empty text fails instead of crashing.
QJsonObject AnnouncementsTest::entry(const QJsonArray &tiles, const QString &id)
{
    for (const QJsonValue &v : tiles) {
        if (v.toObject().value("id").toString() == id)
            return v.toObject();
    }
    return {};
}

void AnnouncementsTest::dueTileAnnouncedInItsMinuteAndWrittenBack()
{
    const QString poster = QFileInfo(tileFile()).path() + "/poster.png";
    // QImage::save creates no folders, and writeTiles has not run yet at this point.
    QDir().mkpath(QFileInfo(poster).path());
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QVERIFY(image.save(poster));

    // Carries keys such as "managerNote" and the mixed array "tags" so that the comparison of the
    // whole object below shows whether the write-back keeps what it was given.
    const QJsonObject dueTile{{"id", "due"},
                              {"title", "Dune: Part Three"},
                              {"statusLabel", "Released"},
                              {"targetDate", "2026-12-14"},
                              {"airTime", "10:01"},
                              {"imagePath", poster},
                              {"managerNote", "the manager's own"},
                              {"tags", QJsonArray{"sci-fi", 3}},
                              {"rawDateText", "Dec 14"}};
    // Due in the same minute as the other tile, but looped: it must move on a day instead of
    // retiring, and lose its "old text" on the way.
    const QJsonObject dailyTile{{"id", "daily"},
                                {"title", "Morning News"},
                                {"targetDate", "2026-12-14"},
                                {"airTime", "10:01"},
                                {"isLooped", true},
                                {"loopInterval", "Daily"},
                                {"customDateStr", "old text"}};
    // Due one minute after the heartbeat under test, so it must be neither announced nor retired.
    const QJsonObject laterTile{
        {"id", "later"}, {"title", "Later"}, {"targetDate", "2026-12-14"}, {"airTime", "10:02"}};
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    // The poster's tile comes last, so that its balloon is the one left on screen.
    QVERIFY(notifier.startAheadOf(QDateTime(QDate(2026, 12, 14), QTime(10, 1)), 7, [&] {
        writeTiles({dailyTile, dueTile, laterTile});
    }));

    // The heartbeats of 10:00 (start and first tick) announce nothing.
    QVERIFY(notifier.logLinesMatching("Notification:").isEmpty());
    // The pattern stops after the tens digit of the seconds: a tick from 10:01:00 to 10:01:09
    // matches, a later one in that minute does not.
    QVERIFY(notifier.waitForLog("Tick at \"10:01:0", 15000));
    QVERIFY(notifier.waitForLog("Saving updated statuses", 5000));
    // Posters load away from the heartbeat: its announcements leave once they are ready.
    QVERIFY(notifier.waitForLog("Notification: \"Dune", 5000));
    const QStringList log = notifier.logLines();
    const QStringList notifications = log.filter("Notification:");
    QCOMPARE(notifications,
             (QStringList{"[TrayApp] Notification: \"Morning News\" | \"Now available!\"",
                          "[TrayApp] Notification: \"Dune: Part Three\" | \"Now available!\""}));
    // QStringList::indexOf matches a whole line.
    QVERIFY(log.indexOf(QRegularExpression(".*Tick at \"10:01.*")) <
            log.indexOf(QRegularExpression(".*Notification: \"Morning.*")));
    QCOMPARE(log.filter("Looped tile advanced to \"2026-12-15\"").size(), 1);
    // Two tiles changed in this heartbeat, yet there is one save: changes are written together.
    QCOMPARE(log.filter("Saving updated statuses").size(), 1);

    // The log line comes just before the file is written.
    QTRY_COMPARE_WITH_TIMEOUT(entry(readTiles(), "due").value("notifStatus").toString(),
                              QString("Inactive"), 5000);
    const QJsonArray written = readTiles();
    QCOMPARE(written.size(), 3);
    // The expected tile is the input plus three status keys. Comparing whole objects also catches
    // a key that was dropped, altered or added.
    QJsonObject expectedDue = dueTile;
    expectedDue.insert("notifStatus", "Inactive");
    expectedDue.insert("notified", false);
    expectedDue.insert("pendingLoopNotice", false);
    QCOMPARE(entry(written, "due"), expectedDue);
    // The loop moves from December 14 to December 15, keeps the announced day as its last
    // occurrence and stays Active, where the tile without a loop became Inactive.
    const QJsonObject daily = entry(written, "daily");
    QCOMPARE(daily.value("targetDate").toString(), QString("2026-12-15"));
    QCOMPARE(daily.value("loopLastOccurrence").toString(), QString("2026-12-14"));
    QCOMPARE(daily.value("dateDisplay").toString(), QString("December 15, 2026"));
    QCOMPARE(daily.value("customDateStr").toString(), QString(""));
    QCOMPARE(daily.value("notifStatus").toString(), QString("Active"));
    QCOMPARE(entry(written, "later").value("notifStatus").toString(), QString("Active"));

    // The balloon is on screen, and the tray shows the last poster while it is.
    QRect shown;
    // The assignment sits inside the polled expression, so `shown` holds the rectangle of the
    // successful attempt for the message below.
    QTRY_VERIFY_WITH_TIMEOUT((shown = desktop.notifierWindowOutsideTray()).isValid(), 5000);
    const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath("balloon.png");
    QVERIFY(desktop.screenshot(shot));
    qInfo() << "screenshot of the balloon:" << shot << shown;
    const QImage screen(shot);
    QRect icon;
    QVERIFY(!desktop.trayIconWindow(&icon).isEmpty());
    // The poster is filled with (200, 40, 40). The bounds of red above 150 and green below 100
    // leave room for the colour to shift a little when the poster is scaled into the icon.
    const QColor trayColour = screen.pixelColor(icon.center());
    QVERIFY2(trayColour.red() > 150 && trayColour.green() < 100, qPrintable(trayColour.name()));
}

void AnnouncementsTest::yearlyTileYearsBackAnnouncedInFourHeartbeats()
{
    // Each heartbeat moves the tile by one year only: 2023 to 2024, 2025, 2026 and 2027. December
    // 13, 2026 is already past on the fake date of December 14, so the fourth step is needed, and
    // 2027 is the first date still ahead.
    writeTiles({QJsonObject{{"id", "anniversary"},
                            {"title", "Anniversary"},
                            {"targetDate", "2023-12-13"},
                            {"isLooped", true},
                            {"loopInterval", "Yearly"}}});
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    // Ten seconds pass per real second, so a new minute comes about every six seconds.
    notifier.setFakeTime("2026-12-14 10:00:58 x10");
    QVERIFY(notifier.start());

    // However long the start takes, four heartbeats move the tile to next year; the ones after
    // leave it there.
    QVERIFY(notifier.waitForLog("Looped tile advanced to \"2027-12-13\"", 60000));
    // Counted after the last expected step; two further ticks then give a fifth step the chance to
    // show up before the lines are compared.
    const int ticks = notifier.logLinesMatching("Tick at").size();
    QTRY_VERIFY_WITH_TIMEOUT(notifier.logLinesMatching("Tick at").size() >= ticks + 2, 30000);
    const QStringList advanced = notifier.logLinesMatching("Looped tile advanced to");
    QCOMPARE(advanced, (QStringList{"[TrayApp] Looped tile advanced to \"2024-12-13\"",
                                    "[TrayApp] Looped tile advanced to \"2025-12-13\"",
                                    "[TrayApp] Looped tile advanced to \"2026-12-13\"",
                                    "[TrayApp] Looped tile advanced to \"2027-12-13\""}));
    // One balloon and one save for each of the four steps, and none from the ticks after them.
    QCOMPARE(notifier.logLinesMatching("Notification:").size(), 4);
    QCOMPARE(notifier.logLinesMatching("Saving updated statuses").size(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(entry(readTiles(), "anniversary").value("targetDate").toString(),
                              QString("2027-12-13"), 5000);
    const QJsonObject tile = entry(readTiles(), "anniversary");
    QCOMPARE(tile.value("targetDate").toString(), QString("2027-12-13"));
    QCOMPARE(tile.value("loopLastOccurrence").toString(), QString("2026-12-13"));
}

void AnnouncementsTest::managerEditsDuringABusyHeartbeatSurvive()
{
    // The write-back's new file cannot be made while the gate stands (as on a slow disk): the
    // heartbeat is held between its read of the file and its write-back for exactly as long as
    // the test needs to play the manager.
    const QString folder = QFileInfo(tileFile()).path();
    // Also creates the APPDATA folder above it, where the gate file goes. The gate lies outside
    // the stalled folder.
    QDir().mkpath(folder);
    const QString gate = qEnvironmentVariable("APPDATA") + "/write-gate";
    QFile gateFile(gate);
    QVERIFY(gateFile.open(QIODevice::WriteOnly));
    gateFile.close();
    // Opens the gate if a check returns early. Declared before the notifier, it runs after the
    // notifier's destructor; on the normal path the file is already gone.
    auto removeGate = qScopeGuard([&] { QFile::remove(gate); });

    // Far in the future and Active: tiles built on this give a heartbeat nothing to do until a
    // test changes them.
    const QJsonObject future{{"targetDate", "2999-01-01"}, {"notifStatus", "Active"}};
    auto tile = [&](const char *id, const char *title) {
        QJsonObject t = future;
        t.insert("id", id);
        t.insert("title", title);
        return t;
    };
    // Past on the real clock, which this test leaves alone, so the first heartbeat has something
    // to write back.
    QJsonObject due = tile("due", "Due Film");
    due.insert("targetDate", "2020-01-01");
    QJsonObject handOver = tile("handover", "Weekly Show");
    handOver.insert("isLooped", true);
    handOver.insert("loopInterval", "Weekly");
    // The edits below address tiles by position: 1 is "dismiss", 2 "handover", 3 "deleted" and 4
    // "renamed".
    writeTiles({due, tile("dismiss", "Dismissed"), handOver, tile("deleted", "Deleted"),
                tile("renamed", "Old Name")});

    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    notifier.setEnvironmentValue("LD_PRELOAD", CADDELOW_STALLOPEN);
    notifier.setEnvironmentValue("CADDELOW_STALL_PATH", folder);
    // Without this the notifier's reads in the folder would stall too, and the heartbeat would be
    // held before it had read the tiles.
    notifier.setEnvironmentValue("CADDELOW_STALL_WRITES", "1");
    notifier.setEnvironmentValue("CADDELOW_STALL_GATE", gate);
    QVERIFY(notifier.start());
    // The start-up heartbeat has read the file and is now making the write-back's new file.
    QVERIFY(notifier.waitForLog("\\[stall\\] holding", 20000));

    QJsonArray edited = readTiles();
    QCOMPARE(edited.size(), 5);
    QJsonObject dismissed = edited.at(1).toObject();
    dismissed.insert("notifStatus", "Inactive");
    dismissed.insert("notified", true);
    edited.replace(1, dismissed);
    QJsonObject handedOver = edited.at(2).toObject();
    handedOver.insert("pendingLoopNotice", true);
    edited.replace(2, handedOver);
    QJsonObject renamed = edited.at(4).toObject();
    renamed.insert("title", "New Name");
    renamed.insert("managerNote", "added by the manager");
    edited.replace(4, renamed);
    // Removed last, since taking out position 3 earlier would move "renamed" from 4 to 3.
    edited.removeAt(3);
    writeTiles(edited);
    QVERIFY2(readTiles() == edited, "the heartbeat wrote back before the manager's edit");

    // Let the write-back through.
    QVERIFY(QFile::remove(gate));

    // The next heartbeat finds the hand-over and announces it: the write-back kept it.
    QVERIFY(notifier.waitForLog("Announced a looped occurrence handed over", 15000));
    // The first save retires the due tile, the second clears the hand-over.
    QTRY_COMPARE_WITH_TIMEOUT(notifier.logLinesMatching("Saving updated statuses").size(), 2, 5000);
    // Compared as a JSON value: a missing key is undefined, which differs from false, whereas
    // toBool() would hide the difference.
    QTRY_COMPARE_WITH_TIMEOUT(entry(readTiles(), "handover").value("pendingLoopNotice"),
                              QJsonValue(false), 5000);
    const QJsonArray written = readTiles();
    QStringList ids;
    for (const QJsonValue &v : written)
        ids << v["id"].toString();
    // The deleted tile must not come back from the copy the heartbeat read before the edit, and
    // the order must hold.
    QCOMPARE(ids, (QStringList{"due", "dismiss", "handover", "renamed"}));
    QCOMPARE(entry(written, "due").value("notifStatus").toString(), QString("Inactive"));
    QCOMPARE(entry(written, "dismiss").value("notifStatus").toString(), QString("Inactive"));
    QCOMPARE(entry(written, "dismiss").value("notified"), QJsonValue(true));
    QCOMPARE(entry(written, "renamed").value("title").toString(), QString("New Name"));
    QCOMPARE(entry(written, "renamed").value("managerNote").toString(),
             QString("added by the manager"));
    QCOMPARE(notifier.logLinesMatching("Notification:").size(), 2);
}

void AnnouncementsTest::failingWriteBackAnnouncesOnce()
{
    // The tile folder on a small disk of its own, filled up: no write-back can land.
    const QString folder = QFileInfo(tileFile()).path();
    QVERIFY(QDir().mkpath(folder));
    const QByteArray mountPoint = QFile::encodeName(folder);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("this machine refuses to mount a small tmpfs");
    // Declared before the desktop and the notifier, so it runs after both are destroyed; a file
    // system with files still open refuses to be unmounted.
    auto unmount = qScopeGuard([&] { ::umount(mountPoint.constData()); });
    // Must follow the mount, which would hide a file written to the folder earlier.
    writeTiles({QJsonObject{{"id", "due"}, {"title", "Stuck"}, {"targetDate", "2020-01-01"}},
                QJsonObject{{"id", "later"}, {"title", "Later"}, {"targetDate", "2999-01-01"}}});
    // Parsed and serialized again, as in the comparison below, so that only the content counts and
    // not the formatting.
    const QByteArray original = QJsonDocument(readTiles()).toJson();
    QFile filler(folder + "/filler");
    // Unbuffered, so each write reaches the disk and reports a lack of space at once. Ends at the
    // first short or failed write, after at most 16 blocks of 4096 bytes on a disk of 64 KiB.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();

    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    // Ten seconds pass per real second, so a new minute comes about every six seconds.
    notifier.setFakeTime("2026-12-14 10:00:50 x10");
    QVERIFY(notifier.start());

    // Three heartbeats find the tile due and fail to write it back: it is announced once.
    QTRY_VERIFY_WITH_TIMEOUT(notifier.logLinesMatching("Saving updated statuses").size() >= 3,
                             60000);
    // The file still calls the tile due at each heartbeat, so a single balloon means the running
    // notifier itself remembers having announced it.
    QCOMPARE(notifier.logLinesMatching("Notification:"),
             QStringList{"[TrayApp] Notification: \"Stuck\" | \"Now available!\""});
    QCOMPARE(QJsonDocument(readTiles()).toJson(), original);

    // Space again: the next heartbeat writes the retirement, still without a second balloon.
    QVERIFY(QFile::remove(folder + "/filler"));
    QTRY_COMPARE_WITH_TIMEOUT(entry(readTiles(), "due").value("notifStatus").toString(),
                              QString("Inactive"), 30000);
    // Waits for one more tick after the retirement has landed, so that the count of balloons
    // covers a heartbeat that read the new file.
    const int ticks = notifier.logLinesMatching("Tick at").size();
    QTRY_VERIFY_WITH_TIMEOUT(notifier.logLinesMatching("Tick at").size() > ticks, 30000);
    QCOMPARE(notifier.logLinesMatching("Notification:").size(), 1);
    QCOMPARE(entry(readTiles(), "later").value("notifStatus").toString(), QString("Active"));
    notifier.stop();
}

// The test process gets a QCoreApplication and needs no display of its own; QImage works without
// one.
QTEST_GUILESS_MAIN(AnnouncementsTest)
#include "tst_announcements.moc"
