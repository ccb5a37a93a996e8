// The notifier on the Linux desktops of today: notifications through the desktop's notification
// service, a StatusNotifier tray (D-Bus) beside the XEmbed one, and a tray that comes up late.
// Everything runs on a virtual X server with a private session bus, with stand-ins for the
// notification server and the StatusNotifier tray.
#include "sessionbus.h"
#include "virtualdesktop.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtTest>

namespace {

QString tileFile()
{
    return qEnvironmentVariable("APPDATA") + "/Caddelow/tiles.json";
}

void writeTiles(const QJsonArray &tiles)
{
    QDir().mkpath(QFileInfo(tileFile()).path());
    QFile f(tileFile());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(tiles).toJson());
}

/// The error box of a desktop without a tray, if one is on screen.
bool noTrayBoxShown(const VirtualDesktop &desktop)
{
    for (const auto &[id, rect] : desktop.windowsNamed("Caddelow Notification Manager")) {
        if (rect.width() > 100 && rect.height() > 40)
            return true;
    }
    return false;
}

/// Waits for a balloon of the notifier with the event loop running (stand-in servers answer from
/// it), for at most `timeoutMs` of wall time: each look at the screen takes a while.
bool balloonShown(const VirtualDesktop &desktop, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!desktop.notifierWindowOutsideTray().isValid()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

bool close(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) < 12 && qAbs(qGreen(a) - qGreen(b)) < 12 &&
           qAbs(qBlue(a) - qBlue(b)) < 12 && qAbs(qAlpha(a) - qAlpha(b)) < 12;
}

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void notificationsGoToTheDesktopService();
    void failingServiceGivesTheBalloon_data();
    void failingServiceGivesTheBalloon();
    void slowServiceGetsEachAnnouncementOnce();
    void bodyEscapedOnlyWhereTheServerRendersMarkup_data();
    void bodyEscapedOnlyWhereTheServerRendersMarkup();
    void statusNotifierTrayDocksAndAClickOpensTheManager();
    void lateTray_data();
    void lateTray();
    void twoStartsDuringTheWaitLeaveOne();

private:
    /// A copy of the notifier beside a stand-in manager that notes each start in a file.
    QString installWithManager();
    QString managerMarker() const { return scratch.filePath("manager-started"); }

    QTemporaryDir scratch;
};

