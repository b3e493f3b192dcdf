// The ledger that benches share, against a real PostgreSQL server of the test's own.
#include "ledgerdatabase/ledgerdatabase.h"
#include "tests/support/childserver.h"
#include "tests/support/elapsed.h"
#include "tests/support/netfault.h"
#include "tests/support/pgserver.h"
#include "transaction/settingstext.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <array>
#include <cstdio>
#include <thread>

#include <libpq-fe.h>

#include <unistd.h>

using Claim = LedgerDatabase::Claim;
using Kind = LedgerDatabase::Error::Kind;
using Numbered = LedgerDatabase::Numbered;

// Who holds a bench's name when the bench asks for it: a session named as the bench's own
// sessions are, but for what the holder is.
enum class Holder {
    ThisObject,
    GoneObject,
    EndedProcess,
    EarlierBoot,
    RunningProcess,
    OtherMachine,
    NotABench,
};
Q_DECLARE_METATYPE(Holder)
Q_DECLARE_METATYPE(Kind)

namespace {

// Distinctive, so that no message can hold it by chance.
const QString Secret = QStringLiteral("Wq7-Zebra-Lantern");

constexpr qint64 Everything = 0;

const QString OwnPort = QStringLiteral("/dev/ttyUSB0");
const QString OtherPort = QStringLiteral("/dev/ttyUSB9");

// Rows 2 to `last`: every other one for OwnPort, the rest for any port.
std::vector<PlanRow> planRows(int last = 5)
{
    std::vector<PlanRow> rows;
    for (int line = 2; line <= last; ++line) {
        const QString n = QString::number(line);
        rows.push_back({line,
                        line % 2 == 0 ? QString() : OwnPort,
                        {"10.1." + QString::number(line / 250) + u'.' + QString::number(line % 250),
                         QStringLiteral("10.1.0.254"), n, QStringLiteral("hard")}});
    }
    return rows;
}

// `second` tells lines of one row and outcome apart.
LedgerLine lineOf(int row, Outcome outcome, const QString &bench = {}, const QString &detail = {},
                  int second = 10)
{
    LedgerLine line;
    line.time = QDateTime(QDate(2026, 12, 16), QTime(17, 46, second, 100 + row), Qt::UTC);
    line.row = row;
    line.port = OwnPort;
    line.settings = planRows()[size_t(row - 2)].settings;
    line.outcome = outcome;
    line.detail = detail;
    line.bench = bench;
    return line;
}

LedgerLine takenOn(const QString &port)
{
    LedgerLine taken;
    taken.time = QDateTime::currentDateTimeUtc();
    taken.port = port;
    taken.outcome = Outcome::Taken;
    return taken;
}

std::vector<LedgerLine> linesOf(const std::vector<Numbered> &numbered)
{
    std::vector<LedgerLine> lines;
    lines.reserve(numbered.size());
    for (const Numbered &each : numbered)
        lines.push_back(each.line);
    return lines;
}

// The test's own: its function and data row.
QString planName()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const char *tag = QTest::currentDataTag();
    return tag ? function + u'/' + QString::fromUtf8(tag) : function;
}

QString stillHeld(const QString &bench)
{
    return bench + QStringLiteral("'s last connection has not ended on the server yet");
}

QString inUse(const QString &bench)
{
    return QStringLiteral("a bench named '%1' is running on this plan: give this one another "
                          "name with --bench")
        .arg(bench);
}

QString takenWhileAway(const QString &bench)
{
    return QStringLiteral("another bench took the name '%1' on this plan while the ledger did "
                          "not answer")
        .arg(bench);
}

// A bench's session name, "tolvane MACHINE BOOT PID TOKEN", made the holder's.
QByteArray holderNamed(Holder holder, const QByteArray &own)
{
    enum { Machine = 1, Boot, Process, Token };
    QList<QByteArray> fields = own.split(' ');
    if (holder != Holder::ThisObject)
        fields[Token] = "other";
    switch (holder) {
    case Holder::ThisObject:
    case Holder::GoneObject:
        break;
    case Holder::EndedProcess: {
        QProcess ended;
        ended.start(QStringLiteral("true"));
        ended.waitForStarted();
        fields[Process] = QByteArray::number(ended.processId());
        ended.waitForFinished();
        break;
    }
    case Holder::EarlierBoot:
        fields[Boot] = "earlier";
        break;
    case Holder::RunningProcess:
        fields[Process] = "1";
        break;
    case Holder::OtherMachine:
        fields[Machine] = "elsewhere";
        break;
    case Holder::NotABench:
        return "psql";
    }
    return fields.join(' ');
}

// Polls the condition until it holds, false once the time has passed: what a failure costs,
// where a QTRY would go on three times as long.
template <typename Condition> bool holdsWithin(int ms, Condition condition)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

std::optional<LedgerDatabase::Error> connectError(const QString &uri)
{
    auto result = LedgerDatabase::connect(uri, QStringLiteral("bench-a"));
    if (auto *error = std::get_if<LedgerDatabase::Error>(&result))
        return *error;
    return std::nullopt;
}

// A session of the test's own, for a transaction held open across the benches' calls.
class Session {
public:
    explicit Session(const QString &uri)
        : m_connection(PQconnectdb(uri.toUtf8().constData()))
    {}
    ~Session() { PQfinish(m_connection); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool execute(const QString &sql, const QByteArrayList &parameters = {})
    {
        return bool(firstRow(sql, parameters));
    }

    // The fields of the statement's first row (none when it has none), or nothing when it fails.
    std::optional<QByteArrayList> firstRow(const QString &sql,
                                           const QByteArrayList &parameters = {})
    {
        std::vector<const char *> values;
        for (const QByteArray &parameter : parameters)
            values.push_back(parameter.constData());
        PGresult *result = PQexecParams(m_connection, sql.toUtf8().constData(), int(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        std::optional<QByteArrayList> fields;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            fields.emplace();
            for (int i = 0; PQntuples(result) > 0 && i < PQnfields(result); ++i)
                *fields << PQgetvalue(result, 0, i);
        } else {
            qWarning("%s", PQerrorMessage(m_connection));
        }
        PQclear(result);
        return fields;
    }

private:
    PGconn *m_connection;
};

} // namespace

class TestLedgerDatabase : public QObject {
    Q_OBJECT

    // Connected and with the test's plan adopted, or the test's failure.
    std::unique_ptr<LedgerDatabase> bench(const QString &name, const QString &uri = {},
                                          const std::vector<PlanRow> &rows = planRows());
    // The URI of a new database, or empty.
    QString newDatabase(const QString &name);
    // The server's process id of the session that holds the bench's name on the test's plan, and
    // that session's application_name; empty when none holds it.
    QByteArrayList nameHolder(const QString &bench);
    bool endSession(const QByteArray &pid);

    PgServer m_server{PgServer::Listen::SocketAndLoopback};
    // Shared by the tests, each with a plan of its own: a database more costs a second at a
    // checkpoint, where each of its files is synced.
    const QString m_database = QStringLiteral("ledger");
    QString m_uri;

private slots:
    void initTestCase();

