// The alarm that wakes the notifier at the start of each minute: it fires once at its instant,
// and at once when the system tells that the wall clock jumped, so that a tick armed a minute
// ahead is armed again; nothing else wakes it. A real set of the clock or a real sleep cannot be
// made in a test: the news is delivered the way the system delivers it instead.
#include "platform/platform.h"

#include <QtTest>

#include <functional>

#ifdef Q_OS_WIN
#include "insidesend.h"
#include "ownwindow.h"
#include "platform/windows/clockchanges.h"

#include <atomic>
#include <thread>
#else
#include "clockset.h"
#include "platform/linux/wallclockalarm.h"
#include "sessionbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#endif

class WallClockAlarmTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void firesOnceAtItsInstant();
    void armingAgainReplacesTheInstant();
#ifdef Q_OS_WIN
    void hiddenTopLevelWindow();
    void eachMessageOfAJump_data();
    void eachMessageOfAJump();
    void aJumpDuringATickWaitsForTheEventLoop();
    void aTickThatAnotherMessageLoopDeliversWaitsForTheEventLoop();
    void watchingEndsWithItsContext();
#else
    void kernelTimerSaysOtherwise_data();
    void kernelTimerSaysOtherwise();
    void zoneChangeFromTimedated_data();
    void zoneChangeFromTimedated();
#endif

private:
#ifndef Q_OS_WIN
    /// Plays the system bus, for the whole run: Qt keeps its system-bus connection once made.
    SessionBus systemBus;
#endif
    QObject *context = nullptr;
    Platform::WallClockAlarm *alarm = nullptr;
    int fired = 0;
    /// Runs inside each firing, after the count: what the notifier's tick does then.
    std::function<void()> duringTick;
};

void WallClockAlarmTest::initTestCase()
{
#ifndef Q_OS_WIN
    // The notifier looks for the system bus where the environment says it is.
    QVERIFY(systemBus.start());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());
#endif
}

void WallClockAlarmTest::init()
{
    fired = 0;
    duringTick = nullptr;
    context = new QObject;
    alarm = Platform::createWallClockAlarm(context, [this] {
        ++fired;
        if (duringTick)
            duringTick();
    });
    QVERIFY(alarm);
}

void WallClockAlarmTest::cleanup()
{
    delete context;
    context = nullptr;
    alarm = nullptr;
}

void WallClockAlarmTest::firesOnceAtItsInstant()
{
    const QDateTime instant = QDateTime::currentDateTime().addMSecs(300);
    alarm->armAt(instant);
    QCOMPARE(alarm->armedFor(), instant);
    QTRY_COMPARE(fired, 1);
    QVERIFY(QDateTime::currentDateTime() >= instant);
    QVERIFY(!alarm->armedFor().isValid());
    // Not again, and nothing left that wakes in a loop.
    QTest::qWait(500);
    QCOMPARE(fired, 1);
}

void WallClockAlarmTest::armingAgainReplacesTheInstant()
{
    alarm->armAt(QDateTime::currentDateTime().addMSecs(200));
    alarm->armAt(QDateTime::currentDateTime().addSecs(60));
    QTest::qWait(600);
    QCOMPARE(fired, 0);
}

#ifdef Q_OS_WIN

namespace {

/// The hidden window of this process that hears the clock.
HWND clockWindow()
{
    return ownTopLevelWindow(WinClock::ClockChangeWindow::className());
}

} // namespace

void WallClockAlarmTest::hiddenTopLevelWindow()
{
    const HWND window = clockWindow();
    QVERIFY2(window, "no top-level window of the clock's class");
    QVERIFY(!IsWindowVisible(window));
    QCOMPARE(GetAncestor(window, GA_PARENT), GetDesktopWindow());
}

