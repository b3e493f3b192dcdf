#include "ledgerdatabase/ledgerdatabase.h"

#include "transaction/settingstext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <array>
#include <map>

namespace {

using Kind = LedgerDatabase::Error::Kind;

constexpr int SchemaVersion = 1;

// Held while the schema is looked for and made, so that two benches starting on a new database
// do not both make it.
constexpr auto SchemaLockKey = "7526481093162775";

// Before the URI's own parameters, which override them. A bench learns within seconds that a
// server or its network is gone, not after the kernel's two hours of keepalive.
constexpr std::array<std::pair<const char *, const char *>, 6> Defaults{{
    {"connect_timeout", "2"},
    {"keepalives_idle", "5"},
    {"keepalives_interval", "2"},
    {"keepalives_count", "3"},
    {"tcp_user_timeout", "10000"},
    {"fallback_application_name", "tolvane"},
}};

// The settings' columns, as settingFields() keys them, each through the pattern ("%1 text NOT
// NULL", "l.%1"), separated by commas.
QString settingColumns(const QString &pattern = QStringLiteral("%1"))
{
    QStringList columns;
    for (const SettingField &field : settingFields())
        columns << pattern.arg(field.key);
    return columns.join(QStringLiteral(", "));
}

// $first, $first+1, ...: a parameter for each setting.
QString settingParameters(int first)
{
    QStringList parameters;
    for (size_t i = 0; i < settingFields().size(); ++i)
        parameters << QStringLiteral("$%1").arg(first + int(i));
    return parameters.join(QStringLiteral(", "));
}

// Every statement of the first version, in order. The line's id is its place in commit order,
// as lines are written under their plan's lock (lockPlanLines).
QByteArrayList schemaStatements()
{
    const QString settings = settingColumns(QStringLiteral("%1 text NOT NULL"));
    return {
        "CREATE TABLE tolvane_schema (version integer NOT NULL)",
        "CREATE TABLE tolvane_plan (id serial PRIMARY KEY, name text NOT NULL UNIQUE)",
        QStringLiteral("CREATE TABLE tolvane_plan_row (plan integer NOT NULL REFERENCES "
                       "tolvane_plan, line integer NOT NULL, port text NOT NULL, %1,"
                       " PRIMARY KEY (plan, line))")
            .arg(settings)
            .toUtf8(),
        QStringLiteral("CREATE TABLE tolvane_line (id bigserial PRIMARY KEY, plan integer NOT "
                       "NULL, bench text NOT NULL, time timestamptz NOT NULL, \"row\" integer "
                       "NOT NULL, port text NOT NULL, adapter text NOT NULL, %1,"
                       " outcome text NOT NULL, detail text NOT NULL,"
                       " FOREIGN KEY (plan, \"row\") REFERENCES tolvane_plan_row,"
                       " UNIQUE (plan, bench, time, \"row\", outcome))")
            .arg(settings)
            .toUtf8(),
        "CREATE INDEX ON tolvane_line (plan, id)",
    };
}

// The view a spreadsheet reads, its columns named as the CSV ledger's header names them; empty
// texts as nulls, which COPY writes as empty fields, as the CSV ledger does.
QByteArray ledgerView()
{
    QStringList columns{
        QStringLiteral("to_char(l.time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"),
        QStringLiteral("l.\"row\""), QStringLiteral("l.port"),
        QStringLiteral("NULLIF(l.adapter, '')")};
    for (const SettingField &field : settingFields())
        columns << QStringLiteral("NULLIF(l.%1, '')").arg(field.key);
    columns << QStringLiteral("l.outcome") << QStringLiteral("NULLIF(l.detail, '')");
    const QStringList names = ledgerHeader().split(u',');
    for (qsizetype i = 0; i < columns.size() && i < names.size(); ++i)
        columns[i] += QStringLiteral(" AS \"%1\"").arg(names[i]);
    return QStringLiteral("CREATE VIEW ledger AS SELECT %1, p.name AS plan,"
                          " NULLIF(l.bench, '') AS bench"
                          " FROM tolvane_line l JOIN tolvane_plan p ON p.id = l.plan ORDER BY l.id")
        .arg(columns.join(u", "))
        .toUtf8();
}

// A session waits for a lock no longer than a claim takes, and a bench gone silent in the middle
// of a transaction does not hold its plan's lock for every other bench.
constexpr auto SessionSettings = "SELECT set_config('synchronous_commit', 'on', false),"
                                 " set_config('lock_timeout', '10s', false),"
                                 " set_config('idle_in_transaction_session_timeout', '60s', false)";

const QByteArray &insertLineSql()
{
    static const QByteArray sql =
        QStringLiteral("INSERT INTO tolvane_line (plan, bench, time, \"row\", port, adapter, %1,"
                       " outcome, detail)"
                       " VALUES ($1, $2, $3::timestamptz, $4, $5, $6, %2, $%3, $%4)"
                       " ON CONFLICT DO NOTHING")
            .arg(settingColumns(), settingParameters(7))
            .arg(7 + settingFields().size())
            .arg(8 + settingFields().size())
            .toUtf8();
    return sql;
}

// The columns of a line as readLinesAfter reads them.
enum LineColumn { Id, Bench, Time, Row, Port, Adapter, FirstSetting };

const QByteArray &selectLinesSql()
{
    static const QByteArray sql =
        QStringLiteral("SELECT id, bench, (extract(epoch FROM time) * 1000)::bigint, \"row\","
                       " port, adapter, %1, outcome, detail"
                       " FROM tolvane_line WHERE plan = $1 AND id > $2 ORDER BY id")
            .arg(settingColumns())
            .toUtf8();
    return sql;
}

QString textOf(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

QString valueAt(pg_result *result, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(result, row, column));
}

// A URI libpq cannot read may quote itself in its reason, so one that looks as if it held a
// password (user:password@ or password=) is refused as such instead.
bool looksLikeItHoldsPassword(const QString &uri)
{
    static const QRegularExpression userPassword(QStringLiteral("^[a-z]+://[^/?#@]*:[^/?#]*@"));
    static const QRegularExpression passwordParameter(QStringLiteral("[?&]password="));
    return userPassword.match(uri).hasMatch() || passwordParameter.match(uri).hasMatch();
}

LedgerDatabase::Error passwordRefused()
{
    return {Kind::PasswordInUri,
            QStringLiteral("the database URI holds a password: leave it out of the URI and put "
                           "it in ~/.pgpass (or the file PGPASSFILE names), in PGPASSWORD, or in "
                           "a service file (PGSERVICEFILE)"),
            {}};
}

// Why the URI cannot be used, if it cannot.
std::optional<LedgerDatabase::Error> uriRefusal(const QByteArray &uri)
{
    char *reason = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.constData(), &reason);
    if (!options) {
        const QString message = reason ? textOf(reason) : QStringLiteral("out of memory");
        PQfreemem(reason);
        if (looksLikeItHoldsPassword(QString::fromUtf8(uri)))
            return passwordRefused();
        return LedgerDatabase::Error{Kind::BadUri, message, {}};
    }
    bool holdsPassword = false;
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (qstrcmp(option->keyword, "password") == 0 && option->val && *option->val)
            holdsPassword = true;
    }
    PQconninfoFree(options);
    if (holdsPassword)
        return passwordRefused();
    return std::nullopt;
}

