// The shared ledger beside the bench (SharedLedgerLink), so that no call to its server holds the
// bench up.
#pragma once

#include "ledger/sharedledger.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The shared ledger on a thread of its own, so that a server that does not answer holds up no
// bench: calls go to the server one at a time, in order, and each answers through its function
// on the caller's thread. Lines to deliver wait in order, and every call delivers those waiting
// before it does its own part: no claim goes before the outcomes of earlier rows.
class SharedLedgerLink : public QObject {
    Q_OBJECT

public:
    // After a server did not answer, calls fail at once for this long, so that a queue of them
    // does not wait a deadline each.
    static constexpr int RetryAfterMs = 1000;

    // horizon: as linesSince() gave it last.
    SharedLedgerLink(std::unique_ptr<SharedLedger> ledger, qint64 horizon,
                     QObject *parent = nullptr);
    // A call waiting on the server is abandoned.
    ~SharedLedgerLink() override;

    struct Answer {
        // claim() only.
        std::optional<SharedLedger::Claim> claim;
        // claim() and catchUp(): the lines since the last that were read.
        std::vector<SharedLedger::Numbered> lines;
        // Whether the server answered every part of the call.
        bool reachable = false;
        // Why not.
        QString error;
    };
    using Then = std::function<void(const Answer &)>;

    void deliver(const LedgerLine &line, Then then);
    void catchUp(Then then);
    // The lines waiting are delivered first; none waiting is a condition of the claim.
    void claim(const LedgerLine &taken, const QList<int> &redo, Then then);

    // Lines given to deliver() that the server has not taken yet, as the last answer said.
    qsizetype waiting() const { return m_given - m_delivered; }
    QString server() const { return m_ledger->server(); }

private:
    class Worker;
    struct Call;
    void send(Call call, Then then);

    QThread m_thread;
    Worker *m_worker;
    SharedLedger *m_ledger;
    qsizetype m_given = 0;
    qsizetype m_delivered = 0;
};
