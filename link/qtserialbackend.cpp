// TComm's port on QSerialPort: the line settings (through termios where Qt has none), the bytes
// read as readyRead says, and every error of the port's seen in one place.
#include "link/qtserialbackend.h"

#include "link/tcomm.h"

#include <QFile>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {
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
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES;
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

std::unique_ptr<SerialBackend> makeSerialBackend(QObject *owner)
{
    return std::make_unique<QtSerialBackend>(owner);
}

QtSerialBackend::QtSerialBackend(QObject *owner)
    : m_port(new QSerialPort(owner))
{
    QObject::connect(m_port, &QSerialPort::readyRead, m_port, [this] { readPort(); });
    QObject::connect(m_port, &QSerialPort::errorOccurred, m_port,
                     [this](QSerialPort::SerialPortError error) { handleError(error); });
}

std::optional<QString> QtSerialBackend::open(const QString &systemName, const TComm &settings,
                                             SerialEvents events)
{
    m_events = std::move(events);
    m_port->setPortName(systemName);
    applyLineSettings(settings);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString reason = openFailureReason(*m_port, systemName);
        m_port->clearError();
        return reason;
    }
    // Pseudo-terminals and some adapters have no modem lines; that is no failure to open.
    m_port->setDataTerminalReady(settings.DtrControl == TDtrControl::DtrEnable);
    if (!settings.Outx_CtsFlow)
        m_port->setRequestToSend(settings.RtsControl == TRtsControl::RtsEnable);
    applyNativeSettings(settings);
    m_port->clearError();
    return std::nullopt;
}

void QtSerialBackend::close()
{
    if (m_port->isOpen())
        m_port->close();
}

bool QtSerialBackend::write(const char *data, quint16 size)
{
    const qint64 written = m_port->write(data, size);
    // QSerialPort only queues; flushing puts the bytes on the line now, not at the next
    // turn of the event loop.
    m_port->flush();
    return written == size;
}

void QtSerialBackend::applyLineSettings(const TComm &settings)
{
    m_port->setBaudRate(qint32(settings.BaudRate));
    m_port->setDataBits(dataBits(settings.ByteSize));
    m_port->setParity(parity(settings.Parity));
    m_port->setStopBits(settings.StopBits == TStopBits::_2 ? QSerialPort::TwoStop
                                                           : QSerialPort::OneStop);
    m_port->setFlowControl(settings.Outx_CtsFlow ? QSerialPort::HardwareControl
                                                 : QSerialPort::NoFlowControl);
}

// QSerialPort ties XON/XOFF of both directions together and has no parity-check switch; the
// settings it lacks go through the port's own handle.
void QtSerialBackend::applyNativeSettings(const TComm &settings)
{
    termios tio{};
    if (::tcgetattr(m_port->handle(), &tio) != 0)
        return;
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | PARMRK);
    if (settings.Outx_XonXoffFlow)
        tio.c_iflag |= IXON;
    if (settings.Inx_XonXoffFlow)
        tio.c_iflag |= IXOFF;
    if (settings.ParityCheck)
        tio.c_iflag |= INPCK;
    tio.c_cc[VSTART] = cc_t(settings.XonChar);
    tio.c_cc[VSTOP] = cc_t(settings.XoffChar);
    ::tcsetattr(m_port->handle(), TCSANOW, &tio);
}

void QtSerialBackend::readPort()
{
    if (m_events.received)
        m_events.received(m_port->readAll());
}

bool QtSerialBackend::sleepUnlessHungUp(std::chrono::steady_clock::time_point until)
{
    // Asked for no events, poll still wakes for a hang-up, an error or a handle gone bad.
    pollfd watched{m_port->handle(), 0, 0};
    while (m_port->isOpen()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(&watched, 1, int(left.count()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            break;
    }
    std::this_thread::sleep_until(until);
    return false;
}

// CuteCom's rule: one handler for every error of the port's, of which only the ones that mean
// the port is gone count.
void QtSerialBackend::handleError(QSerialPort::SerialPortError error)
{
    if (!m_events.lost)
        return;
    if (error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
        error == QSerialPort::ResourceError)
        m_events.lost();
}
