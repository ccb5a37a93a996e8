// What asks the Windows notifier to end besides "Quit": the end of the session as Windows
// announces it to top-level windows, the installer's named event, and End task. Each reaches the
// close callback once, and at a session's end before the reply that lets Windows end the process.
#include "insidesend.h"
#include "ownwindow.h"
#include "platform/instancelock.h"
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

#include <aclapi.h>
#include <sddl.h>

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
    enum class NamedObject
    {
        CloseEvent,
        Claim
    };

private Q_SLOTS:
    void init();
    void cleanup();
    void hiddenTopLevelWindowHearsTheSession();
    void eachRequestClosesOnce_data();
    void eachRequestClosesOnce();
    void aRequestDuringAHeartbeatWaitsForTheEventLoop_data();
    void aRequestDuringAHeartbeatWaitsForTheEventLoop();
    void watchingEndsWithItsContext();
    void aWatcherMadeWhileTheEventIsStillOpenHearsRequests();
    void aRequestThatNoWatcherHeardIsNotTakenByTheNextOne();
    void anEventOfThatNameMadeBySomeoneElseIsNotHeard();
    void namedObjectsLetInOnlyTheUserAndAdministrators_data();
    void namedObjectsLetInOnlyTheUserAndAdministrators();

private:
    /// The hidden window of this process, found as Windows finds the windows it tells of a
    /// session's end: among the top-level windows.
    static HWND sessionWindow();
    static std::wstring closeEventName() { return Platform::instanceObjectName(L"-Close"); }

    QObject *context = nullptr;
    std::atomic<int> closes{0};
};

Q_DECLARE_METATYPE(CloseRequestsTest::Request)
Q_DECLARE_METATYPE(CloseRequestsTest::NamedObject)

HWND CloseRequestsTest::sessionWindow()
{
    return ownTopLevelWindow(WinClose::SessionEndWindow::className());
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

void CloseRequestsTest::aRequestDuringAHeartbeatWaitsForTheEventLoop_data()
{
    QTest::addColumn<uint>("message");
    QTest::addColumn<WPARAM>("wParam");
    QTest::newRow("the session ends") << uint(WM_ENDSESSION) << WPARAM(TRUE);
    QTest::newRow("end task closes the window") << uint(WM_CLOSE) << WPARAM(0);
}

void CloseRequestsTest::aRequestDuringAHeartbeatWaitsForTheEventLoop()
{
    QFETCH(uint, message);
    QFETCH(WPARAM, wParam);
    const HWND window = sessionWindow();
    QVERIFY(window);
    // The notifier's thread is in the middle of a heartbeat, waiting in a send to the tray's
    // process as Shell_NotifyIcon does, when the request comes from another program.
    std::atomic<bool> replied{false};
    std::atomic<int> closesAtReply{-1};
    std::thread requester([&] {
        SendMessageW(window, message, wParam, ENDSESSION_LOGOFF);
        closesAtReply = closes.load();
        replied = true;
    });
    const auto join = qScopeGuard([&requester] { requester.join(); });
    // End task is answered at once; the session's end only once the close is done, which
    // cannot be while the heartbeat goes on: its wait is let run out here.
    const bool repliedInside =
        waitInsideASend([&replied] { return replied.load(); }, message == WM_CLOSE ? 5000 : 300);
    const int closesInside = closes;
    QCOMPARE(closesInside, 0);
    QCOMPARE(repliedInside, message == WM_CLOSE);
    // The heartbeat is over: the event loop closes, and the session's end is answered after.
    QTRY_COMPARE(closes.load(), 1);
    QTRY_VERIFY(replied.load());
    QCOMPARE(closesAtReply.load(), message == WM_CLOSE ? 0 : 1);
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

void CloseRequestsTest::aWatcherMadeWhileTheEventIsStillOpenHearsRequests()
{
    // The setup still holds the event it set, or a killed notifier's handle is not closed yet,
    // when the next notifier starts: the event is there, with the user's rules.
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, closeEventName().c_str());
    QVERIFY2(held, "the close event cannot be opened by its name");
    const auto closeHeld = qScopeGuard([held] { CloseHandle(held); });
    delete context;
    context = new QObject;
    Platform::watchForCloseRequests(context, [this] { ++closes; });
    QVERIFY(SetEvent(held));
    QTRY_COMPARE(closes.load(), 1);
}

void CloseRequestsTest::aRequestThatNoWatcherHeardIsNotTakenByTheNextOne()
{
    // Another program holds the event (a setup that opened it while the notifier ran) when a
    // request comes that no notifier hears: the notifier has just quit. The event stays set
    // while it is held, and the next notifier finds it so.
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, closeEventName().c_str());
    QVERIFY2(held, "the close event cannot be opened by its name");
    const auto closeHeld = qScopeGuard([held] { CloseHandle(held); });
    delete context;
    context = nullptr;
    QVERIFY(SetEvent(held));
    context = new QObject;
    Platform::watchForCloseRequests(context, [this] { ++closes; });
    // Heard, it would be within a few milliseconds.
    QTest::qWait(500);
    QCOMPARE(closes.load(), 0);
    // A request made while it runs is its own.
    QVERIFY(SetEvent(held));
    QTRY_COMPARE(closes.load(), 1);
    QTest::qWait(50);
    QCOMPARE(closes.load(), 1);
}

