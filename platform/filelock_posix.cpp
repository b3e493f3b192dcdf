// The file lock on POSIX: flock on a descriptor of the lock file's own.
#include "platform/filelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Opens the lock file, creating it if needed, and returns -1 with errno set on failure. O_EXCL
// reveals whether this call made the file, so an existing file's permissions are never changed.
int openLockFile(const QString &path, const QString &permissionsFrom)
{
    const QByteArray lockPath = QFile::encodeName(path);
    const int made = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made >= 0) {
        struct stat model {};
        // The umask has already trimmed the mode given to open: with umask 022 the file starts as
        // 0644, and only fchmod can bring it to a model's 0664.
        if (::stat(QFile::encodeName(permissionsFrom).constData(), &model) == 0)
            ::fchmod(made, model.st_mode & 0777);
        return made;
    }
    if (errno != EEXIST)
        return -1;
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
    // A read-only descriptor locks too.
    if (fd < 0 && errno == EACCES)
        return ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
    return fd;
}
} // namespace

FileLock::FileLock(const QString &path, const QString &permissionsFrom)
{
    const int fd = openLockFile(path, permissionsFrom);
    // Stays -1 when the open failed, so that case reaches the error path with open's errno.
    int locked = -1;
    if (fd >= 0) {
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
    }
    if (locked == 0) {
        m_handle = fd;
        return;
    }
    // Read before close, which may overwrite errno.
    m_error = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
}

FileLock::~FileLock()
{
    // Closing the descriptor releases the lock.
    if (m_handle != NoHandle)
        ::close(int(m_handle));
}
