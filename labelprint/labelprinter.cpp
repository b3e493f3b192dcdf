// LabelPrinter: the label started on the socket or beside, its one answer, and its deadline.
#include "labelprint/labelprinter.h"

#include "labelprint/besidethread.h"
#include "labelprint/ippprint.h"
#include "labelprint/labelfile.h"
#include "labelprint/socketsend.h"

#include <QDeadlineTimer>

namespace {

// Work beside keeps the deadline itself, cancelling its job there; the caller hears of it this
// much later at most, should a call of libcups not return in time or the work wait for a thread.
// Longer than what an IPP job takes past its deadline to cancel (4 s), so that its cancel has gone
// first.
constexpr std::chrono::seconds BesideGrace{5};

} // namespace

LabelPrinter::LabelPrinter(LabelDestination destination, Label label, QObject *parent)
    : QObject(parent)
    , m_destination(std::move(destination))
    , m_label(std::move(label))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LabelPrinter::timedOut);
}

void LabelPrinter::start()
{
    if (m_destination.kind != LabelDestination::Kind::Socket) {
        startBeside();
        return;
    }
    m_socket = new SocketSend(m_destination.name, m_destination.port, m_label.bytes, this);
    connect(m_socket, &SocketSend::sent, this, [this] { answer({true, {}}); });
    connect(m_socket, &SocketSend::failed, this, [this](const QString &reason) {
        answer({false, reason});
    });
    m_timer.start(m_left);
    // Even a refusal comes from the event loop, after start() has returned.
    QMetaObject::invokeMethod(m_socket, &SocketSend::start, Qt::QueuedConnection);
}

void LabelPrinter::startBeside()
{
    const QDeadlineTimer deadline(m_left, Qt::PreciseTimer);
    runBeside(
        [destination = m_destination, label = m_label, deadline] {
            return destination.kind == LabelDestination::Kind::Folder
                       ? saveLabel(destination.name, label, deadline)
                       : printThroughIpp(destination, label, deadline);
        },
        this, [this](const PrintAnswer &answer) { this->answer(answer); });
    m_timer.start(m_left + BesideGrace);
}

void LabelPrinter::answer(const PrintAnswer &answer)
{
    if (std::exchange(m_answered, true))
        return;
    m_timer.stop();
    if (answer.printed)
        emit printed(answer.text);
    else
        emit failed(answer.late ? noAnswer() : answer.text);
}

void LabelPrinter::timedOut()
{
    if (m_socket)
        m_socket->cancel();
    answer({false, {}, true});
}

QString LabelPrinter::noAnswer() const
{
    return QStringLiteral("no answer within %1 s").arg(double(m_deadline.count()) / 1000);
}
