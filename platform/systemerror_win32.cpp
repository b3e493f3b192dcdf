// A Win32 error code in the system's words.
#include "platform/systemerror.h"

#include <windows.h>

// Lets FormatMessageW allocate the text, copies it without its trailing line break, then frees it.
QString systemErrorText(unsigned long code)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer in text, hence the cast of its address.
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = size > 0 ? QString::fromWCharArray(text, int(size)).trimmed()
                               : QStringLiteral("Error %1").arg(code);
    LocalFree(text);
    return message;
}
