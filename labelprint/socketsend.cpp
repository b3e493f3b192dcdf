#include "labelprint/socketsend.h"

#include <QHostInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

SocketSend::SocketSend(const QString &host, quint16 port, QByteArray bytes, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_bytes(std::move(bytes))
{}

SocketSend::~SocketSend()
{
    close();
}

void SocketSend::start()
{
    QHostInfo::lookupHost(m_host, this, &SocketSend::found);
}

void SocketSend::found(const QHostInfo &host)
{
    if (host.error() != QHostInfo::NoError || host.addresses().isEmpty()) {
        fail(QStringLiteral("%1: %2").arg(m_host, host.errorString()));
        return;
    }
    const QHostAddress address = host.addresses().first();
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(m_port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(m_port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || (::connect(m_fd, reinterpret_cast<const sockaddr *>(&storage), length) < 0 &&
                     errno != EINPROGRESS)) {
        fail(systemError(errno));
        return;
    }
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SocketSend::writable);
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SocketSend::readable);
}

void SocketSend::writable()
{
    if (!m_connected) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            fail(systemError(error));
            return;
        }
        m_connected = true;
    }
    while (m_written < m_bytes.size()) {
        const ssize_t sent = ::send(m_fd, m_bytes.constData() + m_written,
                                    size_t(m_bytes.size() - m_written), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EINTR)
                fail(systemError(errno));
            return;
        }
        m_written += sent;
    }
    m_writeNotifier->setEnabled(false);
    ::shutdown(m_fd, SHUT_WR);
}

// What a printer says back (its status) is of no use here, but is read so that it never holds
// the printer up; its end is the printer's close.
void SocketSend::readable()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got > 0)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got < 0) {
            fail(systemError(errno));
        } else if (m_written < m_bytes.size()) {
            fail(QStringLiteral("the printer closed the connection after %1 of the label's %2 "
                                "bytes")
                     .arg(m_written)
                     .arg(m_bytes.size()));
        } else {
            close();
            emit sent();
        }
        return;
    }
}

void SocketSend::cancel()
{
    if (m_fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close();
}

void SocketSend::fail(const QString &reason)
{
    close();
    emit failed(reason);
}

void SocketSend::close()
{
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
