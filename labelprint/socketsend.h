// A label to a printer's raw socket (SocketSend), on the event loop.
#pragma once

#include <QByteArray>
#include <QObject>

#include "labelprint/printjob.h"

class QSocketNotifier;

// A label sent to a printer that takes its own language on a raw socket, on the event loop.
// Sent means every byte taken: after the last byte the sending side is shut, and the printer,
// having read to that end, closes its own, as CUPS' socket backend waits for it to. A printer
// that resets the connection instead has not taken the label, which QTcpSocket cannot tell from
// a close: hence a socket of its own.
class SocketSend : public QObject {
    Q_OBJECT

public:
    SocketSend(const QString &host, quint16 port, QByteArray bytes, QObject *parent = nullptr);
    ~SocketSend() override;

    void start();
    // Drops the connection with a reset, so that nothing more of the label reaches the printer,
    // not even what the system still holds to send.
    void cancel();

signals:
    void sent();
    void failed(const QString &reason);

private:
    void found(const PrintAnswer &address);
    void writable();
    void readable();
    void fail(const QString &reason);
    void close();

    const QString m_host;
    const quint16 m_port;
    const QByteArray m_bytes;
    int m_fd = -1;
    bool m_connected = false;
    qsizetype m_written = 0;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
};
