// One label's printing (LabelPrinter), whichever kind of printer it goes to.
#pragma once

#include "labelprint/labeldestination.h"
#include "labelprint/printjob.h"

#include <QObject>
#include <QTimer>

#include <chrono>

class SocketSend;

// One label printed beside the caller, whose thread never waits on the printer: the socket on the
// caller's event loop, libcups and the file's write on a thread of their own. It answers once,
// after start() has returned: printed() when the printer said so (the CUPS or IPP job completed,
// every byte taken by a socket's printer and the connection closed, the file in its folder), or
// failed() with the printer's reason. Past the deadline the job is cancelled, never left to
// print later by itself, and the label failed: "no answer within 30 s".
//
// A printer takes one label at a time: a label started while another prints waits at the printer
// inside its own deadline.
class LabelPrinter : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultDeadline = std::chrono::seconds(30);

    LabelPrinter(LabelDestination destination, Label label, QObject *parent = nullptr);

    // Before start(). A label that has waited for the printer is given only what is left of its
    // deadline; its failure still names the whole one, as the operator set it.
    void setDeadline(std::chrono::milliseconds deadline) { m_deadline = m_left = deadline; }
    void setTimeLeft(std::chrono::milliseconds left) { m_left = left; }
    void start();

    const Label &label() const { return m_label; }

signals:
    // The job's id where the printer gives one ("17", "Zebra-17"), or the file's path.
    void printed(const QString &job);
    void failed(const QString &reason);

private:
    void startBeside();
    void answer(const PrintAnswer &answer);
    void timedOut();
    QString noAnswer() const;

    const LabelDestination m_destination;
    const Label m_label;
    std::chrono::milliseconds m_deadline = DefaultDeadline;
    std::chrono::milliseconds m_left = DefaultDeadline;
    QTimer m_timer;
    SocketSend *m_socket = nullptr;
    bool m_answered = false;
};