// The rows as one JSON array of [line, port, settings...], read by the server in one statement.
QByteArray rowsJson(const std::vector<PlanRow> &rows)
{
    QJsonArray array;
    for (const PlanRow &row : rows) {
        QJsonArray fields{row.line, row.port};
        for (const SettingField &field : settingFields())
            fields.append(row.settings.*field.member);
        array.append(fields);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

struct RowFields {
    QString port;
    Settings settings;

    // As the differences name them: the port, then the settings.
    QStringList texts() const
    {
        QStringList texts{port};
        for (const SettingField &field : settingFields())
            texts << settings.*field.member;
        return texts;
    }
};

QString shown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("(none)") : value;
}

// By line number: what differs between the rows here and those in the database.
QStringList differencesBetween(const std::map<int, RowFields> &here,
                               const std::map<int, RowFields> &there)
{
    std::map<int, QStringList> byLine;
    QStringList names{QStringLiteral("port")};
    for (const SettingField &field : settingFields())
        names << field.name;
    for (const auto &[line, fields] : here) {
        const auto found = there.find(line);
        if (found == there.end()) {
            byLine[line] << QStringLiteral("row %1: not in the database").arg(line);
            continue;
        }
        const QStringList ours = fields.texts();
        const QStringList theirs = found->second.texts();
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (ours[i] != theirs[i]) {
                byLine[line] << QStringLiteral("row %1: %2 %3 here, %4 in the database")
                                    .arg(line)
                                    .arg(names[i], shown(ours[i]), shown(theirs[i]));
            }
        }
    }
    for (const auto &[line, fields] : there) {
        if (!here.contains(line))
            byLine[line] << QStringLiteral("row %1: in the database, not here").arg(line);
    }
    QStringList differences;
    for (const auto &[line, texts] : byLine)
        differences << texts;
    return differences;
}

} // namespace

