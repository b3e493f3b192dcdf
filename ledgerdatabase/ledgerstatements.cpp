// The shared ledger's SQL, made from the one table of the settings (settingFields()) and the
// book's rule of how a line moves a row on.
#include "ledgerdatabase/ledgerstatements.h"

#include "ledger/ledger.h"
#include "ledger/rowbook.h"
#include "transaction/settingstext.h"

#include <QString>
#include <QStringList>

#include <array>

namespace {

// The settings' columns, as settingFields() keys them, each through the pattern ("%1 text NOT
// NULL", "l.%1"), separated by commas.
QString settingColumns(const QString &pattern = QStringLiteral("%1"))
{
    // Each key lands where settingFields() has it, so keys a and b through "l.%1" give "l.a, l.b".
    // settingParameters() and the JSON elements of insertPlanRowsSql() follow the same order, and
    // SQL pairs them by position alone.
    QStringList columns;
    for (const SettingField &field : settingFields())
        columns << pattern.arg(field.key);
    return columns.join(QStringLiteral(", "));
}

// $first, $first+1, ...: a parameter for each setting.
QString settingParameters(int first)
{
    // With three settings and first 7 this gives "$7, $8, $9", one parameter for each name of
    // settingColumns().
    QStringList parameters;
    for (size_t i = 0; i < settingFields().size(); ++i)
        parameters << QStringLiteral("$%1").arg(first + int(i));
    return parameters.join(QStringLiteral(", "));
}

// The row's state and the line's place, which the first version had not: a row's state
// changes with each line under the row's own lock, and a line's transaction tells when every
// line before it is committed.
constexpr auto RowStateColumns = "state text NOT NULL DEFAULT 'queued',"
                                 " failures integer NOT NULL DEFAULT 0,"
                                 " version bigint NOT NULL DEFAULT 0";
// No statement here names xid when it writes a line, so the default stamps the line with its own
// transaction, the value selectLinesSql() compares with its horizon. Lines already there when the
// column is added get the upgrade's transaction.
constexpr auto LinePlaceColumns = "xid xid8 NOT NULL DEFAULT pg_current_xact_id(),"
                                  " version bigint NOT NULL DEFAULT 0";

// The dongle's unit, which the second version had not.
constexpr auto UnitColumn = "unit text NOT NULL DEFAULT ''";

// The first serves the range of xid in selectLinesSql(). The second holds queued rows only, in
// line order within a plan and port, so that claimSql() finds the lowest line without sorting.
constexpr std::array<const char *, 2> Indexes{
    "CREATE INDEX ON tolvane_line (plan, xid)",
    "CREATE INDEX ON tolvane_plan_row (plan, port, line) WHERE state = 'queued'",
};

// A row's state moved on by a line of the outcome (an SQL expression of text), as the book moves
// it (RowBook::apply): a label's or a check's line leaves it as it is, a row released is queued
// again with its failures as they were, and a claim of a row not queued, a redo, counts its
// failures anew.
QString movedOn(const QString &outcome)
{
    // Every right-hand side reads the row as it was before the update, so both uses of failures +
    // 1 mean the same count: with a MaxFailures of 3, a row at 2 failures that fails again becomes
    // 'failed' with 3. The column names are bare, so a statement using this must not join anything
    // else that has a state, failures or version.
    return QStringLiteral("state = CASE WHEN %1 LIKE 'label-%' OR %1 IN ('checked', 'check-failed')"
                          " THEN state"
                          " WHEN %1 = 'failed' THEN CASE WHEN failures + 1 >= %2"
                          " THEN 'failed' ELSE 'queued' END WHEN %1 = 'already-done' THEN 'done'"
                          " WHEN %1 = 'released' THEN 'queued' ELSE %1 END,"
                          " failures = CASE %1 WHEN 'failed' THEN failures + 1"
                          " WHEN 'taken' THEN CASE WHEN state = 'queued' THEN failures ELSE 0 END"
                          " ELSE failures END,"
                          " version = version + 1")
        .arg(outcome)
        .arg(RowBook::MaxFailures);
}

// The columns need a default, since they are NOT NULL and the table may already have rows.
QByteArray addColumns(const char *table, const char *columns)
{
    // The list is split at each comma and space, so "a, b" becomes "ADD COLUMN a, ADD COLUMN b"; a
    // definition with ", " inside it would be cut in two.
    return QByteArray("ALTER TABLE ") + table + " ADD COLUMN " +
           QByteArray(columns).replace(", ", ", ADD COLUMN ");
}

// The columns of a line after its plan and bench.
QString lineColumns()
{
    // The select lists of insertLineSql() and claimSql() must keep this order. The id and xid are
    // left out and take their defaults; "row" is quoted because it is a reserved word in SQL.
    return QStringLiteral("time, \"row\", port, adapter, %1, outcome, detail, unit, version")
        .arg(settingColumns());
}

} // namespace

