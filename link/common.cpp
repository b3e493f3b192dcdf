// The link's Open and Send: each frame written and tried again, its answer waited for in 100-ms
// steps, and Time Out or Fail! when it gets nowhere.
#include "link/common.h"

#include "link/portname.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

qint32 TransferMode = 0;
QByteArray ReplyText;

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto Step = std::chrono::milliseconds(100);
// Bounds one round of event processing, so a stream of events cannot hold a step up.
constexpr int MaxProcessingMs = 50;

// The wait is cut in 100-ms blocking sleeps with event processing between them. The steps are
// timed against a steady clock from the first write, so the time spent processing events does
// not add up over the writes.
class StepTimer {
public:
    // When the step that starts now ends.
    Clock::time_point nextStep()
    {
        const auto now = Clock::now();
        // A message box held the loop up for more than a step: go on from now rather than
        // write in a burst to catch up.
        if (m_next + Step < now)
            m_next = now;
        m_next += Step;
        return std::min(m_next, now + Step);
    }

private:
    Clock::time_point m_next = Clock::now();
};
} // namespace

QString LinkMessage::text() const
{
    return kind == TimeOut ? QStringLiteral("Time Out") : QStringLiteral("Fail!");
}

TCommwriter::TCommwriter()
    : Comm(std::make_unique<TComm>())
{
    Comm->DtrControl = TDtrControl::DtrDisable;
    Comm->Outx_XonXoffFlow = false;
    Comm->IgnoreNullChar = false;
    Comm->RtsControl = TRtsControl::RtsEnable;
    Comm->ByteSize = TByteSize::_8;
    Comm->Parity = TParity::None;
    Comm->StopBits = TStopBits::_1;
    Comm->OnReceiveData = [this](QObject *Sender, const char *Buffer, quint16 BufferLength) {
        CommReceive(Sender, Buffer, BufferLength);
    };
    Comm->OnPortLost = [this] { PortLost = true; };
}

TCommwriter::~TCommwriter()
{
    Close();
}

void TCommwriter::Open()
{
    Opened = false;
    Replied = false;
    PortLost = false;
    m_aborted = false;
    m_openFailure.clear();
    Comm->CommName = PortName;
    Comm->BaudRate = Baud;
    try {
        Comm->StartComm();
        Opened = true;
    } catch (const ECommsError &error) {
        // Reported by the next Send, as "Fail!".
        m_openFailure = QString::fromStdString(error.what());
    }
}

void TCommwriter::Close()
{
    Comm->StopComm();
    Opened = false;
}

void TCommwriter::Send(QByteArrayView Frame)
{
    // Written from a copy of its own: the caller's bytes may change while the loop waits.
    const QByteArray frame = Frame.first(std::min<qsizetype>(Frame.size(), 256)).toByteArray();
    Reply.Count = 0;
    Writes = 0;
    if (!Opened) {
        DoMessage(LinkMessage::Fail,
                  m_openFailure.isEmpty()
                      ? QStringLiteral("%1: the port is not open").arg(portLabel(PortName))
                      : m_openFailure);
        return;
    }
    StepTimer timer;
    for (qint32 attempt = 0; waiting(); ++attempt) {
        Reply.Count = 0;
        if (attempt >= MaxTries) {
            DoMessage(LinkMessage::TimeOut, QStringLiteral("%1: no answer after %2 tries")
                                                .arg(portLabel(PortName))
                                                .arg(MaxTries));
            // Opened keeps its value; the next Open resets it.
            Comm->StopComm();
            break;
        }
        if (TransferMode == 2 && attempt > 0)
            break;
        if (Comm->isStarted())
            ++Writes;
        Comm->WriteCommData(frame.constData(), quint16(frame.size()));
        for (std::chrono::milliseconds waited{0}; waiting() && waited.count() < WaitMs;
             waited += Step) {
            sleepUntil(timer.nextStep());
            // Received chunks reach CommReceive only here.
            QCoreApplication::processEvents(QEventLoop::AllEvents, MaxProcessingMs);
        }
    }
    if (!Replied && !m_aborted && EndOnPortLoss && PortLost) {
        DoMessage(LinkMessage::PortGone,
                  QStringLiteral("%1: the adapter was unplugged").arg(portLabel(PortName)));
        Comm->StopComm();
    }
}

void TCommwriter::Rest(std::chrono::milliseconds time)
{
    sleepUntil(Clock::now() + time);
}

void TCommwriter::sleepUntil(std::chrono::steady_clock::time_point until)
{
    if (EndOnPortLoss)
        Comm->sleepUnlessHungUp(until);
    else
        std::this_thread::sleep_until(until);
}

// Bytes beyond the 256th since the last reset of Count are dropped: no answer of the device is
// that long, and the buffer must never be written past its end.
void TCommwriter::CommReceive(QObject *, const char *Buffer, quint16 BufferLength)
{
    const qint32 room = qint32(Reply.Data.size()) - Reply.Count;
    const qint32 kept = std::min<qint32>(BufferLength, room);
    std::memcpy(Reply.Data.data() + Reply.Count, Buffer, size_t(kept));
    Reply.Count += kept;
    DoReply(Reply);
}

// Once an answer has been accepted it stays accepted until the next Open: a stray byte after
// it must not turn a success into writes on a closed port and a "Time Out".
void TCommwriter::DoReply(TWriterevent &Reply)
{
    if (!OnReply)
        return;
    bool Done = false;
    OnReply(this, Reply, Done);
    Replied = Replied || Done;
}

void TCommwriter::DoMessage(LinkMessage::Kind kind, const QString &detail)
{
    if (OnMessage)
        OnMessage(this, {kind, detail});
}