void LedgerDatabase::ResultDeleter::operator()(pg_result *result) const
{
    PQclear(result);
}

std::variant<std::unique_ptr<LedgerDatabase>, LedgerDatabase::Error>
LedgerDatabase::connect(const QString &uri, const QString &bench)
{
    if (!isDatabaseUri(uri))
        return Error{Kind::BadUri, QStringLiteral("not a postgresql:// or postgres:// URI"), {}};
    const QByteArray uriBytes = uri.toUtf8();
    if (auto refused = uriRefusal(uriBytes))
        return *refused;

    std::vector<const char *> keywords;
    std::vector<const char *> values;
    for (const auto &[keyword, value] : Defaults) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    // The texts go as UTF-8 whatever the URI says.
    keywords.insert(keywords.end(), {"dbname", "client_encoding", nullptr});
    values.insert(values.end(), {uriBytes.constData(), "UTF8", nullptr});

    pg_conn *connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (PQstatus(connection) != CONNECTION_OK) {
        const QString message = textOf(PQerrorMessage(connection));
        const bool needsPassword = PQconnectionNeedsPassword(connection);
        PQfinish(connection);
        // A server that answers a ping is there, and it was the login it refused.
        const bool answers =
            needsPassword || PQpingParams(keywords.data(), values.data(), 1) == PQPING_OK;
        return Error{answers ? Kind::LoginRefused : Kind::Unreachable, message, {}};
    }
    // A server's notices, such as a backend's farewell when it stops, are not the bench's to
    // print.
    PQsetNoticeProcessor(
        connection, [](void *, const char *) {}, nullptr);
    std::unique_ptr<LedgerDatabase> database(new LedgerDatabase(connection, bench));
    if (!database->prepareSession())
        return database->failure();
    if (auto failed = database->makeSchema())
        return *failed;
    return database;
}

LedgerDatabase::LedgerDatabase(pg_conn *connection, const QString &bench)
    : m_connection(connection)
    , m_bench(bench)
{}

LedgerDatabase::~LedgerDatabase()
{
    PQfinish(m_connection);
}

QString LedgerDatabase::server() const
{
    const QString host = textOf(PQhost(m_connection));
    // An IPv6 address in brackets, so that its colons are not read as the port's.
    const bool address = host.contains(u':') && !host.startsWith(u'/');
    return QStringLiteral("%1:%2/%3")
        .arg(address ? u'[' + host + u']' : host, textOf(PQport(m_connection)),
             textOf(PQdb(m_connection)));
}

