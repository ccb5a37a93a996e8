#pragma once

// The notifier's Windows shell and COM calls. Win32 and the C++ standard library only, so that
// this compiles with a MinGW-w64 cross compiler and runs under Wine without a Windows Qt.

#include <string>

namespace WinShell {

/// Sets the process's explicit application user-model id. True when the shell accepted it.
bool setAppUserModelId(const std::wstring &id);

/// Registers the application user-model id `id` for the current user (no administrator
/// needed): the name and icon the shell shows with the notifications of a process carrying that
/// id. Writing the same values again changes nothing. True when both values were written.
bool registerAppUserModelId(const std::wstring &id, const std::wstring &displayName,
                            const std::wstring &iconFile);

/// The registry key, under the current user's hive, that registerAppUserModelId writes.
std::wstring appUserModelIdKey(const std::wstring &id);

/// The current user's Startup folder, empty when the shell cannot tell.
std::wstring startupFolder();

/// True when the machine starts `program` at every user's logon: the value `valueName` under
/// HKLM\Software\Microsoft\Windows\CurrentVersion\Run, which a per-machine
/// install writes, names that file as its program, however the path is written. False when the
/// value is missing, names another program, or cannot be read.
bool machineStartsAtLogon(const std::wstring &valueName, const std::wstring &program);

/// Sides in pixels of the small and large square icons the shell asks for at this screen's
/// scale (the small one in the tray, the large one in a balloon).
struct IconSides
{
    int small = 0;
    int large = 0;
};
IconSides iconSides();

enum class LinkResult
{
    Created,
    AlreadyThere,
    Failed
};

/// Creates `linkName` in `folder` (the Startup folder) as a shell link to `target` with the given
/// description, working directory and application user-model id. An existing file of that name
/// is left alone, except a shell link whose target is certainly gone (file or path not found) or
/// is another copy of the target's program (the same file name elsewhere, however either path is
/// written): that one is written anew. A link whose target cannot be checked now stays.
/// `linkPath` receives the link's full path whenever the folder is known.
LinkResult createStartupLink(const std::wstring &folder, const std::wstring &linkName,
                             const std::wstring &target, const std::wstring &description,
                             const std::wstring &workingDirectory,
                             const std::wstring &appUserModelId, std::wstring *linkPath);

} // namespace WinShell