    void isDatabaseUri_data();
    void isDatabaseUri();
    void schemaMadeOnce();
    void newerSchemaRefused();
    void planChecked_data();
    void planChecked();
    void upgradedFromFirstVersion();
    void upgradedFromSecondVersion();
    void unitOnEveryLine();
    void planLinesOfEveryBench();
    void planLinesOfNoPlan();
    void claimPicks_data();
    void claimPicks();
    void claimPassesOverLockedRow();
    void manyClaimsAtOnceNeverOneRowTwice();
    void rowStateFromLines_data();
    void rowStateFromLines();
    void oneNameOneBench_data();
    void oneNameOneBench();
    void sessionNamedAfterItsBench_data();
    void sessionNamedAfterItsBench();
    void nameRefusedByItsHolder_data();
    void nameRefusedByItsHolder();
    void powerCutFreesTheNameWithinSeconds();
    void networkCutLongerThanTheServerWaits();
    void deliverTwiceKeepsOne();
    void linesSinceHorizon();
    void passwordInUriRefused_data();
    void passwordInUriRefused();
    void badUri_data();
    void badUri();
    void noServerUnreachableAtOnce();
    void loginRefused();
    void passwordFromPassFile();
    void serverAwayAndBack();
    void hangingServerCostsACallItsDeadline();
    void reconnectionLeavesTheCallItsDeadline();
    void hostNameConnects();
    void hostNameLookedUpWithinTheDeadline();
    void viewCopiesAsLedgerCsv();
};

void TestLedgerDatabase::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    m_uri = newDatabase(m_database);
    QVERIFY(!m_uri.isEmpty());
}

QString TestLedgerDatabase::newDatabase(const QString &name)
{
    if (m_server.createDatabase(name))
        return m_server.uri(name);
    qWarning("%s", qPrintable(m_server.error()));
    return {};
}

QByteArrayList TestLedgerDatabase::nameHolder(const QString &bench)
{
    Session watcher(m_uri);
    return watcher
        .firstRow(QStringLiteral("SELECT a.pid, a.application_name FROM pg_locks l"
                                 " JOIN pg_stat_activity a ON a.pid = l.pid"
                                 " JOIN tolvane_plan p ON l.classid = p.id::oid"
                                 " WHERE p.name = $1 AND l.objid = hashtext($2)::oid"
                                 " AND l.locktype = 'advisory' AND l.objsubid = 2 AND l.granted"),
                  {planName().toUtf8(), bench.toUtf8()})
        .value_or(QByteArrayList());
}

// Once the server has ended it.
bool TestLedgerDatabase::endSession(const QByteArray &pid)
{
    return m_server.execute(
        m_database,
        QStringLiteral("SELECT pg_terminate_backend(%1, 10000)").arg(QString::fromLatin1(pid)));
}

std::unique_ptr<LedgerDatabase> TestLedgerDatabase::bench(const QString &name, const QString &uri,
                                                          const std::vector<PlanRow> &rows)
{
    auto result = LedgerDatabase::connect(uri.isEmpty() ? m_uri : uri, name);
    if (auto *error = std::get_if<LedgerDatabase::Error>(&result)) {
        qWarning("%s", qPrintable(error->message));
        return nullptr;
    }
    auto database = std::move(std::get<std::unique_ptr<LedgerDatabase>>(result));
    if (auto error = database->adoptPlan(planName(), rows)) {
        qWarning("%s %s", qPrintable(error->message), qPrintable(error->differences.join(u'\n')));
        return nullptr;
    }
    return database;
}

void TestLedgerDatabase::isDatabaseUri_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isUri");
    QTest::newRow("postgresql") << "postgresql://db.example/tolvane" << true;
    QTest::newRow("postgres") << "postgres:///tolvane?host=/run/postgresql" << true;
    QTest::newRow("a ledger file") << "plan.ledger.csv" << false;
    QTest::newRow("a file named after the scheme") << "postgresql.csv" << false;
    QTest::newRow("a folder of that name") << "postgresql:/ledger.csv" << false;
}

void TestLedgerDatabase::isDatabaseUri()
{
    QFETCH(QString, text);
    QFETCH(bool, isUri);
    QCOMPARE(LedgerDatabase::isDatabaseUri(text), isUri);
}

void TestLedgerDatabase::schemaMadeOnce()
{
    const QString uri = newDatabase(QStringLiteral("schema"));
    QVERIFY(bench(QStringLiteral("bench-a"), uri));
    QVERIFY(bench(QStringLiteral("bench-b"), uri));
    const auto versions = m_server.psql(QStringLiteral("schema"),
                                        {QStringLiteral("-At"), QStringLiteral("-c"),
                                         QStringLiteral("SELECT version FROM tolvane_schema")});
    QVERIFY2(versions, qPrintable(m_server.error()));
    QCOMPARE(*versions, QByteArray("3\n"));
}

void TestLedgerDatabase::newerSchemaRefused()
{
    const QString uri = newDatabase(QStringLiteral("newer"));
    QVERIFY(bench(QStringLiteral("bench-a"), uri));
    QVERIFY2(m_server.execute(QStringLiteral("newer"),
                              QStringLiteral("UPDATE tolvane_schema SET version = 4")),
             qPrintable(m_server.error()));
    const auto error = connectError(uri);
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Failed);
    QVERIFY2(error->message.contains(QLatin1String("version 4")), qPrintable(error->message));
}

void TestLedgerDatabase::planChecked_data()
{
    QTest::addColumn<int>("line");
    // A column's name, or "dropped" or "added" for the row as a whole.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("differences");
    QTest::newRow("the same rows") << 0 << QString() << QString() << QStringList();
    QTest::newRow("a local-ip") << 3 << "local-ip"
                                << "10.1.0.99"
                                << QStringList{"row 3: local-ip 10.1.0.99 here, 10.1.0.3 in the "
                                               "database"};
    QTest::newRow("a flow") << 5 << "flow"
                            << "none" << QStringList{"row 5: flow none here, hard in the database"};
    QTest::newRow("a port given") << 2 << "port"
                                  << "/dev/ttyUSB1"
                                  << QStringList{"row 2: port /dev/ttyUSB1 here, (none) in the "
                                                 "database"};
    QTest::newRow("a row more here")
        << 9 << "added" << QString() << QStringList{"row 9: not in the database"};
    QTest::newRow("a row left out here")
        << 4 << "dropped" << QString() << QStringList{"row 4: in the database, not here"};
}

