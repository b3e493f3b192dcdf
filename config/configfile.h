// doungle.hex, where every Download keeps the record it sends: where the file lies, and its lock,
// write and read-back.
#pragma once

#include "config/configrecord.h"
#include "platform/filelock.h"

#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr auto ConfigFileName = "doungle.hex";

// Next to the executable when it runs from its build tree (the folder CMake built it in, which
// holds CMakeCache.txt) or from a folder of the user's own and may write there; in the per-user
// data folder when that folder cannot be written, and always for an installed program (one in
// the bin folder of an install: /usr/bin, /usr/local/bin, ~/.local/bin), whoever runs it, root
// too.
QString configFilePath(const QString &exeDir, const QString &userDataDir);
QString configFilePath();

// Holds the record file for this process from a write to its read-back: another Tolvane process
// that asks for it waits until this one lets go. The lock is a file of its own beside the record,
// "doungle.hex.lock", as the record itself is replaced by every write. The system releases it
// when the process ends, however it ends. A lock file it makes gets the record's permissions.
class ConfigFileLock {
public:
    explicit ConfigFileLock(const QString &recordPath);

    bool isLocked() const { return m_lock.isLocked(); }
    // Why the lock could not be taken.
    QString error() const { return m_lock.error(); }

private:
    FileLock m_lock;
};

// Replaces the file atomically, so it never holds a short or mixed record. Returns why it cannot
// be written, as the system says it; empty when it was written.
QString writeConfigFile(const QString &path, const ConfigRecord &record);

struct ConfigFileContent {
    std::optional<QByteArray> bytes;
    QString error;
};

// Reads at most maxSize bytes; a longer file is refused rather than cut.
ConfigFileContent readConfigFile(const QString &path, qsizetype maxSize);
