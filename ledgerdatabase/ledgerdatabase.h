// The shared ledger on PostgreSQL (LedgerDatabase), which the module tolvane-ledger.so brings.
#pragma once

#include "ledger/sharedledger.h"

#include <QByteArrayList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct pg_conn;
struct pg_result;

// The shared ledger in a PostgreSQL database, through libpq: each line goes to the server with
// synchronous_commit on. A row's state is kept in its own row and changes under its lock in the
// statement that writes the line, so that claims take no lock wider than a row. Every statement
// is sent without blocking and waited for within the call's deadline.
//
// Its tables are tolvane_schema, tolvane_plan, tolvane_plan_row and tolvane_line; the view
// `ledger` has the CSV ledger's columns, then plan and bench, in the order the lines were
// written.
//
// Each session names itself (application_name, which every role sees in pg_stat_activity)
// "tolvane MACHINE BOOT PID TOKEN", then the name the URI (or PGAPPNAME) gave it: digests of the
// machine (its machine-id, host name and process namespace) and of its boot, the process id and
// a token of the object's own. A bench refused its name tells from the holder's name whether
// the holder may be a connection of its own that is gone (NameStillHeld) or another bench.
class LedgerDatabase final : public SharedLedger {
public:
    // As connectSharedLedger(); a schema of a newer version is refused (Failed), one of an older
    // version brought up to this one.
    static std::variant<std::unique_ptr<LedgerDatabase>, Error> connect(const QString &uri,
                                                                        const QString &bench);

    ~LedgerDatabase() override;

    std::optional<Error> adoptPlan(const QString &planName,
                                   const std::vector<PlanRow> &rows) override;
    std::optional<Lines> linesSince(qint64 horizon) override;
    Claim claim(const LedgerLine &taken, const QList<int> &redo) override;
    bool deliver(const LedgerLine &line) override;
    void abandon() override;
    QString error() const override { return m_error; }
    QString server() const override;

private:
    struct ResultDeleter {
        void operator()(pg_result *result) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;
    using Clock = std::chrono::steady_clock;

    // What libpq is given to connect.
    struct Parameters {
        QByteArrayList keywords;
        QByteArrayList values;
    };
    // Where the connection goes, as the URI and the environment name it.
    struct Target {
        Parameters parameters;
        // The hosts, when one is a name to look up, with their ports when each has its own.
        QByteArrayList hosts;
        QByteArrayList ports;
        std::chrono::seconds connectTimeout{};
    };

    LedgerDatabase(Target target, const QString &bench);

    std::optional<Error> makeSchema();
    bool upgradeSchema(int from);
    std::optional<Error> loadOrCheckPlan(const QString &planName, const std::vector<PlanRow> &rows);
    // The plan adopted, or false with m_error set.
    bool hasPlan();

    // The call's deadline, from now.
    void startCall(std::chrono::milliseconds allowed = std::chrono::milliseconds(CallDeadlineMs));
    // Failed, or Unreachable when the connection is gone, with m_error.
    Error failure() const;
    // A connection that answers, made again when the last one was lost or dropped.
    bool connected();
    bool open();
    // The target's parameters, its host names looked up into addresses before the deadline; or
    // nothing, with m_error, when a lookup fails, takes longer or the ledger is abandoned.
    std::optional<Parameters> lookUpHosts(Clock::time_point deadline);
    // After a connection failed: whether the server answers, and refused the login.
    bool refusedLogin();
    bool prepareSession();
    // "tolvane MACHINE BOOT PID TOKEN", then the connection's own application_name.
    QByteArray sessionName() const;
    // The statement's result, or nothing with m_error set. Its parameters are texts.
    Result run(const char *sql, const QByteArrayList &parameters = {});
    // Until the socket is ready for the events, before the deadline (the call's by default);
    // false, with the connection dropped, when it passes or the ledger is abandoned.
    bool waitFor(short events);
    bool waitFor(short events, Clock::time_point deadline);
    void drop();
    bool begin();
    bool commit();
    void rollBack();
    // The bench's name on the plan, or NameInUse or NameStillHeld.
    std::optional<Error> holdName();
    // The refusal of the name held by the session of that application_name.
    Error refusalBy(const QByteArray &holder) const;

    const Target m_target;
    // Of the last connection attempted, when its hosts were looked up.
    std::optional<Parameters> m_attempted;
    pg_conn *m_connection = nullptr;
    // Written by abandon(), from any thread; polled with the socket.
    const int m_abandoned;
    const QString m_bench;
    // Tells this object's sessions from those of every other.
    const QByteArray m_token;
    QByteArray m_planId;
    bool m_holdsName = false;
    Clock::time_point m_deadline;
    // As the first connection found it: the link asks for it from another thread.
    QString m_server;
    QString m_error;
};
