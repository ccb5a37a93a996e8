// The real notifier writing back to a disk that fails or stalls the sync of a file: a FUSE file
// system of the tests' own (faultyfs.py) mounted where the tile folder is. Linux, as root.
#include "virtualdesktop.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString tileFolder()
{
    return qEnvironmentVariable("APPDATA") + "/Caddelow";
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// One event the file system reported: when (monotonic seconds), what, and on which names.
struct FsEvent
{
    double at = 0;
    QString what;
    QStringList names;
};

/// The faulty file system, mounted over the tile folder for as long as it lives.
class FaultyDisk
{
public:
    ~FaultyDisk()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Its process ends once it is unmounted; a notifier killed a moment ago may still hold it.
        const QByteArray mountPoint = QFile::encodeName(tileFolder());
        if (::umount(mountPoint.constData()) != 0)
            ::umount2(mountPoint.constData(), MNT_DETACH);
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    /// Mounts it with the given options; the backing folder holds `tiles` as the tile file.
    bool mount(const QStringList &options, const QByteArray &tiles)
    {
        if (!m_backing.isValid() || !QDir().mkpath(tileFolder()))
            return false;
        QFile file(m_backing.filePath("tiles.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(tiles) != tiles.size())
            return false;
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("/usr/bin/python3",
                        QStringList{QStringLiteral(CADDELOW_FIXTURES "/../faultyfs.py"),
                                    m_backing.path(), tileFolder()} +
                            options);
        return waitFor("^ready$", 10000).at > 0;
    }

    /// A file of the backing folder, written there directly (not through the file system).
    QString backingFile(const QString &name) const { return m_backing.filePath(name); }
    /// What the backing folder holds, as the disk has it.
    QStringList files() const { return QDir(m_backing.path()).entryList(QDir::Files); }
    QByteArray tileFile() const { return readBytes(m_backing.filePath("tiles.json")); }

    /// Waits for an event whose words match `pattern`; returns it, or an empty event.
    FsEvent waitFor(const QString &pattern, int timeoutMs)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_seen < m_events.size()) {
                const FsEvent &e = m_events.at(m_seen++);
                if (expression.match((QStringList{e.what} + e.names).join(' ')).hasMatch())
                    return e;
            }
            if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(50);
            readEvents();
        }
    }

    /// The write-back files made on it that are neither renamed nor removed yet.
    QSet<QString> writeFilesLeft()
    {
        QSet<QString> left;
        for (const FsEvent &e : events()) {
            if (e.what == "create" && e.names.value(0).startsWith("tiles.json."))
                left.insert(e.names.value(0));
            else if (e.what == "rename" || e.what == "unlink")
                left.remove(e.names.value(0));
        }
        return left;
    }

    /// Every event so far.
    QList<FsEvent> events()
    {
        readEvents();
        return m_events;
    }

private:
    void readEvents()
    {
        while (m_process.canReadLine()) {
            const QStringList words =
                QString::fromUtf8(m_process.readLine()).trimmed().split(' ', Qt::SkipEmptyParts);
            if (words.size() >= 2)
                m_events.append({words.at(0).toDouble(), words.at(1), words.mid(2)});
        }
    }

    QTemporaryDir m_backing;
    QProcess m_process;
    QList<FsEvent> m_events;
    qsizetype m_seen = 0;
};

/// Where FUSE cannot be had, why; empty when it can.
QString fuseMissing()
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("/dev/fuse cannot be opened here (FUSE needs root in a container)");
    ::close(fd);
    if (QProcess::execute("/usr/bin/python3", {"-c", "import fusepy"}) != 0)
        return QStringLiteral("python3-fusepy is not installed");
    return QString();
}

/// Two tiles: one due long ago, one far ahead.
QByteArray twoTiles()
{
    return QJsonDocument(QJsonArray{QJsonObject{{"id", "due"},
                                                {"title", "Dune"},
                                                {"targetDate", "2020-01-01"},
                                                {"notifStatus", "Active"}},
                                    QJsonObject{{"id", "later"},
                                                {"title", "Avatar 5"},
                                                {"targetDate", "2099-01-01"},
                                                {"notifStatus", "Active"}}})
        .toJson();
}

/// Tiles whose posters lie on the disk (`posters`, by id) or beside it, outside the mount
/// (`local`, a path), all due on `date`.
QByteArray tilesWithPosters(const QList<std::pair<QString, QString>> &posters, const QString &date)
{
    QJsonArray tiles;
    for (const auto &[id, path] : posters)
        tiles.append(QJsonObject{{"id", id},
                                 {"title", id},
                                 {"targetDate", date},
                                 {"notifStatus", "Active"},
                                 {"imagePath", path}});
    return QJsonDocument(tiles).toJson();
}

