// A lock on a file, held by one process at a time, as each system locks a file.
#pragma once

#include <QString>

#include <cstdint>

// Takes the lock on the file at path exclusively, waiting for whoever holds it, and holds it
// until it goes. The system releases it when the process ends, however it ends. A lock file it
// makes gets the permissions of the file at permissionsFrom, when there is one (the umask's
// otherwise); one another user made is locked through a read-only handle where it may only be read.
class FileLock {
public:
    FileLock(const QString &path, const QString &permissionsFrom);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool isLocked() const { return m_handle != NoHandle; }
    // Why the lock could not be taken, as the system says it.
    QString error() const { return m_error; }

private:
    // A descriptor on POSIX, a HANDLE's value on Windows.
    static constexpr std::intptr_t NoHandle = -1;
    std::intptr_t m_handle = NoHandle;
    QString m_error;
};