void TestLedgerDatabase::planChecked()
{
    QFETCH(int, line);
    QFETCH(QString, change);
    QFETCH(QString, value);
    QFETCH(QStringList, differences);
    QVERIFY(bench(QStringLiteral("bench-a")));

    std::vector<PlanRow> rows = planRows();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const PlanRow &each) { return each.line == line; });
    if (change == QLatin1String("dropped")) {
        rows.erase(row);
    } else if (change == QLatin1String("added")) {
        rows.push_back(rows.back());
        rows.back().line = line;
    } else if (change == QLatin1String("port")) {
        row->port = value;
    } else if (!change.isEmpty()) {
        const auto &fields = settingFields();
        const auto field = std::ranges::find(fields, change, &SettingField::name);
        row->settings.*field->member = value;
    }
    auto second = LedgerDatabase::connect(m_uri, QStringLiteral("bench-b"));
    QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(second));
    const auto error =
        std::get<std::unique_ptr<LedgerDatabase>>(second)->adoptPlan(planName(), rows);
    QCOMPARE(error.has_value(), !differences.isEmpty());
    if (error) {
        QCOMPARE(error->kind, Kind::PlanDiffers);
        QCOMPARE(error->differences, differences);
    }
}

// A ledger the first version made, with its lines: the rows' states come from them.
void TestLedgerDatabase::upgradedFromFirstVersion()
{
    const QString name = QStringLiteral("first");
    const QString uri = newDatabase(name);
    QVERIFY(!uri.isEmpty());
    const QString settings = QStringLiteral("local_ip text NOT NULL, target_ip text NOT NULL, "
                                            "store_code text NOT NULL, flow text NOT NULL");
    QVERIFY2(
        m_server.execute(
            name,
            QStringLiteral(
                "CREATE TABLE tolvane_schema (version integer NOT NULL);"
                "CREATE TABLE tolvane_plan (id serial PRIMARY KEY, name text NOT NULL UNIQUE);"
                "CREATE TABLE tolvane_plan_row (plan integer NOT NULL REFERENCES tolvane_plan,"
                " line integer NOT NULL, port text NOT NULL, %1, PRIMARY KEY (plan, line));"
                "CREATE TABLE tolvane_line (id bigserial PRIMARY KEY, plan integer NOT NULL,"
                " bench text NOT NULL, time timestamptz NOT NULL, \"row\" integer NOT NULL,"
                " port text NOT NULL, adapter text NOT NULL, %1, outcome text NOT NULL,"
                " detail text NOT NULL, FOREIGN KEY (plan, \"row\") REFERENCES tolvane_plan_row,"
                " UNIQUE (plan, bench, time, \"row\", outcome));"
                "CREATE INDEX ON tolvane_line (plan, id);"
                "INSERT INTO tolvane_schema VALUES (1);"
                "INSERT INTO tolvane_plan (name) VALUES ('%2');"
                "INSERT INTO tolvane_plan_row SELECT 1, line, CASE WHEN line % 2 = 0 THEN ''"
                " ELSE '/dev/ttyUSB0' END, '10.1.0.' || line, '10.1.0.254', line::text, 'hard'"
                " FROM generate_series(2, 5) AS line;"
                "INSERT INTO tolvane_line (plan, bench, time, \"row\", port, adapter, local_ip,"
                " target_ip, store_code, flow, outcome, detail)"
                " SELECT 1, 'bench-a', now() + n * interval '1 s', r, '/dev/ttyUSB0', '',"
                " '10.1.0.' || r, '10.1.0.254', r::text, 'hard', o, ''"
                " FROM (VALUES (1, 2, 'taken'), (2, 2, 'done'), (3, 4, 'taken'), (4, 4, 'failed'),"
                " (5, 3, 'taken'), (6, 3, 'set-aside')) AS l (n, r, o)")
                .arg(settings, planName())),
        qPrintable(m_server.error()));

    const auto database = bench(QStringLiteral("bench-b"), uri);
    QVERIFY(database);
    const auto versions =
        m_server.psql(name, {QStringLiteral("-At"), QStringLiteral("-c"),
                             QStringLiteral("SELECT version FROM tolvane_schema")});
    QVERIFY2(versions, qPrintable(m_server.error()));
    QCOMPARE(*versions, QByteArray("3\n"));
    const auto lines = database->linesSince(Everything);
    QVERIFY(lines);
    QCOMPARE(lines->lines.size(), size_t(6));
    for (size_t i = 0; i < lines->lines.size(); ++i)
        QCOMPARE(lines->lines[i].version, qint64(i % 2 + 1));
    // Row 2 done and row 3 set aside: the other port gets row 4, failed once, and this one 5.
    QCOMPARE(database->claim(takenOn(OtherPort), {}).row, 4);
    QCOMPARE(database->claim(takenOn(OwnPort), {}).row, 5);
    QCOMPARE(database->claim(takenOn(OwnPort), {}).kind, Claim::Kind::NoneFree);
}

// A ledger of the second version, without the unit, its lines and a view of the user's own in
// the place of the ledger's: the first bench brings it up, the lines' units empty.
void TestLedgerDatabase::upgradedFromSecondVersion()
{
    const QString name = QStringLiteral("second");
    const QString uri = newDatabase(name);
    QVERIFY(!uri.isEmpty());
    const std::vector<LedgerLine> earlier{
        lineOf(2, Outcome::Taken, QStringLiteral("bench-a")),
        lineOf(2, Outcome::Done, QStringLiteral("bench-a"), "Verify OK"),
    };
    {
        const auto database = bench(QStringLiteral("bench-a"), uri);
        QVERIFY(database);
        for (const LedgerLine &line : earlier)
            QVERIFY2(database->deliver(line), qPrintable(database->error()));
    }
    QVERIFY2(m_server.execute(
                 name, QStringLiteral("DROP VIEW ledger;"
                                      "ALTER TABLE tolvane_line DROP COLUMN unit;"
                                      "CREATE VIEW ledger AS SELECT l.time, p.name AS plan"
                                      " FROM tolvane_line l JOIN tolvane_plan p ON p.id = l.plan;"
                                      "UPDATE tolvane_schema SET version = 2")),
             qPrintable(m_server.error()));

    const auto database = bench(QStringLiteral("bench-b"), uri);
    QVERIFY(database);
    const auto versions =
        m_server.psql(name, {QStringLiteral("-At"), QStringLiteral("-c"),
                             QStringLiteral("SELECT version FROM tolvane_schema")});
    QVERIFY2(versions, qPrintable(m_server.error()));
    QCOMPARE(*versions, QByteArray("3\n"));
    LedgerLine checked = lineOf(2, Outcome::Checked, QStringLiteral("bench-b"));
    checked.unit = QStringLiteral("SN-0042");
    QVERIFY2(database->deliver(checked), qPrintable(database->error()));
    const auto lines = database->linesSince(Everything);
    QVERIFY(lines);
    QCOMPARE(linesOf(lines->lines), (std::vector{earlier[0], earlier[1], checked}));
    const auto copied =
        m_server.psql(name, {QStringLiteral("-c"),
                             QStringLiteral("\\copy (select * from ledger) to stdout csv header")});
    QVERIFY2(copied, qPrintable(m_server.error()));
    QByteArray expected = ledgerHeader().toUtf8() + ",plan,bench\n";
    for (const LedgerLine &line : {earlier[0], earlier[1], checked})
        expected +=
            line.toCsv().chopped(1) + ',' + planName().toUtf8() + ',' + line.bench.toUtf8() + '\n';
    QCOMPARE(*copied, expected);
}

