// Opening the manager from the tray, and the logon autostart entry, with the real notifier.
#include "virtualdesktop.h"

#include <QtTest>

class LauncherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void doubleClickAndMenuStartTheManager();
    void missingManagerShowsWarningBalloon();
    void clickOnAnnouncementStartsTheManager();
    void managerThatCannotStartIsSilent();
    void autostartEntryWrittenOnceAndNeverOverwritten();
    void unusableAutostartFolderIsSilent();

private:
    /// Copies the notifier into a folder of its own, optionally with a stand-in manager.
    void installNotifier(const QString &manager, QFile::Permissions managerPermissions = {});
    QStringList managerStarts() const;
    // Counts the presses of Down before Return, so 1 takes the first choosable entry.
    void chooseFromMenu(int downPresses);

    QTemporaryDir scratch;
    QString binDir;
    QString marker;
    std::unique_ptr<VirtualDesktop> desktop;
};

void LauncherTest::initTestCase()
{
    QVERIFY(scratch.isValid());
}

void LauncherTest::init()
{
    binDir = scratch.filePath(QString("bin-%1").arg(QTest::currentTestFunction()));
    marker = scratch.filePath(QString("starts-%1").arg(QTest::currentTestFunction()));
    // The assignment destroys the previous test's desktop, so it is gone before start() is called
    // on the new one.
    desktop = std::make_unique<VirtualDesktop>();
    QVERIFY(desktop->start());
}

void LauncherTest::installNotifier(const QString &manager, QFile::Permissions managerPermissions)
{
    QVERIFY(QDir().mkpath(binDir));
    // QFile::copy() refuses to overwrite, so this works once per folder; a test that starts the
    // notifier repeatedly installs it once.
    QVERIFY(QFile::copy(QStringLiteral(CADDELOW_NOTIFIER_EXE), binDir + "/CaddelowNotifier"));
    if (manager.isEmpty())
        return;
    QFile script(binDir + "/Caddelow");
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(manager.toUtf8());
    script.close();
    // A newly created file has no execute permission, so the permissions passed in decide whether
    // the manager can be started or is merely present.
    QVERIFY(script.setPermissions(managerPermissions));
}

QStringList LauncherTest::managerStarts() const
{
    QFile f(marker);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Each line ends in a newline, so a plain split would add an empty last entry: "a\nb\n" must
    // give two starts, not three.
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void LauncherTest::chooseFromMenu(int downPresses)
{
    // Button 3 is the right button, which opens the menu. The wait below accepts any notifier
    // window outside the tray, so a balloon must be gone before this is called, or the keys would
    // be sent too early.
    QVERIFY(desktop->clickTrayIcon(3));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->notifierWindowOutsideTray().isValid(), 5000); // the menu
    for (int i = 0; i < downPresses; ++i)
        desktop->xdotool({"key", "Down"});
    desktop->xdotool({"key", "Return"});
}

// Appends rather than overwrites, so two starts leave two lines. The marker's path reaches the
// script through the environment it inherits from the notifier.
static const QString standIn =
    QStringLiteral("#!/bin/sh\n"
                   "echo \"args=$# cwd=$(pwd)\" >> \"$MANAGER_MARKER\"\n");
static const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

void LauncherTest::doubleClickAndMenuStartTheManager()
{
    installNotifier(standIn, executable);
    NotifierProcess notifier(*desktop);
    notifier.setExecutable(binDir + "/CaddelowNotifier");
    notifier.setEnvironmentValue("MANAGER_MARKER", marker);
    // The extra argument is there to show that it is not handed on: the manager must still report
    // args=0.
    QVERIFY(notifier.start({"ignored-argument"}));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->trayIconWindow().isEmpty(), 10000);

    QVERIFY(desktop->clickTrayIcon(1));
    // That nothing happens cannot be polled for, so the test gives a wrong start a full second to
    // show up.
    QTest::qWait(1000);
    QCOMPARE(managerStarts(), QStringList()); // a single click does nothing

    QVERIFY(desktop->clickTrayIcon(1, 2));
    // The manager is expected in the directory the test itself runs in, not in binDir.
    const QString started = "args=0 cwd=" + QDir::currentPath();
    QTRY_COMPARE_WITH_TIMEOUT(managerStarts(), QStringList{started}, 5000);

    chooseFromMenu(1); // the first choosable entry is "Open Manager"
    QTRY_COMPARE_WITH_TIMEOUT(managerStarts(), (QStringList{started, started}), 5000);
    QVERIFY(!desktop->notifierWindowOutsideTray().isValid());
    QVERIFY(notifier.isRunning());
}

void LauncherTest::missingManagerShowsWarningBalloon()
{
    installNotifier(QString());
    NotifierProcess notifier(*desktop);
    notifier.setExecutable(binDir + "/CaddelowNotifier");
    QVERIFY(notifier.start());
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->trayIconWindow().isEmpty(), 10000);
    QVERIFY(!desktop->notifierWindowOutsideTray().isValid());

    QVERIFY(desktop->clickTrayIcon(1, 2));
    QRect balloon;
    // The assignment inside the condition keeps the rectangle of the successful try for the
    // message below.
    QTRY_VERIFY_WITH_TIMEOUT((balloon = desktop->notifierWindowOutsideTray()).isValid(), 5000);
    const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath("warning.png");
    QVERIFY(desktop->screenshot(shot));
    qInfo() << "screenshot of the warning balloon:" << shot << balloon;

    // The balloon goes after its 4 seconds; the menu entry shows it again.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->notifierWindowOutsideTray().isValid(), 10000);
    chooseFromMenu(1);
    QTRY_VERIFY_WITH_TIMEOUT(desktop->notifierWindowOutsideTray().isValid(), 5000);
    QVERIFY(notifier.isRunning());
    QCOMPARE(notifier.logLinesMatching("Notification:|IPC:"), QStringList());
}

