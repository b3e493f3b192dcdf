// The ports waiting for a dongle's scan (ScanQueue), in the order they began to wait.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// A scanner is one keyboard for the whole bench: its code goes to the port that has waited
// longest for one, as the operator works along the bench in that order.
class ScanQueue {
public:
    // Takes the code a port was given; a refusal (why) leaves the port first in the queue.
    using Taker = std::function<std::optional<QString>(const QString &code)>;
    struct Given {
        QString port;
        // Why the port refused it; nothing when it took it.
        std::optional<QString> refusal;
    };

    // The port waits after those already waiting; one waiting already keeps its place.
    void wait(const QString &port, Taker take);
    void leave(const QString &port);
    bool isWaiting(const QString &port) const;
    // The port waiting longest, if any.
    std::optional<QString> first() const;
    // The code to the port waiting longest, which leaves the queue unless it refused it; nothing
    // when no port waits.
    std::optional<Given> give(const QString &code);

private:
    struct Waiting {
        QString port;
        Taker take;
    };
    std::vector<Waiting> m_waiting;
};