void DesktopTest::init()
{
    QFile::remove(tileFile());
    QFile::remove(managerMarker());
    // What a killed notifier may have left behind.
    QFile::remove(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray");
}

QString DesktopTest::installWithManager()
{
    const QString bin = scratch.filePath("bin");
    QDir().mkpath(bin);
    QFile::remove(bin + "/CaddelowNotifier");
    if (!QFile::copy(QStringLiteral(CADDELOW_NOTIFIER_EXE), bin + "/CaddelowNotifier"))
        return QString();
    QFile manager(bin + "/Caddelow");
    if (!manager.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    manager.write(
        QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(managerMarker()).toUtf8());
    manager.close();
    manager.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bin + "/CaddelowNotifier";
}

void DesktopTest::notificationsGoToTheDesktopService()
{
    // A poster whose left half is red and right half blue, so that its orientation shows.
    const QString poster = scratch.filePath("poster.png");
    QImage image(1280, 720, QImage::Format_RGB32);
    image.fill(QColor(220, 30, 30));
    for (int y = 0; y < 720; ++y) {
        for (int x = 640; x < 1280; ++x)
            image.setPixel(x, y, qRgb(30, 30, 220));
    }
    QVERIFY(image.save(poster));
    writeTiles({QJsonObject{{"id", "film"},
                            {"title", "Dune \u2022 Part Three"},
                            {"statusLabel", "Released"},
                            {"targetDate", "2020-01-01"},
                            {"imagePath", poster}},
                QJsonObject{{"id", "show"},
                            {"title", "Morning News"},
                            {"statusLabel", "Last Episode"},
                            {"targetDate", "2020-01-01"}}});

    SessionBus bus;
    QVERIFY(bus.start());
    NotificationServer server;
    QVERIFY(server.registerOn(bus.connection()));
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    notifier.setEnvironmentValue("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QVERIFY(notifier.start());
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, 15000);

    const ReceivedNotification &film = server.received.at(0);
    QCOMPARE(film.appName, QString("Caddelow"));
    QCOMPARE(film.appIcon, QString());
    QCOMPARE(film.summary, QString("Dune"));
    QCOMPARE(film.body, QString("Now available!"));
    QCOMPARE(film.expireTimeout, 10000);
    const QVariant urgency = film.hints.value("urgency");
    QCOMPARE(urgency.metaType().id(), int(QMetaType::UChar)); // a byte, as servers expect
    QCOMPARE(urgency.toInt(), 1);
    QCOMPARE(film.hints.value("desktop-entry").toString(), QString("Caddelow.Notifier"));
    const NotificationImage shown = notificationImage(film.hints);
    QCOMPARE(QSize(shown.width, shown.height), QSize(256, 144));
    QCOMPARE(shown.channels, 4);
    QCOMPARE(shown.bitsPerSample, 8);
    QVERIFY(shown.hasAlpha);
    QVERIFY(shown.rowStride >= 256 * 4);
    QVERIFY2(close(shown.pixel(20, 72), qRgb(220, 30, 30)), "left half not red");
    QVERIFY2(close(shown.pixel(235, 72), qRgb(30, 30, 220)), "right half not blue");

    // Without a poster the notifier's own icon goes with the text.
    const ReceivedNotification &show = server.received.at(1);
    QCOMPARE(show.summary, QString("Morning News"));
    QCOMPARE(show.body, QString("Last Episode is out!"));
    const NotificationImage icon = notificationImage(show.hints);
    QCOMPARE(QSize(icon.width, icon.height), QSize(256, 256));
    QImageReader reader(QStringLiteral(CADDELOW_FIXTURES "/../../resources/appicon.ico"));
    QImage appIcon;
    for (int i = 0; i < reader.imageCount() && appIcon.width() != 256; ++i) {
        reader.jumpToImage(i);
        appIcon = reader.read();
    }
    QCOMPARE(appIcon.width(), 256);
    for (const QPoint p : {QPoint(128, 128), QPoint(60, 200), QPoint(200, 40), QPoint(2, 2)})
        QVERIFY2(close(icon.pixel(p.x(), p.y()), appIcon.pixel(p)),
                 qPrintable(QString::number(p.x())));

    // The log keeps its lines; no balloon of Qt's own comes up beside the notifications.
    QCOMPARE(notifier.logLinesMatching("Notification:").size(), 2);
    QVERIFY(!desktop.notifierWindowOutsideTray().isValid());

    // The missing manager's warning goes the same way, with the warning icon.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.trayIconWindow().isEmpty(), 10000);
    QVERIFY(desktop.clickTrayIcon(1, 2));
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 3, 5000);
    const ReceivedNotification &warning = server.received.at(2);
    QCOMPARE(warning.summary, QString("Caddelow"));
    QCOMPARE(warning.body, QString("Could not find Caddelow next to this app."));
    QCOMPARE(warning.appIcon, QString("dialog-warning"));
    QVERIFY(!warning.hints.contains("image-data"));
    QCOMPARE(warning.expireTimeout, 4000);
    // The service took each one: none came back as a balloon.
    QVERIFY(!desktop.notifierWindowOutsideTray().isValid());
}

void DesktopTest::failingServiceGivesTheBalloon_data()
{
    QTest::addColumn<QString>("service"); // "none", "stale", "error", "mute" or "leaves"
    QTest::newRow("no notification service on the bus") << "none";
    QTest::newRow("a service file whose program cannot start") << "stale";
    QTest::newRow("a service that answers Notify with an error") << "error";
    QTest::newRow("a service that never tells its capabilities") << "mute";
    QTest::newRow("a service that leaves the bus before it answers Notify") << "leaves";
}

void DesktopTest::failingServiceGivesTheBalloon()
{
    QFETCH(QString, service);
    writeTiles({QJsonObject{{"id", "film"}, {"title", "Dune"}, {"targetDate", "2020-01-01"}}});
    QString servicesFolder;
    if (service == "stale") {
        // What an uninstalled notification daemon leaves behind.
        servicesFolder = scratch.filePath("services");
        QDir().mkpath(servicesFolder);
        QFile file(servicesFolder + "/org.freedesktop.Notifications.service");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[D-BUS Service]\nName=org.freedesktop.Notifications\n"
                   "Exec=/nonexistent/notification-daemon\n");
    }
    SessionBus bus;
    QVERIFY(bus.start(servicesFolder));
    NotificationServer server;
    server.answer =
        service == "leaves" ? NotificationServer::Answer::Leave : NotificationServer::Answer::Error;
    server.answersCapabilities = service != "mute";
    const bool notified = service == "error" || service == "leaves";
    if (notified || service == "mute")
        QVERIFY(server.registerOn(bus.connection()));
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    notifier.setEnvironmentValue("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QVERIFY(notifier.start());
    QVERIFY(notifier.waitForLog("Notification: \"Dune\""));
    if (notified)
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, 10000);
    QVERIFY(balloonShown(desktop, 15000));
    QCOMPARE(server.received.size(), notified ? 1 : 0);
    QCOMPARE(notifier.logLinesMatching("Notification:").size(), 1);
}

