/*
 * Tabulates odd answers a simulated dongle can be told to give, each with the verdict expected of
 * the reply check.
 */
#pragma once

#include "tools/dongle/simulateddongle.h"

#include <QRandomGenerator>

#include <vector>

// Bytes no well-behaved device sends, and whether the reply check still takes the answer.
struct HostileAnswer {
    const char *name;
    DongleBehaviour behaviour;
    bool accepted;
};

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
inline QByteArray noise(qsizetype size)
{
    QRandomGenerator random(20261216);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

inline std::vector<HostileAnswer> hostileAnswers()
{
    // The 300 bytes alone overfill a 256-byte reply buffer.
    return {
        {"garbage before every answer", {.garbageFirst = noise(100)}, false},
        {"300 bytes before every answer", {.garbageFirst = QByteArray(300, '\x02')}, false},
        {"answer followed by noise", {.trailing = QByteArray(1, '\x55')}, false},
        {"answer split at every byte", {.chunkSize = 1, .chunkDelayMs = 20}, true},
    };
}