// The claim's taken line carries the unit of the line it is given, and every line delivered its
// own, read back as they were written.
void TestLedgerDatabase::unitOnEveryLine()
{
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    LedgerLine taken = takenOn(OtherPort);
    taken.unit = QStringLiteral("QR: lot 7, \"box\" 2; DROP");
    const Claim claim = database->claim(taken, {});
    QCOMPARE(claim.kind, Claim::Kind::Taken);
    LedgerLine done = lineOf(claim.row, Outcome::Done, QStringLiteral("bench-a"), "Verify OK");
    done.port = OtherPort;
    done.unit = taken.unit;
    LedgerLine failed =
        lineOf(claim.row, Outcome::CheckFailed, QStringLiteral("bench-a"), "label: row 4", 11);
    failed.unit = QStringLiteral("SN-0043");
    QVERIFY2(database->deliver(done), qPrintable(database->error()));
    QVERIFY2(database->deliver(failed), qPrintable(database->error()));
    const auto lines = database->linesSince(Everything);
    QVERIFY(lines);
    QCOMPARE(lines->lines.size(), size_t(3));
    QCOMPARE(lines->lines[0].line.outcome, Outcome::Taken);
    QCOMPARE(lines->lines[0].line.unit, taken.unit);
    QCOMPARE(lines->lines[1].line, done);
    QCOMPARE(lines->lines[2].line, failed);
}

// Every bench's lines of the plan, and only of that plan, to a connection that adopted none;
// which holds no bench's name either.
void TestLedgerDatabase::planLinesOfEveryBench()
{
    const auto a = bench(QStringLiteral("bench-a"));
    const auto b = bench(QStringLiteral("bench-b"));
    QVERIFY(a && b);
    std::vector<LedgerLine> written{
        lineOf(2, Outcome::Taken, QStringLiteral("bench-a")),
        lineOf(3, Outcome::Taken, QStringLiteral("bench-b")),
        lineOf(2, Outcome::Done, QStringLiteral("bench-a"), "Verify OK", 11),
        lineOf(3, Outcome::Failed, QStringLiteral("bench-b"), "Fail! - it's \"gone\"", 12),
        lineOf(2, Outcome::Checked, QStringLiteral("bench-b"), {}, 13),
    };
    written[0].unit = written[2].unit = written[4].unit = QStringLiteral("SN-0042");
    written[1].unit = QStringLiteral("SN-0043");
    for (const LedgerLine &line : written)
        QVERIFY((line.bench == QLatin1String("bench-a") ? a : b)->deliver(line));
    auto other = LedgerDatabase::connect(m_uri, QStringLiteral("bench-a"));
    QVERIFY(!std::get<std::unique_ptr<LedgerDatabase>>(other)->adoptPlan(
        QStringLiteral("elsewhere/planLines"), planRows()));
    QVERIFY(std::get<std::unique_ptr<LedgerDatabase>>(other)->deliver(
        lineOf(4, Outcome::Done, QStringLiteral("bench-a"))));

    auto reader = LedgerDatabase::connect(m_uri, QStringLiteral("bench-c"));
    QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(reader));
    const auto read = std::get<std::unique_ptr<LedgerDatabase>>(reader)->planLines(planName());
    if (const auto *why = std::get_if<QString>(&read))
        QFAIL(qPrintable(*why));
    QCOMPARE(std::get<std::vector<LedgerLine>>(read), written);
    QVERIFY(bench(QStringLiteral("bench-c")));
}

void TestLedgerDatabase::planLinesOfNoPlan()
{
    auto reader = LedgerDatabase::connect(m_uri, QStringLiteral("bench-a"));
    QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(reader));
    const auto read = std::get<std::unique_ptr<LedgerDatabase>>(reader)->planLines(planName());
    QVERIFY(std::holds_alternative<QString>(read));
    QCOMPARE(std::get<QString>(read),
             QStringLiteral("the database has no plan named 'planLinesOfNoPlan'"));
    // A plan with no line yet is no fault.
    QVERIFY(bench(QStringLiteral("bench-b")));
    const auto none = std::get<std::unique_ptr<LedgerDatabase>>(reader)->planLines(planName());
    QVERIFY(std::holds_alternative<std::vector<LedgerLine>>(none));
    QCOMPARE(std::get<std::vector<LedgerLine>>(none).size(), size_t(0));
}

void TestLedgerDatabase::claimPicks_data()
{
    QTest::addColumn<QString>("port");
    // The outcomes written before, for row 2 unless the outcome names another ("done 4").
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QList<int>>("redo");
    // 0: none free.
    QTest::addColumn<int>("row");
    const QStringList twice{"taken", "failed", "taken", "failed"};
    QTest::newRow("a port's own rows first") << OwnPort << QStringList() << QList<int>() << 3;
    QTest::newRow("rows of no port to any port") << OtherPort << QStringList() << QList<int>() << 2;
    QTest::newRow("a row in progress") << OtherPort << QStringList{"taken"} << QList<int>() << 4;
    QTest::newRow("a row failed twice is queued") << OtherPort << twice << QList<int>() << 2;
    QTest::newRow("a row failed three times is not")
        << OtherPort << twice + QStringList{"taken", "failed"} << QList<int>() << 4;
    QTest::newRow("a row failed three times, to redo")
        << OtherPort << twice + QStringList{"taken", "failed"} << QList<int>{2} << 2;
    QTest::newRow("a row set aside")
        << OtherPort << QStringList{"taken", "set-aside"} << QList<int>() << 4;
    QTest::newRow("a row set aside, to redo")
        << OtherPort << QStringList{"taken", "set-aside"} << QList<int>{2} << 2;
    QTest::newRow("a row done, even to redo")
        << OtherPort << QStringList{"taken", "done"} << QList<int>{2} << 4;
    QTest::newRow("a row found done")
        << OtherPort << QStringList{"already-done"} << QList<int>() << 4;
    QTest::newRow("none left for the port")
        << OtherPort << QStringList{"already-done", "already-done 4"} << QList<int>{3} << 0;
}

void TestLedgerDatabase::claimPicks()
{
    QFETCH(QString, port);
    QFETCH(QStringList, before);
    QFETCH(QList<int>, redo);
    QFETCH(int, row);
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    int second = 0;
    qint64 linesOfRow = 0;
    for (const QString &each : before) {
        const QStringList words = each.split(u' ');
        const auto outcome = outcomeNamed(words[0]);
        const int line = words.size() > 1 ? words[1].toInt() : 2;
        QVERIFY(database->deliver(lineOf(line, *outcome, {}, {}, ++second)));
        linesOfRow += line == row;
    }
    const Claim claim = database->claim(takenOn(port), redo);
    QCOMPARE(claim.kind, row ? Claim::Kind::Taken : Claim::Kind::NoneFree);
    QCOMPARE(claim.row, row);
    if (row)
        QCOMPARE(claim.version, linesOfRow + 1);
}