// A table comes after those its foreign keys name: the plan, its rows, then the lines. A line's
// uniqueness leaves out its detail, unit and settings, so two lines differing only in those count
// as one.
QByteArrayList schemaStatements()
{
    const QString settings = settingColumns(QStringLiteral("%1 text NOT NULL"));
    return {
        "CREATE TABLE tolvane_schema (version integer NOT NULL)",
        "CREATE TABLE tolvane_plan (id serial PRIMARY KEY, name text NOT NULL UNIQUE)",
        QStringLiteral("CREATE TABLE tolvane_plan_row (plan integer NOT NULL REFERENCES "
                       "tolvane_plan, line integer NOT NULL, port text NOT NULL, %1, %2,"
                       " PRIMARY KEY (plan, line))")
            .arg(settings, QLatin1String(RowStateColumns))
            .toUtf8(),
        QStringLiteral("CREATE TABLE tolvane_line (id bigserial PRIMARY KEY, plan integer NOT "
                       "NULL, bench text NOT NULL, time timestamptz NOT NULL, \"row\" integer "
                       "NOT NULL, port text NOT NULL, adapter text NOT NULL, %1,"
                       " outcome text NOT NULL, detail text NOT NULL, %2, %3,"
                       " FOREIGN KEY (plan, \"row\") REFERENCES tolvane_plan_row,"
                       " UNIQUE (plan, bench, time, \"row\", outcome))")
            .arg(settings, QLatin1String(LinePlaceColumns), QLatin1String(UnitColumn))
            .toUtf8(),
        Indexes[0],
        Indexes[1],
    };
}

// The unit is added before the view is made, as the view names it. Any version but 2 takes the
// path from the first.
QByteArrayList upgradeStatements(int from)
{
    // The view names every column of the line, so it is made again with the unit among them.
    const QByteArrayList toThird{
        addColumns("tolvane_line", UnitColumn),
        "DROP VIEW IF EXISTS ledger",
        ledgerView(),
        "UPDATE tolvane_schema SET version = 3",
    };
    if (from == 2)
        return toThird;
    // The state columns must exist before the loop moves them on, and the loop must go by id,
    // since each step builds on the last. For a row with the lines taken, failed, taken,
    // already-done, and a MaxFailures above 1, the lines get versions 1 to 4 and the row ends
    // 'done' with 1 failure. A row without lines keeps the defaults: queued, no failures, version
    // 0.
    return QByteArrayList{
               addColumns("tolvane_plan_row", RowStateColumns),
               addColumns("tolvane_line", LinePlaceColumns),
               Indexes[0],
               Indexes[1],
               QStringLiteral(
                   "DO $$ DECLARE l record; v bigint; BEGIN"
                   " FOR l IN SELECT id, plan, \"row\", outcome FROM tolvane_line ORDER BY id"
                   " LOOP UPDATE tolvane_plan_row SET %1 WHERE plan = l.plan"
                   " AND line = l.\"row\" RETURNING version INTO v;"
                   " UPDATE tolvane_line SET version = v WHERE id = l.id; END LOOP; END $$")
                   .arg(movedOn(QStringLiteral("l.outcome")))
                   .toUtf8(),
               "UPDATE tolvane_schema SET version = 2",
           } +
           toThird;
}