bool writePng(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    return image.save(path, "PNG");
}

QString serverName()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray";
}

/// Writes `line` on a connection of its own and waits until the notifier logs it.
bool heard(NotifierProcess &notifier, const QByteArray &line, int timeoutMs)
{
    const QString logged =
        QRegularExpression::escape("IPC: \"" + QString::fromUtf8(line.trimmed()) + "\"");
    const qsizetype before = notifier.logLinesMatching(logged).size();
    QLocalSocket client;
    client.connectToServer(serverName());
    if (!client.waitForConnected(timeoutMs))
        return false;
    client.write(line);
    client.flush();
    return QTest::qWaitFor([&] { return notifier.logLinesMatching(logged).size() > before; },
                           timeoutMs);
}

QJsonObject entry(const QByteArray &file, const QString &id)
{
    for (const QJsonValue &value : QJsonDocument::fromJson(file).array()) {
        if (value["id"].toString() == id)
            return value.toObject();
    }
    return {};
}

} // namespace

class FaultyDiskTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void failedSyncKeepsEveryTile();
    void managerSaveDuringSlowWriteOutSurvives_data();
    void managerSaveDuringSlowWriteOutSurvives();
    void stuckPosterHoldsUpNoEnd();
    void stuckPosterTakesNoPlaceOfALocalOne();
};

void FaultyDiskTest::init()
{
    const QString missing = fuseMissing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QFile::remove(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray");
}

void FaultyDiskTest::failedSyncKeepsEveryTile()
{
    const QByteArray original = twoTiles();
    FaultyDisk disk;
    QVERIFY(disk.mount({"--fail-fsync"}, original));
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    QVERIFY(notifier.start());

    // The disk loses the new file's content, and says so only at the sync.
    QVERIFY(disk.waitFor("^fsync-failed tiles\\.json\\.[A-Za-z]{6}$", 15000).at > 0);
    QTRY_VERIFY_WITH_TIMEOUT(disk.writeFilesLeft().isEmpty(), 5000);
    QCOMPARE(disk.tileFile(), original);
    QVERIFY(notifier.waitForLog(
        "Could not write the tile file: \"sync failed: Input/output error\"", 10000));
    QCOMPARE(disk.files(), QStringList{"tiles.json"});
    // Announced once (when its poster is settled, which may come after the write-back); the
    // file, unchanged, has the tile due again at the next minute.
    QTRY_COMPARE_WITH_TIMEOUT(notifier.logLinesMatching("Notification: \"Dune\"").size(), 1, 5000);
    QVERIFY(notifier.isRunning());
}

void FaultyDiskTest::managerSaveDuringSlowWriteOutSurvives_data()
{
    QTest::addColumn<double>("syncSeconds");
    QTest::newRow("every sync takes a second") << 1.0;
    QTest::newRow("every sync takes three seconds") << 3.0;
}

void FaultyDiskTest::managerSaveDuringSlowWriteOutSurvives()
{
    QFETCH(double, syncSeconds);
    FaultyDisk disk;
    QVERIFY(disk.mount({"--slow-fsync", QString::number(syncSeconds)}, twoTiles()));
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    QVERIFY(notifier.start());

    // Half a sync after the write-back's file was written out, the manager saves a new tile: a
    // write-back that syncs again before it renames would then replace the manager's save.
    const FsEvent synced = disk.waitFor("^fsync-end tiles\\.json\\.[A-Za-z]{6}$", 30000);
    QVERIFY(synced.at > 0);
    QTest::qWait(int(syncSeconds * 500));
    {
        QJsonArray entries =
            QJsonDocument::fromJson(readBytes(tileFolder() + "/tiles.json")).array();
        QCOMPARE(entries.size(), 2);
        entries.append(QJsonObject{{"id", "added"}, {"title", "Added by the manager"}});
        QFile file(tileFolder() + "/tiles.json");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QJsonDocument(entries).toJson()) > 0);
    }

    // Once every file the write-back made is renamed or gone, nothing more comes.
    QTRY_VERIFY_WITH_TIMEOUT(disk.writeFilesLeft().isEmpty(), int(syncSeconds * 4000) + 5000);
    const QByteArray written = disk.tileFile();
    QCOMPARE(entry(written, "added")["title"].toString(), QString("Added by the manager"));
    QCOMPARE(entry(written, "due")["notifStatus"].toString(), QString("Inactive"));
    QCOMPARE(entry(written, "later")["notifStatus"].toString(), QString("Active"));
    QCOMPARE(notifier.logLinesMatching("Notification: \"Dune\"").size(), 1);

    // The window in which a manager's save is lost: from the end of the write-back's last look
    // at the file to its rename.
    double lastLook = 0;
    for (const FsEvent &e : disk.events()) {
        if (e.what == "release-read" && e.names == QStringList{"tiles.json"})
            lastLook = e.at;
        if (e.what == "rename" && e.names.value(1) == "tiles.json" && lastLook > 0) {
            qInfo("From the last look to the rename: %.1f ms", (e.at - lastLook) * 1000);
            break;
        }
    }
}

