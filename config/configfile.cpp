#include "configfile.h"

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

} // namespace

QString configFilePath(const QString &exeDir, const QString &userDataDir)
{
    const QFileInfo exeDirInfo(exeDir);
    if (exeDirInfo.isDir() && exeDirInfo.isWritable())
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
    const QByteArray lockPath = QFile::encodeName(recordPath + QStringLiteral(".lock"));
    m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // One that another user made may still be read, and a read-only descriptor locks too.
    if (m_fd < 0 && errno == EACCES)
        m_fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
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