// A row another claim holds is passed over at once, not waited for.
void TestLedgerDatabase::claimPassesOverLockedRow()
{
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    Session other(m_uri);
    QVERIFY(other.execute(QStringLiteral("BEGIN")));
    QVERIFY(other.execute(QStringLiteral("SELECT 1 FROM tolvane_plan_row r JOIN tolvane_plan p"
                                         " ON p.id = r.plan WHERE p.name = $1 AND r.line = 2"
                                         " FOR UPDATE"),
                          {planName().toUtf8()}));
    QCOMPARE(database->claim(takenOn(OtherPort), {}).row, 4);
    QCOMPARE(database->claim(takenOn(OtherPort), {}).kind, Claim::Kind::NoneFree);
    QVERIFY(other.execute(QStringLiteral("COMMIT")));
    QCOMPARE(database->claim(takenOn(OtherPort), {}).row, 2);
}

// Benches on both kinds of port claim until none is left, all at once: each row is claimed once,
// and a row with a port only by a bench on it.
void TestLedgerDatabase::manyClaimsAtOnceNeverOneRowTwice()
{
    const std::vector<PlanRow> rows = planRows(301);
    constexpr int Benches = 8;
    std::vector<std::unique_ptr<LedgerDatabase>> benches;
    for (int i = 0; i < Benches; ++i) {
        benches.push_back(bench(QStringLiteral("bench-%1").arg(i), {}, rows));
        QVERIFY(benches.back());
    }
    std::array<std::vector<int>, Benches> claimed;
    std::array<bool, Benches> failed{};
    QSemaphore go;
    std::vector<std::thread> threads;
    for (int i = 0; i < Benches; ++i) {
        threads.emplace_back([&, i] {
            go.acquire();
            const QString port = i % 2 ? OwnPort : OtherPort;
            for (;;) {
                const Claim claim = benches[size_t(i)]->claim(takenOn(port), {});
                failed[size_t(i)] = claim.kind == Claim::Kind::Unreachable;
                if (claim.kind != Claim::Kind::Taken)
                    break;
                claimed[size_t(i)].push_back(claim.row);
            }
        });
    }
    go.release(Benches);
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failed, (std::array<bool, Benches>{}));
    std::map<int, int> byRow;
    for (int i = 0; i < Benches; ++i) {
        for (const int row : claimed[size_t(i)]) {
            QVERIFY2(byRow.emplace(row, i).second, qPrintable(QStringLiteral("row %1").arg(row)));
            if (!rows[size_t(row - 2)].port.isEmpty())
                QVERIFY2(i % 2, qPrintable(QStringLiteral("row %1 on bench %2").arg(row).arg(i)));
        }
    }
    QCOMPARE(byRow.size(), rows.size());
}

void TestLedgerDatabase::rowStateFromLines_data()
{
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("failures");
    const QStringList thrice{"failed", "failed", "failed"};
    QTest::newRow("failed three times") << thrice << "failed" << 3;
    QTest::newRow("a replayed redo that failed")
        << thrice + QStringList{"taken", "failed"} << "queued" << 1;
    QTest::newRow("a replayed redo done") << thrice + QStringList{"taken", "done"} << "done" << 0;
    QTest::newRow("taken and failed") << QStringList{"taken", "failed"} << "queued" << 1;
    QTest::newRow("released, its failures as they were")
        << QStringList{"taken", "failed",   "taken", "failed",
                       "taken", "released", "taken", "released"}
        << "queued" << 2;
}

// A row's state as the lines delivered, a bench's journal replayed among them, leave it: a redo
// counts its failures anew.
void TestLedgerDatabase::rowStateFromLines()
{
    QFETCH(QStringList, outcomes);
    QFETCH(QString, state);
    QFETCH(int, failures);
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    int second = 0;
    for (const QString &outcome : outcomes) {
        QVERIFY2(database->deliver(
                     lineOf(2, *outcomeNamed(outcome), QStringLiteral("bench-a"), {}, ++second)),
                 qPrintable(database->error()));
    }
    Session watcher(m_uri);
    const auto row = watcher.firstRow(
        QStringLiteral("SELECT r.state, r.failures FROM tolvane_plan_row r JOIN tolvane_plan p"
                       " ON p.id = r.plan WHERE p.name = $1 AND r.line = 2"),
        {planName().toUtf8()});
    QVERIFY(row);
    QCOMPARE(*row, (QByteArrayList{state.toUtf8(), QByteArray::number(failures)}));
}

void TestLedgerDatabase::deliverTwiceKeepsOne()
{
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    const LedgerLine done = lineOf(2, Outcome::Done, QStringLiteral("bench-a"), "Verify OK");
    QVERIFY2(database->deliver(done), qPrintable(database->error()));
    QVERIFY2(database->deliver(done), qPrintable(database->error()));
    const auto lines = database->linesSince(Everything);
    QVERIFY(lines);
    QCOMPARE(linesOf(lines->lines), std::vector{done});
    QCOMPARE(lines->lines[0].version, qint64(1));
}

// Lines come once each, and none while a transaction older than it is open, which may yet
// commit a line of its own.
void TestLedgerDatabase::linesSinceHorizon()
{
    const auto a = bench(QStringLiteral("bench-a"));
    const auto b = bench(QStringLiteral("bench-b"));
    QVERIFY(a && b);
    // Texts that would break SQL pasted together, and one that is not ASCII.
    const std::vector<LedgerLine> written{
        lineOf(4, Outcome::Failed, QStringLiteral("bench-a"), "Fail! - it's \"gone\"; DROP"),
        lineOf(2, Outcome::SetAside, QStringLiteral("bench-b"), "Time Out - Gerät,\tno answer"),
        lineOf(5, Outcome::AlreadyDone, QStringLiteral("bench-a")),
    };
    for (const LedgerLine &line : written)
        QVERIFY((line.bench == QLatin1String("bench-a") ? a : b)->deliver(line));

    const auto all = b->linesSince(Everything);
    QVERIFY(all);
    QCOMPARE(linesOf(all->lines), written);
    const auto none = a->linesSince(all->horizon);
    QVERIFY(none);
    QCOMPARE(none->lines.size(), size_t(0));

    Session older(m_uri);
    QVERIFY(older.execute(QStringLiteral("BEGIN")));
    QVERIFY(older.execute(QStringLiteral("SELECT pg_current_xact_id()")));
    const LedgerLine later = lineOf(3, Outcome::Done, QStringLiteral("bench-a"));
    QVERIFY(a->deliver(later));
    const auto heldBack = a->linesSince(none->horizon);
    QVERIFY(heldBack);
    QCOMPARE(heldBack->lines.size(), size_t(0));
    QVERIFY(older.execute(QStringLiteral("COMMIT")));
    const auto after = a->linesSince(heldBack->horizon);
    QVERIFY(after);
    QCOMPARE(linesOf(after->lines), std::vector{later});
}

