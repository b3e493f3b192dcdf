// The file lock on Windows: LockFileEx on a handle of the lock file's own.
#include "platform/filelock.h"

#include "platform/systemerror.h"

#include <QDir>

#include <windows.h>

namespace {
HANDLE openLockFile(const QString &path, DWORD access)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Shared every way: the lock, not the opening, is what keeps the others out.
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
} // namespace

// The record's permissions are its folder's ACL, which a file made there inherits as well.
FileLock::FileLock(const QString &path, const QString &)
{
    HANDLE handle = openLockFile(path, GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle = openLockFile(path, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        m_error = systemErrorText(GetLastError());
        return;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        m_error = systemErrorText(GetLastError());
        CloseHandle(handle);
        return;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
}

FileLock::~FileLock()
{
    // Closing the handle releases the lock.
    if (m_handle != NoHandle)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}
