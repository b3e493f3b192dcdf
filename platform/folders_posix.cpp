// The folders on POSIX: the executable through /proc, the access bits, the XDG data folder.
#include "platform/folders.h"

#include <QFileInfo>
#include <QStandardPaths>

QString Folders::executable()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

// access(2), which knows this process's users and groups, and root's right to write anywhere.
bool Folders::mayWriteIn(const QString &dir)
{
    return QFileInfo(dir).isWritable();
}

QString Folders::userData()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}