void TestLedgerDatabase::passwordInUriRefused_data()
{
    QTest::addColumn<QString>("uri");
    const QString host = QStringLiteral("host=") + m_server.socketFolder();
    QTest::newRow("user and password") << "postgresql://tolvane:" + Secret + "@/tolvane?" + host;
    QTest::newRow("password parameter") << "postgres:///tolvane?password=" + Secret + "&" + host;
    QTest::newRow("percent-encoded password")
        << "postgresql://tolvane:Wq7-%5Aebra-%4Cantern@/tolvane?" + host;
    QTest::newRow("a password libpq cannot read")
        << "postgresql://tolvane:" + Secret + "%zz@/tolvane?" + host;
    QTest::newRow("a host libpq cannot read") << "postgresql://tolvane:" + Secret + "@[::1/tolvane";
}

void TestLedgerDatabase::passwordInUriRefused()
{
    QFETCH(QString, uri);
    const auto error = connectError(uri);
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::PasswordInUri);
    for (const char *where : {"~/.pgpass", "PGPASSFILE", "PGPASSWORD", "service file"})
        QVERIFY2(error->message.contains(QLatin1String(where)), qPrintable(error->message));
    for (const char *part : {"Zebra", "Lantern", "ebra-", "antern"})
        QVERIFY2(!error->message.contains(QLatin1String(part)), qPrintable(error->message));
}

void TestLedgerDatabase::badUri_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file name") << "plan.ledger.csv"
                                 << "not a postgresql:// or postgres:// URI";
    QTest::newRow("an unknown parameter") << "postgresql:///tolvane?colour=blue"
                                          << "invalid URI query parameter: \"colour\"";
}

void TestLedgerDatabase::badUri()
{
    QFETCH(QString, uri);
    QFETCH(QString, reason);
    const auto error = connectError(uri);
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::BadUri);
    QCOMPARE(error->message, reason);
}

void TestLedgerDatabase::noServerUnreachableAtOnce()
{
    QTemporaryDir empty;
    const auto started = std::chrono::steady_clock::now();
    const auto error = connectError(QStringLiteral("postgresql:///tolvane?host=") + empty.path());
    const long long took = msBetween(started, std::chrono::steady_clock::now());
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Unreachable);
    QVERIFY2(error->message.contains(empty.path()), qPrintable(error->message));
    // The connect timeout is 2 s: a missing socket is known without waiting for it.
    QVERIFY2(took < slack(1000), qPrintable(QString::number(took)));
}

void TestLedgerDatabase::loginRefused()
{
    const auto error = connectError(m_server.uri(QStringLiteral("postgres"), "ghost"));
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::LoginRefused);
    QVERIFY2(error->message.contains(QLatin1String("role \"ghost\" does not exist")),
             qPrintable(error->message));
}

void TestLedgerDatabase::passwordFromPassFile()
{
    QVERIFY(bench(QStringLiteral("bench-a")));
    // What a bench needs to connect to a database whose ledger is made.
    QVERIFY2(m_server.execute(m_database, QStringLiteral("CREATE ROLE passworded NOLOGIN; "
                                                         "CREATE ROLE keeper LOGIN PASSWORD '%1' "
                                                         "IN ROLE passworded; "
                                                         "GRANT SELECT ON tolvane_schema TO keeper")
                                              .arg(Secret)),
             qPrintable(m_server.error()));
    QTemporaryDir folder;
    const QString passFile = folder.filePath(QStringLiteral("pgpass"));
    qputenv("PGPASSFILE", QFile::encodeName(passFile));
    qunsetenv("PGPASSWORD");
    const QString uri = m_server.uri(m_database, QStringLiteral("keeper"));

    const auto refused = connectError(uri);
    QVERIFY(refused);
    QCOMPARE(refused->kind, Kind::LoginRefused);

    QFile file(passFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // libpq reads no pass file that others may read.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    file.write("*:*:*:keeper:" + Secret.toUtf8() + '\n');
    file.close();
    const auto error = connectError(uri);
    qunsetenv("PGPASSFILE");
    QVERIFY2(!error, qPrintable(error ? error->message : QString()));
}

void TestLedgerDatabase::oneNameOneBench_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("by the socket") << false;
    QTest::newRow("over TCP") << true;
}

// A second bench under a name in use is refused before it sends anything; the name is free
// again once the first bench's connection has gone.
void TestLedgerDatabase::oneNameOneBench()
{
    QFETCH(bool, tcp);
    const QString uri = tcp ? m_server.tcpUri(m_database) : m_uri;
    auto first = bench(QStringLiteral("bench-one"), uri);
    QVERIFY(first);
    auto result = LedgerDatabase::connect(uri, QStringLiteral("bench-one"));
    QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(result));
    const auto second = std::move(std::get<std::unique_ptr<LedgerDatabase>>(result));
    const auto refused = second->adoptPlan(planName(), planRows());
    QVERIFY(refused);
    QCOMPARE(refused->kind, Kind::NameInUse);
    QCOMPARE(refused->message, inUse(QStringLiteral("bench-one")));
    QVERIFY(first->linesSince(Everything));
    QVERIFY(bench(QStringLiteral("bench-two"), uri));

    first.reset();
    // The server lets go of the name when the first bench's session has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!second->adoptPlan(planName(), planRows()), 10000);
}

void TestLedgerDatabase::sessionNamedAfterItsBench_data()
{
    QTest::addColumn<QString>("given");
    QTest::newRow("no name of the URI's") << QString();
    QTest::newRow("the URI's own name, after") << "line 3";
}

// Every role sees who holds a bench's name: "tolvane MACHINE BOOT PID TOKEN", then the name the
// URI gave, if any.
void TestLedgerDatabase::sessionNamedAfterItsBench()
{
    QFETCH(QString, given);
    const QString uri = given.isEmpty() ? m_uri
                                        : m_uri + QStringLiteral("&application_name=") +
                                              QString::fromLatin1(QUrl::toPercentEncoding(given));
    const auto database = bench(QStringLiteral("bench-a"), uri);
    QVERIFY(database);
    const QByteArrayList holder = nameHolder(QStringLiteral("bench-a"));
    QCOMPARE(holder.size(), 2);
    const QList<QByteArray> fields = holder[1].split(' ');
    QVERIFY2(fields.size() >= 5 && fields[0] == "tolvane" &&
                 fields[3] == QByteArray::number(getpid()),
             holder[1].constData());
    QCOMPARE(fields.mid(5).join(' '), given.toUtf8());
}

void TestLedgerDatabase::nameRefusedByItsHolder_data()
{
    QTest::addColumn<Holder>("holder");
    // When the object connects again, and when a new one starts in this process.
    QTest::addColumn<Kind>("again");
    QTest::addColumn<Kind>("started");
    QTest::newRow("this very object")
        << Holder::ThisObject << Kind::NameStillHeld << Kind::NameInUse;
    QTest::newRow("an object of this process that is gone")
        << Holder::GoneObject << Kind::NameStillHeld << Kind::NameStillHeld;
    QTest::newRow("a process of this machine that has ended")
        << Holder::EndedProcess << Kind::NameStillHeld << Kind::NameStillHeld;
    QTest::newRow("this machine in an earlier boot")
        << Holder::EarlierBoot << Kind::NameStillHeld << Kind::NameStillHeld;
    QTest::newRow("a process of this machine that runs")
        << Holder::RunningProcess << Kind::NameInUse << Kind::NameInUse;
    QTest::newRow("another machine") << Holder::OtherMachine << Kind::NameInUse << Kind::NameInUse;
    QTest::newRow("a session not a bench's")
        << Holder::NotABench << Kind::NameInUse << Kind::NameInUse;
}

