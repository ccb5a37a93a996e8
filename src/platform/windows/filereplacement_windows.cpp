#include "../filereplacement.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

struct FileReplacement::Handle
{
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

/// A name beside `target`: its name, a dot and six letters, the form that the start-up's
/// clean-up knows.
QString temporaryName(const QString &target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QString name = target + QLatin1Char('.');
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return name;
}

QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(error);
    if (text)
        LocalFree(text);
    return message;
}

} // namespace

FileReplacement::FileReplacement(const QString &path)
    : m_target(replacedFile(path)), m_handle(std::make_unique<Handle>())
{
}

FileReplacement::~FileReplacement()
{
    discard();
}

bool FileReplacement::fail(Step step, int error)
{
    m_failedStep = step;
    m_errorText = systemMessage(DWORD(error));
    discard();
    return false;
}

void FileReplacement::discard()
{
    if (m_handle->file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_handle->file); // what it held is thrown away: its result tells nothing more
        m_handle->file = INVALID_HANDLE_VALUE;
    }
    if (!m_temporary.isEmpty() && !m_replaced)
        DeleteFileW(native(m_temporary).c_str());
    m_temporary.clear();
}

bool FileReplacement::prepare(const QByteArray &content)
{
    discard();
    m_replaced = false;
    // Shared for reading only: the start-up's clean-up of another notifier sees it held.
    DWORD error = ERROR_FILE_EXISTS;
    for (int tries = 0; error == ERROR_FILE_EXISTS && tries < 100; ++tries) {
        const QString name = temporaryName(m_target);
        m_handle->file = CreateFileW(native(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle->file != INVALID_HANDLE_VALUE) {
            m_temporary = name;
            error = ERROR_SUCCESS;
        } else {
            error = GetLastError();
        }
    }
    if (error != ERROR_SUCCESS)
        return fail(Step::Create, int(error));

    for (qsizetype written = 0; written < content.size();) {
        const DWORD chunk = DWORD(qMin(content.size() - written, qsizetype(1) << 30));
        DWORD done = 0;
        if (!WriteFile(m_handle->file, content.constData() + written, chunk, &done, nullptr))
            return fail(Step::Write, int(GetLastError()));
        if (done == 0)
            return fail(Step::Write, ERROR_DISK_FULL);
        written += done;
    }
    if (!observed(Step::Write, m_temporary))
        return false;
    // A write that the disk lost shows here: a file that was not written out is never moved
    // over the old one.
    if (!FlushFileBuffers(m_handle->file))
        return fail(Step::Sync, int(GetLastError()));
    if (!observed(Step::Sync, m_temporary))
        return false;
    const HANDLE file = std::exchange(m_handle->file, INVALID_HANDLE_VALUE);
    if (!CloseHandle(file))
        return fail(Step::Close, int(GetLastError()));
    return observed(Step::Close, m_temporary);
}

bool FileReplacement::commit()
{
    if (m_temporary.isEmpty() || m_handle->file != INVALID_HANDLE_VALUE)
        return fail(Step::Rename, ERROR_INVALID_FUNCTION);
    if (!observed(Step::Rename, m_target))
        return false;
    const std::wstring target = native(m_target);
    if (!MoveFileExW(native(m_temporary).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return fail(Step::Rename, int(GetLastError()));
    m_replaced = true;
    m_temporary.clear();
    // MoveFileEx returns while the rename may be only in the file system's cache. The rename
    // gave the new file its name, a change of the file's own metadata, so writing out the file's
    // metadata writes the rename with it (NTFS logs the whole rename as one change, and writes
    // its log in order). That needs only write access to the file, which the user has; a
    // folder's handle is not documented to flush, and a volume's needs administrator rights. The
    // manager may open the file at any moment, so every kind of sharing is left to it.
    const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(Step::SyncRename, int(GetLastError()));
    const bool synced = FlushFileBuffers(file) != 0;
    const DWORD flushError = GetLastError();
    const bool closed = CloseHandle(file) != 0;
    if (!synced)
        return fail(Step::SyncRename, int(flushError));
    if (!closed)
        return fail(Step::SyncRename, int(GetLastError()));
    return observed(Step::SyncRename, m_target);
}