void LauncherTest::clickOnAnnouncementStartsTheManager()
{
    installNotifier(standIn, executable);
    QTemporaryDir appData;
    QVERIFY(QDir().mkpath(appData.filePath("Caddelow")));
    QFile tiles(appData.filePath("Caddelow/tiles.json"));
    QVERIFY(tiles.open(QIODevice::WriteOnly));
    // The target date is long past, so the tile is due as soon as the notifier reads it.
    tiles.write(R"([{"id": "due", "title": "Due Film", "targetDate": "2020-01-01"}])");
    tiles.close();
    NotifierProcess notifier(*desktop);
    notifier.setExecutable(binDir + "/CaddelowNotifier");
    notifier.setEnvironmentValue("MANAGER_MARKER", marker);
    notifier.setEnvironmentValue("APPDATA", appData.path());
    QVERIFY(notifier.start());
    QVERIFY(notifier.waitForLog("Notification: \"Due Film\""));

    QRect balloon;
    QTRY_VERIFY_WITH_TIMEOUT((balloon = desktop->notifierWindowOutsideTray()).isValid(), 5000);
    // Showing the announcement must start nothing; otherwise the click below would prove nothing.
    QCOMPARE(managerStarts(), QStringList());
    desktop->xdotool({"mousemove", QString::number(balloon.center().x()),
                      QString::number(balloon.center().y())});
    desktop->xdotool({"click", "1"});
    QTRY_COMPARE_WITH_TIMEOUT(managerStarts(), QStringList{"args=0 cwd=" + QDir::currentPath()},
                              5000);
    QVERIFY(notifier.isRunning());
}

void LauncherTest::managerThatCannotStartIsSilent()
{
    installNotifier(standIn, QFile::ReadOwner | QFile::WriteOwner); // not executable
    NotifierProcess notifier(*desktop);
    notifier.setExecutable(binDir + "/CaddelowNotifier");
    notifier.setEnvironmentValue("MANAGER_MARKER", marker);
    QVERIFY(notifier.start());
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->trayIconWindow().isEmpty(), 10000);
    // Marks where the log stood before the click: with 12 lines now and 14 later, mid(12) leaves
    // the 2 new ones to be checked.
    const int linesBefore = notifier.logLines().size();

    QVERIFY(desktop->clickTrayIcon(1, 2));
    QTest::qWait(1500);
    QVERIFY(!desktop->notifierWindowOutsideTray().isValid());
    QCOMPARE(managerStarts(), QStringList());
    QVERIFY(notifier.isRunning());
    // A new minute may pass meanwhile; its tick line is the only one allowed.
    QCOMPARE(notifier.logLines()
                 .mid(linesBefore)
                 .filter(QRegularExpression("^(?!\\[TrayApp\\] Tick at)")),
             QStringList());
}

void LauncherTest::autostartEntryWrittenOnceAndNeverOverwritten()
{
    installNotifier(QString());
    const QString config = scratch.filePath("config");
    const QString entry = config + "/autostart/CaddelowNotifier.desktop";
    // Each call is one complete notifier run, ended when the local process object goes out of
    // scope. The text returned on failure matches neither an expected log line nor an empty list.
    const auto run = [&] {
        NotifierProcess notifier(*desktop);
        notifier.setExecutable(binDir + "/CaddelowNotifier");
        notifier.setEnvironmentValue("XDG_CONFIG_HOME", config);
        if (!notifier.start() || !notifier.waitForLog("Tick at"))
            return QStringList{"did not start"};
        return notifier.logLinesMatching("Startup shortcut");
    };

    QCOMPARE(run(), QStringList{"[TrayApp] Startup shortcut created: \"" + entry + "\""});
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    file.close();
    // Both %1 places take the same folder; it is quoted in Exec but not in Path.
    QCOMPARE(written, QString("[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Caddelow Notifier\n"
                              "Comment=Caddelow Notifier \u2014 runs in the system tray\n"
                              "Exec=\"%1/CaddelowNotifier\"\n"
                              "Path=%1\n")
                          .arg(binDir));

    // The user's own edits survive every later start.
    QVERIFY(file.open(QIODevice::Append));
    file.write("X-Edited-By-User=true\n");
    file.close();
    const QByteArray edited = [&] {
        QFile f(entry);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // An empty list means that no creation was logged; the byte comparison below shows that the
    // file was left alone too.
    QCOMPARE(run(), QStringList());
    QFile again(entry);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), edited);
    again.close();

    // With the entry gone, the next start writes it again: the missing file is what counts, not
    // whether an earlier run had created one.
    QVERIFY(QFile::remove(entry));
    QCOMPARE(run().size(), 1);
    QVERIFY(QFileInfo::exists(entry));
}

void LauncherTest::unusableAutostartFolderIsSilent()
{
    installNotifier(QString());
    // A plain file in the folder's place makes creating anything beneath it fail, whatever rights
    // the test runs with.
    const QString notAFolder = scratch.filePath("config-file");
    QFile f(notAFolder);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("a file where the configuration folder should be");
    f.close();

    NotifierProcess notifier(*desktop);
    notifier.setExecutable(binDir + "/CaddelowNotifier");
    notifier.setEnvironmentValue("XDG_CONFIG_HOME", notAFolder);
    QVERIFY(notifier.start());
    QVERIFY(notifier.waitForLog("Tick at"));
    // The tray icon shows that startup went on past the failed entry.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->trayIconWindow().isEmpty(), 10000);
    QCOMPARE(notifier.logLinesMatching("Startup shortcut"), QStringList());
    QVERIFY(notifier.isRunning());
}

QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"