// A bench refused its name is told whether the holder may be a connection of its own that is
// gone, which the server ends within seconds, or another bench that runs.
void TestLedgerDatabase::nameRefusedByItsHolder()
{
    QFETCH(Holder, holder);
    QFETCH(Kind, again);
    QFETCH(Kind, started);
    const QString name = QStringLiteral("bench-k");
    const auto database = bench(name);
    QVERIFY(database);
    const QByteArrayList own = nameHolder(name);
    QCOMPARE(own.size(), 2);
    // Its session ended, and the name taken before it connects again.
    QVERIFY2(endSession(own[0]), qPrintable(m_server.error()));
    Session taker(m_uri + QStringLiteral("&application_name=") +
                  QString::fromLatin1(
                      QUrl::toPercentEncoding(QString::fromUtf8(holderNamed(holder, own[1])))));
    QVERIFY(taker.execute(QStringLiteral("SELECT pg_advisory_lock(id, hashtext($2)) FROM "
                                         "tolvane_plan WHERE name = $1"),
                          {planName().toUtf8(), name.toUtf8()}));

    QVERIFY(!database->linesSince(Everything));
    QCOMPARE(database->error(),
             again == Kind::NameStillHeld ? stillHeld(name) : takenWhileAway(name));
    auto result = LedgerDatabase::connect(m_uri, name);
    QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(result));
    const auto refused =
        std::get<std::unique_ptr<LedgerDatabase>>(result)->adoptPlan(planName(), planRows());
    QVERIFY(refused);
    QCOMPARE(refused->kind, started);
    QCOMPARE(refused->message, started == Kind::NameStillHeld ? stillHeld(name) : inUse(name));
}

// A bench's computer that loses power leaves its session on the server, holding its name, and
// nothing more of it comes: the server finds it gone within seconds by itself, and the bench
// started again is told meanwhile that its last connection has not ended, never that another
// bench runs.
void TestLedgerDatabase::powerCutFreesTheNameWithinSeconds()
{
    if (const QString reason = NetFault::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString name = QStringLiteral("bench-power");
    auto lost = bench(name, m_server.tcpUri(m_database));
    QVERIFY(lost);
    NetFault fault(m_server.port());
    QVERIFY2(fault.dropPackets(), qPrintable(fault.error()));
    QVERIFY2(fault.killSockets(), qPrintable(fault.error()));
    lost.reset();

    // Started again by the socket, as the port stays cut until the server has ended the session:
    // once the network is back, the lost connection's end would answer the server itself.
    auto result = LedgerDatabase::connect(m_uri, name);
    QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(result));
    const auto &again = std::get<std::unique_ptr<LedgerDatabase>>(result);
    std::optional<LedgerDatabase::Error> refused = again->adoptPlan(planName(), planRows());
    QVERIFY(refused);
    QCOMPARE(refused->message, stillHeld(name));
    const bool taken = holdsWithin(60000, [&] {
        refused = again->adoptPlan(planName(), planRows());
        return !refused || refused->kind != Kind::NameStillHeld;
    });
    QVERIFY2(taken, "the server holds the lost session a minute on");
    QVERIFY2(!refused, qPrintable(refused->message));
    QVERIFY2(fault.restore(), qPrintable(fault.error()));
}

