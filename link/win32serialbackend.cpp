// TComm's port on Win32: \\.\COMn opened exclusively and set up with a DCB, a thread reading it
// in chunks of up to 2048 bytes, and a read or write the system refuses taken as the port lost.
#include "link/win32serialbackend.h"

#include "link/tcomm.h"
#include "platform/systemerror.h"

#include <QMetaObject>
#include <QObject>

#include <windows.h>

namespace {
constexpr DWORD MaxChunk = 2048;
// A read comes back at once with what has arrived, or after this long with nothing, so that the
// reader sees a stop soon. The handle is not overlapped, as Wine never ends an overlapped read on
// a pseudo-terminal; a write waits for the read under way, so this bounds its delay too.
constexpr DWORD ReadWaitMs = 50;
// A write held up by flow control gives up after this long rather than hang the window.
constexpr DWORD WriteWaitMs = 1000;

HANDLE handleOf(void *handle)
{
    return static_cast<HANDLE>(handle);
}

// The system's words for an error, with the texts Linux gives for the ones a user meets, so that
// a missing or taken port reads the same on both.
QString errorText(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("No such file or directory");
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral("Permission denied: in use by another program");
    default:
        break;
    }
    return systemErrorText(error);
}

BYTE byteSize(TByteSize size)
{
    switch (size) {
    case TByteSize::_5:
        return 5;
    case TByteSize::_6:
        return 6;
    case TByteSize::_7:
        return 7;
    case TByteSize::_8:
        break;
    }
    return 8;
}

BYTE parity(TParity parity)
{
    switch (parity) {
    case TParity::Odd:
        return ODDPARITY;
    case TParity::Even:
        return EVENPARITY;
    case TParity::None:
        break;
    }
    return NOPARITY;
}

void applyLineSettings(DCB &dcb, const TComm &settings)
{
    dcb.BaudRate = settings.BaudRate;
    dcb.ByteSize = byteSize(settings.ByteSize);
    dcb.Parity = parity(settings.Parity);
    dcb.StopBits = settings.StopBits == TStopBits::_2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.ParityCheck;
    dcb.fDtrControl =
        settings.DtrControl == TDtrControl::DtrEnable ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    // Under CTS flow the driver raises RTS itself, as Qt's hardware flow control does.
    if (settings.Outx_CtsFlow)
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    else
        dcb.fRtsControl = settings.RtsControl == TRtsControl::RtsEnable ? RTS_CONTROL_ENABLE
                                                                        : RTS_CONTROL_DISABLE;
    dcb.fOutxCtsFlow = settings.Outx_CtsFlow;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = settings.Outx_XonXoffFlow;
    dcb.fInX = settings.Inx_XonXoffFlow;
    dcb.XonChar = settings.XonChar;
    dcb.XoffChar = settings.XoffChar;
    dcb.XonLim = 512;
    dcb.XoffLim = 512;
    // TComm drops the null bytes itself when asked, the same way on every platform.
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    // Otherwise one framing error stops every read until the error is cleared.
    dcb.fAbortOnError = FALSE;
}
} // namespace

std::unique_ptr<SerialBackend> makeSerialBackend(QObject *owner)
{
    return std::make_unique<Win32SerialBackend>(owner);
}

Win32SerialBackend::Win32SerialBackend(QObject *owner)
    : m_owner(owner)
{}

Win32SerialBackend::~Win32SerialBackend()
{
    close();
}

std::optional<QString> Win32SerialBackend::open(const QString &systemName, const TComm &settings,
                                                SerialEvents events)
{
    // The device namespace reaches COM10 and above, which the bare name does not.
    const std::wstring path = (QStringLiteral("\\\\.\\") + systemName).toStdWString();
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return errorText(GetLastError());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ReadWaitMs;
    timeouts.WriteTotalTimeoutConstant = WriteWaitMs;
    bool ready = GetCommState(handle, &dcb);
    if (ready) {
        applyLineSettings(dcb, settings);
        ready = SetCommState(handle, &dcb) && SetCommTimeouts(handle, &timeouts);
    }
    if (!ready) {
        const QString reason = errorText(GetLastError());
        CloseHandle(handle);
        return reason;
    }
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    m_handle = handle;
    m_events = std::move(events);
    m_lost = false;
    m_stopping = false;
    m_reader = std::thread([this] { readPort(); });
    return std::nullopt;
}

void Win32SerialBackend::close()
{
    if (!m_handle)
        return;
    m_stopping = true;
    m_reader.join();
    CloseHandle(handleOf(m_handle));
    m_handle = nullptr;
}

bool Win32SerialBackend::write(const char *data, quint16 size)
{
    DWORD written = 0;
    const bool done = WriteFile(handleOf(m_handle), data, size, &written, nullptr);
    // A write that flow control held up past its time is short, not a port gone.
    if (!done && GetLastError() != ERROR_SEM_TIMEOUT && m_events.lost)
        m_events.lost();
    return done && written == size;
}

bool Win32SerialBackend::sleepUnlessHungUp(std::chrono::steady_clock::time_point until)
{
    if (!m_handle) {
        std::this_thread::sleep_until(until);
        return false;
    }
    std::unique_lock lock(m_mutex);
    return m_lossSeen.wait_until(lock, until, [this] { return m_lost; });
}

// Each read returns what has arrived, at most one chunk, or nothing after ReadWaitMs; the
// chunks go to TComm as they come, and the first sign of the port gone ends the thread.
void Win32SerialBackend::readPort()
{
    HANDLE handle = handleOf(m_handle);
    char buffer[MaxChunk];
    while (!m_stopping) {
        DWORD read = 0;
        const bool done = ReadFile(handle, buffer, MaxChunk, &read, nullptr);
        if (m_stopping)
            break;
        // A device gone can leave reads coming back empty, as Wine's do on a pseudo-terminal that
        // hung up; asking for the line's errors is what fails then.
        COMSTAT status{};
        DWORD errors = 0;
        if (!done || (read == 0 && !ClearCommError(handle, &errors, &status))) {
            sawLoss();
            break;
        }
        if (read > 0)
            m_events.received(QByteArray(buffer, qsizetype(read)));
    }
}

// Wakes a sleep that waits on the port, and tells TComm on its own thread.
void Win32SerialBackend::sawLoss()
{
    {
        const std::lock_guard lock(m_mutex);
        m_lost = true;
    }
    m_lossSeen.notify_all();
    QMetaObject::invokeMethod(
        m_owner, [lost = m_events.lost] { lost(); }, Qt::QueuedConnection);
}
