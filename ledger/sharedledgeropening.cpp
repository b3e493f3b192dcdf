// A bench's start on a shared plan, on the caller's thread or beside it.
#include "ledger/sharedledgeropening.h"

#include <QScopeGuard>

#include <chrono>
#include <set>

// Connects a bench to the shared ledger, adopts its plan, reads the lines stored there and sends
// the journal lines missing from them. Both ways in run the same private open: the blocking one
// passes no Abandon, while start runs it on a new thread and posts each waiting message and the
// result back to the object's own thread. That new thread and the destructor share one Abandon
// under its mutex: its flag ends the wait between tries, and its ledger pointer lets a call in
// progress be abandoned.
SharedLineKey sharedLineKey(const LedgerLine &line)
{
    return {line.bench, line.row, line.outcome, line.time.toMSecsSinceEpoch()};
}

namespace {
SharedLedger::Error letGo()
{
    return {SharedLedger::Error::Kind::Unreachable,
            QStringLiteral("the bench let go of the ledger"),
            {}};
}
} // namespace

SharedLedgerOpening::Result SharedLedgerOpening::open(const Request &request,
                                                      const Waiting &waiting)
{
    return open(request, waiting, nullptr);
}

SharedLedgerOpening::Result SharedLedgerOpening::open(const Request &request,
                                                      const Waiting &waiting, Abandon *abandon)
{
    auto connected = connectSharedLedger(request.uri, request.bench);
    if (const auto *error = std::get_if<SharedLedger::Error>(&connected))
        return *error;
    Opened opened{std::move(std::get<std::unique_ptr<SharedLedger>>(connected)), {}, {}};
    SharedLedger &ledger = *opened.ledger;
    if (abandon) {
        // The flag is read and the pointer set under one lock, so the destructor either finds a
        // ledger to abandon or has set the flag before this check.
        const std::lock_guard lock(abandon->mutex);
        if (abandon->abandoned)
            return letGo();
        abandon->ledger = &ledger;
    }
    // The ledger goes with the result, to another thread: the caller no longer reaches it here.
    const auto unreachable = qScopeGuard([abandon] {
        // The guard is declared after opened, so on an early return the pointer is cleared before
        // the ledger it points to is destroyed.
        if (abandon) {
            const std::lock_guard lock(abandon->mutex);
            abandon->ledger = nullptr;
        }
    });
    for (;;) {
        const auto refused = ledger.adoptPlan(request.planName, request.rows);
        if (!refused)
            break;
        if (refused->kind != SharedLedger::Error::Kind::NameStillHeld)
            return *refused;
        waiting(refused->message);
        if (!pause(abandon))
            return letGo();
    }
    auto lines = ledger.linesSince(0);
    if (!lines)
        return SharedLedger::Error{SharedLedger::Error::Kind::Unreachable, ledger.error(), {}};
    // Only what the database lacks: a journal of thousands of lines is not sent again at every
    // start.
    std::set<SharedLineKey> held;
    for (const SharedLedger::Numbered &numbered : lines->lines)
        held.insert(sharedLineKey(numbered.line));
    for (LedgerLine line : request.journal) {
        // Set before the key is taken, because the bench is part of the key.
        line.bench = request.bench;
        if (held.contains(sharedLineKey(line)))
            continue;
        if (!ledger.deliver(line))
            return SharedLedger::Error{SharedLedger::Error::Kind::Unreachable, ledger.error(), {}};
        opened.delivered.push_back(std::move(line));
    }
    opened.lines = std::move(*lines);
    return opened;
}

bool SharedLedgerOpening::pause(Abandon *abandon)
{
    if (!abandon) {
        QThread::msleep(NameRetryMs);
        return true;
    }
    std::unique_lock lock(abandon->mutex);
    // wait_for returns the flag, not whether time ran out, hence the negation; a flag set before
    // the wait began ends it at once.
    return !abandon->changed.wait_for(lock, std::chrono::milliseconds(NameRetryMs),
                                      [abandon] { return abandon->abandoned; });
}

SharedLedgerOpening::SharedLedgerOpening(QObject *parent)
    : QObject(parent)
{}

SharedLedgerOpening::~SharedLedgerOpening()
{
    if (!m_thread)
        return;
    {
        const std::lock_guard lock(m_abandon->mutex);
        m_abandon->abandoned = true;
        // Null while the thread is still connecting; it then finds the flag set once the
        // connection is made.
        if (m_abandon->ledger)
            m_abandon->ledger->abandon();
    }
    // The lock is released by now: the thread needs the mutex to wake and to clear its pointer, so
    // waiting for it with the mutex held would never end.
    m_abandon->changed.notify_all();
    m_thread->wait();
    delete m_thread;
}

void SharedLedgerOpening::start(Request request, Waiting waiting,
                                std::function<void(Result &)> then)
{
    m_abandon = std::make_shared<Abandon>();
    // The thread ends before this object does.
    SharedLedgerOpening *self = this;
    m_thread = QThread::create([self, abandon = m_abandon, request = std::move(request),
                                waiting = std::move(waiting), then = std::move(then)] {
        const Waiting said = [&](const QString &reason) {
            QMetaObject::invokeMethod(self, [waiting, reason] { waiting(reason); });
        };
        // Shared, because the queued lambda's own copy would be const, while then takes a Result
        // it may change.
        auto result = std::make_shared<Result>(open(request, said, abandon.get()));
        QMetaObject::invokeMethod(self, [then, result] { then(*result); });
    });
    m_thread->start();
}
