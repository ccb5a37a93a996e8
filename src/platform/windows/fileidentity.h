#pragma once

// What "the same file" means on Windows, for the notifier's Startup link and the setup's helper
// alike. Win32 and the C++ standard library only, and all in this header, so that the helper,
// linked on its own, needs nothing else.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace WinFiles {

enum class FileState
{
    There,
    Gone,
    /// It could not be checked: access denied, a share that is offline, any other failure.
    Unknown
};

/// A path as the file system names the file, and whether the file is there.
struct ResolvedPath
{
    std::wstring path;
    FileState state = FileState::Unknown;
};

namespace detail {

inline std::wstring expanded(const std::wstring &path)
{
    const DWORD size = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
    if (size == 0)
        return path;
    std::wstring buffer(size, L'\0');
    const DWORD length = ExpandEnvironmentStringsW(path.c_str(), &buffer[0], size);
    if (length == 0 || length > size)
        return path;
    buffer.resize(length - 1);
    return buffer;
}

/// Calls `get` (a Win32 call that fills a buffer and returns the length) with a buffer that
/// fits; empty when the call fails.
template <typename Get> std::wstring filled(Get get)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (int round = 0; round < 2; ++round) {
        const DWORD length = get(&buffer[0], DWORD(buffer.size()));
        if (length == 0)
            return std::wstring();
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length); // the size needed, with its terminating zero
    }
    return std::wstring();
}

/// The volume and the file's number on it: one file has one, however it is reached (another
/// drive letter, a junction, subst, a short name). False when the file cannot be opened.
inline bool fileIdentity(const std::wstring &path, BY_HANDLE_FILE_INFORMATION *info)
{
    // Only its attributes are asked for, sharing everything: a running program's file opens too.
    // A folder needs the backup flag to be opened at all.
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

} // namespace detail

/// Environment variables expanded, the path made full, and each short (8.3) name replaced by the
/// long one where the file is there. Only "file or path not found" counts as gone. A file that
/// cannot be reached is asked about once, as each question may wait for a share that is offline.
inline ResolvedPath resolvePath(const std::wstring &path)
{
    const std::wstring plain = detail::expanded(path);
    std::wstring full = detail::filled([&plain](wchar_t *buffer, DWORD size) {
        return GetFullPathNameW(plain.c_str(), size, buffer, nullptr);
    });
    if (full.empty())
        full = plain;
    if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return {full, error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                          ? FileState::Gone
                          : FileState::Unknown};
    }
    const std::wstring longName = detail::filled([&full](wchar_t *buffer, DWORD size) {
        return GetLongPathNameW(full.c_str(), buffer, size);
    });
    return {longName.empty() ? full : longName, FileState::There};
}

/// True when two texts name a file alike: Windows file names do not tell letter case apart.
inline bool sameName(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
           CSTR_EQUAL;
}

/// True when `a` and `b` are the same file: the same volume and file number where both can be
/// opened, whichever way each is reached; otherwise the same resolved path (resolvePath), compared
/// without regard to letter case.
inline bool samePath(const std::wstring &a, const std::wstring &b)
{
    const std::wstring plainA = detail::expanded(a), plainB = detail::expanded(b);
    BY_HANDLE_FILE_INFORMATION infoA = {}, infoB = {};
    if (detail::fileIdentity(plainA, &infoA) && detail::fileIdentity(plainB, &infoB))
        return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
               infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
               infoA.nFileIndexLow == infoB.nFileIndexLow;
    return sameName(resolvePath(a).path, resolvePath(b).path);
}

} // namespace WinFiles
