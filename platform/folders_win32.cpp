// The folders on Windows: the executable's module, a probe for a write, and %LOCALAPPDATA%.
#include "platform/folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <windows.h>

#include <vector>

QString Folders::executable()
{
    // A path may be longer than MAX_PATH; the call says so by filling the whole buffer.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD size = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (size == 0)
            return {};
        if (size < path.size()) {
            const QString file = QString::fromWCharArray(path.data(), int(size));
            return QFileInfo(QDir::fromNativeSeparators(file)).absolutePath();
        }
        path.resize(path.size() * 2);
    }
}

// Qt reads only the read-only attribute here, not the folder's ACL: Program Files would seem
// writable to anyone. A file made and removed again is the system's own answer.
bool Folders::mayWriteIn(const QString &dir)
{
    if (!QFileInfo(dir).isDir())
        return false;
    QTemporaryFile probe(dir + QStringLiteral("/.tolvane-probe-XXXXXX"));
    return probe.open();
}

// %LOCALAPPDATA%\Tolvane: the data stays with the computer, as the port it was sent to does.
QString Folders::userData()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tolvane");
}