std::optional<LedgerDatabase::Error> LedgerDatabase::makeSchema()
{
    if (!begin())
        return failure();
    const auto failed = [this] {
        rollBack();
        return failure();
    };
    if (!run("SELECT pg_advisory_xact_lock($1::bigint)", {SchemaLockKey}))
        return failed();
    const Result found = run("SELECT to_regclass('tolvane_schema') IS NULL");
    if (!found)
        return failed();
    if (valueAt(found.get(), 0, 0) == u't') {
        for (const QByteArray &statement : schemaStatements()) {
            if (!run(statement))
                return failed();
        }
        if (!run(ledgerView().constData()))
            return failed();
        if (!run("INSERT INTO tolvane_schema VALUES ($1)", {number(SchemaVersion)}))
            return failed();
    }
    const Result version = run("SELECT max(version) FROM tolvane_schema");
    if (!version)
        return failed();
    const int held = valueAt(version.get(), 0, 0).toInt();
    if (held > SchemaVersion) {
        m_error = QStringLiteral("the database's ledger is of version %1, and this Tolvane knows "
                                 "version %2 and older: a newer Tolvane wrote it")
                      .arg(held)
                      .arg(SchemaVersion);
        return failed();
    }
    if (!commit())
        return failure();
    return std::nullopt;
}

std::optional<LedgerDatabase::Error> LedgerDatabase::adoptPlan(const QString &planName,
                                                               const std::vector<PlanRow> &rows)
{
    if (!begin())
        return failure();
    auto error = loadOrCheckPlan(planName, rows);
    if (!error && !commit())
        error = failure();
    if (!error)
        error = holdName();
    if (error) {
        rollBack();
        m_planId.clear();
    }
    return error;
}

std::optional<LedgerDatabase::Error>
LedgerDatabase::loadOrCheckPlan(const QString &planName, const std::vector<PlanRow> &rows)
{
    const QByteArray name = planName.toUtf8();
    // A second bench adopting a new plan at the same time waits here for the first's rows.
    const Result made = run(
        "INSERT INTO tolvane_plan (name) VALUES ($1) ON CONFLICT (name) DO NOTHING RETURNING id",
        {name});
    if (!made)
        return failure();
    if (PQntuples(made.get()) == 1) {
        m_planId = PQgetvalue(made.get(), 0, 0);
        // The row's array holds the line, the port, then the settings.
        QStringList elements;
        for (size_t i = 0; i < settingFields().size(); ++i)
            elements << QStringLiteral("e->>%1").arg(2 + i);
        const QByteArray insertRows =
            QStringLiteral("INSERT INTO tolvane_plan_row (plan, line, port, %1) SELECT $1,"
                           " (e->>0)::integer, e->>1, %2 FROM json_array_elements($2::json) AS e")
                .arg(settingColumns(), elements.join(QStringLiteral(", ")))
                .toUtf8();
        if (!run(insertRows.constData(), {m_planId, rowsJson(rows)}))
            return failure();
        return std::nullopt;
    }
    const Result plan = run("SELECT id FROM tolvane_plan WHERE name = $1", {name});
    if (!plan || PQntuples(plan.get()) != 1)
        return failure();
    m_planId = PQgetvalue(plan.get(), 0, 0);
    const QByteArray selectRows =
        QStringLiteral("SELECT line, port, %1 FROM tolvane_plan_row WHERE plan = $1")
            .arg(settingColumns())
            .toUtf8();
    const Result stored = run(selectRows.constData(), {m_planId});
    if (!stored)
        return failure();
    std::map<int, RowFields> here;
    for (const PlanRow &row : rows)
        here[row.line] = {row.port, row.settings};
    std::map<int, RowFields> there;
    for (int i = 0; i < PQntuples(stored.get()); ++i) {
        RowFields &fields = there[valueAt(stored.get(), i, 0).toInt()];
        fields.port = valueAt(stored.get(), i, 1);
        int column = 2;
        for (const SettingField &field : settingFields())
            fields.settings.*field.member = valueAt(stored.get(), i, column++);
    }
    const QStringList differences = differencesBetween(here, there);
    if (differences.isEmpty())
        return std::nullopt;
    return Error{Kind::PlanDiffers,
                 QStringLiteral("the plan '%1' in the database has other rows").arg(planName),
                 differences};
}

