#pragma once

// Windows only: finding a window of this process as Windows finds the windows it broadcasts to.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

/// The top-level window of this process whose class is `className`, or nullptr.
inline HWND ownTopLevelWindow(const wchar_t *className)
{
    struct Search
    {
        const wchar_t *className;
        HWND found;
    } search{className, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto *search = reinterpret_cast<Search *>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t name[128] = {};
            GetClassNameW(window, name, 128);
            if (process == GetCurrentProcessId() && std::wstring(name) == search->className) {
                search->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
