// What a misbehaving client or a strange poster can do to the running notifier: take all its
// descriptors, flood it with commands in one write, hand it a poster that blocks, one that takes
// long to decode, or one whose read never returns.
#include "virtualdesktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

#include <cstring>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

namespace {

QString serverName()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray";
}

QString tileFolder()
{
    return qEnvironmentVariable("APPDATA") + "/Caddelow";
}

void writeTiles(const QByteArray &json)
{
    QFile file(tileFolder() + "/tiles.json");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(json), json.size());
}

/// Writes `bytes` on a new connection; false when no connection could be made.
bool send(const QByteArray &bytes)
{
    QLocalSocket client;
    client.connectToServer(serverName());
    if (!client.waitForConnected(3000))
        return false;
    client.write(bytes);
    client.flush();
    return client.state() == QLocalSocket::UnconnectedState || client.waitForDisconnected(5000);
}

int openDescriptorCount(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

bool setDescriptorLimit(qint64 pid, rlim_t limit)
{
    const rlimit value{limit, limit};
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &value, nullptr) == 0;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    QByteArray crc(4, '\0');
    qToBigEndian(
        quint32(::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))),
        crc.data());
    return chunk + crc;
}

/// A PNG of `side` x `side` black pixels, compressed row by row: a few MB on disk for a vast
/// image, as a decompression bomb is.
bool writeBlackPng(const QString &path, int side)
{
    z_stream stream = {};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK)
        return false;
    const QByteArray row(3 * side + 1, '\0'); // filter byte "none", then the pixels
    QByteArray compressed;
    char out[1 << 16];
    for (int y = 0; y < side; ++y) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        stream.avail_in = uInt(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = sizeof out;
            if (deflate(&stream, flush) == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                return false;
            }
            compressed.append(out, qsizetype(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    QByteArray header(13, '\0');
    qToBigEndian(quint32(side), header.data());
    qToBigEndian(quint32(side), header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 2; // colour type: RGB; no interlace
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write("\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) +
                      pngChunk("IDAT", compressed) + pngChunk("IEND", QByteArray())) > 0;
}

bool writePng(const QString &path, const QColor &colour)
{
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path);
}

} // namespace

class BadInputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void descriptorsRunningOut_data();
    void descriptorsRunningOut();
    void thousandTestLinesInOneWrite();
    void fifoPoster_data();
    void fifoPoster();
    void decompressionBomb();
    void posterReadThatNeverReturns();
    void churningClientsCostNothing();
    void firstListenRefused();

private:
    /// Starts the notifier and waits until it ticks and listens.
    bool startNotifier(NotifierProcess &notifier);
    /// Sends a command on another connection and waits until the notifier logs it; the time
    /// that took, or -1 when it never did.
    static qint64 heardWithin(NotifierProcess &notifier, const QByteArray &line, int timeoutMs);

    std::unique_ptr<VirtualDesktop> desktop;
};

void BadInputTest::initTestCase()
{
    desktop = std::make_unique<VirtualDesktop>();
    QVERIFY(desktop->start());
    QVERIFY(QDir().mkpath(tileFolder()));
    QVERIFY(writePng(tileFolder() + "/alpha.png", Qt::darkCyan));
}

void BadInputTest::init()
{
    // The notifier of the test before was killed and left its socket file.
    QFile::remove(serverName());
    writeTiles(R"([{"id": "a", "title": "Alpha", "targetDate": "2999-01-01", "imagePath": ")" +
               QFile::encodeName(tileFolder()) + R"(/alpha.png"}])");
}

bool BadInputTest::startNotifier(NotifierProcess &notifier)
{
    if (!notifier.start() || !notifier.waitForLog("Tick at", 20000))
        return false;
    return QTest::qWaitFor([] { return QFileInfo::exists(serverName()); }, 5000);
}

qint64 BadInputTest::heardWithin(NotifierProcess &notifier, const QByteArray &line, int timeoutMs)
{
    const QString logged =
        QRegularExpression::escape("IPC: \"" + QString::fromUtf8(line.trimmed()) + "\"");
    const int before = int(notifier.logLinesMatching(logged).size());
    QElapsedTimer clock;
    clock.start();
    // A client that finds every place taken is closed at once, unheard: it tries again, as the
    // manager's next command would.
    while (clock.elapsed() < timeoutMs) {
        QLocalSocket client;
        client.connectToServer(serverName());
        if (!client.waitForConnected(int(std::max<qint64>(timeoutMs - clock.elapsed(), 1)))) {
            QTest::qWait(50); // not listening at this moment
            continue;
        }
        client.write(line);
        client.flush();
        QElapsedTimer attempt;
        attempt.start();
        while (clock.elapsed() < timeoutMs &&
               (client.state() == QLocalSocket::ConnectedState || attempt.elapsed() < 300)) {
            if (notifier.logLinesMatching(logged).size() > before)
                return clock.elapsed();
            QTest::qWait(10);
        }
    }
    return -1;
}

