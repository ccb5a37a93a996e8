#pragma once

// The notifier's Windows shell and COM calls. Win32 and the C++ standard library only, so that
// this compiles with a MinGW-w64 cross compiler and runs under Wine without a Windows Qt.

#include <string>

namespace WinShell {

/// Sets the process's explicit application user-model id. True when the shell accepted it.
bool setAppUserModelId(const std::wstring &id);

/// The current user's Startup folder, empty when the shell cannot tell.
std::wstring startupFolder();

enum class LinkResult
{
    Created,
    AlreadyThere,
    Failed
};

/// Creates `linkName` in `folder` (the Startup folder) as a shell link to `target` with the given
/// description and working directory. An existing file of that name is never touched.
/// `linkPath` receives the link's full path whenever the folder is known.
LinkResult createStartupLink(const std::wstring &folder, const std::wstring &linkName,
                             const std::wstring &target, const std::wstring &description,
                             const std::wstring &workingDirectory, std::wstring *linkPath);

} // namespace WinShell
