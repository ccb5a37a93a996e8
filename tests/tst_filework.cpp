// The real notifier's work on the tile file: an announcement leaves before its tile is written
// back, an unchanged file is looked at and not read, and a tile file that stalls holds up neither
// the tray nor the commands. Opens are slowed or counted by stallopen, preloaded.
#include "tilefiles.h"
#include "virtualdesktop.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtTest>

#include <cstdio>

namespace {

QString tileFile()
{
    return qEnvironmentVariable("APPDATA") + "/Caddelow/tiles.json";
}

/// The notifier's clock is a day ahead of the real one: the file system's times (the real
/// clock's) then lie well before the moments it reads the file, as they do on a user's machine.
QDate fakeDay()
{
    return QDate::currentDate().addDays(1);
}

QString fakeInstant(const QTime &time)
{
    return QDateTime(fakeDay(), time).toString("yyyy-MM-dd hh:mm:ss");
}

/// An hour before now, to the millisecond: a version of the file no clock tick can be confused
/// with.
QDateTime anHourAgo()
{
    const QDateTime t = QDateTime::currentDateTime().addSecs(-3600);
    return QDateTime::fromMSecsSinceEpoch(t.toMSecsSinceEpoch() / 1000 * 1000);
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

/// Writes the tile file, last changed an hour ago.
void writeTiles(const QByteArray &bytes, const QDateTime &modified = anHourAgo());

/// Writes the tile file as a manager did a while before the start: its change time, which
/// nothing can set back, lies more than two seconds before the first read. (The notifier's
/// faked clock moves the file times it sees by as much as its own.)
void writeTilesAWhileAgo(const QByteArray &bytes, const QDateTime &modified = anHourAgo())
{
    writeTiles(bytes, modified);
    QTest::qWait(2100);
}

void writeTiles(const QByteArray &bytes, const QDateTime &modified)
{
    QDir().mkpath(QFileInfo(tileFile()).path());
    QFile f(tileFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    QVERIFY(setModified(tileFile(), modified));
}

QByteArray tilesJson(const QJsonArray &tiles)
{
    return QJsonDocument(tiles).toJson();
}

QString statusOf(const QString &id)
{
    QFile f(tileFile());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array()) {
        if (v.toObject().value("id").toString() == id)
            return v.toObject().value("notifStatus").toString();
    }
    return QString();
}

QString poster(const QString &name, const QColor &colour)
{
    const QString path = QFileInfo(tileFile()).path() + "/posters/" + name + ".png";
    QDir().mkpath(QFileInfo(path).path());
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path) ? path : QString();
}

QJsonObject dueTile(const QString &id, const QString &imagePath = QString())
{
    return {{"id", id},
            {"title", "Due " + id},
            {"targetDate", fakeDay().addDays(-1).toString(Qt::ISODate)},
            {"imagePath", imagePath}};
}

bool sendCommand(const QByteArray &line)
{
    QLocalSocket client;
    client.connectToServer(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray");
    if (!client.waitForConnected(2000))
        return false;
    client.write(line + '\n');
    return client.waitForBytesWritten(2000);
}

/// The index of the first line of `lines` that contains `text`, or -1.
qsizetype firstLineWith(const QStringList &lines, const QString &text)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).contains(text))
            return i;
    }
    return -1;
}

} // namespace

class FileWorkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void killAtTheFirstSignOfARunsEndLosesNoAnnouncement();
    void announcementsBeforeTheirWriteBack();
    void unchangedFileIsNotRead();
    void sameSizeAndTimesStillSeen_data();
    void sameSizeAndTimesStillSeen();
    void stalledFileHoldsNeitherTrayNorCommands();
    void quitWhileTheFileStalls();

private:
    /// Starts `notifier` with its tile file's calls held until `gate` is removed, and waits
    /// until the first of them hangs.
    bool startWithStalledFile(NotifierProcess &notifier, const QString &gate);
    /// Opens the tray icon's menu with a right click; true once it shows.
    bool openTrayMenu();

    std::unique_ptr<VirtualDesktop> desktop;
};

