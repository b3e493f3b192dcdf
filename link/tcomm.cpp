// TComm on QSerialPort: the line settings (through termios where Qt has none), received bytes
// handed on through the event queue, and a port that goes away stopped once.
#include "link/tcomm.h"

#include "link/portname.h"

#include <QFile>
#include <QMetaObject>

#include <thread>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {
constexpr qsizetype MaxChunk = 2048;

QSerialPort::DataBits dataBits(TByteSize size)
{
    switch (size) {
    case TByteSize::_5:
        return QSerialPort::Data5;
    case TByteSize::_6:
        return QSerialPort::Data6;
    case TByteSize::_7:
        return QSerialPort::Data7;
    case TByteSize::_8:
        break;
    }
    return QSerialPort::Data8;
}

QSerialPort::Parity parity(TParity parity)
{
    switch (parity) {
    case TParity::Odd:
        return QSerialPort::OddParity;
    case TParity::Even:
        return QSerialPort::EvenParity;
    case TParity::None:
        break;
    }
    return QSerialPort::NoParity;
}

// Whether the user may not open the device node at all, as opposed to finding it taken.
bool accessDenied(const QString &path)
{
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES;
#else
    Q_UNUSED(path);
    return false;
#endif
}

// Why the port did not open, in words the user can act on.
QString openFailureReason(const QSerialPort &port, const QString &path)
{
    QString said = port.errorString();
    if (port.error() != QSerialPort::PermissionError)
        return said;
    // Qt reports a port that another program holds as a permission error too.
    if (!accessDenied(path))
        return QStringLiteral("%1: in use by another program").arg(said);
    return QStringLiteral("%1: opening a serial port needs membership of the dialout group "
                          "(sudo usermod -aG dialout $USER, then log in again)")
        .arg(said);
}
} // namespace

TComm::TComm(QObject *parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &TComm::readPort);
    connect(m_port, &QSerialPort::errorOccurred, this, &TComm::handleError);
}

void TComm::StartComm()
{
    if (m_port->isOpen())
        return;
    ++m_session;
    m_lost = false;
    m_port->setPortName(systemPortName(CommName));
    applyLineSettings();
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString reason = openFailureReason(*m_port, systemPortName(CommName));
        m_port->clearError();
        throw ECommsError(QStringLiteral("%1: %2").arg(portLabel(CommName), reason).toStdString());
    }
    // Pseudo-terminals and some adapters have no modem lines; that is no failure to open.
    m_port->setDataTerminalReady(DtrControl == TDtrControl::DtrEnable);
    if (!Outx_CtsFlow)
        m_port->setRequestToSend(RtsControl == TRtsControl::RtsEnable);
    applyNativeSettings();
    m_port->clearError();
}

void TComm::StopComm()
{
    if (m_port->isOpen())
        m_port->close();
}

bool TComm::WriteCommData(const char *pDataToWrite, quint16 dwSizeofDataToWrite)
{
    if (!m_port->isOpen() || dwSizeofDataToWrite == 0)
        return false;
    const qint64 written = m_port->write(pDataToWrite, dwSizeofDataToWrite);
    // QSerialPort only queues; flushing puts the bytes on the line now, not at the next
    // turn of the event loop.
    m_port->flush();
    return written == dwSizeofDataToWrite;
}

void TComm::applyLineSettings()
{
    m_port->setBaudRate(qint32(BaudRate));
    m_port->setDataBits(dataBits(ByteSize));
    m_port->setParity(parity(Parity));
    m_port->setStopBits(StopBits == TStopBits::_2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    m_port->setFlowControl(Outx_CtsFlow ? QSerialPort::HardwareControl
                                        : QSerialPort::NoFlowControl);
}

// QSerialPort ties XON/XOFF of both directions together and has no parity-check switch; the
// settings it lacks go through the port's own handle.
void TComm::applyNativeSettings()
{
#ifdef Q_OS_UNIX
    termios tio{};
    if (::tcgetattr(m_port->handle(), &tio) != 0)
        return;
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | PARMRK);
    if (Outx_XonXoffFlow)
        tio.c_iflag |= IXON;
    if (Inx_XonXoffFlow)
        tio.c_iflag |= IXOFF;
    if (ParityCheck)
        tio.c_iflag |= INPCK;
    tio.c_cc[VSTART] = cc_t(XonChar);
    tio.c_cc[VSTOP] = cc_t(XoffChar);
    ::tcsetattr(m_port->handle(), TCSANOW, &tio);
#endif
}

void TComm::readPort()
{
    QByteArray data = m_port->readAll();
    if (IgnoreNullChar)
        data.replace('\0', QByteArray());
    // Handing the chunks on through the event queue keeps OnReceiveData out of readyRead:
    // Qt does not emit readyRead again while a slot of it runs, so bytes arriving while the
    // handler shows a message box would otherwise sit unread.
    for (qsizetype at = 0; at < data.size(); at += MaxChunk) {
        QMetaObject::invokeMethod(
            this, [this, chunk = data.mid(at, MaxChunk)] { deliver(chunk); }, Qt::QueuedConnection);
    }
}

void TComm::deliver(const QByteArray &chunk)
{
    if (OnReceiveData)
        OnReceiveData(this, chunk.constData(), quint16(chunk.size()));
}

void TComm::sleepUnlessHungUp(std::chrono::steady_clock::time_point until)
{
#ifdef Q_OS_UNIX
    // Asked for no events, poll still wakes for a hang-up, an error or a handle gone bad.
    pollfd watched{m_port->handle(), 0, 0};
    while (m_port->isOpen() && !m_lost) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        const int ready = ::poll(&watched, 1, int(left.count()));
        if (ready > 0)
            lose();
        else if (ready == 0 || errno != EINTR)
            break;
    }
    if (m_lost)
        return;
#endif
    std::this_thread::sleep_until(until);
}

void TComm::handleError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
        error == QSerialPort::ResourceError)
        lose();
}

// A vanished device can make Qt report a read error thousands of times a second: stop the
// port once, and outside the signal, as QSerialPort must not be closed from inside it.
void TComm::lose()
{
    if (m_lost)
        return;
    m_lost = true;
    QMetaObject::invokeMethod(
        this,
        [this, session = m_session] {
            if (session == m_session)
                StopComm();
        },
        Qt::QueuedConnection);
    if (OnPortLost)
        OnPortLost();
}