void CloseRequestsTest::anEventOfThatNameMadeBySomeoneElseIsNotHeard()
{
    // Someone else in the session made the event first, under rules that let anyone set it.
    delete context;
    context = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    HANDLE foreign = CreateEventW(&attributes, FALSE, FALSE, closeEventName().c_str());
    LocalFree(descriptor);
    if (!foreign)
        QSKIP("This account cannot make an object owned by the Administrators");
    const auto closeForeign = qScopeGuard([foreign] { CloseHandle(foreign); });

    context = new QObject;
    // One line says that the setup cannot reach this notifier.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("close event could not be made")));
    Platform::watchForCloseRequests(context, [this] { ++closes; });
    QVERIFY(sessionWindow()); // the rest of the watching goes on
    SetEvent(foreign);
    QTest::qWait(200);
    QCOMPARE(closes.load(), 0);
    // The event is still the other one's: nobody took it over and reset it.
    QCOMPARE(WaitForSingleObject(foreign, 0), DWORD(WAIT_OBJECT_0));
}

void CloseRequestsTest::namedObjectsLetInOnlyTheUserAndAdministrators_data()
{
    QTest::addColumn<NamedObject>("object");
    QTest::addColumn<QString>("trustee"); // a SID as text, or "user" for this process's user
    QTest::addColumn<quint32>("rights");  // 0: no entry at all
    const quint32 setEvent = EVENT_MODIFY_STATE;
    const quint32 waitForClaim = SYNCHRONIZE | MUTEX_MODIFY_STATE;
    QTest::newRow("the user waits on the close event")
        << NamedObject::CloseEvent << "user" << quint32(SYNCHRONIZE | EVENT_MODIFY_STATE);
    QTest::newRow("the administrators set the close event")
        << NamedObject::CloseEvent << "S-1-5-32-544" << setEvent;
    QTest::newRow("SYSTEM sets the close event")
        << NamedObject::CloseEvent << "S-1-5-18" << setEvent;
    QTest::newRow("everyone else: nothing on the close event")
        << NamedObject::CloseEvent << "S-1-1-0" << quint32(0);
    QTest::newRow("interactive users: nothing on the close event")
        << NamedObject::CloseEvent << "S-1-5-4" << quint32(0);
    QTest::newRow("the user holds the claim")
        << NamedObject::Claim << "user" << quint32(MUTEX_ALL_ACCESS);
    QTest::newRow("the administrators watch the claim")
        << NamedObject::Claim << "S-1-5-32-544" << waitForClaim;
    QTest::newRow("SYSTEM watches the claim") << NamedObject::Claim << "S-1-5-18" << waitForClaim;
    QTest::newRow("everyone else: nothing on the claim")
        << NamedObject::Claim << "S-1-1-0" << quint32(0);
}

void CloseRequestsTest::namedObjectsLetInOnlyTheUserAndAdministrators()
{
    QFETCH(NamedObject, object);
    QFETCH(QString, trustee);
    QFETCH(quint32, rights);
    // The descriptor as the object carries it, read through a handle opened by its name, as the
    // installer opens it.
    InstanceLock claim;
    HANDLE handle = nullptr;
    if (object == NamedObject::CloseEvent) {
        handle = OpenEventW(READ_CONTROL, FALSE, closeEventName().c_str());
    } else {
        QCOMPARE(claim.tryLock(), InstanceLock::Result::Held);
        handle = OpenMutexW(READ_CONTROL, FALSE, Platform::instanceObjectName().c_str());
    }
    QVERIFY2(handle, "the object cannot be opened by its name to read its rules");
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(handle, SE_KERNEL_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(handle);
    QCOMPARE(read, DWORD(ERROR_SUCCESS));
    const auto freeDescriptor = qScopeGuard([descriptor] { LocalFree(descriptor); });

    HANDLE token = nullptr;
    QVERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char userBuffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] = {};
    DWORD size = 0;
    const bool gotUser =
        GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size);
    CloseHandle(token);
    QVERIFY(gotUser);
    const PSID user = reinterpret_cast<TOKEN_USER *>(userBuffer)->User.Sid;
    QVERIFY2(owner && EqualSid(owner, user), "the object is not owned by the user");

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    QVERIFY(GetSecurityDescriptorControl(descriptor, &control, &revision));
    QVERIFY2(control & SE_DACL_PROTECTED, "the object's rules take in those of its namespace");
    QVERIFY(dacl);
    QCOMPARE(dacl->AceCount, WORD(3)); // the user, the administrators, SYSTEM

    PSID sid = nullptr;
    if (trustee == QLatin1String("user"))
        sid = user;
    else
        QVERIFY(ConvertStringSidToSidW(reinterpret_cast<const wchar_t *>(trustee.utf16()), &sid));
    const auto freeSid = qScopeGuard([sid, user] {
        if (sid != user)
            LocalFree(sid);
    });
    quint32 granted = 0;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER *ace = nullptr;
        QVERIFY(GetAce(dacl, i, reinterpret_cast<void **>(&ace)));
        QCOMPARE(ace->AceType, BYTE(ACCESS_ALLOWED_ACE_TYPE));
        auto *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
        if (EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid))
            granted |= allowed->Mask;
    }
    QCOMPARE(granted, rights);
}

QTEST_MAIN(CloseRequestsTest)
#include "tst_closerequests.moc"
