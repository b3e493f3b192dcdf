// doungle.hex: its folder for a build tree or an install, its lock file, the write that replaces
// it whole and the read that refuses a long one.
#include "config/configfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString pathIn(const QString &dir)
{
    return dir + u'/' + QLatin1String(ConfigFileName);
}

QString cannotRead(const QString &path, const QFile &file)
{
    return QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
}

// The bin folder of an install under any prefix, which a build tree laid out as an install is
// not: an installed program never writes into the folders it was installed in.
bool isInstalledProgramFolder(const QString &dir)
{
    const QString bin = QStringLiteral(TOLVANE_INSTALL_BINDIR);
    const QString cleaned = QDir::cleanPath(dir);
    if (cleaned == bin)
        return true;
    if (!cleaned.endsWith(u'/' + bin))
        return false;
    const QString prefix = cleaned.chopped(bin.size() + 1);
    return !QFileInfo::exists(prefix + QStringLiteral("/CMakeCache.txt"));
}

// The lock file, made with the permissions of the record beside it, or of a record yet to be
// written (both then as the umask leaves them).
int openLockFile(const QString &recordPath)
{
    const QByteArray lockPath = QFile::encodeName(recordPath + QStringLiteral(".lock"));
    const int made = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made >= 0) {
        struct stat record {};
        if (::stat(QFile::encodeName(recordPath).constData(), &record) == 0)
            ::fchmod(made, record.st_mode & 0777);
        return made;
    }
    if (errno != EEXIST)
        return -1;
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
    // One that another user made may still be read, and a read-only descriptor locks too.
    if (fd < 0 && errno == EACCES)
        return ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
    return fd;
}

} // namespace

QString configFilePath(const QString &exeDir, const QString &userDataDir)
{
    const QFileInfo exeDirInfo(exeDir);
    if (exeDirInfo.isDir() && exeDirInfo.isWritable() && !isInstalledProgramFolder(exeDir))
        return pathIn(exeDir);
    // Should this fail, writing the file fails too, and that is reported there.
    QDir().mkpath(userDataDir);
    return pathIn(userDataDir);
}

QString configFilePath()
{
    return configFilePath(QCoreApplication::applicationDirPath(),
                          QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

ConfigFileLock::ConfigFileLock(const QString &recordPath)
{
    m_fd = openLockFile(recordPath);
    int locked = -1;
    if (m_fd >= 0) {
        do
            locked = ::flock(m_fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
    }
    if (locked == 0)
        return;
    m_error = QString::fromLocal8Bit(std::strerror(errno));
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

ConfigFileLock::~ConfigFileLock()
{
    // Closing the descriptor releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

QString writeConfigFile(const QString &path, const ConfigRecord &record)
{
    QSaveFile file(path);
    const auto size = qint64(record.size());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char *>(record.data()), size) != size || !file.commit())
        return file.errorString();
    return {};
}

ConfigFileContent readConfigFile(const QString &path, qsizetype maxSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, cannotRead(path, file)};
    // One byte more than allowed tells a file of exactly maxSize from a longer one.
    QByteArray bytes(maxSize + 1, Qt::Uninitialized);
    const qint64 size = file.read(bytes.data(), bytes.size());
    if (size < 0)
        return {std::nullopt, cannotRead(path, file)};
    if (size > maxSize)
        return {std::nullopt, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxSize)};
    bytes.truncate(size);
    return {bytes, QString()};
}
