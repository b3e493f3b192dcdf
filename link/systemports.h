// The serial ports the system has, for "tolvane ports", the port selector and the bench.
#pragma once

#include <QString>

#include <vector>

// A serial port the system has, with what it knows of it; a text is empty where it knows
// nothing.
struct SystemPort {
    // The system's name for it, as --port and the port selector take it: /dev/ttyUSB0.
    QString port;
    QString description;
    QString manufacturer;
    QString serialNumber;
    // Its name under /dev/serial/by-id, which stays the same whichever socket the adapter is in.
    QString byId;
};

inline constexpr const char *StableNameFolder = "/dev/serial/by-id";

// The serial ports the system has at this moment, in its own order, each with its stable name
// from the links in stableNames.
std::vector<SystemPort> systemPorts(const QString &stableNames = QLatin1String(StableNameFolder));

// The ports, each with the first link in folder (by name) that leads to it as its stable name,
// and none where no link does.
std::vector<SystemPort> withStableNames(std::vector<SystemPort> ports, const QString &folder);

// The port's name among the links in stableNames, empty when it has none.
QString stableNameOf(const QString &port,
                     const QString &stableNames = QLatin1String(StableNameFolder));
