#include "../platform.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileVersion versionOf(const struct stat &status)
{
    FileVersion version;
    version.volume = quint64(status.st_dev);
    version.file = quint64(status.st_ino);
    version.size = qint64(status.st_size);
    version.modifiedNs = nanoseconds(status.st_mtim);
    version.changedNs = nanoseconds(status.st_ctim);
    return version;
}

} // namespace

FileVersion fileVersion(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return FileVersion();
    return versionOf(status);
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, FileVersion *version)
{
    const QByteArray name = QFile::encodeName(path);
    // Asked by name first: opening a device may do something (rewind a tape, take a terminal).
    struct stat status = {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // Without O_NONBLOCK the open of a FIFO put there meanwhile waits for a writer, and that of
    // a file under another program's lease waits until the lease is broken.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= maxBytes;
    QByteArray read;
    if (ok) {
        // One byte beyond the limit shows a file that grew since.
        // Allocated at the size asked for, not rounded up as growing would.
        read = QByteArray(qsizetype(std::min<qint64>(qint64(status.st_size) + 1, maxBytes + 1)),
                          Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < read.size()) {
            const ssize_t got = ::read(fd, read.data() + filled, size_t(read.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            filled += got;
        }
        ok = ok && filled <= maxBytes;
        read.truncate(filled);
    }
    if (::close(fd) != 0 && errno != EINTR)
        ok = false;
    if (ok) {
        *bytes = read;
        if (version)
            *version = versionOf(status);
    }
    return ok;
}

} // namespace Platform