// A bench's network cut for longer than the server waits for a silent peer: the server ends the
// bench's session, and once the network is back the bench's next call connects again and holds
// its name again.
void TestLedgerDatabase::networkCutLongerThanTheServerWaits()
{
    if (const QString reason = NetFault::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString name = QStringLiteral("bench-cut");
    const auto database = bench(name, m_server.tcpUri(m_database));
    QVERIFY(database);
    const QByteArrayList before = nameHolder(name);
    QCOMPARE(before.size(), 2);
    NetFault fault(m_server.port());
    QVERIFY2(fault.dropPackets(), qPrintable(fault.error()));
    QVERIFY(!database->linesSince(Everything));
    Session watcher(m_uri);
    const auto sessionEnded = [&] {
        const auto found = watcher.firstRow(
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1"), {before[0]});
        return found && found->value(0) == "0";
    };
    QVERIFY2(holdsWithin(60000, sessionEnded), "the server holds the cut session a minute on");
    QVERIFY2(fault.restore(), qPrintable(fault.error()));

    QVERIFY2(holdsWithin(60000, [&] { return bool(database->linesSince(Everything)); }),
             qPrintable(database->error()));
    const QByteArrayList after = nameHolder(name);
    QCOMPARE(after.size(), 2);
    QVERIFY(after[0] != before[0]);
    QCOMPARE(after[1], before[1]);
}

void TestLedgerDatabase::serverAwayAndBack()
{
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    // Only what comes after it is recovered at the next start, which then syncs a few files
    // rather than every one the databases were made with.
    QVERIFY2(m_server.execute(m_database, QStringLiteral("CHECKPOINT")),
             qPrintable(m_server.error()));
    const LedgerLine done = lineOf(2, Outcome::Done, QStringLiteral("bench-a"));
    QVERIFY(database->deliver(done));

    QVERIFY2(m_server.stop(QStringLiteral("immediate")), qPrintable(m_server.error()));
    const auto started = std::chrono::steady_clock::now();
    QVERIFY(!database->linesSince(Everything));
    QVERIFY(!database->deliver(lineOf(3, Outcome::Failed, QStringLiteral("bench-a"))));
    QCOMPARE(database->claim(takenOn(OwnPort), {}).kind, Claim::Kind::Unreachable);
    const auto refused = connectError(m_uri);
    QVERIFY(refused);
    QCOMPARE(refused->kind, Kind::Unreachable);
    // Each call at most one connect timeout, of 2 s.
    QVERIFY(msBetween(started, std::chrono::steady_clock::now()) < slack(8000));

    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    const LedgerLine failed = lineOf(3, Outcome::Failed, QStringLiteral("bench-a"));
    QVERIFY2(database->deliver(failed), qPrintable(database->error()));
    const auto lines = database->linesSince(Everything);
    QVERIFY(lines);
    QCOMPARE(linesOf(lines->lines), (std::vector{done, failed}));
}

// A server that stops answering with its connections open: a call ends at its deadline, the
// next at the connection's, and a bench that lets go ends the call waiting at once.
void TestLedgerDatabase::hangingServerCostsACallItsDeadline()
{
    const auto a = bench(QStringLiteral("bench-a"));
    const auto b = bench(QStringLiteral("bench-b"));
    QVERIFY(a && b);
    const QByteArrayList bSession = nameHolder(QStringLiteral("bench-b"));
    QCOMPARE(bSession.size(), 2);

    // b's call held on the server by a lock of the test's own, until the server says it waits
    // there: only then does the server stop, so that b lets go of a call in progress.
    Session locker(m_uri);
    QVERIFY(locker.execute(QStringLiteral("BEGIN")));
    QVERIFY(locker.execute(QStringLiteral("LOCK TABLE tolvane_line IN ACCESS EXCLUSIVE MODE")));
    std::optional<std::chrono::steady_clock::time_point> bEnded;
    std::jthread waiting([&] {
        b->linesSince(Everything);
        bEnded = std::chrono::steady_clock::now();
    });
    Session watcher(m_uri);
    const auto bWaitsOnTheLock = [&] {
        const auto found =
            watcher.firstRow(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1"
                                            " AND state = 'active' AND wait_event_type = 'Lock'"),
                             {bSession[0]});
        return found && found->value(0) == "1";
    };
    QVERIFY2(QTest::qWaitFor(bWaitsOnTheLock, 10000), "b's call never waited on the server");
    m_server.pause();
    const auto abandoned = std::chrono::steady_clock::now();
    b->abandon();
    waiting.join();
    QCOMPARE(b->error(), QStringLiteral("the bench let go of the ledger"));
    const long long endedAfter = msBetween(abandoned, *bEnded);
    QVERIFY2(endedAfter < slack(1000), qPrintable(QString::number(endedAfter)));
    QVERIFY(!b->deliver(lineOf(4, Outcome::Done)));

    auto started = std::chrono::steady_clock::now();
    const LedgerLine sentBeforeDeadline = lineOf(2, Outcome::Done, QStringLiteral("bench-a"));
    QVERIFY(!a->deliver(sentBeforeDeadline));
    const long long first = msBetween(started, std::chrono::steady_clock::now());
    QVERIFY2(a->error().contains(QLatin1String("did not answer")), qPrintable(a->error()));
    QVERIFY2(first >= LedgerDatabase::CallDeadlineMs - 100 &&
                 first < LedgerDatabase::CallDeadlineMs + slack(1000),
             qPrintable(QString::number(first)));
    started = std::chrono::steady_clock::now();
    QVERIFY(!a->linesSince(Everything));
    QVERIFY(msBetween(started, std::chrono::steady_clock::now()) < 2000 + slack(1000));

    m_server.resume();
    QVERIFY(locker.execute(QStringLiteral("ROLLBACK")));
    const LedgerLine done = lineOf(3, Outcome::Done, QStringLiteral("bench-a"));
    // The session that a dropped holds the bench's name until the server, going on, finds its
    // connection gone; a refuses to go on under that name until then, as a bench does.
    QTRY_VERIFY2_WITH_TIMEOUT(a->deliver(done), qPrintable(a->error()), 10000);
    const auto lines = a->linesSince(Everything);
    QVERIFY(lines);
    // The line sent before the deadline was read by the server once it went on.
    QCOMPARE(linesOf(lines->lines), (std::vector{sentBeforeDeadline, done}));
}

// After a connection made again, what the call sends keeps the call's deadline: only the
// connecting has the connection's 2 s.
void TestLedgerDatabase::reconnectionLeavesTheCallItsDeadline()
{
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    const QByteArrayList holder = nameHolder(QStringLiteral("bench-a"));
    QCOMPARE(holder.size(), 2);
    // A line that the server takes longer to write than a connection is given, and less long
    // than a call.
    QVERIFY2(m_server.execute(
                 m_database,
                 QStringLiteral("CREATE OR REPLACE FUNCTION tolvane_test_slow() RETURNS trigger"
                                " LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(2.5); RETURN NEW;"
                                " END $$; CREATE OR REPLACE TRIGGER slow BEFORE INSERT ON"
                                " tolvane_line FOR EACH ROW WHEN (NEW.detail = 'slow')"
                                " EXECUTE FUNCTION tolvane_test_slow()")),
             qPrintable(m_server.error()));
    QVERIFY2(endSession(holder[0]), qPrintable(m_server.error()));
    const bool delivered =
        database->deliver(lineOf(2, Outcome::Done, QStringLiteral("bench-a"), "slow"));
    QVERIFY2(m_server.execute(m_database, QStringLiteral("DROP TRIGGER slow ON tolvane_line")),
             qPrintable(m_server.error()));
    QVERIFY2(delivered, qPrintable(database->error()));
}

// A name is looked up beside the call, and its addresses given to libpq; the name stays the
// server's.
void TestLedgerDatabase::hostNameConnects()
{
    const auto database =
        bench(QStringLiteral("bench-a"), QStringLiteral("postgresql://localhost:%1/%2?user=tolvane")
                                             .arg(m_server.port())
                                             .arg(m_database));
    QVERIFY(database);
    QCOMPARE(database->server(),
             QStringLiteral("localhost:%1/%2").arg(m_server.port()).arg(m_database));
}

// Where no name server answers, in namespaces of a child of the test's own: a lookup that hangs
// costs a call the connection's deadline, and a bench that lets go ends it at once.
void TestLedgerDatabase::hostNameLookedUpWithinTheDeadline()
{
    if (!childserver::isRoot())
        QSKIP("needs root, for network and mount namespaces of the test's own");
    if (const QString missing = childserver::missingProgram({{"unshare", "util-linux"}});
        !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("--"),
                 QStringLiteral(LEDGER_LOOKUP_PROGRAM)});
    QVERIFY2(child.waitForFinished(120000), qPrintable(child.errorString()));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAll().constData());
}

void TestLedgerDatabase::viewCopiesAsLedgerCsv()
{
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    const std::vector<LedgerLine> written{
        lineOf(2, Outcome::Taken, QStringLiteral("bench-a")),
        lineOf(2, Outcome::Done, QStringLiteral("bench-a"), "Verify OK, \"all\" four"),
    };
    for (const LedgerLine &line : written)
        QVERIFY(database->deliver(line));
    auto other = LedgerDatabase::connect(m_uri, QStringLiteral("bench-b"));
    QVERIFY(!std::get<std::unique_ptr<LedgerDatabase>>(other)->adoptPlan(
        QStringLiteral("elsewhere"), planRows()));
    QVERIFY(std::get<std::unique_ptr<LedgerDatabase>>(other)->deliver(
        lineOf(3, Outcome::Done, QStringLiteral("bench-b"))));

    const auto copied =
        m_server.psql(m_database, {QStringLiteral("-c"),
                                   QStringLiteral("\\copy (select * from ledger where plan = "
                                                  "'%1') to stdout csv header")
                                       .arg(planName())});
    QVERIFY2(copied, qPrintable(m_server.error()));
    QByteArray expected = ledgerHeader().toUtf8() + ",plan,bench\n";
    for (const LedgerLine &line : written)
        expected += line.toCsv().chopped(1) + ',' + planName().toUtf8() + ",bench-a\n";
    QCOMPARE(*copied, expected);
}

int main(int argc, char **argv)
{
    return runWithServer<TestLedgerDatabase>(argc, argv);
}

#include "tst_ledgerdatabase.moc"