void BadInputTest::descriptorsRunningOut_data()
{
    QTest::addColumn<int>("limit"); // 0: a few more than the notifier holds once it is up
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("serverStops");
    // The clients beyond the bound are closed as they come: the descriptors never run out.
    QTest::newRow("usual limit, 1,100 silent clients") << 1024 << 1100 << false;
    // Out of descriptors anyway: the server cannot accept, Qt closes it, and it comes back.
    QTest::newRow("a dozen spare descriptors, 100 silent clients") << 0 << 100 << true;
}

void BadInputTest::descriptorsRunningOut()
{
    QFETCH(int, limit);
    QFETCH(int, clients);
    QFETCH(bool, serverStops);
    NotifierProcess notifier(*desktop);
    QVERIFY(startNotifier(notifier));
    // The sanitizers' check of an object's type needs a pipe the first time it meets the type
    // and fails without one: each kind of client the notifier meets below comes once before the
    // descriptors run out, so that what the sanitizers report there is the notifier's own.
    {
        QLocalSocket leaving; // leaves without a word
        leaving.connectToServer(serverName());
        QVERIFY(leaving.waitForConnected(3000));
    }
    QVERIFY(heardWithin(notifier, "REFRESH\n", 3000) >= 0);
    const qint64 pid = notifier.processId();
    const int held = openDescriptorCount(pid);
    QVERIFY2(held > 0 && held + 12 < 1024, qPrintable(QString::number(held)));
    QVERIFY(setDescriptorLimit(pid, rlim_t(limit > 0 ? limit : held + 12)));

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < clients; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(serverName());
    }
    QTest::qWait(2000);
    const int stops = int(notifier.logLinesMatching("command server stopped listening \\(").size());
    if (serverStops) {
        // One warning, however often it stopped.
        QCOMPARE(stops, 1);
    } else {
        QCOMPARE(stops, 0);
        QVERIFY2(QFileInfo::exists(serverName()), "the socket file vanished");
    }
    silent.clear();

    // Heard again once the clients have gone, and the socket file is back.
    QVERIFY2(heardWithin(notifier, "TEST:a\n", 15000) >= 0,
             qPrintable("the channel did not come back; the notifier's last lines:\n" +
                        notifier.logLines().mid(notifier.logLines().size() - 80).join('\n')));
    QVERIFY(notifier.waitForLog("Notification: \"Alpha\"", 5000));
    QVERIFY(QFileInfo::exists(serverName()));
    QCOMPARE(notifier.logLinesMatching("command server stopped listening \\(").size(), stops);
    if (serverStops)
        QVERIFY(!notifier.logLinesMatching("command server listens again").isEmpty());
    QVERIFY(notifier.isRunning());
}

void BadInputTest::thousandTestLinesInOneWrite()
{
    writeTiles(R"([{"id": "a", "title": "Alpha", "targetDate": "2999-01-01", "imagePath": ")" +
               QFile::encodeName(tileFolder()) + R"(/alpha.png"},
                   {"id": "b", "title": "Beta", "targetDate": "2999-01-01"}])");
    NotifierProcess notifier(*desktop);
    QVERIFY(startNotifier(notifier));
    // One announcement first: the first balloon sets up what every later one reuses.
    QVERIFY(send("TEST:a\n"));
    QVERIFY(notifier.waitForLog("Notification: \"Alpha\"", 5000));
    QTest::qWait(500);
    const qint64 rssBefore = procStatusValue(notifier.processId(), "VmRSS:");

    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += "TEST:a\n";
    QLocalSocket flood;
    flood.connectToServer(serverName());
    QVERIFY(flood.waitForConnected(3000));
    flood.write(burst);
    flood.flush();
    QTRY_VERIFY_WITH_TIMEOUT(notifier.logLinesMatching("IPC: \"TEST:a\"").size() > 1, 5000);
    // Another client, while the burst is handled.
    const qint64 heard = heardWithin(notifier, "TEST:b\n", 1000);
    qInfo() << "another client heard" << heard << "ms after the burst began to be handled";
    QVERIFY2(heard >= 0, "another client was not heard within a second");

    QVERIFY(notifier.waitForLog("Notification: \"Beta\"", 5000));
    QVERIFY(notifier.waitForLog("968 more lines of one batch dropped", 5000));
    QTest::qWait(500);
    QCOMPARE(notifier.logLinesMatching("IPC: \"TEST:a\"").size(), 1 + 32);
    QCOMPARE(notifier.logLinesMatching("Notification: \"Alpha\"").size(), 1 + 1);
    const qint64 rssAfter = procStatusValue(notifier.processId(), "VmRSS:");
    qInfo() << "resident memory" << rssBefore << "kB before the burst," << rssAfter << "after";
    // Shown, not checked: what a resident set gains depends on the Qt, the allocator and the
    // build (a sanitizer's holds freed memory back); the bench measures the burst's cost. The
    // counts above are what bounds it.
}