bool FileWorkTest::startWithStalledFile(NotifierProcess &notifier, const QString &gate)
{
    notifier.setEnvironmentValue("LD_PRELOAD", CADDELOW_STALLOPEN);
    notifier.setEnvironmentValue("CADDELOW_STALL_PATH", tileFile());
    notifier.setEnvironmentValue("CADDELOW_STALL_GATE", gate);
    return notifier.start() && notifier.waitForLog("\\[stall\\] holding", 10000);
}

bool FileWorkTest::openTrayMenu()
{
    QRect icon;
    if (!QTest::qWaitFor([&] { return !desktop->trayIconWindow(&icon).isEmpty(); }, 10000))
        return false;
    desktop->xdotool(
        {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())});
    desktop->xdotool({"click", "3"});
    return QTest::qWaitFor([this] { return desktop->notifierWindowOutsideTray().isValid(); }, 3000);
}

void FileWorkTest::initTestCase()
{
    if (NotifierProcess::fakeTimeLibrary().isEmpty())
        QFAIL("libfaketime is not installed");
    desktop = std::make_unique<VirtualDesktop>();
    QVERIFY(desktop->start());
}

void FileWorkTest::init()
{
    QDir(QFileInfo(tileFile()).path()).removeRecursively();
}

void FileWorkTest::killAtTheFirstSignOfARunsEndLosesNoAnnouncement()
{
    // The poster lies on a share that answers in 1.5 s.
    const QString slowPoster = poster("slow", Qt::red);
    QVERIFY(!slowPoster.isEmpty());
    writeTiles(tilesJson({dueTile("once", slowPoster)}));

    int shown = 0;
    {
        NotifierProcess notifier(*desktop);
        notifier.setFakeTime(fakeInstant(QTime(12, 0, 10)));
        notifier.setEnvironmentValue("LD_PRELOAD", CADDELOW_STALLOPEN);
        notifier.setEnvironmentValue("CADDELOW_STALL_PATH", slowPoster);
        notifier.setEnvironmentValue("CADDELOW_STALL_MS", "1500");
        QVERIFY(notifier.start());
        // Killed at the first sign that the run is over: its announcement, or the tile retired
        // in the file.
        QElapsedTimer waited;
        waited.start();
        bool announced = false, retired = false;
        while (!announced && !retired && waited.elapsed() < 15000) {
            QTest::qWait(2);
            announced = !notifier.logLinesMatching("Notification:").isEmpty();
            retired = statusOf("once") == "Inactive";
        }
        notifier.kill();
        QVERIFY2(announced || retired, "the run did not end");
        QVERIFY(notifier.waitForExit(5000));
        shown += int(notifier.logLinesMatching("Notification:").size());
        qInfo() << "first run:" << (announced ? "announced" : "retired unseen") << "after"
                << waited.elapsed() << "ms";
    }
    {
        NotifierProcess notifier(*desktop);
        notifier.setFakeTime(fakeInstant(QTime(12, 0, 30)));
        QVERIFY(notifier.start());
        QVERIFY(notifier.waitForLog("Tick at", 15000));
        // The start's heartbeat and the first tick's have both decided by now.
        QTest::qWait(1500);
        shown += int(notifier.logLinesMatching("Notification:").size());
    }
    QVERIFY2(shown >= 1, "the reminder was lost: retired in the file, never shown");
}

