// The command channel of the running notifier, driven through a real local-socket client.
#include "virtualdesktop.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtTest>

// Runs one notifier process on a virtual desktop for the whole class and checks, through its log,
// what it makes of bytes written to its local socket. A fixed tile file is written before the
// notifier starts. Tests then write through send() or through sockets of their own and compare
// what linesAfterSettling() returns with the lines they expect. The read position in the log is
// shared by the tests, so lines that one test leaves unread turn up in the next. Other tests cover
// the limits on connections: how many may be open, how long a silent one lasts, and whether
// sockets are left behind.
class CommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and cleanupTestCase() last, with the tests between them in the order
    // declared here.
    void initTestCase();
    void cleanupTestCase();
    void commands_data();
    void commands();
    void connectionClosedAfterTheBatch();
    void silentClientLogsNothing();
    void manyClientsLeaveNoSocketBehind();
    void clientsBeyondTheBoundClosedAtOnce();
    void silentClientClosedAfterItsTime();
    void veryLongLineDoesNotHurt();

private:
    /// Sends `bytes` on a new connection and waits until the notifier has closed it.
    bool send(const QByteArray &bytes);
    /// Log lines written since the last call.
    QStringList newLines();
    /// New log lines, once `expected` of them have arrived and a little longer for strays.
    QStringList linesAfterSettling(int expected);

    // The notifier is built on a reference to the desktop, so the desktop is declared first:
    // members are destroyed in reverse order, which ends the notifier before the desktop even if
    // cleanupTestCase() did not run.
    std::unique_ptr<VirtualDesktop> desktop;
    std::unique_ptr<NotifierProcess> notifier;
    // Counts log lines of every kind, not just those newLines() returns, because it is an index
    // into the whole log.
    int seenLines = 0;
};

namespace {

QString serverName()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray";
}

// Gives an empty array when the file cannot be opened, so a caller has to rule out empty before
// comparing two reads: two failed reads would compare equal.
QByteArray tileFileBytes()
{
    QFile file(qEnvironmentVariable("APPDATA") + "/Caddelow/tiles.json");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void CommandsTest::initTestCase()
{
    const QString tiles = qEnvironmentVariable("APPDATA") + "/Caddelow/tiles.json";
    // Opening a file for writing does not create its directory.
    QDir().mkpath(QFileInfo(tiles).path());
    QFile file(tiles);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Not due for a long time: only commands announce anything here.
    file.write(R"([
        {"id": "a", "title": "Alpha", "targetDate": "2999-01-01"},
        {"id": "dup", "title": "First of two", "targetDate": "2999-01-01"},
        {"id": "dup", "title": "Second of two", "targetDate": "2999-01-01"},
        {"id": " lead", "title": "Leading blank", "targetDate": "2999-01-01"},
        {"id": "Ünï", "title": "Unicode id", "statusLabel": "Season 2", "notifStatus": "Inactive"}
    ])");
    // Closing writes out what QFile still buffers, so the notifier started below finds the
    // complete file.
    file.close();

    desktop = std::make_unique<VirtualDesktop>();
    QVERIFY(desktop->start());
    notifier = std::make_unique<NotifierProcess>(*desktop);
    QVERIFY(notifier->start());
    QVERIFY(notifier->waitForLog("Tick at"));
    // The log line and the socket are waited for separately; connecting before the socket's path
    // exists would fail.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(serverName()), 5000);
    // The result is dropped on purpose: it moves the read position past the start-up lines, so the
    // first test sees only its own.
    newLines();
}

void CommandsTest::cleanupTestCase()
{
    notifier.reset();
    desktop.reset();
}

// False means that no connection was made within 3 seconds or that the notifier did not close it
// within 5. That is well under the 9 seconds silentClientClosedAfterItsTime() demands for a silent
// client, so true means the bytes, not the silence, brought the close.
bool CommandsTest::send(const QByteArray &bytes)
{
    QLocalSocket client;
    client.connectToServer(serverName());
    if (!client.waitForConnected(3000))
        return false;
    client.write(bytes);
    // The flush can already notice that the other end has closed. The state is therefore looked at
    // first, as waitForDisconnected() returns false on a socket that is no longer connected.
    client.flush();
    // The notifier closes the connection once it has handled what arrived.
    return client.state() == QLocalSocket::UnconnectedState || client.waitForDisconnected(5000);
}

