// LedgerDatabase: the shared ledger's calls as statements on one connection to the server, the
// schema made or brought up to date on the first, and the bench's name held on every one.
#include "ledgerdatabase/ledgerdatabase.h"

#include "ledgerdatabase/ledgerstatements.h"
#include "ledgerdatabase/planrows.h"
#include "transaction/settingstext.h"

#include <libpq-fe.h>

#include <map>

namespace {

using Kind = LedgerDatabase::Error::Kind;

// Runs the shared ledger's calls as SQL over one libpq connection. connect opens it and makes or
// upgrades the schema; adoptPlan then stores or checks the plan's rows, sets m_planId and takes
// the bench's name. linesSince, claim and deliver need that id, while planLines finds a plan by
// its name. These calls start their time allowance and go through connected, which opens a lost
// connection again and, once the name has been held, takes it again before the call's own
// statement. Failures leave their text on m_connection, from where it is returned.
QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

// libpq gives an empty string for a null, so a null reads here as empty text, and as 0 once turned
// into a number; where the difference matters, PQgetisnull has to be asked.
QString valueAt(pg_result *result, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(result, row, column));
}

} // namespace

std::variant<std::unique_ptr<LedgerDatabase>, LedgerDatabase::Error>
LedgerDatabase::connect(const QString &uri, const QString &bench)
{
    auto target = connectionTargetOf(uri);
    if (auto *refused = std::get_if<Error>(&target))
        return *refused;
    std::unique_ptr<LedgerDatabase> database(
        new LedgerDatabase(std::move(std::get<ConnectionTarget>(target)), bench));
    database->startCall();
    if (!database->open()) {
        const Kind kind =
            database->m_connection.refusedLogin() ? Kind::LoginRefused : Kind::Unreachable;
        return Error{kind, database->m_connection.error(), {}};
    }
    // An older schema brought up to this one may take longer than a call.
    database->startCall(std::chrono::minutes(1));
    if (auto failed = database->makeSchema())
        return *failed;
    return database;
}

LedgerDatabase::LedgerDatabase(ConnectionTarget target, const QString &bench)
    : m_bench(bench)
    , m_connection(std::move(target))
{}

void LedgerDatabase::abandon()
{
    m_connection.abandon();
}

void LedgerDatabase::startCall(std::chrono::milliseconds allowed)
{
    m_connection.startCall(allowed);
}

QString LedgerDatabase::server() const
{
    return m_connection.server();
}

// Everything from the lock to the version check runs in one transaction, so a failure midway
// leaves no half-made or half-upgraded schema behind.
std::optional<LedgerDatabase::Error> LedgerDatabase::makeSchema()
{
    if (!connected() || !m_connection.begin())
        return failure();
    const auto failed = [this] {
        m_connection.rollBack();
        return failure();
    };
    // Comes before the look for the schema, so that of two benches starting on an empty database
    // the second finds the first's schema instead of making its own.
    if (!m_connection.run(SchemaLockSql, {SchemaLockKey}))
        return failed();
    const Result found = m_connection.run(SchemaMissingSql);
    if (!found)
        return failed();
    if (valueAt(found.get(), 0, 0) == u't') {
        for (const QByteArray &statement : schemaStatements()) {
            if (!m_connection.run(statement))
                return failed();
        }
        if (!m_connection.run(ledgerView().constData()))
            return failed();
        if (!m_connection.run(InsertSchemaVersionSql, {number(SchemaVersion)}))
            return failed();
    }
    // Read after the making as well: a schema just made holds SchemaVersion and passes both checks
    // below unchanged.
    const Result version = m_connection.run(SchemaVersionSql);
    if (!version)
        return failed();
    const int held = valueAt(version.get(), 0, 0).toInt();
    if (held > SchemaVersion) {
        m_connection.setError(
            QStringLiteral("the database's ledger is of version %1, and this Tolvane knows "
                           "version %2 and older: a newer Tolvane wrote it")
                .arg(held)
                .arg(SchemaVersion));
        return failed();
    }
    if (held < SchemaVersion && !upgradeSchema(held))
        return failed();
    if (!m_connection.commit())
        return failure();
    return std::nullopt;
}

