#pragma once

#include "configrecord.h"

#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr auto ConfigFileName = "doungle.hex";

// Next to the executable, or in the per-user data directory when that is not writable
// (an installed program lives in /usr/bin).
QString configFilePath(const QString &exeDir, const QString &userDataDir);
QString configFilePath();

// Holds the record file for this process from a write to its read-back: another Tolvane process
// that asks for it waits until this one lets go. The lock is a file of its own beside the record,
// "doungle.hex.lock", as the record itself is replaced by every write. The system releases it
// when the process ends, however it ends.
class ConfigFileLock {
public:
    explicit ConfigFileLock(const QString &recordPath);
    ~ConfigFileLock();
    ConfigFileLock(const ConfigFileLock &) = delete;
    ConfigFileLock &operator=(const ConfigFileLock &) = delete;

    bool isLocked() const { return m_fd >= 0; }
    // Why the lock could not be taken.
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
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
