// TComm's port on Qt Serial Port, with termios for the settings Qt has none of.
#pragma once

#include "link/serialbackend.h"

#include <QSerialPort>

class QtSerialBackend : public SerialBackend {
public:
    explicit QtSerialBackend(QObject *owner);

    std::optional<QString> open(const QString &systemName, const TComm &settings,
                                SerialEvents events) override;
    void close() override;
    bool isOpen() const override { return m_port->isOpen(); }
    bool write(const char *data, quint16 size) override;
    bool sleepUnlessHungUp(std::chrono::steady_clock::time_point until) override;

private:
    void applyLineSettings(const TComm &settings);
    void applyNativeSettings(const TComm &settings);
    void readPort();
    void handleError(QSerialPort::SerialPortError error);

    // A child of the owner, as the port of a window is.
    QSerialPort *m_port;
    SerialEvents m_events;
};
