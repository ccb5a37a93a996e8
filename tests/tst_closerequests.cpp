// What asks the Windows notifier to end besides "Quit": the end of the session as Windows
// announces it to top-level windows, the installer's named event, and End task. Each reaches the
// close callback once, and at a session's end before the reply that lets Windows end the process.
#include "platform/platform.h"
#include "platform/windows/closerequests.h"
#include "platform/windows/instancename.h"

#include <QtTest>

#include <atomic>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

class CloseRequestsTest : public QObject
{
    Q_OBJECT

public:
    enum class Request
    {
        SessionEnds,
        SessionEndCancelled,
        CloseEvent,
        WindowClose
    };

private Q_SLOTS:
    void init();
    void cleanup();
    void hiddenTopLevelWindowHearsTheSession();
    void eachRequestClosesOnce_data();
    void eachRequestClosesOnce();
    void watchingEndsWithItsContext();

private:
    /// The hidden window of this process, found as Windows finds the windows it tells of a
    /// session's end: among the top-level windows.
    static HWND sessionWindow();
    static std::wstring closeEventName() { return Platform::instanceObjectName(L"-Close"); }

    QObject *context = nullptr;
    std::atomic<int> closes{0};
};

Q_DECLARE_METATYPE(CloseRequestsTest::Request)

HWND CloseRequestsTest::sessionWindow()
{
    struct Search
    {
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t name[128] = {};
            GetClassNameW(window, name, 128);
            if (process == GetCurrentProcessId() &&
                std::wstring(name) == WinClose::SessionEndWindow::className()) {
                reinterpret_cast<Search *>(data)->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void CloseRequestsTest::init()
{
    closes = 0;
    context = new QObject;
    Platform::watchForCloseRequests(context, [this] { ++closes; });
}

void CloseRequestsTest::cleanup()
{
    delete context;
    context = nullptr;
}

void CloseRequestsTest::hiddenTopLevelWindowHearsTheSession()
{
    const HWND window = sessionWindow();
    QVERIFY2(window, "no top-level window of the notifier's class");
    QVERIFY(!IsWindowVisible(window));
    QCOMPARE(GetAncestor(window, GA_PARENT), GetDesktopWindow());
}

void CloseRequestsTest::eachRequestClosesOnce_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<LPARAM>("reason");
    QTest::addColumn<int>("expectedCloses");
    QTest::newRow("logoff") << Request::SessionEnds << LPARAM(ENDSESSION_LOGOFF) << 1;
    QTest::newRow("shutdown") << Request::SessionEnds << LPARAM(0) << 1;
    QTest::newRow("restart manager") << Request::SessionEnds << LPARAM(ENDSESSION_CLOSEAPP) << 1;
    QTest::newRow("session end cancelled by another program")
        << Request::SessionEndCancelled << LPARAM(ENDSESSION_LOGOFF) << 0;
    QTest::newRow("installer sets the close event") << Request::CloseEvent << LPARAM(0) << 1;
    QTest::newRow("end task closes the window") << Request::WindowClose << LPARAM(0) << 1;
}

void CloseRequestsTest::eachRequestClosesOnce()
{
    QFETCH(Request, request);
    QFETCH(LPARAM, reason);
    QFETCH(int, expectedCloses);
    const HWND window = sessionWindow();
    QVERIFY(window);

    switch (request) {
    case Request::SessionEnds:
    case Request::SessionEndCancelled: {
        // As Windows does it: from another thread, waiting for each reply while the notifier's
        // thread goes on with its event loop.
        std::atomic<bool> done{false};
        LRESULT agreed = 0;
        int closesBeforeEnd = -1, closesAtEndReply = -1;
        std::thread session([&] {
            agreed = SendMessageW(window, WM_QUERYENDSESSION, 0, reason);
            closesBeforeEnd = closes;
            SendMessageW(window, WM_ENDSESSION, request == Request::SessionEnds, reason);
            closesAtEndReply = closes;
            done = true;
        });
        const bool replied = QTest::qWaitFor([&done] { return done.load(); }, 10000);
        session.join();
        QVERIFY(replied);
        QCOMPARE(agreed, LRESULT(TRUE));
        QCOMPARE(closesBeforeEnd, 0);
        QCOMPARE(closesAtEndReply, expectedCloses);
        break;
    }
    case Request::CloseEvent: {
        // As the installer does it: the event opened by its name, then set.
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, closeEventName().c_str());
        QVERIFY2(event, "the close event cannot be opened by its name");
        SetEvent(event);
        CloseHandle(event);
        QTRY_COMPARE(closes.load(), expectedCloses);
        break;
    }
    case Request::WindowClose:
        PostMessageW(window, WM_CLOSE, 0, 0);
        QTRY_COMPARE(closes.load(), expectedCloses);
        QCOMPARE(sessionWindow(), window); // and the window still hears the session
        break;
    }
    QTest::qWait(50); // a request is heard once, not again later
    QCOMPARE(closes.load(), expectedCloses);
}

void CloseRequestsTest::watchingEndsWithItsContext()
{
    QVERIFY(sessionWindow());
    delete context;
    context = nullptr;
    QVERIFY(!sessionWindow());
    // Nobody holds the event any more, so nobody can set it.
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, closeEventName().c_str());
    if (event)
        CloseHandle(event);
    QVERIFY(!event);
}

QTEST_MAIN(CloseRequestsTest)
#include "tst_closerequests.moc"
