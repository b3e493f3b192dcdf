#pragma once

#include "ledger/sharedledger.h"

#include <QByteArrayList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct pg_conn;
struct pg_result;

// The shared ledger in a PostgreSQL database, through libpq: each line goes to the server with
// synchronous_commit on, and a claim locks its row with SKIP LOCKED.
//
// Its tables are tolvane_schema, tolvane_plan, tolvane_plan_row and tolvane_line; the view
// `ledger` has the CSV ledger's columns, then plan and bench, in commit order.
class LedgerDatabase final : public SharedLedger {
public:
    // As connectSharedLedger(); a schema of a newer version is refused (Failed).
    static std::variant<std::unique_ptr<LedgerDatabase>, Error> connect(const QString &uri,
                                                                        const QString &bench);

    ~LedgerDatabase() override;

    std::optional<Error> adoptPlan(const QString &planName,
                                   const std::vector<PlanRow> &rows) override;
    std::optional<std::vector<Numbered>> linesAfter(qint64 after) override;
    Claim claim(const LedgerLine &taken, qint64 after,
                const std::function<bool(const std::vector<Numbered> &)> &stillFree) override;
    bool deliver(const LedgerLine &line) override;
    QString error() const override { return m_error; }
    QString server() const override;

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