void BadInputTest::fifoPoster_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("TEST: of its tile") << false;
    QTest::newRow("due in the first heartbeat") << true;
}

void BadInputTest::fifoPoster()
{
    QFETCH(bool, atStart);
    const QString fifo = tileFolder() + "/piped.png";
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto removeFifo = qScopeGuard([&] { QFile::remove(fifo); });
    writeTiles(R"([{"id": "a", "title": "Alpha", "targetDate": "2999-01-01"},
                   {"id": "piped", "title": "Piped", "imagePath": ")" +
               QFile::encodeName(fifo) + R"(", "targetDate": ")" +
               (atStart ? "2020-01-01" : "2999-01-01") + R"("}])");

    NotifierProcess notifier(*desktop);
    QVERIFY(startNotifier(notifier));
    if (atStart) {
        QVERIFY(notifier.waitForLog("Notification: \"Piped\"", 5000));
        QVERIFY(notifier.waitForLog("Saving updated statuses", 5000));
    } else {
        QVERIFY(heardWithin(notifier, "TEST:piped\n", 3000) >= 0);
        QVERIFY(notifier.waitForLog("Notification: \"Piped\"", 5000));
    }
    // Refused as no regular file, not waited for.
    QCOMPARE(notifier.logLinesMatching("Poster not ready in time").size(), 0);
    QVERIFY2(heardWithin(notifier, "TEST:a\n", 1000) >= 0, "the notifier hangs on the FIFO");
    QVERIFY(notifier.waitForLog("Notification: \"Alpha\"", 5000));
}

void BadInputTest::decompressionBomb()
{
    const QString bomb = tileFolder() + "/bomb.png";
    QVERIFY(writeBlackPng(bomb, 30000));
    qInfo() << "a PNG of 30,000 x 30,000 pixels in" << QFileInfo(bomb).size() << "bytes";
    writeTiles(R"([{"id": "a", "title": "Alpha", "targetDate": "2999-01-01"},
                   {"id": "bomb", "title": "Bomb", "targetDate": "2999-01-01", "imagePath": ")" +
               QFile::encodeName(bomb) + R"("}])");
    NotifierProcess notifier(*desktop);
    QVERIFY(startNotifier(notifier));

    QVERIFY(heardWithin(notifier, "TEST:bomb\n", 3000) >= 0);
    QVERIFY2(heardWithin(notifier, "TEST:a\n", 1000) >= 0, "the poster stalls the notifier");
    QVERIFY(notifier.waitForLog("Notification: \"Alpha\"", 5000));
    const QStringList shown = notifier.logLinesMatching("Notification:");
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.first().contains("Bomb"));
    // Refused for its pixels before decoding, not given up on after the time limit.
    QCOMPARE(notifier.logLinesMatching("Poster not ready in time").size(), 0);
    QFile::remove(bomb);
}