std::optional<std::vector<LedgerDatabase::Numbered>> LedgerDatabase::linesAfter(qint64 after)
{
    if (!hasPlan() || !begin())
        return std::nullopt;
    auto lines = readLinesAfter(after);
    if (!lines || !commit()) {
        rollBack();
        return std::nullopt;
    }
    return lines;
}

std::optional<std::vector<LedgerDatabase::Numbered>> LedgerDatabase::readLinesAfter(qint64 after)
{
    const Result result = run(selectLinesSql().constData(), {m_planId, number(after)});
    if (!result)
        return std::nullopt;
    std::vector<Numbered> lines;
    for (int i = 0; i < PQntuples(result.get()); ++i) {
        Numbered numbered;
        numbered.id = valueAt(result.get(), i, Id).toLongLong();
        LedgerLine &line = numbered.line;
        line.bench = valueAt(result.get(), i, Bench);
        line.time =
            QDateTime::fromMSecsSinceEpoch(valueAt(result.get(), i, Time).toLongLong(), Qt::UTC);
        line.row = valueAt(result.get(), i, Row).toInt();
        line.port = valueAt(result.get(), i, Port);
        line.adapter = valueAt(result.get(), i, Adapter);
        int column = FirstSetting;
        for (const SettingField &field : settingFields())
            line.settings.*field.member = valueAt(result.get(), i, column++);
        const QString outcome = valueAt(result.get(), i, column++);
        const auto known = outcomeNamed(outcome);
        if (!known) {
            m_error = QStringLiteral("line %1 of the database's ledger: unknown outcome '%2'")
                          .arg(numbered.id)
                          .arg(outcome);
            return std::nullopt;
        }
        line.outcome = *known;
        line.detail = valueAt(result.get(), i, column);
        lines.push_back(std::move(numbered));
    }
    return lines;
}

LedgerDatabase::Claim
LedgerDatabase::claim(const LedgerLine &taken, qint64 after,
                      const std::function<bool(const std::vector<Numbered> &)> &stillFree)
{
    if (!hasPlan() || !begin())
        return Claim::Unreachable;
    const Claim claimed = claimInTransaction(taken, after, stillFree);
    if (claimed != Claim::Taken)
        rollBack();
    return claimed;
}

LedgerDatabase::Claim LedgerDatabase::claimInTransaction(
    const LedgerLine &taken, qint64 after,
    const std::function<bool(const std::vector<Numbered> &)> &stillFree)
{
    const QByteArray row = number(taken.row);
    // NO KEY UPDATE: a line written for the row meanwhile (its foreign key's KEY SHARE lock)
    // does not wait for the claim.
    const Result locked = run("SELECT 1 FROM tolvane_plan_row WHERE plan = $1 AND line = $2 "
                              "FOR NO KEY UPDATE SKIP LOCKED",
                              {m_planId, row});
    if (!locked)
        return Claim::Unreachable;
    if (PQntuples(locked.get()) == 0) {
        const Result exists =
            run("SELECT 1 FROM tolvane_plan_row WHERE plan = $1 AND line = $2", {m_planId, row});
        if (!exists)
            return Claim::Unreachable;
        if (PQntuples(exists.get()) == 1)
            return Claim::Locked;
        m_error = QStringLiteral("row %1 is not in the plan").arg(taken.row);
        return Claim::NotFree;
    }
    // Read before the plan's lock, which every bench's lines wait for: the lines committed are
    // always those up to some id (lockPlanLines), and a claim of this row committed before its
    // lock was had is among them.
    const auto lines = readLinesAfter(after);
    if (!lines)
        return Claim::Unreachable;
    if (!stillFree(*lines))
        return Claim::NotFree;
    if (!lockPlanLines() || !insertLine(taken) || !commit())
        return Claim::Unreachable;
    return Claim::Taken;
}