bool LedgerDatabase::upgradeSchema(int from)
{
    // A version that does not read as a number arrives as 0 from toInt and is refused here too.
    if (from != 1 && from != 2) {
        m_connection.setError(
            QStringLiteral("the database's ledger is of version %1, which no Tolvane wrote")
                .arg(from));
        return false;
    }
    // Runs inside makeSchema's transaction: when a statement fails, the caller's rollback undoes
    // those before it.
    for (const QByteArray &statement : upgradeStatements(from)) {
        if (!m_connection.run(statement))
            return false;
    }
    return true;
}

// The plan is committed before the name is asked for, so its rows stay stored when the name is
// refused. A later try then finds the plan and compares the rows instead of inserting them. An
// error after the transaction has begun clears m_planId, and hasPlan refuses calls that need a
// plan until one is adopted.
std::optional<LedgerDatabase::Error> LedgerDatabase::adoptPlan(const QString &planName,
                                                               const std::vector<PlanRow> &rows)
{
    startCall();
    if (!connected() || !m_connection.begin())
        return failure();
    auto error = loadOrCheckPlan(planName, rows);
    if (!error && !m_connection.commit())
        error = failure();
    if (!error)
        error = holdName();
    if (error) {
        m_connection.rollBack();
        m_planId.clear();
    }
    return error;
}