void DesktopTest::slowServiceGetsEachAnnouncementOnce()
{
    writeTiles({QJsonObject{{"id", "film"}, {"title", "Dune"}, {"targetDate", "2020-01-01"}},
                QJsonObject{{"id", "show"}, {"title", "Severance"}, {"targetDate", "2020-01-01"}}});
    SessionBus bus;
    QVERIFY(bus.start());
    // It takes each notification at once, answers the first 30 s later and the second never.
    NotificationServer server;
    server.nextAnswers = {NotificationServer::Answer::Late, NotificationServer::Answer::Nothing};
    QVERIFY(server.registerOn(bus.connection()));
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    notifier.setEnvironmentValue("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QVERIFY(notifier.start());
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, 15000);

    // Waited for with the event loop running: the stand-in answers from it. No balloon comes
    // meanwhile, and none after either answer's end.
    const auto noBalloonUntil = [&](const QString &line, int timeoutMs) {
        const QDeadlineTimer deadline(timeoutMs);
        while (notifier.logLinesMatching(line).isEmpty()) {
            const bool balloon = desktop.notifierWindowOutsideTray().isValid();
            if (deadline.hasExpired() || balloon) {
                qWarning().noquote() << (balloon ? "a balloon came up;" : "no line came;")
                                     << "the notifier's lines:" << notifier.logLines().join('\n');
                return false;
            }
            QTest::qWait(500);
        }
        return !desktop.notifierWindowOutsideTray().isValid();
    };
    QVERIFY(noBalloonUntil("Notification service answered late, after", 40000));
    QVERIFY(noBalloonUntil("Notification service gave no answer within 60000 ms", 40000));
    QVERIFY(!balloonShown(desktop, 3000));
    QCOMPARE(server.received.size(), 2);
    QCOMPARE(notifier.logLinesMatching("Notification:").size(), 2);
    QCOMPARE(notifier.logLinesMatching("Notification service").size(), 2);
}

void DesktopTest::bodyEscapedOnlyWhereTheServerRendersMarkup_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::newRow("a server that renders markup in the body")
        << QStringList{"actions", "body", "body-markup", "icon-static"}
        << "Rock &amp; Roll &lt;Live&gt; is out!";
    QTest::newRow("a server that shows the body as it is")
        << QStringList{"actions", "body", "body-hyperlinks"} << "Rock & Roll <Live> is out!";
}

void DesktopTest::bodyEscapedOnlyWhereTheServerRendersMarkup()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    writeTiles({QJsonObject{{"id", "live"},
                            {"title", "Concert"},
                            {"statusLabel", "Rock & Roll <Live>"},
                            {"targetDate", "2020-01-01"}},
                QJsonObject{{"id", "film"}, {"title", "Dune"}, {"targetDate", "2020-01-01"}}});
    SessionBus bus;
    QVERIFY(bus.start());
    NotificationServer server;
    server.capabilities = capabilities;
    QVERIFY(server.registerOn(bus.connection()));
    VirtualDesktop desktop;
    QVERIFY(desktop.start());
    NotifierProcess notifier(desktop);
    notifier.setEnvironmentValue("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QVERIFY(notifier.start());
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, 15000);
    QCOMPARE(server.received.at(0).summary, QString("Concert"));
    QCOMPARE(server.received.at(0).body, body);
    QCOMPARE(server.received.at(1).body, QString("Now available!"));
    QCOMPARE(server.capabilityRequests, 1);

    // The manager's test command announces once more; the server is not asked again.
    QLocalSocket manager;
    manager.connectToServer(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray");
    QVERIFY(manager.waitForConnected(5000));
    manager.write("TEST:live\n");
    QVERIFY(manager.waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 3, 10000);
    QCOMPARE(server.received.at(2).body, body);
    QCOMPARE(server.capabilityRequests, 1);
    // Every one was taken: none came back as a balloon.
    QVERIFY(!desktop.notifierWindowOutsideTray().isValid());
}

