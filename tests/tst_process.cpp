// The real notifier as a process on a private X server with a real tray host.
#include "virtualdesktop.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtTest>

class ProcessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startsAndShowsItsIcon_data();
    void startsAndShowsItsIcon();
    void secondStartExitsWhileFirstRuns();
    void twoStartsAtOnceLeaveOneNotifier_data();
    void twoStartsAtOnceLeaveOneNotifier();
    void startDuringTheHandOverToTheTrayExits();
    void killedNotifierDoesNotKeepTheNextOut();
    void withoutTrayShowsCriticalBoxAndExitsOne();
    void quitFromMenuExitsZero();
    void ticksUnderAFakedClock_data();
    void ticksUnderAFakedClock();

private:
    /// How many windows of the notifier the tray holds.
    static int notifierIcons(const VirtualDesktop &desktop)
    {
        return int(desktop.windowsFound({"--classname", "^CaddelowNotifier$"}).size());
    }
    static QString serverPath()
    {
        return qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray";
    }
    /// Sends REFRESH on the command channel; true when `notifier` logs it.
    static bool refreshReaches(NotifierProcess &notifier)
    {
        QLocalSocket client;
        client.connectToServer(serverPath());
        if (!client.waitForConnected(3000))
            return false;
        client.write("REFRESH\n");
        client.flush();
        return notifier.waitForLog("IPC: \"REFRESH\"");
    }
    /// Share of the icon window's pixels that carry the icon's blue and violet shades.
    static double iconColourShare(const QImage &image);
};

void ProcessTest::initTestCase()
{
    for (const char *tool : {"Xvfb", "trayer", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
    }
}

double ProcessTest::iconColourShare(const QImage &image)
{
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > c.red() + 30)
                ++coloured;
        }
    }
    return image.isNull() ? 0.0 : double(coloured) / (image.width() * image.height());
}

void ProcessTest::startsAndShowsItsIcon_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("arguments are ignored")
        << QStringList{"--help", "--version", "REFRESH", "TEST:x", "-v", "C:\\path with blanks"};
}

void ProcessTest::startsAndShowsItsIcon()
{
    QFETCH(QStringList, arguments);
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    QVERIFY(notifier.start(arguments));
    QVERIFY2(notifier.waitForLog("^\\[TrayApp\\] Tick at \"\\d\\d:\\d\\d:\\d\\d\"$"),
             qPrintable(notifier.logLines().join('\n')));

    QString icon;
    QRect geometry;
    QTRY_VERIFY_WITH_TIMEOUT(!(icon = desktop.trayIconWindow(&geometry)).isEmpty(), 5000);
    QVERIFY(notifier.isRunning());

    const QString shot = QDir::temp().filePath(
        QStringLiteral("caddelow-icon-%1.png").arg(QCoreApplication::applicationPid()));
    QVERIFY(desktop.screenshot(shot, icon));
    const QImage image(shot);
    QFile::remove(shot);
    QCOMPARE(image.size(), geometry.size());
    QVERIFY2(iconColourShare(image) > 0.4, "the tray shows something other than the app icon");
}

