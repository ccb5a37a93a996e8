#include "../platform.h"

#include "devicepaths.h"
#include "regularfile.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <windows.h>

namespace {

std::atomic<int> questions{0};

} // namespace

int WinFiles::regularFileQuestions()
{
    return questions;
}

namespace Platform {

namespace {

/// A FILETIME count (100 ns since 1601) as nanoseconds since 1970.
qint64 unixNanoseconds(LONGLONG fileTime)
{
    return (qint64(fileTime) - 116444736000000000LL) * 100;
}

/// The version of an open file: its volume and number, its size, and its last write and change
/// times (the change time from its basic information, which only that call gives). The volume
/// and the number come from the file's id information, which its handle answers alone: the
/// older call that gives them asks the volume for its serial number on every look.
bool versionOf(HANDLE file, FileVersion *version)
{
    FILE_BASIC_INFO basic = {};
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return false;
    FILE_ID_INFO id = {};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        static_assert(sizeof id.FileId.Identifier == 2 * sizeof(quint64), "a 128-bit file id");
        quint64 halves[2] = {};
        std::memcpy(halves, id.FileId.Identifier, sizeof halves);
        version->volume = id.VolumeSerialNumber;
        version->file = halves[0];
        version->fileHigh = halves[1];
    } else {
        // File systems without 128-bit ids (FAT, some shares) give the older numbers.
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!GetFileInformationByHandle(file, &info))
            return false;
        version->volume = info.dwVolumeSerialNumber;
        version->file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    version->size = standard.EndOfFile.QuadPart;
    version->modifiedNs = unixNanoseconds(basic.LastWriteTime.QuadPart);
    version->changedNs = unixNanoseconds(basic.ChangeTime.QuadPart);
    return true;
}

} // namespace

FileVersion fileVersion(const QString &path)
{
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    // Only its attributes are asked for, sharing everything: no byte is read, and the manager
    // can replace the file meanwhile.
    const HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FileVersion();
    FileVersion version;
    const bool known = GetFileType(file) == FILE_TYPE_DISK && versionOf(file, &version);
    if (!CloseHandle(file) || !known)
        return FileVersion();
    return version;
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, FileVersion *version)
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
    FileVersion opened;
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
              size.QuadPart <= maxBytes && (!version || versionOf(file, &opened));
    QByteArray read;
    if (ok) {
        // One byte beyond the limit shows a file that grew since.
        // Allocated at the size asked for, not rounded up as growing would.
        read = QByteArray(qsizetype(std::min<qint64>(size.QuadPart + 1, maxBytes + 1)),
                          Qt::Uninitialized);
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
    if (ok) {
        *bytes = read;
        if (version)
            *version = opened;
    }
    return ok;
}

} // namespace Platform
