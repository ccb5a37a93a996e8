// Plays a program named CaddelowNotifier.exe in the installer test, copied under that name:
//   standin wait           only waits, hearing no close request, as a program of the same name
//                          in another folder may run
//   standin hold           holds its own file open without sharing it for writing, as Windows
//                          holds a running program's file (Wine does not), and waits, hearing no
//                          close request: an old notifier that cannot be asked
//   standin slow <marker>  takes the notifier's claim and hears its close request like a
//                          notifier, but takes five seconds to end; writes the file <marker> just
//                          before it gives up the claim and ends with 0
//   standin holdfile <file> <marker>
//                          holds <file> open sharing it for reading only, as a virus scanner or a
//                          backup may, so that nobody can write or delete it; writes <marker>
//                          once it holds it, and waits
#include "platform/windows/kernelobjects.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <string>

int main()
{
    int count = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::wstring mode = args && count >= 2 ? args[1] : L"";
    const std::wstring marker = args && count == 3 ? args[2] : L"";
    const std::wstring held = args && count == 4 ? args[2] : L"";
    const std::wstring heldMarker = args && count == 4 ? args[3] : L"";
    LocalFree(args);
    if (mode == L"holdfile" && !held.empty()) {
        if (CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE)
            return 3;
        HANDLE file = CreateFileW(heldMarker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 4;
        CloseHandle(file);
        Sleep(INFINITE);
    }
    if (mode == L"slow" && !marker.empty()) {
        const std::wstring claimName = WinObjects::instanceName;
        const std::wstring eventName = claimName + WinObjects::closeSuffix;
        HANDLE claim = CreateMutexW(nullptr, TRUE, claimName.c_str());
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
        if (!claim || !event || WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0)
            return 3;
        Sleep(5000);
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 4;
        CloseHandle(file);
        ReleaseMutex(claim);
        return 0;
    }
    if (mode == L"hold") {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        if (CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE)
            return 3;
    } else if (mode != L"wait") {
        return 2;
    }
    Sleep(INFINITE);
    return 0;
}
