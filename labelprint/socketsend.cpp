// SocketSend: the host's address found beside, the bytes written as the socket takes them, the
// sending side shut, and the printer's close waited for.
#include "labelprint/socketsend.h"

#include "labelprint/besidethread.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// With AI_NUMERICHOST, getaddrinfo() only parses the text and refuses a name without looking it
// up, so this never blocks the event loop.
bool isNumeric(const QString &host)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    const bool numeric = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) == 0;
    if (found)
        ::freeaddrinfo(found);
    return numeric;
}

// The host's first address as a number, or why there is none: "printed" here means found.
PrintAnswer numericAddressOf(const QString &host)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int error = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    // getaddrinfo() returns error codes of its own, which gai_strerror() puts into words, not
    // strerror().
    if (error != 0 || !found)
        return {false, QString::fromLocal8Bit(::gai_strerror(error))};
    char number[NI_MAXHOST] = {};
    const int named = ::getnameinfo(found->ai_addr, found->ai_addrlen, number, sizeof number,
                                    nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    if (named != 0)
        return {false, QString::fromLocal8Bit(::gai_strerror(named))};
    return {true, QString::fromLatin1(number)};
}

} // namespace

SocketSend::SocketSend(const QString &host, quint16 port, QByteArray bytes, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_bytes(std::move(bytes))
{}

// A plain close, without cancel()'s reset: bytes the system has already taken may still reach the
// printer.
SocketSend::~SocketSend()
{
    close();
}

void SocketSend::start()
{
    // A host given as a number needs no lookup: found at once, from the event loop.
    if (isNumeric(m_host)) {
        // Queued, so that neither sent() nor failed() can come before start() has returned.
        QMetaObject::invokeMethod(
            this,
            [this] {
                found({true, m_host});
            },
            Qt::QueuedConnection);
        return;
    }
    // getaddrinfo() of a name blocks: beside the caller, as a printer's job does.
    runBeside([host = m_host] { return numericAddressOf(host); }, this,
              [this](const PrintAnswer &address) { found(address); });
}

void SocketSend::found(const PrintAnswer &address)
{
    if (!address.printed) {
        fail(QStringLiteral("%1: %2").arg(m_host, address.text));
        return;
    }
    addrinfo hints{};
    // Both host and port are numbers by now, so this call looks nothing up and cannot hold up the
    // event loop.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(address.text.toLatin1().constData(), QByteArray::number(m_port).constData(),
                      &hints, &found) != 0 ||
        !found) {
        fail(QStringLiteral("%1: no address").arg(m_host));
        return;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, ::freeaddrinfo);
    m_fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0 ||
        (::connect(m_fd, found->ai_addr, found->ai_addrlen) < 0 && errno != EINPROGRESS)) {
        // errno is turned into text before fail() runs, as the close() in there may change it.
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
    // The first call means only that the connect has ended, well or badly; SO_ERROR tells which,
    // and 0 means connected.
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
    // m_written lasts from call to call: of 10000 bytes, if send() takes 4096, the next send()
    // starts at offset 4096 with 5904 left. An empty label goes straight to the shutdown.
    while (m_written < m_bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the printer has closed would raise
        // SIGPIPE, which by default ends the process.
        const ssize_t sent = ::send(m_fd, m_bytes.constData() + m_written,
                                    size_t(m_bytes.size() - m_written), MSG_NOSIGNAL);
        if (sent < 0) {
            // On EAGAIN or EINTR the notifier stays enabled and calls again once the socket can
            // take more.
            if (errno != EAGAIN && errno != EINTR)
                fail(systemError(errno));
            return;
        }
        m_written += sent;
    }
    // A socket with room to write stays writable, so an enabled notifier would keep firing.
    // SHUT_WR ends only the sending side: readable() still hears the printer's close.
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
        // An error such as a reset fails the label even when every byte was written, since
        // m_written counts what the system took, not what the printer read.
        if (got < 0) {
            fail(systemError(errno));
        } else if (m_written < m_bytes.size()) {
            fail(QStringLiteral("the printer closed the connection after %1 of the label's %2 "
                                "bytes")
                     .arg(m_written)
                     .arg(m_bytes.size()));
        } else {
            // Closed before the signal, so that whoever receives it finds the connection already
            // gone.
            close();
            emit sent();
        }
        return;
    }
}

void SocketSend::cancel()
{
    if (m_fd >= 0) {
        // Linger on with a time of 0 makes the close drop unsent bytes and reset the connection.
        // Neither sent() nor failed() is emitted for it.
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

// May be called repeatedly, as by the destructor after fail(): the pointers are null and m_fd is
// -1 by then. The notifiers go before the descriptor, so that none watches a closed number that
// the system may hand out again.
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