QByteArray ledgerView()
{
    // The time is turned to UTC before it is written as text, so it does not depend on the time
    // zone of the session that reads the view.
    QStringList columns{
        QStringLiteral("to_char(l.time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"),
        QStringLiteral("l.\"row\""), QStringLiteral("l.port"),
        QStringLiteral("NULLIF(l.adapter, '')")};
    for (const SettingField &field : settingFields())
        columns << QStringLiteral("NULLIF(l.%1, '')").arg(field.key);
    columns << QStringLiteral("l.outcome") << QStringLiteral("NULLIF(l.detail, '')")
            << QStringLiteral("NULLIF(l.unit, '')");
    // Names go to columns by position, so the order above must be that of ledgerHeader(); a column
    // put in the middle of one alone would shift every name after it.
    const QStringList names = ledgerHeader().split(u',');
    for (qsizetype i = 0; i < columns.size() && i < names.size(); ++i)
        columns[i] += QStringLiteral(" AS \"%1\"").arg(names[i]);
    // The join loses no line: the foreign keys tie each line to a row of a plan, and that row to
    // its plan.
    return QStringLiteral("CREATE VIEW ledger AS SELECT %1, p.name AS plan,"
                          " NULLIF(l.bench, '') AS bench"
                          " FROM tolvane_line l JOIN tolvane_plan p ON p.id = l.plan ORDER BY l.id")
        .arg(columns.join(u", "))
        .toUtf8();
}

QByteArray insertPlanRowsSql()
{
    // The row's array holds the line, the port, then the settings.
    QStringList elements;
    // JSON arrays count from 0, with the line at 0 and the port at 1, so two settings are read as
    // "e->>2, e->>3".
    for (size_t i = 0; i < settingFields().size(); ++i)
        elements << QStringLiteral("e->>%1").arg(2 + i);
    // The whole plan goes in as one statement, and its rows start queued by the default of their
    // state. A JSON null would become an SQL null, which the NOT NULL columns refuse, failing the
    // insert as a whole.
    return QStringLiteral("INSERT INTO tolvane_plan_row (plan, line, port, %1) SELECT $1,"
                          " (e->>0)::integer, e->>1, %2 FROM json_array_elements($2::json) AS e")
        .arg(settingColumns(), elements.join(QStringLiteral(", ")))
        .toUtf8();
}

// The rows come in no set order, so they must be matched by their line and not by their place in
// the result.
QByteArray selectPlanRowsSql()
{
    return QStringLiteral("SELECT line, port, %1 FROM tolvane_plan_row WHERE plan = $1")
        .arg(settingColumns())
        .toUtf8();
}

const QByteArray &insertLineSql()
{
    // A line sent again finds itself already there, so the update touches no row, moved is empty
    // and nothing is inserted: its failure is not counted twice. A row that is not in the plan
    // ends the same way, as a success with no rows written.
    static const QByteArray sql = [] {
        // Parameters 1 to 6 are the plan, bench, time, row, port and adapter, and the settings
        // start at 7. With three settings the outcome is $10, the detail $11 and the unit $12.
        const int outcome = 7 + int(settingFields().size());
        return QStringLiteral("WITH moved AS (UPDATE tolvane_plan_row SET %1"
                              " WHERE plan = $1 AND line = $4 AND NOT EXISTS (SELECT 1 FROM"
                              " tolvane_line WHERE plan = $1 AND bench = $2"
                              " AND time = $3::timestamptz AND \"row\" = $4"
                              " AND outcome = $%2::text) RETURNING version)"
                              " INSERT INTO tolvane_line (plan, bench, %3)"
                              " SELECT $1, $2, $3::timestamptz, $4, $5, $6, %4, $%2, $%5, $%6,"
                              " moved.version FROM moved ON CONFLICT DO NOTHING")
            .arg(movedOn(QStringLiteral("$%1::text").arg(outcome)))
            .arg(outcome)
            .arg(lineColumns(), settingParameters(7))
            .arg(outcome + 1)
            .arg(outcome + 2)
            .toUtf8();
    }();
    return sql;
}

