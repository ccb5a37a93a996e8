// Plays a program named CaddelowNotifier.exe in the installer test, copied under that name.
// It hears no close request:
//   standin wait   only waits, as a copy of the notifier in another folder would run
//   standin hold   holds its own file open without sharing it for writing, as Windows holds a
//                  running program's file (Wine does not), and waits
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
    const std::wstring mode = args && count == 2 ? args[1] : L"";
    LocalFree(args);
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