QStringList CommandsTest::newLines()
{
    const QStringList all = notifier->logLines();
    const QStringList fresh = all.mid(seenLines);
    seenLines = all.size();
    return fresh.filter(QRegularExpression("IPC:|Notification:"));
}

QStringList CommandsTest::linesAfterSettling(int expected)
{
    // Each newLines() call uses up what it returns, so the polls have to add up here. With
    // `expected` 0 the first poll already succeeds and only the 200 ms for strays are spent.
    QStringList lines;
    // A shortfall shows in the caller's comparison.
    (void)QTest::qWaitFor([&] { return (lines += newLines()).size() >= expected; }, 5000);
    QTest::qWait(200);
    return lines + newLines();
}

void CommandsTest::commands_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("log");

    // Alpha has no statusLabel, and its text is "Now available!"; the tile labelled "Season 2"
    // gives "Season 2 is out!" in a later row.
    const QString announceAlpha = "[TrayApp] Notification: \"Alpha\" | \"Now available!\"";
    QTest::newRow("REFRESH") << QByteArray("REFRESH\n")
                             << QStringList{"[TrayApp] IPC: \"REFRESH\""};
    QTest::newRow("blanks, tabs and CR LF around REFRESH")
        << QByteArray(" \tREFRESH \t\r\n") << QStringList{"[TrayApp] IPC: \"REFRESH\""};
    QTest::newRow("lower case is not a command")
        << QByteArray("refresh\n") << QStringList{"[TrayApp] IPC: \"refresh\""};
    QTest::newRow("REFRESH with more words")
        << QByteArray("REFRESH now\n") << QStringList{"[TrayApp] IPC: \"REFRESH now\""};
    QTest::newRow("TEST announces the tile")
        << QByteArray("TEST:a\n") << QStringList{"[TrayApp] IPC: \"TEST:a\"", announceAlpha};
    QTest::newRow("TEST with CR LF and blanks")
        << QByteArray("\t TEST:a  \r\n") << QStringList{"[TrayApp] IPC: \"TEST:a\"", announceAlpha};
    QTest::newRow("TEST of a shared id announces the first only")
        << QByteArray("TEST:dup\n")
        << QStringList{"[TrayApp] IPC: \"TEST:dup\"",
                       "[TrayApp] Notification: \"First of two\" | \"Now available!\""};
    QTest::newRow("TEST id is case-sensitive")
        << QByteArray("TEST:A\n") << QStringList{"[TrayApp] IPC: \"TEST:A\""};
    QTest::newRow("test prefix in lower case")
        << QByteArray("test:a\n") << QStringList{"[TrayApp] IPC: \"test:a\""};
    QTest::newRow("TEST with an unknown id")
        << QByteArray("TEST:nope\n") << QStringList{"[TrayApp] IPC: \"TEST:nope\""};
    QTest::newRow("TEST with nothing after it")
        << QByteArray("TEST:\n") << QStringList{"[TrayApp] IPC: \"TEST:\""};
    QTest::newRow("blank after the colon is part of the id")
        << QByteArray("TEST: lead\n")
        << QStringList{"[TrayApp] IPC: \"TEST: lead\"",
                       "[TrayApp] Notification: \"Leading blank\" | \"Now available!\""};
    QTest::newRow("blank after the colon does not find a")
        << QByteArray("TEST: a\n") << QStringList{"[TrayApp] IPC: \"TEST: a\""};
    // The bytes c3 9c and c3 af are the UTF-8 forms of U+00DC and U+00EF, so the five bytes after
    // the colon are the three-character id in the tile file.
    QTest::newRow("UTF-8 id, Inactive tile still announced")
        << QByteArray("TEST:\xc3\x9cn\xc3\xaf\n")
        << QStringList{"[TrayApp] IPC: \"TEST:\u00dcn\u00ef\"",
                       "[TrayApp] Notification: \"Unicode id\" | \"Season 2 is out!\""};
    // Neither ff nor fe can occur in UTF-8, and each becomes one replacement character U+FFFD in
    // the log.
    QTest::newRow("invalid UTF-8 matches nothing")
        << QByteArray("TEST:\xff\xfe\n") << QStringList{"[TrayApp] IPC: \"TEST:\ufffd\ufffd\""};
    QTest::newRow("empty line") << QByteArray("\n") << QStringList{"[TrayApp] IPC: \"\""};
    QTest::newRow("two lines in one write, in order")
        << QByteArray("REFRESH\nTEST:a\n")
        << QStringList{"[TrayApp] IPC: \"REFRESH\"", "[TrayApp] IPC: \"TEST:a\"", announceAlpha};
    // commands() also requires send() to succeed, so an unfinished line must still get its
    // connection closed promptly, though nothing is logged.
    QTest::newRow("no line feed: nothing handled") << QByteArray("TEST:a") << QStringList();
    // Seven lines are expected: five for the commands, in the order sent, and only then the
    // announcements. Alpha is asked for three times and appears once.
    QTest::newRow("a batch reads the file once and announces a tile once")
        << QByteArray("TEST:a\nREFRESH\nTEST:a\nTEST:dup\nTEST:a\n")
        << QStringList{"[TrayApp] IPC: \"TEST:a\"",
                       "[TrayApp] IPC: \"REFRESH\"",
                       "[TrayApp] IPC: \"TEST:a\"",
                       "[TrayApp] IPC: \"TEST:dup\"",
                       "[TrayApp] IPC: \"TEST:a\"",
                       announceAlpha,
                       "[TrayApp] Notification: \"First of two\" | \"Now available!\""};
    QTest::newRow("complete line then a half line")
        << QByteArray("REFRESH\nTEST:a") << QStringList{"[TrayApp] IPC: \"REFRESH\""};
}

