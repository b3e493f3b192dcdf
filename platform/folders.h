// The folders the program finds itself in and keeps its files in, as each system has them.
#pragma once

#include <QString>

namespace Folders {
// The running executable's folder, its links followed; known before QCoreApplication exists.
QString executable();
// Whether this process may make files in dir, as the system would decide a write there.
bool mayWriteIn(const QString &dir);
// The user's own folder for the program's files, made by whoever writes there first.
QString userData();
} // namespace Folders