bool LedgerDatabase::deliver(const LedgerLine &line)
{
    if (!hasPlan() || !begin())
        return false;
    if (!lockPlanLines() || !insertLine(line) || !commit()) {
        rollBack();
        return false;
    }
    return true;
}

// Lines of a plan are written one transaction at a time, so that their ids, given out at the
// insert, are in the order they are committed: a bench reading the lines after the last id it
// has never misses one committed later with a lower id.
bool LedgerDatabase::lockPlanLines()
{
    return bool(run("SELECT 1 FROM tolvane_plan WHERE id = $1 FOR NO KEY UPDATE", {m_planId}));
}

bool LedgerDatabase::hasPlan()
{
    if (m_planId.isEmpty())
        m_error = QStringLiteral("no plan adopted");
    return !m_planId.isEmpty();
}

bool LedgerDatabase::insertLine(const LedgerLine &line)
{
    QByteArrayList parameters{m_planId,
                              m_bench.toUtf8(),
                              line.time.toUTC().toString(Qt::ISODateWithMs).toUtf8(),
                              number(line.row),
                              line.port.toUtf8(),
                              line.adapter.toUtf8()};
    for (const SettingField &field : settingFields())
        parameters << (line.settings.*field.member).toUtf8();
    parameters << outcomeName(line.outcome).toUtf8() << line.detail.toUtf8();
    return bool(run(insertLineSql().constData(), parameters));
}

LedgerDatabase::Result LedgerDatabase::run(const char *sql, const QByteArrayList &parameters)
{
    std::vector<const char *> values;
    for (const QByteArray &parameter : parameters)
        values.push_back(parameter.constData());
    Result result(PQexecParams(m_connection, sql, int(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    const char *reason =
        result ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    m_error = textOf(reason ? reason : PQerrorMessage(m_connection));
    return nullptr;
}

LedgerDatabase::Error LedgerDatabase::failure() const
{
    return {
        PQstatus(m_connection) == CONNECTION_OK ? Kind::Failed : Kind::Unreachable, m_error, {}};
}

bool LedgerDatabase::begin()
{
    if (PQstatus(m_connection) == CONNECTION_OK && run("BEGIN"))
        return true;
    // A connection lost while idle shows only once it is used.
    if (PQstatus(m_connection) == CONNECTION_OK)
        return false;
    return reconnected() && run("BEGIN");
}

bool LedgerDatabase::commit()
{
    return bool(run("COMMIT"));
}

void LedgerDatabase::rollBack()
{
    const QString error = m_error;
    if (PQstatus(m_connection) == CONNECTION_OK)
        run("ROLLBACK");
    m_error = error;
}

bool LedgerDatabase::reconnected()
{
    PQreset(m_connection);
    if (PQstatus(m_connection) != CONNECTION_OK) {
        m_error = textOf(PQerrorMessage(m_connection));
        return false;
    }
    return prepareSession();
}

bool LedgerDatabase::prepareSession()
{
    if (!run(SessionSettings))
        return false;
    // A connection made again takes the bench's name again before anything else.
    if (!m_holdsName)
        return true;
    const std::optional<Error> refused = holdName();
    if (refused && refused->kind == Kind::NameInUse) {
        m_error = QStringLiteral("another bench took the name '%1' on this plan while the ledger "
                                 "did not answer")
                      .arg(m_bench);
    }
    return !refused;
}

std::optional<LedgerDatabase::Error> LedgerDatabase::holdName()
{
    // The plan's id and the name's hash as the two keys: held by this session until it ends,
    // which the server sees when the bench's connection goes, however it goes.
    const Result held =
        run("SELECT pg_try_advisory_lock($1::integer, hashtext($2))", {m_planId, m_bench.toUtf8()});
    if (!held)
        return failure();
    if (qstrcmp(PQgetvalue(held.get(), 0, 0), "t") != 0) {
        return Error{Kind::NameInUse,
                     QStringLiteral("a bench named '%1' is running on this plan: give this one "
                                    "another name with --bench")
                         .arg(m_bench),
                     {}};
    }
    m_holdsName = true;
    return std::nullopt;
}