void FileWorkTest::announcementsBeforeTheirWriteBack()
{
    // Three due tiles with posters that each take a while to load, and a handed-over occurrence.
    const QString folder = QFileInfo(poster("a", Qt::red)).path();
    QJsonObject handed = dueTile("handed");
    handed.insert("targetDate", fakeDay().addDays(30).toString(Qt::ISODate));
    handed.insert("pendingLoopNotice", true);
    writeTiles(tilesJson({dueTile("a", folder + "/a.png"), dueTile("b", poster("b", Qt::green)),
                          handed, dueTile("c", poster("c", Qt::blue))}));

    NotifierProcess notifier(*desktop);
    notifier.setFakeTime(fakeInstant(QTime(12, 0, 10)));
    notifier.setEnvironmentValue("LD_PRELOAD", CADDELOW_STALLOPEN);
    notifier.setEnvironmentValue("CADDELOW_STALL_PATH", folder);
    notifier.setEnvironmentValue("CADDELOW_STALL_MS", "300");
    QVERIFY(notifier.start());
    QVERIFY(notifier.waitForLog("Saving updated statuses", 15000));
    QTRY_COMPARE_WITH_TIMEOUT(notifier.logLinesMatching("Notification:").size(), 4, 5000);
    const QStringList log = notifier.logLines();
    const qsizetype saving = firstLineWith(log, "Saving updated statuses");
    for (const QString &title : {"Due a", "Due b", "Due handed", "Due c"}) {
        const qsizetype line = firstLineWith(log, QString("Notification: \"%1\"").arg(title));
        QVERIFY2(line >= 0 && line < saving, qPrintable(title + '\n' + log.join('\n')));
    }
    QCOMPARE(log.filter("Saving updated statuses").size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf("c"), QString("Inactive"), 5000);
}

void FileWorkTest::unchangedFileIsNotRead()
{
    // A thousand tiles none of which is due, and one that comes due at 12:01, in a file that
    // nothing changes while the notifier runs.
    QJsonArray tiles = QJsonDocument::fromJson(generateTileFile(1000, fakeDay())).array();
    QJsonObject at1201 = dueTile("at-12-01");
    at1201.insert("targetDate", fakeDay().toString(Qt::ISODate));
    at1201.insert("airTime", "12:01");
    tiles.append(at1201);
    const QByteArray bytes = tilesJson(tiles);

    NotifierProcess notifier(*desktop);
    // Every open of the tile file is reported on standard error, none slowed.
    notifier.setEnvironmentValue("LD_PRELOAD", CADDELOW_STALLOPEN);
    notifier.setEnvironmentValue("CADDELOW_STALL_PATH", tileFile());
    notifier.setEnvironmentValue("CADDELOW_STALL_MS", "0");
    QVERIFY(notifier.startAheadOf(QDateTime(fakeDay(), QTime(12, 1)), 4,
                                  [&] { writeTilesAWhileAgo(bytes); }));
    QVERIFY(notifier.waitForLog("Tick at \"12:01:0", 15000));
    // The minutes before 12:01 and 12:01 itself decided on the tiles read at the start.
    QVERIFY(notifier.waitForLog("Notification: \"Due at-12-01\"", 5000));
    const QStringList log = notifier.logLines();
    const QStringList readsBefore =
        log.mid(0, firstLineWith(log, "Notification:")).filter("[stall] holding");
    QCOMPARE(log.filter("Tick at").size(), 2); // the first tick, and 12:01's
    QCOMPARE(readsBefore.size(), 1);
}

void FileWorkTest::sameSizeAndTimesStillSeen_data()
{
    QTest::addColumn<bool>("renamedOver");
    QTest::newRow("rewritten in place, modification time put back") << false;
    QTest::newRow("a file of the same size and times renamed over it") << true;
}

