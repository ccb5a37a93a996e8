#include "../filereplacement.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

struct FileReplacement::Handle
{
    int fd = -1;
    /// Made without a name (O_TMPFILE): a write-back cut short before the rename leaves nothing.
    bool unnamed = false;
};

namespace {

/// A name beside `target` that is free now: its name, a dot and six letters, the form that the
/// start-up's clean-up knows.
QByteArray temporaryName(const QString &target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray name = QFile::encodeName(target) + '.';
    for (int i = 0; i < 6; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
    return name;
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
    m_errorText = QString::fromLocal8Bit(strerror(error));
    discard();
    return false;
}

void FileReplacement::discard()
{
    if (m_handle->fd >= 0) {
        ::close(m_handle->fd); // what it held is thrown away: its result tells nothing more
        m_handle->fd = -1;
    }
    if (!m_temporary.isEmpty() && !m_replaced)
        ::unlink(QFile::encodeName(m_temporary).constData());
    m_temporary.clear();
}

bool FileReplacement::prepare(const QByteArray &content)
{
    discard();
    m_replaced = false;
    const QByteArray target = QFile::encodeName(m_target);
    const QByteArray folder = QFile::encodeName(QFileInfo(m_target).absolutePath());
    // Made as a new file is, unless there is an old one whose permissions it takes over.
    struct stat old;
    const bool hadFile = ::stat(target.constData(), &old) == 0;
    m_handle->fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    m_handle->unnamed = m_handle->fd >= 0;
    // File systems that cannot make a file without a name (network shares, FUSE) get a named one.
    for (int tries = 0; m_handle->fd < 0 && tries < 100; ++tries) {
        const QByteArray name = temporaryName(m_target);
        m_handle->fd = ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (m_handle->fd >= 0)
            m_temporary = QFile::decodeName(name);
        else if (errno != EEXIST)
            break;
    }
    if (m_handle->fd < 0)
        return fail(Step::Create, errno);
    if (hadFile && ::fchmod(m_handle->fd, old.st_mode & 07777) != 0)
        return fail(Step::Create, errno);

    for (qsizetype written = 0; written < content.size();) {
        const ssize_t n =
            ::write(m_handle->fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(Step::Write, n < 0 ? errno : ENOSPC);
        written += n;
    }
    if (!observed(Step::Write, m_temporary))
        return false;
    // The error of a write that the disk lost comes here, not at write: a file that was not
    // written out is never renamed over the old one.
    if (::fsync(m_handle->fd) != 0)
        return fail(Step::Sync, errno);
    if (!observed(Step::Sync, m_temporary))
        return false;
    if (m_handle->unnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_handle->fd);
        int error = EEXIST;
        for (int tries = 0; error == EEXIST && tries < 100; ++tries) {
            const QByteArray name = temporaryName(m_target);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(),
                         AT_SYMLINK_FOLLOW) == 0) {
                m_temporary = QFile::decodeName(name);
                error = 0;
            } else {
                error = errno;
            }
        }
        if (error != 0)
            return fail(Step::Name, error);
        if (!observed(Step::Name, m_temporary))
            return false;
    }
    const int fd = std::exchange(m_handle->fd, -1);
    // Linux closes the descriptor whatever close reports.
    if (::close(fd) != 0)
        return fail(Step::Close, errno);
    return observed(Step::Close, m_temporary);
}

bool FileReplacement::commit()
{
    if (m_temporary.isEmpty() || m_handle->fd >= 0)
        return fail(Step::Rename, EINVAL);
    if (!observed(Step::Rename, m_target))
        return false;
    if (::rename(QFile::encodeName(m_temporary).constData(),
                 QFile::encodeName(m_target).constData()) != 0)
        return fail(Step::Rename, errno);
    m_replaced = true;
    m_temporary.clear();
    // A rename changes the folder, not the file: until the folder is written out, a power cut
    // can bring the old file back.
    const QString folder = QFileInfo(m_target).absolutePath();
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(Step::SyncRename, errno);
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        return fail(Step::SyncRename, error);
    return observed(Step::SyncRename, folder);
}
