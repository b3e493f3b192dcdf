#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

// A printer on a socket of the test's own: it reads as it is told, straight from the system, so
// that what it has not read fills the system's buffers, and closes once it has read to the
// sender's end.
class SocketPrinter : public QTcpServer {
public:
    // Reads every so many milliseconds, so many bytes at a time; never when 0.
    SocketPrinter(int everyMs, qint64 bytesEach)
        : m_everyMs(everyMs)
        , m_bytesEach(bytesEach)
    {
        listen(QHostAddress::LocalHost);
        QObject::connect(&m_reading, &QTimer::timeout, this, [this] { take(m_bytesEach); });
    }
    ~SocketPrinter() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    quint16 port() const { return serverPort(); }
    // Everything left, as a printer that wakes up would read it, until the connection ends.
    void readToTheEnd()
    {
        m_reading.stop();
        QTRY_VERIFY_WITH_TIMEOUT((take(1 << 20), m_ended), 20000);
    }

    // Closes with the label unread, which the system answers with a reset.
    void hangUp()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

    QByteArray received;
    int connections = 0;
    // Closed by the sender, or reset.
    bool m_ended = false;

protected:
    void incomingConnection(qintptr fd) override
    {
        ++connections;
        m_fd = int(fd);
        if (m_everyMs > 0)
            m_reading.start(m_everyMs);
    }

private:
    void take(qint64 most)
    {
        if (m_fd < 0 || m_ended)
            return;
        QByteArray buffer(most, Qt::Uninitialized);
        const ssize_t got = ::recv(m_fd, buffer.data(), size_t(most), MSG_DONTWAIT);
        if (got > 0) {
            received += buffer.left(got);
        } else if (got == 0 || errno != EAGAIN) {
            m_ended = true;
            ::close(std::exchange(m_fd, -1));
        }
    }

    QTimer m_reading;
    const int m_everyMs;
    const qint64 m_bytesEach;
    int m_fd = -1;
};