void DesktopTest::statusNotifierTrayDocksAndAClickOpensTheManager()
{
    const QString executable = installWithManager();
    QVERIFY(!executable.isEmpty());
    SessionBus bus;
    QVERIFY(bus.start());
    StatusNotifierWatcher watcher;
    QVERIFY(watcher.registerOn(bus.connection()));
    VirtualDesktop desktop;
    QVERIFY(desktop.start(/*withTray=*/false)); // no XEmbed tray at all
    NotifierProcess notifier(desktop);
    notifier.setExecutable(executable);
    notifier.setEnvironmentValue("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QVERIFY(notifier.start());
    QTRY_COMPARE_WITH_TIMEOUT(watcher.items.size(), 1, 15000);
    QVERIFY(notifier.isRunning());
    QVERIFY(!noTrayBoxShown(desktop));

    // The host calls Activate on a click; that opens the manager.
    QDBusMessage activate = QDBusMessage::createMethodCall(
        watcher.items.first(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    activate << 10 << 10;
    const QDBusMessage reply = bus.connection().call(activate, QDBus::Block, 5000);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(managerMarker()), 5000);
}

void DesktopTest::lateTray_data()
{
    QTest::addColumn<bool>("statusNotifier");
    QTest::newRow("an XEmbed tray 3 s late") << false;
    QTest::newRow("a StatusNotifier host 3 s late") << true;
}

void DesktopTest::lateTray()
{
    QFETCH(bool, statusNotifier);
    writeTiles({QJsonObject{{"id", "film"}, {"title", "Dune"}, {"targetDate", "2020-01-01"}}});
    SessionBus bus;
    QVERIFY(bus.start());
    VirtualDesktop desktop;
    QVERIFY(desktop.start(/*withTray=*/false));
    NotifierProcess notifier(desktop);
    notifier.setEnvironmentValue("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QVERIFY(notifier.start());

    QTest::qWait(3000); // the panel comes up late: that is what is tested
    QVERIFY(notifier.isRunning());
    QVERIFY(notifier.logLines().isEmpty()); // still waiting, nothing announced yet
    StatusNotifierWatcher watcher;
    if (statusNotifier)
        QVERIFY(watcher.registerOn(bus.connection()));
    else
        QVERIFY(desktop.startTray());

    // Waited for with the event loop running: the stand-in tray answers from it.
    QTRY_VERIFY_WITH_TIMEOUT(!notifier.logLinesMatching("Notification: \"Dune\"").isEmpty(), 15000);
    if (statusNotifier)
        QTRY_COMPARE_WITH_TIMEOUT(watcher.items.size(), 1, 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!desktop.trayIconWindow().isEmpty(), 10000);
    QVERIFY(!noTrayBoxShown(desktop));
    QVERIFY(notifier.isRunning());
}

void DesktopTest::twoStartsDuringTheWaitLeaveOne()
{
    VirtualDesktop desktop;
    QVERIFY(desktop.start(/*withTray=*/false));
    NotifierProcess first(desktop);
    QVERIFY(first.start());
    // The waiting notifier holds the command server's name.
    const QString server = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/CaddelowTray";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(server), 10000);

    NotifierProcess second(desktop);
    QVERIFY(second.start());
    QVERIFY(second.waitForExit(5000));
    QCOMPARE(second.exitCode(), 0);

    QVERIFY(desktop.startTray());
    QVERIFY(first.waitForLog("Tick at", 15000));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.trayIconWindow().isEmpty(), 10000);
    QCOMPARE(desktop.windowsFound({"--classname", "^CaddelowNotifier$"}).size(), 1);
    QVERIFY(first.isRunning());
}

QTEST_GUILESS_MAIN(DesktopTest)
#include "tst_desktop.moc"