void FileWorkTest::sameSizeAndTimesStillSeen()
{
    QFETCH(bool, renamedOver);
    // Retired, with room to become "Active" at the same size.
    QJsonObject tile = dueTile("back");
    tile.insert("notifStatus", "Inactive");
    tile.insert("padding", "");
    const QByteArray before = tilesJson({tile});
    tile.insert("notifStatus", "Active");
    tile.insert("padding", "12");
    const QByteArray after = tilesJson({tile});
    QCOMPARE(after.size(), before.size());
    const QDateTime modified = anHourAgo();

    NotifierProcess notifier(*desktop);
    QVERIFY(notifier.startAheadOf(QDateTime(fakeDay(), QTime(12, 0)), 5,
                                  [&] { writeTilesAWhileAgo(before, modified); }));
    // The start's heartbeat and the first tick's have looked at the file by now.
    QTest::qWait(1000);
    QVERIFY(notifier.logLinesMatching("Notification:").isEmpty());
    if (renamedOver) {
        const QString other = tileFile() + ".new";
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(after), after.size());
        f.close();
        QVERIFY(setModified(other, modified));
        QVERIFY(std::rename(QFile::encodeName(other).constData(),
                            QFile::encodeName(tileFile()).constData()) == 0);
    } else {
        QFile f(tileFile());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.write(after), after.size());
        f.close();
        QVERIFY(setModified(tileFile(), modified));
    }
    QCOMPARE(QFileInfo(tileFile()).size(), qint64(before.size()));
    QCOMPARE(QFileInfo(tileFile()).lastModified(), modified);

    QVERIFY(notifier.waitForLog("Tick at \"12:00:0", 15000));
    QVERIFY(notifier.waitForLog("Notification: \"Due back\"", 5000));
}

void FileWorkTest::stalledFileHoldsNeitherTrayNorCommands()
{
    // The share stops answering just after the manager changed the file, a few seconds before
    // 12:01, and answers again after 12:01.
    writeTiles(tilesJson({dueTile("due")}));
    const QString gate = QFileInfo(tileFile()).path() + "/../stall-gate";
    QVERIFY(QFile(gate).open(QIODevice::WriteOnly));

    NotifierProcess notifier(*desktop);
    notifier.setFakeTime(fakeInstant(QTime(12, 0, 55)));
    QVERIFY(startWithStalledFile(notifier, gate));

    // The icon is there, and its menu opens.
    QVERIFY(openTrayMenu());
    desktop->xdotool({"key", "Escape"});

    // A command is heard at once.
    QElapsedTimer heard;
    heard.start();
    QVERIFY(sendCommand("REFRESH"));
    QVERIFY(notifier.waitForLog("IPC: \"REFRESH\"", 3000));
    qInfo() << "REFRESH heard after" << heard.elapsed() << "ms while the file stalls";

    // 12:01 comes while the file still stalls.
    QVERIFY(notifier.waitForLog("Tick at \"12:01:0", 15000));
    QVERIFY(notifier.logLinesMatching("Notification:").isEmpty());
    QVERIFY(QFile::remove(gate));
    QVERIFY(notifier.waitForLog("Notification: \"Due due\"", 5000));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf("due"), QString("Inactive"), 5000);
    // The minute that came during the stall ran once after it, on the retired tile.
    QTest::qWait(1500);
    QCOMPARE(notifier.logLinesMatching("Notification:").size(), 1);
    QCOMPARE(notifier.logLinesMatching("Saving updated statuses").size(), 1);
    QVERIFY(notifier.isRunning());
}

void FileWorkTest::quitWhileTheFileStalls()
{
    const QByteArray bytes = tilesJson({dueTile("due")});
    writeTiles(bytes);
    const QString gate = QFileInfo(tileFile()).path() + "/../stall-gate";
    QVERIFY(QFile(gate).open(QIODevice::WriteOnly));

    NotifierProcess notifier(*desktop);
    QVERIFY(startWithStalledFile(notifier, gate));
    QVERIFY(openTrayMenu());
    desktop->xdotool({"key", "Up"});
    QElapsedTimer quit;
    quit.start();
    desktop->xdotool({"key", "Return"});
    QVERIFY(notifier.waitForExit(2000));
    qInfo() << "ended" << quit.elapsed() << "ms after Quit";
    QCOMPARE(notifier.exitCode(), 0);
    QFile::remove(gate);
    // Nothing was written: the tile is still due for the next start.
    QFile f(tileFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
}

QTEST_GUILESS_MAIN(FileWorkTest)
#include "tst_filework.moc"