std::optional<LedgerDatabase::Error>
LedgerDatabase::loadOrCheckPlan(const QString &planName, const std::vector<PlanRow> &rows)
{
    const QByteArray name = planName.toUtf8();
    // A second bench adopting a new plan at the same time waits here for the first's rows.
    const Result made = m_connection.run(InsertPlanSql, {name});
    if (!made)
        return failure();
    // One row back means that this call made the plan, and holds its id; no row means that the
    // name was there already, and the stored rows are compared instead.
    if (PQntuples(made.get()) == 1) {
        m_planId = PQgetvalue(made.get(), 0, 0);
        // In the same transaction as the plan itself, so that no other bench can see the plan
        // without its rows.
        if (!m_connection.run(insertPlanRowsSql().constData(), {m_planId, rowsJson(rows)}))
            return failure();
        return std::nullopt;
    }
    const Result plan = m_connection.run(PlanIdSql, {name});
    if (!plan || PQntuples(plan.get()) != 1)
        return failure();
    m_planId = PQgetvalue(plan.get(), 0, 0);
    const Result stored = m_connection.run(selectPlanRowsSql().constData(), {m_planId});
    if (!stored)
        return failure();
    // Keyed by the row's line, so the order in which either side lists its rows does not matter;
    // of two rows given with the same line, the last one counts.
    std::map<int, RowFields> here;
    for (const PlanRow &row : rows)
        here[row.line] = {row.port, row.settings};
    std::map<int, RowFields> there;
    for (int i = 0; i < PQntuples(stored.get()); ++i) {
        RowFields &fields = there[valueAt(stored.get(), i, 0).toInt()];
        fields.port = valueAt(stored.get(), i, 1);
        // Columns 0 and 1 are the line and the port; the settings follow in the order of
        // settingFields(), which the statement has to keep.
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

std::optional<LedgerDatabase::Lines> LedgerDatabase::linesSince(qint64 horizon)
{
    startCall();
    if (!hasPlan() || !connected())
        return std::nullopt;
    const Result result =
        m_connection.run(selectLinesSql().constData(), {m_planId, number(horizon)});
    if (!result)
        return std::nullopt;
    Lines lines;
    // Taken from the first row, so the statement has to return one even for a plan with nothing
    // new; such a row has a null Id, which readLines skips.
    lines.horizon = valueAt(result.get(), 0, Horizon).toLongLong();
    if (!readLines(result.get(), lines.lines))
        return std::nullopt;
    return lines;
}

// Needs no adopted plan and leaves m_planId alone, so reading another plan does not disturb the
// adopted one.
std::variant<std::vector<LedgerLine>, QString> LedgerDatabase::planLines(const QString &planName)
{
    startCall();
    if (!connected())
        return m_connection.error();
    const Result plan = m_connection.run(PlanIdSql, {planName.toUtf8()});
    if (!plan)
        return m_connection.error();
    if (PQntuples(plan.get()) == 0)
        return noPlanNamed(planName);
    const Result result =
        m_connection.run(selectPlanLinesSql().constData(), {PQgetvalue(plan.get(), 0, 0)});
    std::vector<Numbered> numbered;
    if (!result || !readLines(result.get(), numbered))
        return m_connection.error();
    std::vector<LedgerLine> lines;
    lines.reserve(numbered.size());
    for (Numbered &each : numbered)
        lines.push_back(std::move(each.line));
    return lines;
}

// Appends to lines and stops at the first unknown outcome, with the lines before it left in place;
// both callers then discard them, so a plan is never returned in part.
bool LedgerDatabase::readLines(pg_result *result, std::vector<Numbered> &lines)
{
    for (int i = 0; i < PQntuples(result); ++i) {
        if (PQgetisnull(result, i, Id))
            continue;
        Numbered numbered;
        numbered.id = valueAt(result, i, Id).toLongLong();
        numbered.version = valueAt(result, i, Version).toLongLong();
        LedgerLine &line = numbered.line;
        line.bench = valueAt(result, i, Bench);
        line.time = QDateTime::fromMSecsSinceEpoch(valueAt(result, i, Time).toLongLong(), Qt::UTC);
        line.row = valueAt(result, i, Row).toInt();
        line.port = valueAt(result, i, Port);
        line.adapter = valueAt(result, i, Adapter);
        // Runs on past the settings: with n of them the outcome is at FirstSetting + n, the detail
        // one further and the unit two.
        int column = FirstSetting;
        for (const SettingField &field : settingFields())
            line.settings.*field.member = valueAt(result, i, column++);
        const QString outcome = valueAt(result, i, column++);
        const auto known = outcomeNamed(outcome);
        if (!known) {
            m_connection.setError(
                QStringLiteral("line %1 of the database's ledger: unknown outcome '%2'")
                    .arg(numbered.id)
                    .arg(outcome));
            return false;
        }
        line.outcome = *known;
        line.detail = valueAt(result, i, column++);
        line.unit = valueAt(result, i, column);
        lines.push_back(std::move(numbered));
    }
    return true;
}

// The empty Claim means that the call failed, with the reason on m_connection; NoneFree means that
// the statement ran but returned no row.
LedgerDatabase::Claim LedgerDatabase::claim(const LedgerLine &taken, const QList<int> &redo)
{
    startCall();
    if (!hasPlan() || !connected())
        return {};
    QStringList rows;
    // Joined into a PostgreSQL array literal: rows 3 and 7 become {3,7}, and an empty list becomes
    // {}. Being numbers, they need no quoting.
    for (const int row : redo)
        rows << QString::number(row);
    const Result claimed = m_connection.run(
        claimSql().constData(),
        {m_planId, m_bench.toUtf8(), taken.time.toUTC().toString(Qt::ISODateWithMs).toUtf8(),
         taken.port.toUtf8(), taken.adapter.toUtf8(),
         QStringLiteral("{%1}").arg(rows.join(u',')).toUtf8(), taken.unit.toUtf8()});
    if (!claimed)
        return {};
    if (PQntuples(claimed.get()) == 0)
        return {Claim::Kind::NoneFree};
    return {Claim::Kind::Taken, valueAt(claimed.get(), 0, 0).toInt(),
            valueAt(claimed.get(), 0, 1).toLongLong()};
}

bool LedgerDatabase::deliver(const LedgerLine &line)
{
    startCall();
    if (!hasPlan() || !connected())
        return false;
    // The order is that of the statement's parameters: these six, the settings as settingFields()
    // lists them, then outcome, detail and unit. The bench is m_bench, whatever line.bench says.
    // The time keeps its milliseconds because sharedLineKey compares them: 250 ms cut to 0 would
    // make the line look missing, and it would be sent again at the next start.
    QByteArrayList parameters{m_planId,
                              m_bench.toUtf8(),
                              line.time.toUTC().toString(Qt::ISODateWithMs).toUtf8(),
                              number(line.row),
                              line.port.toUtf8(),
                              line.adapter.toUtf8()};
    for (const SettingField &field : settingFields())
        parameters << (line.settings.*field.member).toUtf8();
    parameters << outcomeName(line.outcome).toUtf8() << line.detail.toUtf8() << line.unit.toUtf8();
    return bool(m_connection.run(insertLineSql().constData(), parameters));
}

// Asked before connected(), so a call without a plan fails without reaching for the server.
bool LedgerDatabase::hasPlan()
{
    if (m_planId.isEmpty())
        m_connection.setError(QStringLiteral("no plan adopted"));
    return !m_planId.isEmpty();
}

// The kind comes from the connection's state at this moment: Failed while it still stands,
// Unreachable once it is lost. It therefore has to be called before anything opens the connection
// again.
LedgerDatabase::Error LedgerDatabase::failure() const
{
    return {
        m_connection.isConnected() ? Kind::Failed : Kind::Unreachable, m_connection.error(), {}};
}

bool LedgerDatabase::connected()
{
    return m_connection.stillOpen() || open();
}

bool LedgerDatabase::open()
{
    if (!m_connection.open())
        return false;
    if (!prepareSession()) {
        // Dropped rather than kept half prepared, so that the next call opens and prepares a
        // session anew instead of working without its settings or the bench's name.
        m_connection.drop();
        return false;
    }
    return true;
}

bool LedgerDatabase::prepareSession()
{
    const QByteArray name = m_sessionName.text(m_connection.parameterStatus("application_name"));
    if (!m_connection.run(SessionSettings, {name}))
        return false;
    // A connection made again takes the bench's name again before anything else.
    if (!m_holdsName)
        return true;
    // holdName runs its statements straight on the connection, not through connected(), which
    // could lead back here.
    const std::optional<Error> refused = holdName();
    // open() passes on only true or false, so the refusal's text has to be put on the connection
    // for the call to report it.
    if (refused && refused->kind == Kind::NameInUse) {
        m_connection.setError(
            QStringLiteral("another bench took the name '%1' on this plan while the ledger "
                           "did not answer")
                .arg(m_bench));
    } else if (refused) {
        m_connection.setError(refused->message);
    }
    return !refused;
}

std::optional<LedgerDatabase::Error> LedgerDatabase::holdName()
{
    // The plan's id and the name's hash as the two keys: held by this session until it ends,
    // which the server sees when the bench's connection goes, however it goes. Tried once more
    // should its holder end between the two statements.
    const QByteArrayList keys{m_planId, m_bench.toUtf8()};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result held = m_connection.run(HoldNameSql, keys);
        if (!held)
            return failure();
        if (qstrcmp(PQgetvalue(held.get(), 0, 0), "t") == 0) {
            // From here on prepareSession asks for the name again on each connection opened anew.
            m_holdsName = true;
            return std::nullopt;
        }
        const Result holder = m_connection.run(NameHolderSql, keys);
        if (!holder)
            return failure();
        // No row means that the holder ended after the first statement was refused, so the loop
        // tries for the name again.
        if (PQntuples(holder.get()) > 0)
            return refusalBy(PQgetvalue(holder.get(), 0, 0));
    }
    // Refused twice with no holder found, so there is no holder's name to judge by.
    return refusalBy({});
}

// The kind decides what SharedLedgerOpening does next: it waits and tries again on NameStillHeld,
// but gives up on NameInUse.
LedgerDatabase::Error LedgerDatabase::refusalBy(const QByteArray &holder) const
{
    if (m_sessionName.mayBeGone(holder)) {
        return {Kind::NameStillHeld,
                QStringLiteral("%1's last connection has not ended on the server yet").arg(m_bench),
                {}};
    }
    return {Kind::NameInUse,
            QStringLiteral("a bench named '%1' is running on this plan: give this one "
                           "another name with --bench")
                .arg(m_bench),
            {}};
}
