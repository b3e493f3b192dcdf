// A bench's start on a shared plan (SharedLedgerOpening), and what tells its lines apart.
#pragma once

#include "ledger/sharedledger.h"

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <variant>
#include <vector>

// What tells two lines of a plan apart in the shared ledger: a line delivered again is known.
using SharedLineKey = std::tuple<QString, int, Outcome, qint64>;
SharedLineKey sharedLineKey(const LedgerLine &line);

// A bench's start on a shared plan, every step of which waits on the server: connected, the plan
// adopted under the bench's name, every bench's lines read, and the lines of the bench's journal
// that the server lacks delivered. A name that the bench's own last connection still holds on
// the server (a power or network cut it has not noticed yet) is asked for again every 2 s, each
// refusal said, until the server lets it go. Either on the caller's thread, for a bench in a
// terminal, or beside it on a thread of its own, so that a window goes on meanwhile.
class SharedLedgerOpening : public QObject {
    Q_OBJECT

public:
    static constexpr int NameRetryMs = 2000;

    struct Request {
        QString uri;
        QString bench;
        QString planName;
        std::vector<PlanRow> rows;
        // The journal's lines, which go to the server where it lacks them.
        std::vector<LedgerLine> journal;
    };
    struct Opened {
        std::unique_ptr<SharedLedger> ledger;
        // Every bench's lines, as the server had them before the journal's went.
        SharedLedger::Lines lines;
        // The journal's lines it lacked, now delivered, under the bench's name.
        std::vector<LedgerLine> delivered;
    };
    using Result = std::variant<Opened, SharedLedger::Error>;
    // Why the name is not had yet; called before each wait.
    using Waiting = std::function<void(const QString &reason)>;

    // On this thread, blocking.
    static Result open(const Request &request, const Waiting &waiting);

    explicit SharedLedgerOpening(QObject *parent = nullptr);
    // A call waiting on the server is abandoned, and the thread waited for.
    ~SharedLedgerOpening() override;

    // Beside, on a thread of its own; waiting and then are called on this object's thread, then
    // last. Once at a time.
    void start(Request request, Waiting waiting, std::function<void(Result &)> then);

private:
    // Tells an opening beside that its caller has gone.
    struct Abandon {
        std::mutex mutex;
        std::condition_variable changed;
        SharedLedger *ledger = nullptr;
        bool abandoned = false;
    };
    static Result open(const Request &request, const Waiting &waiting, Abandon *abandon);
    // Until the next try of the name, or false when the caller has gone meanwhile.
    static bool pause(Abandon *abandon);

    std::shared_ptr<Abandon> m_abandon;
    QThread *m_thread = nullptr;
};
