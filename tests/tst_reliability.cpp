// The user's tile file under stress: the notifier killed while it writes, a manager rewriting
// the file at the same time, and a command channel under load.
#include "tilefiles.h"
#include "virtualdesktop.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

QString tileFile()
{
    return qEnvironmentVariable("APPDATA") + "/Caddelow/tiles.json";
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// Writes as a manager would: a temporary file beside the target, then a rename over it.
bool replaceAtomically(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + ".manager-tmp";
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}

/// A generated file plus one yearly tile a thousand years back, which every heartbeat announces
/// and moves on by a year, so that every heartbeat writes the file back.
QJsonArray fileThatAlwaysWrites(int tiles)
{
    QJsonArray entries =
        QJsonDocument::fromJson(generateTileFile(tiles, QDate(2026, 12, 14))).array();
    entries.prepend(QJsonObject{{"id", "spinner"},
                                {"title", "Every heartbeat"},
                                {"targetDate", "1026-06-01"},
                                {"isLooped", true},
                                {"loopInterval", "Yearly"},
                                {"managerOnly", "keep me"}});
    return entries;
}

const QStringList managerKeys{"overview", "genres", "addedAt", "tileColour", "title", "tmdbUrl"};

/// What must survive any write: every entry, in order, with every member the manager owns.
QString damage(const QByteArray &bytes, const QJsonArray &original)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (!document.isArray())
        return "does not parse: " + error.errorString();
    const QJsonArray entries = document.array();
    if (entries.size() != original.size())
        return QString("%1 entries instead of %2").arg(entries.size()).arg(original.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject was = original.at(i).toObject(), is = entries.at(i).toObject();
        if (is.value("id") != was.value("id"))
            return QString("entry %1 has another id").arg(i);
        for (const QString &key : managerKeys) {
            if (is.value(key) != was.value(key))
                return QString("entry %1 lost %2").arg(i).arg(key);
        }
    }
    if (entries.at(0).toObject().value("managerOnly").toString() != "keep me")
        return "the looped entry lost a manager key";
    return QString();
}

int spinnerYear(const QByteArray &bytes)
{
    const QJsonArray entries = QJsonDocument::fromJson(bytes).array();
    return QDate::fromString(entries.at(0).toObject().value("targetDate").toString(), Qt::ISODate)
        .year();
}

} // namespace

class ReliabilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void killedWhileWritingNeverDamagesTheFile();
    void concurrentManagerWrites();
    void commandChannelUnderLoad();

private:
    std::unique_ptr<VirtualDesktop> desktop;
};

void ReliabilityTest::initTestCase()
{
    if (NotifierProcess::fakeTimeLibrary().isEmpty())
        QFAIL("libfaketime is not installed");
    desktop = std::make_unique<VirtualDesktop>();
    QVERIFY(desktop->start());
    QDir().mkpath(QFileInfo(tileFile()).path());
}

void ReliabilityTest::killedWhileWritingNeverDamagesTheFile()
{
    // About 3 MB: a write takes long enough for many kills to land inside one.
    const QJsonArray original = fileThatAlwaysWrites(3000);
    QVERIFY(replaceAtomically(tileFile(), QJsonDocument(original).toJson()));
    const int startYear = spinnerYear(readFile(tileFile()));

    // How long a start and its first write take here (a sanitizer build is many times slower),
    // so that the kills fall before, during and after writes alike.
    QElapsedTimer clock;
    {
        NotifierProcess notifier(*desktop);
        notifier.setFakeTime("2026-12-14 10:00:00 x60");
        clock.start();
        QVERIFY(notifier.start());
        // Bounded by the clock, not by a count of polls: each poll parses the whole file.
        QDeadlineTimer deadline(120000);
        while (spinnerYear(readFile(tileFile())) == startYear && !deadline.hasExpired())
            QTest::qWait(50);
        QVERIFY2(spinnerYear(readFile(tileFile())) > startYear,
                 "the notifier did not write back within two minutes of its start");
    }
    const int window = int(std::clamp<qint64>(2 * clock.elapsed(), 1000, 10000));

    QRandomGenerator random(20261214);
    int kills = 0;
    // At least 25 kills, and on a slow or busy machine more, until some write-backs landed
    // between them.
    for (int round = 0; round < 80; ++round) {
        if (round >= 25 && spinnerYear(readFile(tileFile())) - startYear > 5)
            break;
        NotifierProcess notifier(*desktop);
        // A minute passes every real second, so the notifier writes about once a second.
        notifier.setFakeTime("2026-12-14 10:00:00 x60");
        QVERIFY(notifier.start());
        QTest::qWait(int(random.bounded(window)));
        notifier.kill();
        QVERIFY(notifier.waitForExit(5000));
        ++kills;
        const QString problem = damage(readFile(tileFile()), original);
        QVERIFY2(problem.isEmpty(),
                 qPrintable(QString("after kill %1: %2").arg(kills).arg(problem)));
    }
    const int years = spinnerYear(readFile(tileFile())) - startYear;
    const QStringList leftovers =
        QDir(QFileInfo(tileFile()).path()).entryList({"tiles.json.*"}, QDir::Files | QDir::Hidden);
    qInfo() << kills << "kills within" << window
            << "ms of a start, the file parsed whole after each;" << years << "write-backs landed;"
            << leftovers.size() << "temporary files left by kills";
    QVERIFY2(years > 5, "the notifier should have written back between the kills");
    for (const QString &leftover : leftovers)
        QFile::remove(QFileInfo(tileFile()).path() + '/' + leftover);
}

