#pragma once

#include "ledger/ledger.h"
#include "ledger/sharedledgerbuild.h"
#include "plan/plan.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The ledger of benches that share one plan, in a database: the database, not the benches,
// decides which bench takes a row. Each line is on the server's disk when a call returns. One
// connection, used from one thread at a time.
//
// Its implementation, on PostgreSQL, is a module of the program's own that connectSharedLedger()
// loads, so that a start whose ledger is a file, or that has none, loads no database client.
class SharedLedger {
public:
    struct Error {
        enum class Kind {
            BadUri,
            PasswordInUri,
            Unreachable,
            LoginRefused,
            PlanDiffers,
            // Another bench of this name runs on the plan.
            NameInUse,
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
    // made again: NameInUse while another bench of that name runs. The other calls are about the
    // plan adopted last.
    virtual std::optional<Error> adoptPlan(const QString &planName,
                                           const std::vector<PlanRow> &rows) = 0;

    // A line with its place in commit order.
    struct Numbered {
        qint64 id = 0;
        LedgerLine line;
    };
    // The plan's lines of every bench with an id above after, in commit order; nothing when the
    // server does not answer.
    virtual std::optional<std::vector<Numbered>> linesAfter(qint64 after) = 0;

    // Taken: the line is on the server's disk and the row is this bench's. NotFree: stillFree
    // said no, from the lines after `after` it was given, or the plan has no such row; nothing
    // was written. Locked: another bench is claiming the row right now. Unreachable: the server
    // did not answer or refused (error() says which); when this comes after stillFree said yes,
    // the line may be there all the same, as linesAfter then shows.
    enum class Claim { Taken, NotFree, Locked, Unreachable };
    // In one transaction: the row locked against other benches' claims (Locked at once, never a
    // wait), the lines after `after` given to stillFree, which says from them whether the row is
    // still free, and then the taken line written.
    virtual Claim claim(const LedgerLine &taken, qint64 after,
                        const std::function<bool(const std::vector<Numbered> &)> &stillFree) = 0;

    // Writes a line of any outcome but taken, or one a bench's journal kept while the server was
    // away, under this bench's name. A line already there (same plan, bench, time, row and
    // outcome) is no error, so that it may be delivered again. False, with error(), when the
    // server does not answer or refuses it.
    virtual bool deliver(const LedgerLine &line) = 0;

    virtual QString error() const = 0;
    // "HOST:PORT/DATABASE" of the connection, a socket's folder as its host; never a password.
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
