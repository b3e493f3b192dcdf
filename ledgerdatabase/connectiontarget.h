// Where a connection to the shared ledger's server goes, as the URI and the environment name it:
// what libpq is given, and the host names it would look up without a deadline.
#pragma once

#include "ledger/sharedledger.h"

#include <QByteArrayList>
#include <QString>

#include <chrono>
#include <variant>

// What libpq is given to connect.
struct ConnectionParameters {
    QByteArrayList keywords;
    QByteArrayList values;
};

struct ConnectionTarget {
    ConnectionParameters parameters;
    // The hosts, when one is a name to look up, with their ports when each has its own.
    QByteArrayList hosts;
    QByteArrayList ports;
    std::chrono::seconds connectTimeout{};
};

// The URI's target, after the bench's defaults; or BadUri, or PasswordInUri for a URI that
// holds a password.
std::variant<ConnectionTarget, SharedLedger::Error> connectionTargetOf(const QString &uri);
