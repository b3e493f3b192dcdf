// The system's ports as Qt Serial Port lists them, each matched with the link under
// /dev/serial/by-id that leads to it.
#include "link/systemports.h"

#include <QSerialPortInfo>

std::vector<SystemPort> systemPorts(const QString &stableNames)
{
    std::vector<SystemPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        ports.push_back({info.systemLocation(),
                         info.description(),
                         info.manufacturer(),
                         info.serialNumber(),
                         {}});
    }
    return withStableNames(std::move(ports), stableNames);
}
