// Benchmarks of the notifier, each against a baseline measured in the same run, printed as a
// table. Usage: caddelow_bench [--quick] [--processes-only | --posters-only | --file-work-only |
// --commands-only [notifier]]
#include "heartbeat.h"
#include "jsonmanager.h"
#include "notificationcontent.h"
#include "tilefilekeeper.h"
#include "tilefiles.h"
#include "trayapp.h"
#include "virtualdesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

namespace {

struct Row
{
    QString what, ours, baseline, ratio, target;
};
std::vector<Row> rows;

void addRow(const QString &what, double ours, double baseline, const QString &unit,
            const QString &target)
{
    // A baseline below zero marks an absolute figure without a baseline.
    rows.push_back({what, QString::number(ours, 'f', 2) + ' ' + unit,
                    baseline < 0 ? QString("-") : QString::number(baseline, 'f', 2) + ' ' + unit,
                    baseline > 0 ? QString::number(ours / baseline, 'f', 2) + " x" : "-", target});
    std::fprintf(stderr, "  %s: %.2f vs %.2f %s\n", qPrintable(what), ours, baseline,
                 qPrintable(unit));
}

/// Median wall time of `work` in milliseconds, over at least `minRuns` runs and about `budgetMs`.
double medianMs(const std::function<void()> &work, int minRuns = 5, double budgetMs = 2000)
{
    std::vector<double> times;
    QElapsedTimer total;
    total.start();
    while (int(times.size()) < minRuns || (total.elapsed() < budgetMs && times.size() < 200)) {
        QElapsedTimer one;
        one.start();
        work();
        times.push_back(one.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

void benchFileWork(const QList<int> &sizes)
{
    const QString path = JsonManager::instance().dataFilePath();
    const QDateTime now(QDate(2026, 12, 14), QTime(12, 0));
    const bool haveJq = !QStandardPaths::findExecutable("jq").isEmpty();
    for (int size : sizes) {
        const QByteArray file = generateTileFile(size, now.date());
        writeAll(path, file);

        const double bare = medianMs([&] {
            const QJsonDocument doc = QJsonDocument::fromJson(readAll(path));
            Q_UNUSED(doc);
        });
        const double heartbeat = medianMs([&] {
            QList<TileData> tiles = JsonManager::instance().loadTiles();
            processDueTiles(tiles, now, [](int, const TileData &) {});
        });
        addRow(QString("heartbeat, nothing due, %1 tiles").arg(size), heartbeat, bare, "ms",
               size == 10000 ? "<= 1.3 x" : "");

        // The minute as the tray object has it, over a file that nothing changed: a look at the
        // file's version on the worker, the result handed back, the decisions on the tiles
        // remembered. Read once first, more than two seconds after it was written.
        if (size <= 10000) {
            TileFileKeeper keeper;
            QThread::msleep(2100);
            const auto minute = [&] {
                bool done = false;
                TileSnapshot loaded;
                keeper.load(TileFileKeeper::Look::IfChanged, [&](const TileSnapshot &s) {
                    loaded = s;
                    done = true;
                });
                while (!done)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                processDueTiles(loaded.tiles, now, [](int, const TileData &) {});
            };
            minute();
            const int reads = keeper.readsForTesting();
            const double unchanged = medianMs(minute);
            addRow(QString("the minute over an unchanged file, %1 tiles%2")
                       .arg(size)
                       .arg(keeper.readsForTesting() == reads ? "" : " (it read the file!)"),
                   unchanged, bare, "ms", size == 1000 ? "< 0.05 x" : "(reported)");
        }

        // Write-back with 1 % of the tiles changed, against the bare round trip of the file.
        QList<TileData> tiles = JsonManager::instance().loadTiles();
        QJsonArray changes;
        for (int i = 0; i < tiles.size(); i += 100) {
            tiles[i].notifStatus = Inactive;
            changes.append(QJsonObject{{"id", tiles[i].id},
                                       {"notified", false},
                                       {"notifStatus", "Inactive"},
                                       {"pendingLoopNotice", false}});
        }
        const double roundTrip = medianMs([&] {
            const QByteArray out =
                QJsonDocument::fromJson(readAll(path)).toJson(QJsonDocument::Indented);
            QSaveFile save(path);
            save.open(QIODevice::WriteOnly);
            save.write(out);
            save.commit();
        });
        const double writeBack =
            medianMs([&] { JsonManager::instance().saveTiles(tiles, QSet<QString>()); });
        addRow(QString("write-back 1 %, %1 tiles").arg(size), writeBack, roundTrip, "ms",
               size == 10000 ? "<= 1.5 x" : "");

        // The same as the heartbeat makes it: merged three ways against the entries it loaded
        // (a parse of its own), so that every entry is compared with what the manager has now.
        writeAll(path, file);
        TileSnapshot loaded = JsonManager::instance().loadSnapshot();
        for (int i = 0; i < loaded.tiles.size(); i += 100)
            loaded.tiles[i].notifStatus = Inactive;
        const double threeWay =
            medianMs([&] { JsonManager::instance().saveSnapshot(loaded, QSet<QString>()); });
        addRow(QString("write-back 1 %, heartbeat's base, %1 tiles").arg(size), threeWay, roundTrip,
               "ms", size == 10000 ? "<= 1.5 x" : "");

        if (haveJq) {
            const QString changesPath = QFileInfo(path).path() + "/changes.json";
            writeAll(changesPath, QJsonDocument(changes).toJson());
            const QString filter = "($ch[0] | map({(.id): .}) | add // {}) as $m | "
                                   "map(if (type == \"object\" and (.id | type) == \"string\" and "
                                   "$m[.id]) then . + $m[.id] else . end)";
            const double jq = medianMs(
                [&] {
                    QProcess p;
                    p.setStandardOutputFile(path + ".jq");
                    p.start("jq", {"--slurpfile", "ch", changesPath, filter, path});
                    p.waitForFinished(-1);
                },
                3, 3000);
            addRow(QString("write-back 1 %, %1 tiles, against jq").arg(size), writeBack, jq, "ms",
                   "(reported)");
        }
    }
}

/// The threads of a process, as /proc lists them.
QStringList threadFolders(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QStringList folders;
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders << tasks + '/' + tid;
    return folders;
}

/// Processor time of all threads of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    // schedstat counts nanoseconds; stat only clock ticks, too coarse for an idle minute.
    double seconds = 0;
    for (const QString &thread : threadFolders(pid)) {
        QFile schedstat(thread + "/schedstat");
        if (schedstat.open(QIODevice::ReadOnly))
            seconds += schedstat.readAll().split(' ').first().toLongLong() / 1e9;
    }
    return seconds;
}

/// Context switches of each thread of a process (by thread name and id): each one a wake-up, or
/// a wait cut short.
QMap<QString, qint64> contextSwitchesByThread(qint64 pid)
{
    QMap<QString, qint64> byThread;
    for (const QString &thread : threadFolders(pid)) {
        QFile status(thread + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QString name;
        qint64 switches = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name =
                    QString::fromUtf8(line.mid(5).trimmed()) + ' ' + QFileInfo(thread).fileName();
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        byThread.insert(name, switches);
    }
    return byThread;
}

/// Context switches of all threads of a process.
qint64 contextSwitches(qint64 pid)
{
    qint64 switches = 0;
    for (qint64 count : contextSwitchesByThread(pid))
        switches += count;
    return switches;
}

/// Prints which threads woke how often between two readings.
void printWakeupsByThread(const char *what, const QMap<QString, qint64> &before,
                          const QMap<QString, qint64> &after)
{
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        std::fprintf(stderr, "    %s thread %s: %lld switches\n", what, qPrintable(it.key()),
                     it.value() - before.value(it.key()));
}

/// A process on the desktop, timed from its start to its icon docked in the tray.
double msUntilDocked(const VirtualDesktop &desktop, const QString &program,
                     const QString &className)
{
    NotifierProcess process(desktop);
    process.setExecutable(program);
    QElapsedTimer clock;
    clock.start();
    if (!process.start())
        return -1;
    while (desktop.trayIconWindow(nullptr, className).isEmpty()) {
        if (clock.elapsed() > 20000)
            return -1;
    }
    return clock.nsecsElapsed() / 1e6;
}

/// The median of `runs` measurements.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// A process on the desktop, timed from its start to a line in its output.
double msUntilLine(const VirtualDesktop &desktop, const QString &program, const QString &pattern,
                   qint64 *peakKb = nullptr)
{
    NotifierProcess process(desktop);
    process.setExecutable(program);
    QElapsedTimer clock;
    clock.start();
    if (!process.start() || !process.waitForLog(pattern, 20000))
        return -1;
    const double ms = clock.nsecsElapsed() / 1e6;
    if (peakKb)
        *peakKb = procStatusValue(process.processId(), "VmHWM:");
    return ms;
}

/// Writes `bytes` on one connection to the running notifier, then a REFRESH on another, and
/// returns the milliseconds until that REFRESH was handled (the batch's cost to the next client).
double msUntilNextClientHeard(NotifierProcess &process, const QByteArray &bytes)
{
    const QString server = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray";
    const int before = int(process.logLinesMatching("IPC: \"REFRESH\"").size());
    QElapsedTimer clock;
    clock.start();
    QLocalSocket batch, next;
    batch.connectToServer(server);
    if (!batch.waitForConnected(3000))
        return -1;
    batch.write(bytes);
    batch.flush();
    next.connectToServer(server);
    if (!next.waitForConnected(3000))
        return -1;
    next.write("REFRESH\n");
    next.flush();
    while (process.logLinesMatching("IPC: \"REFRESH\"").size() == before) {
        if (clock.elapsed() > 60000)
            return -1;
        // The notifier's output arrives through the event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return clock.nsecsElapsed() / 1e6;
}

/// One batch of 1,000 TEST: lines of one tile against one such line, on the running notifier:
/// until another client is heard, and the notifier's CPU time.
void benchCommandBatch(const VirtualDesktop &desktop, const QString &notifier)
{
    QByteArray tiles = generateTileFile(100, QDate::currentDate());
    tiles.replace("[\n", "[\n{\"id\": \"bench\", \"title\": \"Bench\", \"targetDate\": "
                         "\"2999-01-01\"},\n");
    writeAll(JsonManager::instance().dataFilePath(), tiles);
    NotifierProcess process(desktop);
    process.setExecutable(notifier);
    if (!process.start() || !process.waitForLog("Tick at"))
        return;
    QThread::msleep(1000);
    QByteArray thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += "TEST:bench\n";
    std::vector<double> one, many, oneCpu, manyCpu;
    for (int i = 0; i < 7; ++i) {
        for (auto [bytes, wall, cpu] : {std::tuple{QByteArray("TEST:bench\n"), &one, &oneCpu},
                                        std::tuple{thousand, &many, &manyCpu}}) {
            const double cpu0 = cpuSeconds(process.processId());
            wall->push_back(msUntilNextClientHeard(process, bytes));
            // The announcement leaves once its poster is looked at: counted too.
            QThread::msleep(300);
            cpu->push_back((cpuSeconds(process.processId()) - cpu0) * 1000);
        }
    }
    addRow("1,000 TEST: lines in one batch, until another client is heard", median(many),
           median(one), "ms", "(reported; one line as baseline)");
    addRow("1,000 TEST: lines in one batch, notifier CPU", median(manyCpu), median(oneCpu), "ms",
           "(reported; one line as baseline)");
}

/// Makes `count` connections to the running notifier, one after another; each client writes
/// `line` (none when empty) and leaves at once. The connections made.
int churnClients(const QString &server, int count, const QByteArray &line)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(server);
    if (size_t(path.size()) >= sizeof address.sun_path)
        return 0;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    int made = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return made;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            ++made;
            if (!line.isEmpty() && ::write(fd, line.constData(), size_t(line.size())) < 0) {
            }
        }
        ::close(fd);
    }
    return made;
}

/// The notifier's CPU per 10,000 clients that connect and leave at once, against clients that
/// connect, write a command and leave, counted until the clients' idle time has run out.
void benchClientChurn(const VirtualDesktop &desktop, const QString &notifier, int count)
{
    writeAll(JsonManager::instance().dataFilePath(), generateTileFile(100, QDate::currentDate()));
    NotifierProcess process(desktop);
    process.setExecutable(notifier);
    if (!process.start() || !process.waitForLog("Tick at"))
        return;
    QThread::msleep(1000);
    const QString server = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray";
    std::vector<double> silent, writing;
    for (int i = 0; i < 3; ++i) {
        for (auto [line, cpu] :
             {std::pair{QByteArray(), &silent}, std::pair{QByteArray("NOOP\n"), &writing}}) {
            const double cpu0 = cpuSeconds(process.processId());
            // The clients run on a thread of their own: the notifier's log is read meanwhile,
            // or its full pipe would hold it up.
            int made = 0;
            std::atomic<bool> done{false};
            std::thread clients([&, payload = line] {
                made = churnClients(server, count, payload);
                done = true;
            });
            while (!done)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            clients.join();
            // A silent client's idle time runs out after it left: its cost comes then.
            QElapsedTimer idle;
            idle.start();
            while (idle.elapsed() < TrayApp::clientIdleMs + 1000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            // What the notifier still does for them: until another client is heard.
            if (made == 0 || msUntilNextClientHeard(process, "NOOP\n") < 0)
                return;
            cpu->push_back((cpuSeconds(process.processId()) - cpu0) * 1000 * 10000 / made);
        }
    }
    addRow(QString("%1 connect-and-leave clients, notifier CPU per 10,000").arg(count),
           median(silent), median(writing), "ms",
           "(reported; clients that write a line as baseline)");
}

void benchProcesses(const QString &notifier, const QString &minimal, int idleSeconds)
{
    VirtualDesktop desktop;
    if (!desktop.start()) {
        std::fprintf(stderr, "no virtual desktop: process benchmarks skipped\n");
        return;
    }
    const QString path = JsonManager::instance().dataFilePath();
    const QDate today = QDate::currentDate();

    // Start-up: to the end of the first heartbeat, which writes back its one due tile.
    QByteArray withDueTile = generateTileFile(100, today);
    withDueTile.replace(
        "[\n", "[\n{\"id\": \"due\", \"title\": \"Due\", \"targetDate\": \"2020-01-01\"},\n");
    std::vector<double> ours, theirs, oursDocked, theirsDocked;
    for (int i = 0; i < 9; ++i) {
        writeAll(path, withDueTile);
        ours.push_back(msUntilLine(desktop, notifier, "Saving updated statuses"));
        theirs.push_back(msUntilLine(desktop, minimal, "ready"));
        writeAll(path, withDueTile);
        oursDocked.push_back(msUntilDocked(desktop, notifier, "CaddelowNotifier"));
        theirsDocked.push_back(msUntilDocked(desktop, minimal, "minimal_tray"));
    }
    addRow("start-up to the end of the first heartbeat", median(ours), median(theirs), "ms",
           "<= 1.2 x");
    addRow("start-up to a docked icon", median(oursDocked), median(theirsDocked), "ms",
           "(reported)");

    // Peak memory with 10,000 tiles.
    writeAll(path, generateTileFile(10000, today));
    qint64 ourPeak = 0, theirPeak = 0;
    msUntilLine(desktop, notifier, "Tick at", &ourPeak);
    msUntilLine(desktop, minimal, "ready", &theirPeak);
    addRow("peak memory, 10,000 tiles", ourPeak / 1024.0, theirPeak / 1024.0, "MiB", "(reported)");
    // A heartbeat that writes back over 10,000 tiles (the tiles remembered included), against
    // the bare tray program that reads and parses the same file once.
    {
        QByteArray big = generateTileFile(10000, today);
        big.replace("[\n", "[\n{\"id\": \"due\", \"title\": \"Due\", \"targetDate\": "
                           "\"2020-01-01\"},\n");
        writeAll(path, big);
        NotifierProcess process(desktop);
        process.setExecutable(notifier);
        qint64 heartbeatPeak = -1;
        if (process.start() && process.waitForLog("Saving updated statuses", 20000) &&
            process.waitForLog("Tick at", 20000)) {
            // The write-back and the first tick's heartbeat (which reads the file just written).
            QThread::msleep(1500);
            heartbeatPeak = procStatusValue(process.processId(), "VmHWM:");
        }
        writeAll(path, big);
        NotifierProcess parser(desktop);
        parser.setExecutable(minimal);
        qint64 parsePeak = -1;
        if (parser.start({path}) && parser.waitForLog("parsed", 20000))
            parsePeak = procStatusValue(parser.processId(), "VmHWM:");
        addRow("peak memory, a heartbeat's write-back over 10,000 tiles", heartbeatPeak / 1024.0,
               parsePeak / 1024.0, "MiB", "<= 1.5 x (bare tray reading and parsing the file)");
    }

    benchCommandBatch(desktop, notifier);
    benchClientChurn(desktop, notifier, 50000);

    // A second start while one runs, and the idle cost of the running one. Each open of the
    // tile file is reported on its standard error (none slowed), to count its reads at idle.
    const QByteArray idleFile = generateTileFile(100, today);
    writeAll(path, idleFile);
    NotifierProcess running(desktop);
    running.setExecutable(notifier);
    running.setEnvironmentValue("LD_PRELOAD", CADDELOW_STALLOPEN);
    running.setEnvironmentValue("CADDELOW_STALL_PATH", path);
    running.setEnvironmentValue("CADDELOW_STALL_MS", "0");
    running.start();
    running.waitForLog("Tick at");
    std::vector<double> second;
    for (int i = 0; i < 21; ++i) {
        NotifierProcess again(desktop);
        again.setExecutable(notifier);
        QElapsedTimer clock;
        clock.start();
        again.start();
        again.waitForExit(5000);
        second.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(second.begin(), second.end());
    addRow("second start exits (median)", second[10], -1, "ms", "< 100 ms");

    // Idle: the notifier with 100 tiles, none of them due, beside the bare tray program, both
    // measured over the same stretch of time.
    NotifierProcess bare(desktop);
    bare.setExecutable(minimal);
    bare.start();
    bare.waitForLog("ready");
    // Whole minutes from the middle of one: each holds one tick, whatever the phase of the clock
    // when the measurement starts (a stretch of 130 s holds two or three).
    const int idleMinutes = std::max(1, idleSeconds / 60);
    idleSeconds = idleMinutes * 60;
    const QTime clock = QTime::currentTime();
    QThread::msleep(ulong((90 - clock.second()) % 60 * 1000 + (1000 - clock.msec())));
    const qint64 pid = running.processId(), barePid = bare.processId();
    const double cpu0 = cpuSeconds(pid), bareCpu0 = cpuSeconds(barePid);
    const qint64 switches0 = contextSwitches(pid), bareSwitches0 = contextSwitches(barePid);
    const auto threads0 = contextSwitchesByThread(pid),
               bareThreads0 = contextSwitchesByThread(barePid);
    const qsizetype opens0 = running.logLinesMatching("\\[stall\\] holding").size();
    QThread::sleep(idleSeconds);
    const qsizetype opens = running.logLinesMatching("\\[stall\\] holding").size() - opens0;
    printWakeupsByThread("notifier", threads0, contextSwitchesByThread(pid));
    printWakeupsByThread("bare tray", bareThreads0, contextSwitchesByThread(barePid));
    const double minutes = idleSeconds / 60.0, hours = idleSeconds / 3600.0;
    const double wakeups = (contextSwitches(pid) - switches0) / minutes;
    const double bareWakeups = (contextSwitches(barePid) - bareSwitches0) / minutes;
    addRow(QString("idle wake-ups, all threads, 100 tiles none due (%1 s)").arg(idleSeconds),
           wakeups, bareWakeups, "per min",
           QString("<= %1 per min (bare + 2)").arg(bareWakeups + 2, 0, 'f', 2));
    addRow(QString("bytes of the tile file read per idle hour, 100 tiles (%1 s)").arg(idleSeconds),
           double(opens) * double(idleFile.size()) / hours, double(idleFile.size()) * 60, "B/h",
           "0 (baseline: one read a minute)");
    addRow("idle CPU, all threads", (cpuSeconds(pid) - cpu0) / hours,
           (cpuSeconds(barePid) - bareCpu0) / hours, "CPU s/h", "< 0.2 CPU s/h");
    addRow("resident memory at idle", procStatusValue(pid, "VmRSS:") / 1024.0,
           procStatusValue(barePid, "VmRSS:") / 1024.0, "MiB", "(reported)");
}

/// Decodes one poster in this process, at the size it is shown or whole and scaled down as it was
/// before, and prints the process's peak memory in KiB (0 when the decode failed).
int decodePosterChild(const QString &path, bool whole)
{
    const QImage image =
        whole ? QImage(path).scaled(256, 144, Qt::KeepAspectRatio, Qt::SmoothTransformation)
              : NotificationContent::poster(path);
    std::printf("%lld\n", image.isNull() ? 0LL : procStatusValue(getpid(), "VmHWM:"));
    return 0;
}

/// Loads the tile file of the APPDATA folder `appData`, retires its first tile and writes it
/// back as a heartbeat does, and prints the peak memory in KiB after each step.
int writeBackChild(const QString &appData)
{
    qputenv("APPDATA", QFile::encodeName(appData));
    const qint64 start = procStatusValue(getpid(), "VmHWM:");
    TileSnapshot loaded = JsonManager::instance().loadSnapshot();
    const qint64 afterLoad = procStatusValue(getpid(), "VmHWM:");
    if (!loaded.tiles.isEmpty())
        loaded.tiles[0].notifStatus = Inactive;
    JsonManager::instance().saveSnapshot(loaded, QSet<QString>());
    std::printf("%lld %lld %lld\n", start, afterLoad, procStatusValue(getpid(), "VmHWM:"));
    return 0;
}

/// Very large posters: decoded at the size they are shown, against decoding them whole and
/// scaling down; time in this process, peak memory in a fresh process for each decode.
void benchPosters()
{
    const QString folder = QFileInfo(JsonManager::instance().dataFilePath()).path();
    QDir().mkpath(folder);
    for (int side : {5000, 7000}) {
        QImage big(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y) {
            auto *line = reinterpret_cast<QRgb *>(big.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = qRgb(x * 255 / side, y * 255 / side, (x ^ y) & 0xff);
        }
        for (const char *format : {"png", "jpg"}) {
            const QString poster = folder + QString("/poster-%1.%2").arg(side).arg(format);
            big.save(poster);
            const QString what =
                QString("poster %1 x %1 %2 to 256 x 144").arg(side).arg(QString(format).toUpper());
            const double ours =
                medianMs([&] { NotificationContent::poster(poster).isNull(); }, 3, 3000);
            const double whole = medianMs(
                [&] {
                    QImage(poster)
                        .scaled(256, 144, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .isNull();
                },
                3, 3000);
            const auto peakMiB = [&](bool wholeDecode) {
                QProcess child;
                child.start(QCoreApplication::applicationFilePath(),
                            {"--decode-poster", poster, wholeDecode ? "whole" : "shown"});
                child.waitForFinished(-1);
                return child.readAllStandardOutput().trimmed().toLongLong() / 1024.0;
            };
            const double wholePeak = peakMiB(true);
            // Qt refuses to decode more than 128 MB: such a poster was not shown at all.
            const QString refused = wholePeak > 0 ? QString() : QString(" (whole: refused)");
            addRow(what + ", time" + refused, ours, wholePeak > 0 ? whole : -1, "ms", "(reported)");
            addRow(what + ", peak memory" + refused, peakMiB(false), wholePeak > 0 ? wholePeak : -1,
                   "MiB", "(reported)");
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int writeBack = int(app.arguments().indexOf("--write-back-child"));
    if (writeBack > 0)
        return writeBackChild(app.arguments().value(writeBack + 1));
    const int decode = int(app.arguments().indexOf("--decode-poster"));
    if (decode > 0)
        return decodePosterChild(app.arguments().value(decode + 1),
                                 app.arguments().value(decode + 2) == "whole");
    const bool quick = app.arguments().contains("--quick");
    QTemporaryDir sandbox;
    qputenv("APPDATA", QFile::encodeName(sandbox.filePath("appdata")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(sandbox.filePath("runtime")));
    QDir().mkpath(sandbox.filePath("runtime"));
    QFile::setPermissions(sandbox.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("QT_FORCE_STDERR_LOGGING", "1");

    const QString dir = QCoreApplication::applicationDirPath();
    const bool processesOnly = app.arguments().contains("--processes-only");
    const bool postersOnly = app.arguments().contains("--posters-only");
    const bool fileWorkOnly = app.arguments().contains("--file-work-only");
    if (app.arguments().contains("--commands-only")) {
        VirtualDesktop desktop;
        const QString notifier =
            app.arguments().value(int(app.arguments().indexOf("--commands-only")) + 1,
                                  QStringLiteral(CADDELOW_NOTIFIER_EXE));
        if (desktop.start()) {
            benchCommandBatch(desktop, notifier);
            benchClientChurn(desktop, notifier, quick ? 10000 : 50000);
        }
        for (const Row &row : rows)
            std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(row.what), qPrintable(row.ours),
                        qPrintable(row.baseline), qPrintable(row.ratio), qPrintable(row.target));
        return 0;
    }
    if (!processesOnly && !postersOnly) {
        std::fprintf(stderr, "measuring file work...\n");
        benchFileWork(quick ? QList<int>{100, 1000} : QList<int>{100, 1000, 10000, 100000});
    }
    if (!processesOnly && !fileWorkOnly) {
        std::fprintf(stderr, "measuring posters...\n");
        benchPosters();
    }
    if (!postersOnly && !fileWorkOnly) {
        std::fprintf(stderr, "measuring processes...\n");
        benchProcesses(QStringLiteral(CADDELOW_NOTIFIER_EXE), dir + "/minimal_tray",
                       quick ? 20 : 130);
    }

    std::printf("| measurement | notifier | baseline | ratio | target |\n|---|---|---|---|---|\n");
    for (const Row &row : rows)
        std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(row.what), qPrintable(row.ours),
                    qPrintable(row.baseline), qPrintable(row.ratio), qPrintable(row.target));
    return 0;
}
