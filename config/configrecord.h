// The 10-byte record the dongle stores, made from the window's three fields, and the settings a
// dongle answers with.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>
#include <variant>

// The 10 bytes the device stores: local IP, target IP, store code (high byte first).
using ConfigRecord = std::array<quint8, 10>;

struct ConfigFields {
    QString localIp;
    QString targetIp;
    QString storeCode;
};

// What the window starts with, and what the command line takes for a field left out.
ConfigFields defaultConfigFields();

// The field that stopped the conversion, with the message box it shows.
struct FieldError {
    QString text;
    QString caption;

    bool operator==(const FieldError &) const = default;
};

// Checks the fields in window order and stops at the first that does not convert.
std::variant<ConfigRecord, FieldError> buildConfigRecord(const ConfigFields &fields);

// A field that converts to a number its byte or bytes cannot hold: an IP address's number that is
// not 0 to 255, or a store code that is not 0 to 65535.
struct RangeError {
    QString ConfigFields::*field;
    // What is out of range, as "its fourth number, 256, is not 0 to 255".
    QString text;
};

// The first field in window order that is out of range; nothing when all are in range or one
// does not convert (buildConfigRecord names that). The window keeps the low bits; a plan or a
// script, where a typo would give a dongle another's address, checks this too.
std::optional<RangeError> rangeError(const ConfigFields &fields);

// The device's configuration as a configuration answer carries it from offset 9 on. A field
// whose bytes the answer does not hold stays empty.
struct DeviceConfig {
    std::optional<QString> localIp;
    std::optional<QString> targetIp;
    std::optional<QString> storeCode;
    // The flow selector's item index, or any other byte the device sent.
    std::optional<quint8> flow;
};

DeviceConfig configFromAnswer(QByteArrayView answer);
// The configuration a device that stored record and flow would answer with.
DeviceConfig configFromRecord(const ConfigRecord &record, quint8 flow);
