#include "../platform.h"

#include "devicepaths.h"
#include "regularfile.h"

#include <QDir>

#include <algorithm>
#include <atomic>

#include <windows.h>

namespace {

std::atomic<int> questions{0};

} // namespace

int WinFiles::regularFileQuestions()
{
    return questions;
}

namespace Platform {

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    // Asking a device or a pipe even for its attributes opens it: opening some devices waits or
    // changes them, and a pipe's server may act as the user who opened it.
    if (WinFiles::namesDeviceOrPipe(wide))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    ++questions;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return false;
    // Shared every way, so that the manager can still replace or delete the file meanwhile.
    ++questions;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // A pipe or a character device opened through a name that looked like a file's.
    LARGE_INTEGER size = {};
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
              size.QuadPart <= maxBytes;
    QByteArray read;
    if (ok) {
        // One byte beyond the limit shows a file that grew since.
        read.resize(qsizetype(std::min<qint64>(size.QuadPart + 1, maxBytes + 1)));
        qsizetype filled = 0;
        while (filled < read.size()) {
            DWORD got = 0;
            const DWORD ask = DWORD(std::min<qsizetype>(read.size() - filled, 1 << 20));
            if (!ReadFile(file, read.data() + filled, ask, &got, nullptr)) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            filled += qsizetype(got);
        }
        ok = ok && filled <= maxBytes;
        read.truncate(filled);
    }
    if (!CloseHandle(file))
        ok = false;
    if (ok)
        *bytes = read;
    return ok;
}

} // namespace Platform
