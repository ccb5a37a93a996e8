#pragma once

// Paths that name no file but a device or a pipe, told from their text alone: asking the file
// system about one (even only for its attributes) opens it, and a pipe's server may then act
// as the user who opened it. Win32 and the C++ standard library only.

#include <string>

namespace WinFiles {

/// True when `path` (with either slash) names, or may name, a device, a pipe or a mailslot
/// rather than a file: anything in the device namespaces ("\\.\", "\??\", "\\?\" other than a
/// drive's or a share's file path), "GLOBALROOT" anywhere, the pipe share of any server
/// ("\\server\pipe\...", also through "IPC$", and mailslots), and the DOS device names (CON,
/// NUL, COM1, ..., in any folder, with any extension). Asks nothing of the file system.
bool namesDeviceOrPipe(const std::wstring &path);

} // namespace WinFiles