void WallClockAlarmTest::eachMessageOfAJump_data()
{
    QTest::addColumn<uint>("message");
    QTest::addColumn<WPARAM>("event");
    QTest::addColumn<int>("expectedFired");
    QTest::newRow("time or zone set") << uint(WM_TIMECHANGE) << WPARAM(0) << 1;
    QTest::newRow("resumed, automatically")
        << uint(WM_POWERBROADCAST) << WPARAM(PBT_APMRESUMEAUTOMATIC) << 1;
    QTest::newRow("resumed by the user")
        << uint(WM_POWERBROADCAST) << WPARAM(PBT_APMRESUMESUSPEND) << 1;
    QTest::newRow("going to sleep") << uint(WM_POWERBROADCAST) << WPARAM(PBT_APMSUSPEND) << 0;
    QTest::newRow("power source changed")
        << uint(WM_POWERBROADCAST) << WPARAM(PBT_APMPOWERSTATUSCHANGE) << 0;
}

void WallClockAlarmTest::eachMessageOfAJump()
{
    QFETCH(uint, message);
    QFETCH(WPARAM, event);
    QFETCH(int, expectedFired);
    // Armed before the jump, far enough ahead not to fire by itself here.
    alarm->armAt(QDateTime::currentDateTime().addSecs(50));
    const HWND window = clockWindow();
    QVERIFY(window);
    // Through the event loop, as the broadcast comes.
    QVERIFY(PostMessageW(window, message, event, 0));
    if (expectedFired)
        QTRY_COMPARE(fired, expectedFired);
    QTest::qWait(100); // heard once, and a message of no jump not at all
    QCOMPARE(fired, expectedFired);
}

void WallClockAlarmTest::aJumpDuringATickWaitsForTheEventLoop()
{
    const HWND window = clockWindow();
    QVERIFY(window);
    // The tick's heartbeat waits in a send to the tray's process, as Shell_NotifyIcon does, when
    // the clock is set from elsewhere: the news must wait until the tick is over.
    std::atomic<int> ticks{0};
    bool heard = false;
    int ticksWhenHeard = -1;
    duringTick = [&] {
        if (++ticks != 1)
            return;
        std::atomic<bool> sent{false};
        std::thread setter([&] {
            SendMessageW(window, WM_TIMECHANGE, 0, 0);
            sent = true;
        });
        heard = waitInsideASend([&sent] { return sent.load(); }, 5000);
        ticksWhenHeard = ticks;
        setter.join();
    };
    alarm->armAt(QDateTime::currentDateTime());
    QTRY_VERIFY(heard);
    QCOMPARE(ticksWhenHeard, 1);
    // Once the event loop runs again, the jump fires the alarm.
    QTRY_COMPARE(ticks.load(), 2);
}

void WallClockAlarmTest::aTickThatAnotherMessageLoopDeliversWaitsForTheEventLoop()
{
    // A system dialog's own message loop delivers the minute's timer while it runs: the tick
    // must come once its loop is over, not inside it, and not be lost.
    alarm->armAt(QDateTime::currentDateTime().addMSecs(100));
    QElapsedTimer waited;
    waited.start();
    bool delivered = false;
    while (!delivered && waited.elapsed() < 5000) {
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        // The queue's timer, with its procedure for loops other than Qt's.
        delivered = message.message == WM_TIMER && !message.hwnd && message.lParam;
        DispatchMessageW(&message);
    }
    QVERIFY2(delivered, "no timer of the thread's queue came");
    QCOMPARE(fired, 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fired, 1);
    QVERIFY(!alarm->armedFor().isValid());
    // A queue timer repeats until stopped.
    QTest::qWait(400);
    QCOMPARE(fired, 1);
}

void WallClockAlarmTest::watchingEndsWithItsContext()
{
    QVERIFY(clockWindow());
    delete context;
    context = nullptr;
    QVERIFY(!clockWindow());
}

#else

void WallClockAlarmTest::kernelTimerSaysOtherwise_data()
{
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<bool>("firesAtOnce");
    // Armed a second ahead, or a minute ahead where it must fire at once.
    QTest::newRow("the arming is refused: a plain timer ticks at the instant")
        << "refuses arming" << false;
    QTest::newRow("the clock is set: a tick at once") << "clock set" << true;
    QTest::newRow("the read fails: a plain timer ticks at the instant") << "read fails" << false;
}