void ReliabilityTest::concurrentManagerWrites()
{
    // Making the write-back's new file takes a quarter of a second, as on a slow disk: every
    // heartbeat is busy for a while between its read of the file and its write-back, and the
    // manager writes several times meanwhile.
    const QJsonArray original = fileThatAlwaysWrites(2000);
    QVERIFY(replaceAtomically(tileFile(), QJsonDocument(original).toJson()));
    const int startYear = spinnerYear(readFile(tileFile()));

    NotifierProcess notifier(*desktop);
    notifier.setFakeTime("2026-12-14 10:00:00 x60");
    notifier.setEnvironmentValue("LD_PRELOAD", CADDELOW_STALLOPEN);
    notifier.setEnvironmentValue("CADDELOW_STALL_PATH", QFileInfo(tileFile()).path());
    notifier.setEnvironmentValue("CADDELOW_STALL_WRITES", "1");
    notifier.setEnvironmentValue("CADDELOW_STALL_MS", "250");
    QVERIFY(notifier.start());

    // The stand-in manager: read, change a member of its own, replace the file; over and over in
    // bursts, as when a user edits one tile after another. Between the bursts the notifier's
    // write-back can land; a manager that never pauses for as long as a merge takes (a sanitizer
    // build merges slowly) would keep every write-back from landing, by design.
    std::atomic<int> writes{0}, lost{0}, landings{0}, torn{0};
    std::atomic<bool> stop{false};
    QString firstTear;
    std::thread manager([&] {
        int counter = 0;
        int yearWritten = 0;
        QElapsedTimer burst;
        burst.start();
        while (!stop) {
            if (burst.elapsed() > 2000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                burst.restart();
            }
            const QByteArray bytes = readFile(tileFile());
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            if (!document.isArray() || document.array().size() != original.size()) {
                if (torn++ == 0)
                    firstTear = QString::fromUtf8(bytes.left(200));
                continue;
            }
            QJsonArray entries = document.array();
            QJsonObject last = entries.last().toObject();
            // The spinner moved on since the manager's last write: a write-back landed. It may
            // have taken back the manager's changes since the counter it left in the file.
            const int year = spinnerYear(bytes);
            if (counter > 0 && year != yearWritten) {
                ++landings;
                lost += counter - last.value("managerCounter").toInt();
            }
            yearWritten = year;
            last.insert("managerCounter", ++counter);
            entries.replace(entries.size() - 1, last);
            if (replaceAtomically(tileFile(), QJsonDocument(entries).toJson()))
                ++writes;
            // Far busier than a person editing tiles, yet leaving the notifier a chance.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    // Long enough for many manager writes and several write-backs, however slow the build.
    QElapsedTimer running;
    running.start();
    const QDeadlineTimer deadline(90000);
    while (!deadline.hasExpired() &&
           (running.elapsed() < 14000 || writes < 30 ||
            notifier.logLinesMatching("Saving updated statuses").size() < 6))
        QTest::qWait(250);
    stop = true;
    manager.join();
    notifier.waitForExit(0);

    const QByteArray final = readFile(tileFile());
    const int years = spinnerYear(final) - startYear;
    const int heartbeats = notifier.logLinesMatching("Saving updated statuses").size();
    qInfo() << writes << "manager writes," << lost << "of them lost to the notifier;" << heartbeats
            << "heartbeats wrote back," << years << "years moved on," << landings
            << "write-backs seen landing;" << torn << "torn reads";
    QCOMPARE(torn.load(), 0);
    QVERIFY2(firstTear.isEmpty(), qPrintable(firstTear));
    const QString problem = damage(final, original);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(writes >= 30);
    QVERIFY(years > 0);
    // A write-back looks at the file once more just before it replaces it, and merges again from
    // whatever the manager wrote. Only a manager write that lands in the moment between that last
    // look and the replacement is lost: at most one change for each write-back that lands. One
    // that merged into what it had loaded, or into its first look, would take back every change
    // the manager made meanwhile.
    QVERIFY(landings > 0);
    QVERIFY2(lost <= landings,
             qPrintable(QString("%1 manager changes lost to %2 write-backs that landed")
                            .arg(lost.load())
                            .arg(landings.load())));
}

void ReliabilityTest::commandChannelUnderLoad()
{
    QVERIFY(replaceAtomically(tileFile(),
                              R"([{"id": "a", "title": "Alpha", "targetDate": "2999-01-01"}])"));
    // The notifiers killed earlier left their socket file behind; only this one's may count.
    const QString server = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray";
    QFile::remove(server);
    NotifierProcess notifier(*desktop);
    notifier.setFakeTime("2026-12-14 10:00:00 x10");
    QVERIFY(notifier.start());
    QVERIFY(notifier.waitForLog("Tick at"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(server), 5000);
    const int socketsBefore = openSocketCount(notifier.processId());

    QRandomGenerator random(7);
    qint64 rssAfterWarmUp = 0;
    const int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<QLocalSocket>> clients;
        for (int i = 0; i < 300; ++i) {
            auto client = std::make_unique<QLocalSocket>();
            client->connectToServer(server);
            if (!client->waitForConnected(3000))
                QFAIL("the notifier stopped accepting connections");
            QByteArray bytes;
            switch (i % 5) {
            case 0: bytes = "REFRESH\n"; break;
            case 1:
                bytes.resize(int(random.bounded(512)));
                random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
                break;
            case 2: bytes = "TEST:half a line without an end"; break;
            case 3: bytes = QByteArray(64 * 1024, 'z'); break;
            case 4: break; // connect and drop
            }
            client->write(bytes);
            client->flush();
            if (i % 5 == 4)
                client->abort();
            clients.push_back(std::move(client));
        }
        QTest::qWait(300);
        clients.clear();
        if (round == 1)
            rssAfterWarmUp = procStatusValue(notifier.processId(), "VmRSS:");
    }
    const qint64 rssAtEnd = procStatusValue(notifier.processId(), "VmRSS:");

    // Still ticking and still announcing.
    const int ticks = notifier.logLinesMatching("Tick at").size();
    QTRY_VERIFY2_WITH_TIMEOUT(notifier.logLinesMatching("Tick at").size() > ticks,
                              "the notifier stopped ticking", 15000);
    QLocalSocket client;
    client.connectToServer(server);
    QVERIFY(client.waitForConnected(3000));
    client.write("TEST:a\n");
    client.flush();
    QVERIFY(notifier.waitForLog("Notification: \"Alpha\"", 5000));

    client.disconnectFromServer();
    // No socket left behind once the last client has gone.
    QTRY_COMPARE_WITH_TIMEOUT(openSocketCount(notifier.processId()), socketsBefore, 5000);
    qInfo() << rounds * 300 << "clients; RSS" << rssAfterWarmUp << "kB after warm-up," << rssAtEnd
            << "kB at the end;" << socketsBefore << "sockets open before and after";
    QVERIFY2(rssAtEnd - rssAfterWarmUp < 16 * 1024, "memory grows with the number of clients");
    QVERIFY(notifier.isRunning());
}

QTEST_GUILESS_MAIN(ReliabilityTest)
#include "tst_reliability.moc"