void FaultyDiskTest::stuckPosterHoldsUpNoEnd()
{
    // Two due tiles share a poster on a share that stopped answering. A second reader of the
    // same pages would wait for them where no signal reaches it, and keep the process.
    const QString stuck = tileFolder() + "/stuck.png";
    FaultyDisk disk;
    QVERIFY(disk.mount({"--stall-read", "stuck.png"},
                       tilesWithPosters({{"one", stuck}, {"two", stuck}}, "2020-01-01")));
    QVERIFY(writePng(disk.backingFile("stuck.png"), 320, 180));
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    QVERIFY(notifier.start());
    QVERIFY(disk.waitFor("^read-stalled stuck\\.png$", 15000).at > 0);
    QVERIFY(notifier.waitForLog("Saving updated statuses", 5000));
    QTest::qWait(500); // both announcements wait for the poster now

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(notifier.processId()), SIGTERM), 0);
    const bool ended = notifier.waitForExit(2000);
    qInfo() << "ended" << clock.elapsed() << "ms after SIGTERM";
    QVERIFY2(ended, "the notifier still runs 2 s after SIGTERM");
    QCOMPARE(notifier.exitCode(), 0);

    // The next one comes up at once: the claim and the name went with the end.
    NotifierProcess next(desktop);
    clock.start();
    QVERIFY(next.start());
    QVERIFY2(QTest::qWaitFor(
                 [] {
                     QLocalSocket probe;
                     probe.connectToServer(serverName());
                     return probe.waitForConnected(100);
                 },
                 2000),
             "the next notifier does not listen within 2 s");
    qInfo() << "the next one listens" << clock.elapsed() << "ms after its start";
    QVERIFY(next.waitForLog("Tick at", 10000));
    QVERIFY(next.isRunning());
}

void FaultyDiskTest::stuckPosterTakesNoPlaceOfALocalOne()
{
    // The local poster lies beside the disk, outside the mount.
    const QString local = QFileInfo(tileFolder()).path() + "/local.png";
    QVERIFY(writePng(local, 40, 30));
    FaultyDisk disk;
    QVERIFY(disk.mount({"--stall-read", "stuck.png"},
                       tilesWithPosters({{"stuck", tileFolder() + "/stuck.png"}, {"local", local}},
                                        "2999-01-01")));
    QVERIFY(writePng(disk.backingFile("stuck.png"), 320, 180));
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    QVERIFY(notifier.start());
    QVERIFY(notifier.waitForLog("Tick at", 20000));

    for (int i = 0; i < 16; ++i)
        QVERIFY2(heard(notifier, "TEST:stuck\n", 3000), qPrintable(QString::number(i)));
    QVERIFY(disk.waitFor("^read-stalled stuck\\.png$", 5000).at > 0);
    QVERIFY(heard(notifier, "TEST:local\n", 3000));
    QVERIFY(notifier.waitForLog("Notification: \"local\"", 2 * 2000 + 3000));
    // Its own image, in its own time: it was never given up on.
    QCOMPARE(notifier.logLinesMatching("Poster not ready in time: \".*local\\.png\"").size(), 0);
    QCOMPARE(notifier.logLinesMatching("Notification: \"stuck\"").size(), 16);
    // The stuck file was read once, and said so once.
    QCOMPARE(notifier.logLinesMatching("Poster read hangs").size(), 1);
    const QList<FsEvent> events = disk.events();
    QCOMPARE(std::count_if(events.cbegin(), events.cend(),
                           [](const FsEvent &e) { return e.what == "read-stalled"; }),
             1);
    QVERIFY(notifier.isRunning());
}

QTEST_GUILESS_MAIN(FaultyDiskTest)
#include "tst_faultydisk.moc"
