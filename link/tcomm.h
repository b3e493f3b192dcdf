#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <stdexcept>

class ECommsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called on the UI thread with 1 to 2048 received bytes, valid for the duration of the call.
using TReceiveDataEvent =
    std::function<void(QObject *Sender, const char *Buffer, quint16 BufferLength)>;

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

    // Opens CommName exclusively and applies the line settings; throws ECommsError when the
    // port cannot be opened or set up. Does nothing when already started.
    void StartComm();
    void StopComm();
    bool WriteCommData(const char *pDataToWrite, quint16 dwSizeofDataToWrite);
    bool isStarted() const { return m_port->isOpen(); }

private:
    void applyLineSettings();
    void applyNativeSettings();
    void readPort();
    void deliver(const QByteArray &chunk);
    void handleError(QSerialPort::SerialPortError error);

    QSerialPort *m_port;
    // Counts the starts, so that a stop queued for a port that failed is not applied to a
    // later start.
    quint64 m_session = 0;
    bool m_stopQueued = false;
};
