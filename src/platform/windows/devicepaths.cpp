#include "devicepaths.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <initializer_list>

namespace WinFiles {

namespace {

/// Compared as the file system and the object manager compare names: by the system's own
/// upper-case table, so that no other letter that upper-cases to these ones slips through.
bool sameText(const std::wstring &text, size_t at, size_t length, const wchar_t *word)
{
    return CompareStringOrdinal(text.c_str() + at, int(length), word, -1, TRUE) == CSTR_EQUAL;
}

bool isOneOf(const std::wstring &name, std::initializer_list<const wchar_t *> words)
{
    if (name.empty())
        return false;
    return std::any_of(words.begin(), words.end(), [&name](const wchar_t *word) {
        return sameText(name, 0, name.size(), word);
    });
}

/// The component of `path` that begins at `at`, up to the next backslash.
std::wstring componentAt(const std::wstring &path, size_t at)
{
    if (at >= path.size())
        return std::wstring();
    const size_t end = path.find(L'\\', at);
    return path.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

/// Windows drops trailing dots and blanks from a name before it looks it up.
std::wstring withoutTrailingDotsAndBlanks(std::wstring name)
{
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    return name;
}

/// True when one of the names between the backslashes of `path` is `word`, as Windows looks it up.
bool hasComponent(const std::wstring &path, const wchar_t *word)
{
    for (size_t at = 0; at <= path.size();) {
        const std::wstring name = componentAt(path, at);
        if (isOneOf(withoutTrailingDotsAndBlanks(name), {word}))
            return true;
        at += name.size() + 1;
    }
    return false;
}

/// True when the last name of `path` is a DOS device's, which Windows opens in any folder and
/// with any extension: "C:\posters\NUL.png" is the NUL device.
bool endsInDosDevice(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L'\\');
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // A drive-relative path ("C:NUL").
    if (name.size() >= 2 && name[1] == L':')
        name.erase(0, 2);
    name = name.substr(0, name.find_first_of(L".:"));
    while (!name.empty() && name.back() == L' ')
        name.pop_back();
    return isOneOf(name, {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"COM1", L"COM2",
                          L"COM3", L"COM4", L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1",
                          L"LPT2", L"LPT3", L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9",
                          // COM and LPT with the superscript digits 1, 2 and 3.
                          L"COM\u00B9", L"COM\u00B2", L"COM\u00B3", L"LPT\u00B9", L"LPT\u00B2",
                          L"LPT\u00B3"});
}

/// True when the UNC path whose server name begins at `at` of `path` names no file: a server or
/// share left out, or the share through which any server, this machine under any of its names
/// (localhost, 127.0.0.1, its own name, ...) among them, serves pipes and mailslots.
bool uncNamesNoFile(const std::wstring &path, size_t at)
{
    const std::wstring server = componentAt(path, at);
    if (server.empty() || server == L"." || server == L"?")
        return true;
    // Without the trailing dots Windows drops, a share of dots alone ("." or "..") has no name.
    const std::wstring share =
        withoutTrailingDotsAndBlanks(componentAt(path, at + server.size() + 1));
    return share.empty() || isOneOf(share, {L"PIPE", L"MAILSLOT", L"IPC$"});
}

bool formNamesDeviceOrPipe(const std::wstring &path)
{
    // The root of the object manager's namespace, from which every device is reached, as a
    // folder of the path wherever it stands; a file merely named so ("globalroot.png") is a file.
    if (hasComponent(path, L"GLOBALROOT"))
        return true;
    // An NT path, which Win32 passes on as it stands.
    if (path.compare(0, 4, L"\\??\\") == 0)
        return true;
    if (path.compare(0, 2, L"\\\\") != 0)
        return endsInDosDevice(path);
    const std::wstring first = componentAt(path, 2);
    // The Win32 device namespace: "\\.\pipe\x", "\\.\NUL", "\\.\C:", ...
    if (first == L".")
        return true;
    if (first != L"?")
        return uncNamesNoFile(path, 2) || endsInDosDevice(path);
    // "\\?\" passes the rest on unparsed: only a drive's file path and a share's are files.
    const std::wstring rest = path.substr(std::min(path.size(), size_t(4)));
    const wchar_t drive = rest.empty() ? L'\0' : rest[0];
    const bool drivePath = rest.size() > 3 &&
                           ((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) &&
                           rest[1] == L':' && rest[2] == L'\\';
    if (drivePath)
        return false;
    if (rest.size() > 4 && sameText(rest, 0, 4, L"UNC\\"))
        return uncNamesNoFile(rest, 4);
    return true;
}

} // namespace

bool namesDeviceOrPipe(const std::wstring &path)
{
    std::wstring native = path;
    std::replace(native.begin(), native.end(), L'/', L'\\');
    if (formNamesDeviceOrPipe(native))
        return true;
    // As Windows will read it: made full against the current folder, with "." and ".." taken
    // out, which only rewrites the text. A ".." may climb out of a folder into another form.
    std::wstring full(MAX_PATH, L'\0');
    for (int round = 0; round < 2; ++round) {
        const DWORD length =
            GetFullPathNameW(native.c_str(), DWORD(full.size()), &full[0], nullptr);
        if (length == 0)
            return true; // no path Windows could read
        if (length < full.size()) {
            full.resize(length);
            return formNamesDeviceOrPipe(full);
        }
        full.resize(length);
    }
    return true;
}

} // namespace WinFiles