void WallClockAlarmTest::kernelTimerSaysOtherwise()
{
    QFETCH(QString, kernel);
    QFETCH(bool, firesAtOnce);
    auto *timerFd = qobject_cast<TimerFdAlarm *>(alarm);
    QVERIFY(timerFd);

    TimerFdAlarm::KernelCalls calls =
        kernel == "clock set" ? clockSetAtNextArming() : TimerFdAlarm::KernelCalls();
    if (kernel == "refuses arming") {
        calls.setTime = [](int, int, const itimerspec *) {
            errno = EINVAL;
            return -1;
        };
    } else if (kernel == "read fails") {
        calls.read = [real = calls.read](int fd, void *buffer, size_t size) {
            real(fd, buffer, size);
            errno = EIO;
            return ssize_t(-1);
        };
    }
    // Every arming stays on the kernel's list of timers that a set of the clock cancels, also
    // between a firing and the next arming: a set then is heard too.
    auto flags = std::make_shared<QList<int>>();
    calls.setTime = [flags, inner = calls.setTime](int fd, int flag, const itimerspec *value) {
        *flags << flag;
        return inner(fd, flag, value);
    };
    timerFd->setKernelCallsForTesting(calls);
    // A failing kernel timer says so, once.
    const QRegularExpression warning(QStringLiteral("wall-clock timer"));
    if (!firesAtOnce)
        QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::failOnWarning(warning);

    const QDateTime instant = QDateTime::currentDateTime().addMSecs(firesAtOnce ? 60000 : 1000);
    alarm->armAt(instant);
    QCOMPARE(alarm->armedFor(), instant);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 3000);
    QCOMPARE(QDateTime::currentDateTime() >= instant, !firesAtOnce);
    QVERIFY(!alarm->armedFor().isValid());
    QTest::qWait(300); // not again, and nothing left that wakes in a loop
    QCOMPARE(fired, 1);

    // Still an alarm: the next arming fires too.
    alarm->armAt(QDateTime::currentDateTime().addMSecs(200));
    QTRY_COMPARE(fired, 2);
    const int cancelledBySet = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
    for (const int flag : std::as_const(*flags))
        QCOMPARE(flag, cancelledBySet);
    QVERIFY(!flags->isEmpty());
}

void WallClockAlarmTest::zoneChangeFromTimedated_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("expectedFired");
    QTest::newRow("timedated's properties changed") << "org.freedesktop.timedate1" << 1;
    QTest::newRow("another service's signal of the same name") << "org.example.Other" << 0;
}

void WallClockAlarmTest::zoneChangeFromTimedated()
{
    QFETCH(QString, sender);
    QFETCH(int, expectedFired);

    // The alarm starts listening once the event loop runs, long before timedated is there: the
    // bus starts it when asked, and it ends when idle, so each start has a new unique name.
    alarm->armAt(QDateTime::currentDateTime().addSecs(50));
    QTest::qWait(0);
    for (int start = 1; start <= 2; ++start) {
        QDBusConnection service = QDBusConnection::connectToBus(systemBus.address(), sender);
        QVERIFY(service.isConnected());
        QVERIFY(service.registerService(sender));

        QDBusMessage changed = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/timedate1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        changed << QStringLiteral("org.freedesktop.timedate1")
                << QVariantMap{{QStringLiteral("Timezone"), QStringLiteral("Asia/Tokyo")}}
                << QStringList();
        QVERIFY(service.send(changed));
        if (expectedFired)
            QTRY_COMPARE(fired, expectedFired * start);
        QTest::qWait(200);
        QCOMPARE(fired, expectedFired * start);
        QDBusConnection::disconnectFromBus(sender);
    }
}

#endif

QTEST_GUILESS_MAIN(WallClockAlarmTest)
#include "tst_wallclockalarm.moc"
