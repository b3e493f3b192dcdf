// The shared ledger's SQL: its schema and the upgrade from the version before, and the
// statements of the session, the plan, the bench's name, the claims and the lines.
#pragma once

#include <QByteArray>
#include <QByteArrayList>

inline constexpr int SchemaVersion = 3;

// Held while the schema is looked for and made, so that two benches starting on a new database
// do not both make it. Its parameter is SchemaLockKey.
inline constexpr auto SchemaLockSql = "SELECT pg_advisory_xact_lock($1::bigint)";
inline constexpr auto SchemaLockKey = "7526481093162775";
inline constexpr auto SchemaMissingSql = "SELECT to_regclass('tolvane_schema') IS NULL";
inline constexpr auto InsertSchemaVersionSql = "INSERT INTO tolvane_schema VALUES ($1)";
inline constexpr auto SchemaVersionSql = "SELECT max(version) FROM tolvane_schema";

// Every statement of this version, in order.
QByteArrayList schemaStatements();
// From the version given (1 or 2) to this one. From the first: the rows' states and the lines'
// versions as the lines, in the order they were written, leave them. From the second: the lines'
// unit, empty on those written before, and the view with it.
QByteArrayList upgradeStatements(int from);
// The view a spreadsheet reads, its columns named as the CSV ledger's header names them; empty
// texts as nulls, which COPY writes as empty fields, as the CSV ledger does.
QByteArray ledgerView();

// A deliver waits for a row another bench is claiming no longer than a claim takes, and a bench
// gone silent in the middle of a transaction does not hold rows from every other bench. The
// server, too, learns within seconds that a bench's computer or its network is gone, and ends
// its session, which holds the bench's name (the settings mean nothing on a socket). The
// session's name is $1.
inline constexpr auto SessionSettings =
    "SELECT set_config('synchronous_commit', 'on', false),"
    " set_config('lock_timeout', '2s', false),"
    " set_config('idle_in_transaction_session_timeout', '60s', false),"
    " set_config('tcp_keepalives_idle', '5', false),"
    " set_config('tcp_keepalives_interval', '2', false),"
    " set_config('tcp_keepalives_count', '3', false),"
    " set_config('tcp_user_timeout', '10000', false),"
    " set_config('application_name', $1, false)";

// The application_name of the session that holds the bench's name on the plan.
inline constexpr auto NameHolderSql =
    "SELECT a.application_name FROM pg_locks l"
    " JOIN pg_stat_activity a ON a.pid = l.pid"
    " WHERE l.locktype = 'advisory' AND l.granted"
    " AND l.database = (SELECT oid FROM pg_database"
    " WHERE datname = current_database())"
    " AND l.classid = $1::integer::oid AND l.objid = hashtext($2)::oid"
    " AND l.objsubid = 2";

// The plan of the name ($1) made, with its id, unless it is there already.
inline constexpr auto InsertPlanSql =
    "INSERT INTO tolvane_plan (name) VALUES ($1) ON CONFLICT (name) DO NOTHING RETURNING id";
inline constexpr auto PlanIdSql = "SELECT id FROM tolvane_plan WHERE name = $1";
// The plan's ($1) rows, from the JSON of rowsJson() ($2).
QByteArray insertPlanRowsSql();
// The plan's ($1) rows: line, port, then the settings.
QByteArray selectPlanRowsSql();

// The bench's name ($2) on the plan ($1), held by this session until it ends.
inline constexpr auto HoldNameSql = "SELECT pg_try_advisory_lock($1::integer, hashtext($2))";

// In one statement: the row moved on, and the line written with the row's new version, unless
// that line is there already.
const QByteArray &insertLineSql();
// In one statement: the port's next free row picked and locked, passing over rows that other
// claims hold, its state moved on and its taken line written. The rows to redo first ($6), then
// the port's own, then those of no port, each in plan order: a kind is looked at, along the
// index of the rows queued, only when the one before it has none.
const QByteArray &claimSql();

// The columns of a line as linesSince reads them, after the horizon; after the settings, the
// outcome, the detail and the unit.
enum LineColumn { Horizon, Id, Version, Bench, Time, Row, Port, Adapter, FirstSetting };

// Only lines of transactions older than every one still open: those have all ended, so no line
// is passed over for one committed later with a lower place.
const QByteArray &selectLinesSql();
// Every line of the plan ($1), in the order written, in the columns of selectLinesSql() (the
// horizon empty).
const QByteArray &selectPlanLinesSql();