const QByteArray &claimSql()
{
    // Each pick runs only if those before it found nothing, so at most one row is taken: for port
    // A, a queued row 4 of port A goes before a queued row 2 of no port. SKIP LOCKED gives two
    // benches claiming at once different rows, and no row comes back when none is free. The line's
    // settings are copied from the plan's row. A redo starts from 'failed' or 'set-aside', so
    // movedOn() sets its failures to 0.
    static const QByteArray sql =
        QStringLiteral("WITH redo AS MATERIALIZED (SELECT line FROM tolvane_plan_row"
                       " WHERE plan = $1 AND line = ANY($6::integer[]) AND (port = $4 OR port = '')"
                       " AND state IN ('failed', 'set-aside')"
                       " ORDER BY line LIMIT 1 FOR NO KEY UPDATE SKIP LOCKED),"
                       " own AS MATERIALIZED (SELECT line FROM tolvane_plan_row"
                       " WHERE NOT EXISTS (SELECT FROM redo)"
                       " AND plan = $1 AND port = $4 AND state = 'queued'"
                       " ORDER BY line LIMIT 1 FOR NO KEY UPDATE SKIP LOCKED),"
                       " shared AS MATERIALIZED (SELECT line FROM tolvane_plan_row"
                       " WHERE NOT EXISTS (SELECT FROM redo) AND NOT EXISTS (SELECT FROM own)"
                       " AND plan = $1 AND port = '' AND state = 'queued'"
                       " ORDER BY line LIMIT 1 FOR NO KEY UPDATE SKIP LOCKED),"
                       " picked AS (SELECT line FROM redo UNION ALL SELECT line FROM own"
                       " UNION ALL SELECT line FROM shared),"
                       " moved AS (UPDATE tolvane_plan_row r SET %1 FROM picked"
                       " WHERE r.plan = $1 AND r.line = picked.line"
                       " RETURNING r.line, r.version, %2)"
                       " INSERT INTO tolvane_line (plan, bench, %3)"
                       " SELECT $1, $2, $3::timestamptz, moved.line, $4, $5, %4, 'taken', '', $7,"
                       " moved.version FROM moved RETURNING \"row\", version")
            .arg(movedOn(QStringLiteral("'taken'")), settingColumns(QStringLiteral("r.%1")),
                 lineColumns(), settingColumns(QStringLiteral("moved.%1")))
            .toUtf8();
    return sql;
}

const QByteArray &selectLinesSql()
{
    // The horizon returned is the next call's $2. From 100 with a horizon of 120, lines of
    // transactions 100 to 119 are read, and the next call starts at 120, so none is missed or read
    // twice. While transaction 110 is open, a line committed by 115 waits for a later call. The
    // left join returns the horizon even without new lines, in one row whose line columns are
    // null.
    static const QByteArray sql =
        QStringLiteral("WITH horizon AS (SELECT pg_snapshot_xmin(pg_current_snapshot()) AS xid)"
                       " SELECT h.xid::text, l.id, l.version, l.bench,"
                       " (extract(epoch FROM l.time) * 1000)::bigint, l.\"row\", l.port,"
                       " l.adapter, %1, l.outcome, l.detail, l.unit"
                       " FROM horizon h LEFT JOIN tolvane_line l ON l.plan = $1"
                       " AND l.xid >= $2::text::xid8 AND l.xid < h.xid ORDER BY l.id")
            .arg(settingColumns(QStringLiteral("l.%1")))
            .toUtf8();
    return sql;
}

const QByteArray &selectPlanLinesSql()
{
    // The empty first column keeps the others at their places in LineColumn. With no horizon,
    // lines that selectLinesSql() still holds back are read too, and a plan without lines gives no
    // rows at all.
    static const QByteArray sql =
        QStringLiteral("SELECT '', l.id, l.version, l.bench,"
                       " (extract(epoch FROM l.time) * 1000)::bigint, l.\"row\", l.port,"
                       " l.adapter, %1, l.outcome, l.detail, l.unit"
                       " FROM tolvane_line l WHERE l.plan = $1 ORDER BY l.id")
            .arg(settingColumns(QStringLiteral("l.%1")))
            .toUtf8();
    return sql;
}
