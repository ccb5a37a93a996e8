#include "../instancelock.h"
#include "../sandbox.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString lockFilePath()
{
    const QString folder = Platform::sandboxFolder().isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                               : Platform::sandboxFolder();
    return folder + QStringLiteral("/CaddelowNotifier.lock");
}

} // namespace

/// An open descriptor of the lock file with flock's lock on it: the kernel drops the lock when
/// the last descriptor closes, which it does for a process that ends in any way.
struct InstanceLock::Handle
{
    int fd = -1;
};

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::release()
{
    if (m_handle && m_handle->fd >= 0)
        ::close(m_handle->fd);
    m_handle.reset();
}

InstanceLock::Result InstanceLock::tryLock()
{
    if (m_handle)
        return Result::Held;
    // The file itself is never removed: removing it would let a start lock a new file while
    // another still holds the old one. Its content means nothing.
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::HeldByAnother : Result::Unavailable;
    }
    m_handle = std::make_unique<Handle>(Handle{fd});
    return Result::Held;
}
