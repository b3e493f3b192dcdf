// TComm's part that every platform shares: a start's failure in the user's words, received bytes
// handed on through the event queue, and a port that goes away stopped once.
#include "link/tcomm.h"

#include "link/portname.h"
#include "link/serialbackend.h"

#include <QMetaObject>

#include <thread>

namespace {
constexpr qsizetype MaxChunk = 2048;
} // namespace

TComm::TComm(QObject *parent)
    : QObject(parent)
    , m_backend(makeSerialBackend(this))
{}

TComm::~TComm() = default;

void TComm::StartComm()
{
    if (m_backend->isOpen())
        return;
    ++m_session;
    m_lost = false;
    m_ignoreNullChar = IgnoreNullChar;
    SerialEvents events;
    events.received = [this](const QByteArray &bytes) { received(bytes); };
    events.lost = [this, session = m_session] {
        if (session == m_session)
            lose();
    };
    const std::optional<QString> failure =
        m_backend->open(systemPortName(CommName), *this, std::move(events));
    if (failure)
        throw ECommsError(
            QStringLiteral("%1: %2").arg(portLabel(CommName), *failure).toStdString());
}

void TComm::StopComm()
{
    m_backend->close();
}

bool TComm::WriteCommData(const char *pDataToWrite, quint16 dwSizeofDataToWrite)
{
    if (!m_backend->isOpen() || dwSizeofDataToWrite == 0)
        return false;
    return m_backend->write(pDataToWrite, dwSizeofDataToWrite);
}

bool TComm::isStarted() const
{
    return m_backend->isOpen();
}

void TComm::received(const QByteArray &bytes)
{
    QByteArray data = bytes;
    if (m_ignoreNullChar)
        data.replace('\0', QByteArray());
    // Handing the chunks on through the event queue keeps OnReceiveData out of the port's own
    // notification: Qt does not emit readyRead again while a slot of it runs, so bytes arriving
    // while the handler shows a message box would otherwise sit unread.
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
    if (m_lost)
        return;
    if (m_backend->sleepUnlessHungUp(until))
        lose();
}

// A vanished device can make the port report a read error thousands of times a second: stop the
// port once, and outside the report, as a port must not be closed from inside its own signal.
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
