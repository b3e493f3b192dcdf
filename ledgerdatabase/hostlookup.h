// Host names looked up within a deadline, where libpq's own lookup would block without one.
#pragma once

#include "ledgerdatabase/connectiontarget.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// Whether the host is a name to look up: not a socket's folder (or Linux's abstract name), an
// address, or libpq's default socket.
bool needsLookup(const QByteArray &host);

// The target's parameters, its host names looked up into addresses before the deadline; or
// nothing, with the error, when a lookup fails, takes longer or abandoned (an eventfd) is ready.
std::optional<ConnectionParameters> lookUpHosts(const ConnectionTarget &target, int abandoned,
                                                std::chrono::steady_clock::time_point deadline,
                                                QString &error);
