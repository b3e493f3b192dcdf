// doungle.hex: its folder for a build tree or an install, its lock file, the write that replaces
// it whole and the read that refuses a long one.
#include "config/configfile.h"

#include "platform/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

} // namespace

QString configFilePath(const QString &exeDir, const QString &userDataDir)
{
    const QFileInfo exeDirInfo(exeDir);
    if (exeDirInfo.isDir() && !isInstalledProgramFolder(exeDir) && Folders::mayWriteIn(exeDir))
        return pathIn(exeDir);
    // Should this fail, writing the file fails too, and that is reported there.
    QDir().mkpath(userDataDir);
    return pathIn(userDataDir);
}

QString configFilePath()
{
    return configFilePath(QCoreApplication::applicationDirPath(), Folders::userData());
}

ConfigFileLock::ConfigFileLock(const QString &recordPath)
    : m_lock(recordPath + QStringLiteral(".lock"), recordPath)
{}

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