void ProcessTest::secondStartExitsWhileFirstRuns()
{
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess first(desktop);
    QVERIFY(first.start());
    QVERIFY(first.waitForLog("Tick at"));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.trayIconWindow().isEmpty(), 5000);
    const int linesBefore = first.logLines().size();

    NotifierProcess second(desktop);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(second.start());
    QVERIFY(second.waitForExit(5000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(clock.elapsed() < 3000, "the probe should give up or succeed quickly");
    QVERIFY2(second.logLines().isEmpty(), qPrintable(second.logLines().join('\n')));

    // The probe sends nothing, so the running notifier has nothing to log for it: the next
    // line it logs for the channel is the one of a client that comes after the probe.
    QLocalSocket client;
    client.connectToServer(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray");
    QVERIFY(client.waitForConnected(3000));
    client.write("REFRESH\n");
    client.flush();
    QVERIFY(first.waitForLog("IPC: \"REFRESH\""));
    const QStringList after = first.logLines();
    QCOMPARE(after.mid(linesBefore).filter("IPC"), QStringList{"[TrayApp] IPC: \"REFRESH\""});
    QVERIFY(first.isRunning());
    QCOMPARE(desktop.windowsFound({"--classname", "^CaddelowNotifier$"}).size(), 1);
}

void ProcessTest::twoStartsAtOnceLeaveOneNotifier_data()
{
    QTest::addColumn<bool>("trayLate"); // both start while the notifier waits for a tray
    QTest::newRow("with a tray") << false;
    QTest::newRow("during the wait for a tray") << true;
}

void ProcessTest::twoStartsAtOnceLeaveOneNotifier()
{
    QFETCH(bool, trayLate);
    VirtualDesktop desktop;
    QVERIFY(desktop.start(/*withTray=*/!trayLate));
    // Logon autostart and the manager starting the notifier at the same moment, a few times over.
    for (int round = 0; round < 4; ++round) {
        NotifierProcess first(desktop);
        NotifierProcess second(desktop);
        QVERIFY(first.start());
        QVERIFY(second.start());
        // One of the two gives way at once, silently and with success.
        QTRY_VERIFY_WITH_TIMEOUT(!first.isRunning() || !second.isRunning(), 10000);
        NotifierProcess &stopped = first.isRunning() ? second : first;
        NotifierProcess &survivor = first.isRunning() ? first : second;
        QCOMPARE(stopped.exitCode(), 0);
        QVERIFY2(stopped.logLines().isEmpty(), qPrintable(stopped.logLines().join('\n')));
        if (trayLate) {
            QVERIFY(survivor.isRunning());
            QVERIFY(desktop.startTray());
        }
        QVERIFY2(survivor.waitForLog("Tick at", 15000), qPrintable(survivor.logLines().join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(notifierIcons(desktop), 1, 5000);
        QVERIFY(refreshReaches(survivor));
        QVERIFY(!stopped.isRunning());
        survivor.stop();
        if (trayLate)
            desktop.stopTray();
    }
}

void ProcessTest::startDuringTheHandOverToTheTrayExits()
{
    VirtualDesktop desktop;
    QVERIFY(desktop.start(/*withTray=*/false));
    NotifierProcess first(desktop);
    QVERIFY(first.start());
    // Let the first notifier settle into its wait for a tray: it runs and shows nothing yet.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(serverPath()), 10000);
    QVERIFY(first.logLines().isEmpty());

    // The tray comes up, and a second start follows at once, while the first one moves from
    // waiting to showing its icon.
    QVERIFY(desktop.startTray());
    NotifierProcess second(desktop);
    QVERIFY(second.start());
    QVERIFY(second.waitForExit(5000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(first.waitForLog("Tick at", 15000));
    QTRY_COMPARE_WITH_TIMEOUT(notifierIcons(desktop), 1, 5000);
    QVERIFY(refreshReaches(first));
}

void ProcessTest::killedNotifierDoesNotKeepTheNextOut()
{
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    const QString lockFile = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowNotifier.lock";
    // A crash or a power cut, then the next logon, several times over: every start comes up.
    for (int round = 0; round < 4; ++round) {
        NotifierProcess notifier(desktop);
        QVERIFY(notifier.start());
        QVERIFY2(
            notifier.waitForLog("Tick at", 15000),
            qPrintable(
                QStringLiteral("round %1: %2").arg(round).arg(notifier.logLines().join('\n'))));
        QVERIFY(notifier.isRunning());
        QVERIFY(refreshReaches(notifier));
        notifier.kill();
        QVERIFY(notifier.waitForExit(5000));
        // What it held is left behind, as after a crash or a power cut.
        QVERIFY(QFileInfo::exists(serverPath()));
        QVERIFY(QFileInfo::exists(lockFile));
        // Whatever the leftover says about its holder: here it names a process id in use again,
        // by a live process of the recorded name.
        QFile leftover(lockFile);
        QVERIFY(leftover.open(QIODevice::WriteOnly | QIODevice::Truncate));
        leftover.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                       QCoreApplication::applicationName().toUtf8() + '\n' +
                       QSysInfo::machineHostName().toUtf8() + '\n');
    }
}

void ProcessTest::withoutTrayShowsCriticalBoxAndExitsOne()
{
    VirtualDesktop desktop;
    QVERIFY(desktop.start(/*withTray=*/false));
    QTemporaryDir config;
    NotifierProcess notifier(desktop);
    notifier.setEnvironmentValue("XDG_CONFIG_HOME", config.path());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(notifier.start());

    // A tray may still come up at login: the notifier waits half a minute for one. The box is
    // then the one visible window of that title that is larger than a stub.
    QString box;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const auto &[id, rect] : desktop.windowsNamed("Caddelow Notification Manager")) {
                if (rect.width() > 100 && rect.height() > 40)
                    box = id;
            }
            return !box.isEmpty();
        }(),
        45000);
    QVERIFY2(clock.elapsed() > 28000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(notifier.isRunning()); // waits for the user to close the box
    QTest::qWait(300);
    QVERIFY(notifier.isRunning());

    desktop.xdotool({"windowfocus", "--sync", box});
    desktop.xdotool({"key", "Return"});
    QVERIFY(notifier.waitForExit(5000));
    QCOMPARE(notifier.exitCode(), 1);
    // Nothing of the tray application ran: no tick, no heartbeat, no autostart entry.
    QCOMPARE(notifier.logLines(), QStringList());
    QVERIFY(!QFileInfo::exists(config.filePath("autostart")));
}

void ProcessTest::quitFromMenuExitsZero()
{
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    QVERIFY(notifier.start());
    QRect icon;
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.trayIconWindow(&icon).isEmpty(), 10000);

    // As a user: right-click the icon, go up to the last entry ("Quit") and choose it.
    desktop.xdotool(
        {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())});
    desktop.xdotool({"click", "3"});
    QTRY_VERIFY_WITH_TIMEOUT(desktop.notifierWindowOutsideTray().isValid(), 5000); // the menu
    desktop.xdotool({"key", "Up"});
    desktop.xdotool({"key", "Return"});

    QVERIFY(notifier.waitForExit(5000));
    QCOMPARE(notifier.exitCode(), 0);
    // That "Quit" hides the icon before the loop ends cannot be seen from outside: the tray
    // object's own test checks it.
}

void ProcessTest::ticksUnderAFakedClock_data()
{
    QTest::addColumn<QDateTime>("minute");
    QTest::addColumn<int>("leadSeconds");
    QTest::addColumn<QString>("firstTick");
    const QDate day(2026, 12, 15);
    QTest::newRow("the next minute's tick on its first second")
        << QDateTime(day, QTime(10, 16)) << 3 << "10:15:5";
    QTest::newRow("midnight's new minute, once") << QDateTime(day, QTime(0, 0)) << 6 << "23:59:5";
}

void ProcessTest::ticksUnderAFakedClock()
{
    QFETCH(QDateTime, minute);
    QFETCH(int, leadSeconds);
    QFETCH(QString, firstTick);
    if (NotifierProcess::fakeTimeLibrary().isEmpty())
        QFAIL("libfaketime is not installed");
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    QVERIFY(notifier.startAheadOf(minute, leadSeconds));

    // The first tick a second after start always counts; the next one comes at the start of
    // the minute, not a second later, once, and nothing in between.
    const QString inTheMinute = "Tick at \"" + minute.toString(QStringLiteral("hh:mm:"));
    QVERIFY(notifier.waitForLog(QRegularExpression::escape(inTheMinute), 15000));
    QTest::qWait(2500);
    const QStringList ticks = notifier.logLinesMatching("Tick at");
    QCOMPARE(ticks.size(), 2);
    QVERIFY2(ticks.at(0).contains("\"" + firstTick), qPrintable(ticks.at(0)));
    QCOMPARE(ticks.at(1), "[TrayApp] " + inTheMinute + "00\"");
}

QTEST_GUILESS_MAIN(ProcessTest)
#include "tst_process.moc"