void CommandsTest::commands()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, log);
    const QByteArray tilesBefore = tileFileBytes();
    // Without this, a file unreadable both before and after the command would pass the last
    // comparison.
    QVERIFY(!tilesBefore.isEmpty());
    QVERIFY(send(bytes));
    // The lists must match exactly, order included, so an extra announcement fails as surely as a
    // missing one.
    QCOMPARE(linesAfterSettling(log.size()), log);
    // A command changes no tile: the file stays byte for byte as it was.
    QCOMPARE(tileFileBytes(), tilesBefore);
}

void CommandsTest::connectionClosedAfterTheBatch()
{
    QLocalSocket client;
    client.connectToServer(serverName());
    QVERIFY(client.waitForConnected(3000));
    client.write("REFRESH\n");
    QVERIFY(client.waitForDisconnected(5000));
    // Anything written afterwards cannot reach the notifier.
    client.write("TEST:a\n");
    QCOMPARE(linesAfterSettling(1), QStringList{"[TrayApp] IPC: \"REFRESH\""});
}

void CommandsTest::silentClientLogsNothing()
{
    {
        // The inner block destroys the client before the log is read, so the check covers its
        // leaving as well as its silence.
        QLocalSocket client;
        client.connectToServer(serverName());
        QVERIFY(client.waitForConnected(3000));
        QTest::qWait(300);
        QCOMPARE(client.state(), QLocalSocket::ConnectedState); // kept open while it is silent
    }
    QCOMPARE(linesAfterSettling(0), QStringList());
    QVERIFY(notifier->isRunning());
}

