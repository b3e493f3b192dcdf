// The shared ledger on PostgreSQL (LedgerDatabase), which the module tolvane-ledger.so brings.
#pragma once

#include "ledger/sharedledger.h"
#include "ledgerdatabase/pgconnection.h"
#include "ledgerdatabase/sessionname.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The shared ledger in a PostgreSQL database, through libpq: each line goes to the server with
// synchronous_commit on. A row's state is kept in its own row and changes under its lock in the
// statement that writes the line, so that claims take no lock wider than a row. Every statement
// is sent without blocking and waited for within the call's deadline.
//
// Its tables are tolvane_schema, tolvane_plan, tolvane_plan_row and tolvane_line; the view
// `ledger` has the CSV ledger's columns (the unit last among them), then plan and bench, in the
// order the lines were written.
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

    std::optional<Error> adoptPlan(const QString &planName,
                                   const std::vector<PlanRow> &rows) override;
    std::optional<Lines> linesSince(qint64 horizon) override;
    Claim claim(const LedgerLine &taken, const QList<int> &redo) override;
    std::variant<std::vector<LedgerLine>, QString> planLines(const QString &planName) override;
    bool deliver(const LedgerLine &line) override;
    void abandon() override;
    QString error() const override { return m_connection.error(); }
    QString server() const override;

private:
    using Result = PgConnection::Result;

    LedgerDatabase(ConnectionTarget target, const QString &bench);

    std::optional<Error> makeSchema();
    bool upgradeSchema(int from);
    std::optional<Error> loadOrCheckPlan(const QString &planName, const std::vector<PlanRow> &rows);
    // The plan adopted, or false with error() set.
    bool hasPlan();
    // The lines of a result in the columns of selectLinesSql() added to lines; false, with
    // error(), at a line of an outcome this Tolvane does not know.
    bool readLines(pg_result *result, std::vector<Numbered> &lines);

    // The call's deadline, from now.
    void startCall(std::chrono::milliseconds allowed = std::chrono::milliseconds(CallDeadlineMs));
    // Failed, or Unreachable when the connection is gone, with error().
    Error failure() const;
    // A connection that answers, made again when the last one was lost or dropped.
    bool connected();
    // A connection made, its session named and set up.
    bool open();
    bool prepareSession();
    // The bench's name on the plan, or NameInUse or NameStillHeld.
    std::optional<Error> holdName();
    // The refusal of the name held by the session of that application_name.
    Error refusalBy(const QByteArray &holder) const;

    const SessionName m_sessionName;
    const QString m_bench;
    QByteArray m_planId;
    bool m_holdsName = false;
    // Last, so that it is closed before its sessions' token is let go.
    PgConnection m_connection;
};
