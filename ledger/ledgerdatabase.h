#pragma once

#include "ledger/ledger.h"
#include "plan/plan.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct pg_conn;
struct pg_result;

// The ledger of benches that share one plan, in a PostgreSQL database: the database, not the
// benches, decides which bench takes a row. Each line goes to the server and is on its disk when
// a call returns (synchronous_commit on). One connection, used from one thread at a time.
//
// Its tables are tolvane_schema, tolvane_plan, tolvane_plan_row and tolvane_line; the view
// `ledger` has the CSV ledger's columns, then plan and bench, in commit order.
class LedgerDatabase {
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
    static bool isDatabaseUri(const QString &text);

    // Connects, and makes the schema on the first use of the database; a schema of a newer
    // version is refused (Failed). A URI holding a password is refused, with a message saying
    // where a password goes instead. The connection waits 2 s at most for a server, unless the
    // URI sets connect_timeout; a lost connection is reset once by the next call. The bench's
    // name goes with every line this connection writes.
    static std::variant<std::unique_ptr<LedgerDatabase>, Error> connect(const QString &uri,
                                                                        const QString &bench);

    ~LedgerDatabase();
    LedgerDatabase(const LedgerDatabase &) = delete;
    LedgerDatabase &operator=(const LedgerDatabase &) = delete;

    // Loads the plan's rows under the name the first time, and checks them every later time:
    // PlanDiffers with the rows whose port or settings differ, by line number. Then holds the
    // bench's name on the plan for as long as the connection lasts, taken again by a connection
    // made again: NameInUse while another bench of that name runs. The other calls are about the
    // plan adopted last.
    std::optional<Error> adoptPlan(const QString &planName, const std::vector<PlanRow> &rows);

    // A line with its place in commit order.
    struct Numbered {
        qint64 id = 0;
        LedgerLine line;
    };
    // The plan's lines of every bench with an id above after, in commit order; nothing when the
    // server does not answer.
    std::optional<std::vector<Numbered>> linesAfter(qint64 after);

    // Taken: the line is on the server's disk and the row is this bench's. NotFree: stillFree
    // said no, from the lines after `after` it was given, or the plan has no such row; nothing
    // was written. Locked: another bench is claiming the row right now. Unreachable: the server
    // did not answer or refused (error() says which); when this comes after stillFree said yes,
    // the line may be there all the same, as linesAfter then shows.
    enum class Claim { Taken, NotFree, Locked, Unreachable };
    // In one transaction: the row locked against other benches' claims (SKIP LOCKED: Locked at
    // once, never a wait), the lines after `after` given to stillFree, which says from them
    // whether the row is still free, and then the taken line written.
    Claim claim(const LedgerLine &taken, qint64 after,
                const std::function<bool(const std::vector<Numbered> &)> &stillFree);

    // Writes a line of any outcome but taken, or one a bench's journal kept while the server was
    // away, under this bench's name. A line already there (same plan, bench, time, row and
    // outcome) is no error, so that it may be delivered again. False, with error(), when the
    // server does not answer or refuses it.
    bool deliver(const LedgerLine &line);

    QString error() const { return m_error; }

private:
    struct ResultDeleter {
        void operator()(pg_result *result) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;

    LedgerDatabase(pg_conn *connection, const QString &bench);

    std::optional<Error> makeSchema();
    std::optional<Error> loadOrCheckPlan(const QString &planName, const std::vector<PlanRow> &rows);
    std::optional<std::vector<Numbered>> readLinesAfter(qint64 after);
    Claim claimInTransaction(const LedgerLine &taken, qint64 after,
                             const std::function<bool(const std::vector<Numbered> &)> &stillFree);
    bool insertLine(const LedgerLine &line);
    // The plan adopted, or false with m_error set.
    bool hasPlan();
    bool lockPlanLines();

    // Failed, or Unreachable when the connection is gone, with m_error.
    Error failure() const;
    // The statement's result, or nothing with m_error set. Its parameters are texts.
    Result run(const char *sql, const QByteArrayList &parameters = {});
    // BEGIN, after one PQreset when the connection was found lost, before or by it.
    bool begin();
    bool commit();
    void rollBack();
    // PQreset once when the connection is lost; false when it stays lost.
    bool reconnected();
    bool prepareSession();
    // The bench's name on the plan, or NameInUse.
    std::optional<Error> holdName();

    pg_conn *const m_connection;
    const QString m_bench;
    QByteArray m_planId;
    bool m_holdsName = false;
    QString m_error;
};