void CommandsTest::manyClientsLeaveNoSocketBehind()
{
    // Taken before any client connects; the count must come back to exactly this number once all
    // have gone.
    const int before = openSocketCount(notifier->processId());
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    // As many as may be connected at once, less a few.
    for (int i = 0; i < 60; ++i) {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(serverName());
        QVERIFY(client->waitForConnected(3000));
        clients.push_back(std::move(client));
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        // A mix of commands, garbage, half lines and clients that just leave.
        switch (i % 4) {
        case 0: clients[i]->write("REFRESH\n"); break;
        case 1: {
            static const char garbage[] = "\x00\x01\xff garbage\n";
            // The length is given because the text starts with a zero byte, at which a plain C
            // string would end. The 1 taken off is the terminating zero.
            clients[i]->write(QByteArray(garbage, sizeof garbage - 1));
            break;
        }
        case 2: clients[i]->write("TEST:half a line"); break;
        case 3: clients[i]->disconnectFromServer(); break;
        }
        clients[i]->flush();
    }
    // The wait is called only on sockets not yet unconnected, and its 10 ms limit keeps one slow
    // client from using up the 15 seconds. The walk stops at the first client still open and
    // starts again on the next poll.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.begin(), clients.end(),
                                         [](const auto &c) {
                                             if (c->state() != QLocalSocket::UnconnectedState)
                                                 c->waitForDisconnected(10);
                                             return c->state() == QLocalSocket::UnconnectedState;
                                         }),
                             15000);
    clients.clear();
    QTRY_COMPARE_WITH_TIMEOUT(openSocketCount(notifier->processId()), before, 5000);
    // 15 REFRESH lines and 15 garbage lines; half lines and silent clients log nothing.
    const QStringList lines = linesAfterSettling(30);
    // The 60 clients fall into four groups of 15, of which two send a complete line: 2 * 15 = 30.
    // With 15 of them REFRESH, the garbage accounts for the rest.
    QCOMPARE(lines.size(), 30);
    QCOMPARE(lines.filter("\"REFRESH\"").size(), 15);
    QVERIFY(send("TEST:a\n"));
    // One line for the command and one for the announcement: the notifier still serves new clients
    // after the crowd.
    QCOMPARE(linesAfterSettling(2).size(), 2);
}

void CommandsTest::clientsBeyondTheBoundClosedAtOnce()
{
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 70; ++i) {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(serverName());
        // This holds for the surplus clients too: being turned away shows as a close after
        // connecting, not as a failed connect.
        QVERIFY(client->waitForConnected(3000));
        clients.push_back(std::move(client));
    }
    const auto connected = [&] {
        return std::count_if(clients.begin(), clients.end(), [](const auto &c) {
            return c->state() == QLocalSocket::ConnectedState;
        });
    };
    // The six beyond the 64 are closed; the others stay while they are silent.
    QTRY_COMPARE_WITH_TIMEOUT(connected(), 64, 5000);
    // Time for a wrong further close to show, yet short enough that the limit on silent clients
    // does not normally come into play.
    QTest::qWait(300);
    QCOMPARE(connected(), 64);
    // The count alone would not tell which clients were closed. This pins it down: indexes 0 to
    // 63, the earliest, stay, and 64 to 69 are the ones turned away.
    for (int i = 0; i < 64; ++i)
        QCOMPARE(clients[size_t(i)]->state(), QLocalSocket::ConnectedState);
    clients.clear();
    // The places come free as the notifier hears the clients leave; a client that comes before
    // that is still one beyond the bound and is closed unheard, so the command is sent again
    // until it is heard, and then handled whole.
    QStringList lines;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The result is ignored because a client turned away is closed as well, so true would
            // not show that the command was heard; only the log does.
            send("TEST:a\n");
            lines += linesAfterSettling(2);
            return !lines.isEmpty();
        },
        20000));
    QVERIFY(!lines.filter("IPC:").isEmpty());
    // Each TEST:a that is heard gives one line of each kind, so the counts agree however many
    // rounds it took.
    QCOMPARE(lines.filter("IPC:").size(), lines.filter("Notification:").size());
}

void CommandsTest::silentClientClosedAfterItsTime()
{
    QLocalSocket client;
    client.connectToServer(serverName());
    QVERIFY(client.waitForConnected(3000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.waitForDisconnected(15000));
    // With the wait above, the close has to come between about 9 and 15 seconds after connecting;
    // an earlier one would cut off clients that are merely slow.
    QVERIFY2(clock.elapsed() > 9000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(linesAfterSettling(0), QStringList());
}

void CommandsTest::veryLongLineDoesNotHurt()
{
    // Whether the line arrives whole before the notifier looks is up to the kernel; either way
    // the connection is closed and the notifier carries on.
    QVERIFY(send(QByteArray(4 * 1024 * 1024, 'x') + "\n"));
    // One line if the text was taken as a command, none if the connection was closed before its
    // line feed was seen.
    QVERIFY(linesAfterSettling(0).size() <= 1);
    QVERIFY(send("TEST:a\n"));
    QCOMPARE(linesAfterSettling(2).size(), 2);
    QVERIFY(notifier->isRunning());
}

QTEST_GUILESS_MAIN(CommandsTest)
#include "tst_commands.moc"
