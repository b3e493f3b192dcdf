// The ledger that benches share (SharedLedger), as the engine holds it, and the module that
// implements it.
#pragma once

#include "ledger/ledger.h"
#include "ledger/sharedledgerbuild.h"
#include "plan/plan.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The ledger of benches that share one plan, in a database: the database, not the benches,
// decides which bench takes a row. Each line is on the server's disk when a call returns. Used
// from one thread at a time, but for abandon().
//
// Every call ends within a deadline of its own (CallDeadlineMs, and the connection's 2 s to look
// up the server's name and connect): a server that stops answering costs a call that long, never
// more. The connection is then dropped, and the next call connects again.
//
// Its implementation, on PostgreSQL, is a module of the program's own that connectSharedLedger()
// loads, so that a start whose ledger is a file, or that has none, loads no database client.
class SharedLedger {
public:
    static constexpr int CallDeadlineMs = 4000;

    struct Error {
        enum class Kind {
            BadUri,
            PasswordInUri,
            Unreachable,
            LoginRefused,
            PlanDiffers,
            // Another bench of this name runs on the plan.
            NameInUse,
            // The name is held by what may be this bench's own last connection, which the
            // server has not yet found gone (a power cut, a network cut): it does within
            // seconds, and the name is free again.
            NameStillHeld,
            Failed,
        };
        Kind kind;
        // The server's reason; never a password.
        QString message;
        // PlanDiffers: "row 7: local-ip 10.1.0.7 here, 10.1.0.8 in the database",
        // "row 9: not in the database", "row 12: in the database, not here".
        QStringList differences;
    };

    // Whether the text is a postgresql:// or postgres:// URI rather than a file's name.
    static bool isDatabaseUri(const QString &text)
    {
        return text.startsWith(QLatin1String("postgresql://")) ||
               text.startsWith(QLatin1String("postgres://"));
    }

    virtual ~SharedLedger() = default;
    SharedLedger(const SharedLedger &) = delete;
    SharedLedger &operator=(const SharedLedger &) = delete;

    // Loads the plan's rows under the name the first time, and checks them every later time:
    // PlanDiffers with the rows whose port or settings differ, by line number. Then holds the
    // bench's name on the plan for as long as the connection lasts, taken again by a connection
    // made again: NameInUse while another bench of that name runs, NameStillHeld while a
    // connection of this bench's that is gone still holds it on the server. The other calls are
    // about the plan adopted last.
    virtual std::optional<Error> adoptPlan(const QString &planName,
                                           const std::vector<PlanRow> &rows) = 0;

    // A line with its place among the row's lines: a row's lines are written one at a time,
    // each under the row's own lock, so a higher version is a later line of that row.
    struct Numbered {
        qint64 id = 0;
        qint64 version = 0;
        LedgerLine line;
    };
    // The lines of transactions that ended before the horizon: every bench's lines since the
    // horizon given (0 for all of them), each row's in the order they were written, and the
    // horizon to ask from next time. A line is given once, but may come a moment after a line
    // of another row written later.
    struct Lines {
        std::vector<Numbered> lines;
        qint64 horizon = 0;
    };
    // Nothing when the server does not answer.
    virtual std::optional<Lines> linesSince(qint64 horizon) = 0;

    // What a claim came to. Taken: the row is this bench's, its line on the server's disk.
    // NoneFree: no row is free for the port now (other benches may be claiming the last ones).
    // Unreachable: the server did not answer or refused (error() says which); the claim may have
    // been committed all the same, as the lines then show.
    struct Claim {
        enum class Kind { Taken, NoneFree, Unreachable };
        Kind kind = Kind::Unreachable;
        int row = 0;
        qint64 version = 0;
    };
    // One statement: the server picks the port's next row (the rows of redo that are failed or
    // set aside first, then its own queued rows, then the queued rows of no port, each in plan
    // order), passing over rows that another bench's claim has locked, and writes the taken line
    // for it, of the time, port and adapter of taken. No row is ever claimed twice: the row's
    // state changes under its own lock in the same statement.
    virtual Claim claim(const LedgerLine &taken, const QList<int> &redo) = 0;

    // Writes a line of any outcome but taken, or one a bench's journal kept while the server was
    // away, under this bench's name, and moves its row on as the line says. A line already there
    // (same plan, bench, time, row and outcome) is no error, so that it may be delivered again.
    // False, with error(), when the server does not answer or refuses it.
    virtual bool deliver(const LedgerLine &line) = 0;

    // Every line of the plan so named, each row's in the order written, with its bench; or why
    // not: the server did not answer, or noPlanNamed(). Adopts nothing and holds no name, so a
    // reader may ask while benches run on the plan.
    virtual std::variant<std::vector<LedgerLine>, QString> planLines(const QString &planName) = 0;

    // Why planLines() has none: "the database has no plan named 'NAME'".
    static QString noPlanNamed(const QString &planName)
    {
        return QStringLiteral("the database has no plan named '%1'").arg(planName);
    }

    // From any thread: a call in progress returns at once, as if the server did not answer, and
    // so does every later one. For a bench that goes while a call waits on the server.
    virtual void abandon() = 0;

    virtual QString error() const = 0;
    // "HOST:PORT/DATABASE" of the first connection, a socket's folder as its host; never a
    // password. From any thread.
    virtual QString server() const = 0;

protected:
    SharedLedger() = default;
};

using SharedLedgerConnection = std::variant<std::unique_ptr<SharedLedger>, SharedLedger::Error>;

// Connects, and makes the database's tables on its first use. A URI holding a password is
// refused, with a message saying where a password goes instead. The connection waits 2 s at most
// for a server, unless the URI sets connect_timeout; a lost connection is reset once by the next
// call. The bench's name goes with every line this connection writes.
//
// The module is loaded by the first call and stays; one that cannot be loaded, or is of another
// build, is Failed with why.
SharedLedgerConnection connectSharedLedger(const QString &uri, const QString &bench);

// What the program and the module agree on: its entry, which gives the connection through its
// last parameter, as a function of C linkage returns no C++ type. The module's build (a
// ModuleBuildOf) is a digest of this header and of those of the types that go through it, which
// the build system makes into TOLVANE_SHARED_LEDGER_BUILD.
using SharedLedgerConnect = void (*)(const QString &uri, const QString &bench,
                                     SharedLedgerConnection &connection);
inline constexpr auto SharedLedgerConnectSymbol = "tolvaneConnectSharedLedger";
inline constexpr auto SharedLedgerBuildSymbol = "tolvaneSharedLedgerBuild";
inline constexpr auto SharedLedgerBuild = TOLVANE_SHARED_LEDGER_BUILD;