void BadInputTest::posterReadThatNeverReturns()
{
    // A regular file whose opening never returns, as on a share whose server stopped answering.
    const QString stalled = tileFolder() + "/on-a-dead-share.png";
    QVERIFY(writePng(stalled, Qt::darkRed));
    writeTiles(R"([{"id": "a", "title": "Alpha", "targetDate": "2999-01-01", "imagePath": ")" +
               QFile::encodeName(tileFolder()) + R"(/alpha.png"},
                   {"id": "dead", "title": "Dead Share", "targetDate": "2999-01-01",
                    "imagePath": ")" +
               QFile::encodeName(stalled) + R"("}])");
    NotifierProcess notifier(*desktop);
    notifier.setEnvironmentValue("LD_PRELOAD", CADDELOW_STALLOPEN);
    notifier.setEnvironmentValue("CADDELOW_STALL_PATH", stalled);
    QVERIFY(startNotifier(notifier));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(send("TEST:dead\nTEST:a\n"));
    QVERIFY(notifier.waitForLog("\\[stall\\] holding", 5000));
    QVERIFY2(heardWithin(notifier, "REFRESH\n", 1000) >= 0, "the read holds up the notifier");
    QVERIFY(notifier.waitForLog("Notification: \"Alpha\"", 5000));
    const qint64 late = clock.elapsed();
    qInfo() << "both announced" << late << "ms after the command";
    // In the order asked for: the stalled one without its poster once its time was up.
    const QStringList shown = notifier.logLinesMatching("Notification:");
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.first().contains("Dead Share"));
    QCOMPARE(notifier.logLinesMatching("Poster not ready in time").size(), 1);
    // The posters after it load as before: the one stuck thread holds none of them up.
    QVERIFY(send("TEST:a\n"));
    QTRY_COMPARE_WITH_TIMEOUT(notifier.logLinesMatching("Notification: \"Alpha\"").size(), 2, 1000);
    QCOMPARE(notifier.logLinesMatching("Poster not ready in time").size(), 1);

    // Nor does it hold up the end: "Quit" from the menu, once the balloons have gone.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->notifierWindowOutsideTray().isValid(), 20000);
    QRect icon;
    QVERIFY(!desktop->trayIconWindow(&icon).isEmpty());
    desktop->xdotool(
        {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())});
    desktop->xdotool({"click", "3"});
    QTRY_VERIFY_WITH_TIMEOUT(desktop->notifierWindowOutsideTray().isValid(), 5000); // the menu
    desktop->xdotool({"key", "Up"});
    desktop->xdotool({"key", "Return"});
    QVERIFY2(notifier.waitForExit(5000), "the notifier did not end");
    QCOMPARE(notifier.exitCode(), 0);
}

void BadInputTest::churningClientsCostNothing()
{
    NotifierProcess notifier(*desktop);
    QVERIFY(startNotifier(notifier));
    QVERIFY(heardWithin(notifier, "REFRESH\n", 3000) >= 0);
    QTest::qWait(500);
    const qint64 pid = notifier.processId();
    const qint64 rssBefore = procStatusValue(pid, "VmRSS:");

    // One client after another that connects and leaves at once, as fast as the notifier takes
    // them: each leaves behind no timer and no state.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(serverName());
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    constexpr int churn = 150000;
    int made = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < churn; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            ++made;
        ::close(fd);
    }
    qInfo() << made << "of" << churn << "connections made in" << clock.elapsed() << "ms";
    QVERIFY(made > churn * 9 / 10);

    // Every command of the next 30 s is heard within 3 s: the idle time of a client that left
    // runs out in there.
    clock.start();
    qint64 slowest = 0;
    int probes = 0;
    while (clock.elapsed() < 30000) {
        const qint64 heard = heardWithin(notifier, "REFRESH\n", 3000);
        QVERIFY2(heard >= 0, qPrintable(QString("a command %1 s after the churn was not heard "
                                                "within 3 s")
                                            .arg(clock.elapsed() / 1000.0)));
        slowest = std::max(slowest, heard);
        ++probes;
        QTest::qWait(500);
    }
    const qint64 rssAfter = procStatusValue(pid, "VmRSS:");
    qInfo() << probes << "commands heard, the slowest in" << slowest << "ms; resident memory"
            << rssBefore << "kB before the churn," << rssAfter << "kB after";
    QVERIFY2(rssAfter - rssBefore < 30 * 1024,
             qPrintable(QString("the resident memory grew by %1 MiB")
                            .arg((rssAfter - rssBefore) / 1024.0, 0, 'f', 1)));
    QVERIFY(notifier.isRunning());
}

void BadInputTest::firstListenRefused()
{
    // Something stands where the server's socket goes when the notifier starts (a folder, as a
    // runtime folder not set up yet would refuse it): the first listen fails.
    QVERIFY(QDir().mkpath(serverName()));
    auto removeBlocker = qScopeGuard([] { QDir(serverName()).removeRecursively(); });
    NotifierProcess notifier(*desktop);
    QVERIFY(notifier.start());
    QVERIFY(notifier.waitForLog("command server could not listen", 20000));
    QVERIFY(notifier.waitForLog("Tick at", 20000));
    QCOMPARE(heardWithin(notifier, "TEST:a\n", 500), -1);
    QVERIFY(QDir().rmdir(serverName()));
    // Tried again, less often each time: heard within a few seconds once it can listen.
    QVERIFY(notifier.waitForLog("command server listens again", 10000));
    QVERIFY(heardWithin(notifier, "TEST:a\n", 3000) >= 0);
    QVERIFY(notifier.waitForLog("Notification: \"Alpha\"", 5000));
}

QTEST_GUILESS_MAIN(BadInputTest)
#include "tst_badinput.moc"
