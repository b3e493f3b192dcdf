// The link's port layer (TComm): one port, its line settings, its bytes and its loss, on the
// platform's own backend.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

class SerialBackend;

class ECommsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called on the UI thread with 1 to 2048 received bytes, valid for the duration of the call.
using TReceiveDataEvent =
    std::function<void(QObject *Sender, const char *Buffer, quint16 BufferLength)>;
// Called once a start when the port goes away under it: a hang-up, the device removed, or a read
// or write the system refuses.
using TPortLostEvent = std::function<void()>;

enum class TByteSize { _5, _6, _7, _8 };
enum class TParity { None, Odd, Even };
enum class TStopBits { _1, _2 };
enum class TDtrControl { DtrDisable, DtrEnable };
enum class TRtsControl { RtsDisable, RtsEnable };

// The serial-port component: line settings applied when the port starts, a write that queues
// and returns at once, and received bytes handed to OnReceiveData through the event queue.
class TComm : public QObject {
public:
    explicit TComm(QObject *parent = nullptr);
    ~TComm() override;

    QString CommName;
    quint32 BaudRate = 9600;
    TByteSize ByteSize = TByteSize::_8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::_1;
    TDtrControl DtrControl = TDtrControl::DtrEnable;
    TRtsControl RtsControl = TRtsControl::RtsEnable;
    bool Outx_CtsFlow = false;
    bool Outx_XonXoffFlow = true;
    bool Inx_XonXoffFlow = true;
    bool IgnoreNullChar = false;
    bool ParityCheck = false;
    char XonChar = 0x11;
    char XoffChar = 0x13;

    TReceiveDataEvent OnReceiveData;
    TPortLostEvent OnPortLost;

    // Opens CommName exclusively and applies the line settings; throws ECommsError when the
    // port cannot be opened or set up. Does nothing when already started.
    void StartComm();
    void StopComm();
    bool WriteCommData(const char *pDataToWrite, quint16 dwSizeofDataToWrite);
    bool isStarted() const;
    // Blocks until then without handling events, as a plain sleep does, but wakes as soon as
    // the port hangs up, and says it to OnPortLost.
    void sleepUnlessHungUp(std::chrono::steady_clock::time_point until);

private:
    void received(const QByteArray &bytes);
    void deliver(const QByteArray &chunk);
    void lose();

    std::unique_ptr<SerialBackend> m_backend;
    // Counts the starts, so that a stop queued for a port that failed is not applied to a
    // later start.
    quint64 m_session = 0;
    // The port went away in this start, and its stop is queued.
    bool m_lost = false;
    // IgnoreNullChar as the start found it, for a backend that reads on a thread of its own.
    bool m_ignoreNullChar = false;
};
