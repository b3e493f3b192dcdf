// SharedLedgerLink: the calls queued in order to a worker on the link's thread, each answered on
// the caller's.
#include "ledger/sharedledgerlink.h"

#include <QElapsedTimer>

#include <deque>

// One request on its way to the worker. The line is the outcome to write for Deliver and the
// "taken" line for Claim; redo matters to Claim alone, and CatchUp uses neither.
struct SharedLedgerLink::Call {
    enum class Kind { Deliver, CatchUp, Claim };
    Kind kind;
    LedgerLine line{};
    QList<int> redo{};
};

// Lives on the link's thread, and alone uses the ledger.
class SharedLedgerLink::Worker : public QObject {
public:
    Worker(std::unique_ptr<SharedLedger> ledger, qint64 horizon)
        : m_ledger(std::move(ledger))
        , m_horizon(horizon)
    {}

    // The answer, and how many lines the server has taken in all.
    std::pair<Answer, qsizetype> take(const Call &call)
    {
        Answer answer;
        // Queued before the retry check below, so a line given while the server is away is kept
        // for a later call.
        if (call.kind == Call::Kind::Deliver)
            m_waiting.push_back(call.line);
        // After a failure, a call 400 ms later is answered at once with the old error; one 1000 ms
        // later tries the server again.
        if (m_failed.isValid() && m_failed.elapsed() < RetryAfterMs) {
            answer.error = m_error;
            return {answer, m_delivered};
        }
        answer.reachable = deliverWaiting();
        if (answer.reachable && call.kind == Call::Kind::Claim) {
            answer.claim = m_ledger->claim(call.line, call.redo);
            answer.reachable = answer.claim->kind != SharedLedger::Claim::Kind::Unreachable;
        } else if (call.kind == Call::Kind::Claim) {
            // The claim was not sent, because lines before it are still waiting; a default Claim
            // says Unreachable.
            answer.claim = SharedLedger::Claim{};
        }
        if (answer.reachable && call.kind != Call::Kind::Deliver) {
            if (auto lines = m_ledger->linesSince(m_horizon)) {
                // Moves on only when lines were read, so after a failure the next call asks from
                // the same place and misses none.
                m_horizon = lines->horizon;
                answer.lines = std::move(lines->lines);
            } else {
                // A claim already Taken stays in the answer: the row is this bench's even though
                // reading the lines failed.
                answer.reachable = false;
            }
        }
        if (answer.reachable) {
            m_failed.invalidate();
        } else {
            m_error = m_ledger->error();
            // Started once the call has failed, so time spent waiting for the server does not use
            // up the pause.
            m_failed.start();
        }
        answer.error = answer.reachable ? QString() : m_error;
        return {answer, m_delivered};
    }

    SharedLedger *ledger() const { return m_ledger.get(); }

private:
    bool deliverWaiting()
    {
        while (!m_waiting.empty()) {
            if (!m_ledger->deliver(m_waiting.front()))
                return false;
            // Removed only after the server took it. A line whose answer was lost is sent again,
            // which deliver() allows.
            m_waiting.pop_front();
            ++m_delivered;
        }
        return true;
    }

    const std::unique_ptr<SharedLedger> m_ledger;
    qint64 m_horizon;
    std::deque<LedgerLine> m_waiting;
    qsizetype m_delivered = 0;
    QElapsedTimer m_failed;
    QString m_error;
};

SharedLedgerLink::SharedLedgerLink(std::unique_ptr<SharedLedger> ledger, qint64 horizon,
                                   QObject *parent)
    : QObject(parent)
    , m_worker(new Worker(std::move(ledger), horizon))
    , m_ledger(m_worker->ledger())
{
    // The worker has no parent, as moveToThread() requires, so the destructor deletes it itself.
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

SharedLedgerLink::~SharedLedgerLink()
{
    // Must come first: it makes a call waiting on the server return, without which wait() would
    // last until that call's deadline. The worker is deleted only once its thread has ended.
    m_ledger->abandon();
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void SharedLedgerLink::deliver(const LedgerLine &line, Then then)
{
    // Counted here, before the worker sees the line, so waiting() includes it at once.
    ++m_given;
    send({Call::Kind::Deliver, line}, std::move(then));
}

void SharedLedgerLink::catchUp(Then then)
{
    send({Call::Kind::CatchUp}, std::move(then));
}

void SharedLedgerLink::claim(const LedgerLine &taken, const QList<int> &redo, Then then)
{
    send({Call::Kind::Claim, taken, redo}, std::move(then));
}

void SharedLedgerLink::send(Call call, Then then)
{
    // The answer is posted to this object, which the thread outlives only once it has ended.
    QMetaObject::invokeMethod(
        m_worker,
        [this, call = std::move(call), then = std::move(then)] {
            auto taken = m_worker->take(call);
            QMetaObject::invokeMethod(
                this,
                [this, taken = std::move(taken), then] {
                    // Set on the caller's thread, so waiting() needs no lock, and before the
                    // function runs, so that it sees the new count.
                    m_delivered = taken.second;
                    then(taken.first);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
