// The ledger that benches share, against a real PostgreSQL server of the test's own.
#include "ledgerdatabase/ledgerdatabase.h"
#include "tests/support/elapsed.h"
#include "tests/support/pgserver.h"
#include "transaction/settingstext.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdio>
#include <thread>

using Claim = LedgerDatabase::Claim;
using Kind = LedgerDatabase::Error::Kind;
using Numbered = LedgerDatabase::Numbered;

namespace {

// Distinctive, so that no message can hold it by chance.
const QString Secret = QStringLiteral("Wq7-Zebra-Lantern");

constexpr qint64 Everything = 0;

std::vector<PlanRow> planRows()
{
    std::vector<PlanRow> rows;
    for (int line = 2; line <= 5; ++line) {
        const QString n = QString::number(line);
        rows.push_back({line,
                        line % 2 == 0 ? QString() : QStringLiteral("/dev/ttyUSB0"),
                        {"10.1.0." + n, QStringLiteral("10.1.0.254"), n, QStringLiteral("hard")}});
    }
    return rows;
}

LedgerLine lineOf(int row, Outcome outcome, const QString &bench = {}, const QString &detail = {})
{
    LedgerLine line;
    line.time = QDateTime(QDate(2026, 12, 16), QTime(17, 46, 10, 100 + row), Qt::UTC);
    line.row = row;
    line.port = QStringLiteral("/dev/ttyUSB0");
    line.settings = planRows()[size_t(row - 2)].settings;
    line.outcome = outcome;
    line.detail = detail;
    line.bench = bench;
    return line;
}

std::vector<LedgerLine> linesOf(const std::vector<Numbered> &numbered)
{
    std::vector<LedgerLine> lines;
    lines.reserve(numbered.size());
    for (const Numbered &each : numbered)
        lines.push_back(each.line);
    return lines;
}

bool holdsTaken(const std::vector<Numbered> &lines, int row)
{
    return std::any_of(lines.begin(), lines.end(), [&](const Numbered &each) {
        return each.line.row == row && each.line.outcome == Outcome::Taken;
    });
}

// The test's own: its function and data row.
QString planName()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const char *tag = QTest::currentDataTag();
    return tag ? function + u'/' + QString::fromUtf8(tag) : function;
}

std::optional<LedgerDatabase::Error> connectError(const QString &uri)
{
    auto result = LedgerDatabase::connect(uri, QStringLiteral("bench-a"));
    if (auto *error = std::get_if<LedgerDatabase::Error>(&result))
        return *error;
    return std::nullopt;
}

// A claim from another thread, which holds its transaction open inside stillFree until let go.
class HeldClaim {
public:
    HeldClaim(LedgerDatabase &database, const LedgerLine &taken)
        : m_thread([this, &database, taken] {
            m_claim = database.claim(taken, Everything, [this](const std::vector<Numbered> &) {
                m_holding.release();
                m_letGo.tryAcquire(1, 60000);
                return true;
            });
        })
    {}

    // Whatever the test found, the thread ends before the test does.
    ~HeldClaim() { finish(); }

    bool holding() { return m_holding.tryAcquire(1, 60000); }
    Claim finish()
    {
        m_letGo.release();
        if (m_thread.joinable())
            m_thread.join();
        return m_claim;
    }

private:
    QSemaphore m_holding;
    QSemaphore m_letGo;
    Claim m_claim = Claim::Unreachable;
    std::thread m_thread;
};

} // namespace

class TestLedgerDatabase : public QObject {
    Q_OBJECT

    // Connected and with the test's plan adopted, or the test's failure.
    std::unique_ptr<LedgerDatabase> bench(const QString &name, const QString &uri = {});
    // The URI of a new database, or empty.
    QString newDatabase(const QString &name);

    PgServer m_server;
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
    void oneOfTwoClaimsAtOnceTakes();
    void claimHeldMakesOthersLocked();
    void oneNameOneBench();
    void deliverTwiceKeepsOne();
    void linesAfterInCommitOrder();
    void passwordInUriRefused_data();
    void passwordInUriRefused();
    void badUri_data();
    void badUri();
    void noServerUnreachableAtOnce();
    void loginRefused();
    void passwordFromPassFile();
    void serverAwayAndBack();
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

std::unique_ptr<LedgerDatabase> TestLedgerDatabase::bench(const QString &name, const QString &uri)
{
    auto result = LedgerDatabase::connect(uri.isEmpty() ? m_uri : uri, name);
    if (auto *error = std::get_if<LedgerDatabase::Error>(&result)) {
        qWarning("%s", qPrintable(error->message));
        return nullptr;
    }
    auto database = std::move(std::get<std::unique_ptr<LedgerDatabase>>(result));
    if (auto error = database->adoptPlan(planName(), planRows())) {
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
    QCOMPARE(*versions, QByteArray("1\n"));
}

void TestLedgerDatabase::newerSchemaRefused()
{
    const QString uri = newDatabase(QStringLiteral("newer"));
    QVERIFY(bench(QStringLiteral("bench-a"), uri));
    QVERIFY2(m_server.execute(QStringLiteral("newer"),
                              QStringLiteral("UPDATE tolvane_schema SET version = 2")),
             qPrintable(m_server.error()));
    const auto error = connectError(uri);
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::Failed);
    QVERIFY2(error->message.contains(QLatin1String("version 2")), qPrintable(error->message));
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

void TestLedgerDatabase::oneOfTwoClaimsAtOnceTakes()
{
    std::array benches{bench(QStringLiteral("bench-a")), bench(QStringLiteral("bench-b"))};
    QVERIFY(benches[0] && benches[1]);
    for (const PlanRow &row : planRows()) {
        std::array<Claim, 2> claims{};
        QSemaphore ready;
        QSemaphore go;
        std::vector<std::thread> threads;
        for (size_t i = 0; i < benches.size(); ++i) {
            threads.emplace_back([&, i] {
                ready.release();
                go.acquire();
                claims[i] = benches[i]->claim(lineOf(row.line, Outcome::Taken), Everything,
                                              [&](const std::vector<Numbered> &lines) {
                                                  return !holdsTaken(lines, row.line);
                                              });
            });
        }
        ready.acquire(2);
        go.release(2);
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(std::count(claims.begin(), claims.end(), Claim::Taken), 1);
        const Claim other = claims[0] == Claim::Taken ? claims[1] : claims[0];
        QVERIFY2(other == Claim::Locked || other == Claim::NotFree,
                 qPrintable(QStringLiteral("row %1: %2").arg(row.line).arg(int(other))));
    }
    const auto lines = benches[0]->linesAfter(Everything);
    QVERIFY(lines);
    QCOMPARE(lines->size(), planRows().size());
}

void TestLedgerDatabase::claimHeldMakesOthersLocked()
{
    const auto first = bench(QStringLiteral("bench-a"));
    const auto second = bench(QStringLiteral("bench-b"));
    QVERIFY(first && second);
    std::vector<Numbered> seen;
    const auto freeOf = [&](int row) {
        return [&seen, row](const std::vector<Numbered> &lines) {
            seen = lines;
            return !holdsTaken(lines, row);
        };
    };
    {
        HeldClaim held(*first, lineOf(3, Outcome::Taken));
        QVERIFY(held.holding());
        QCOMPARE(second->claim(lineOf(3, Outcome::Taken), Everything, freeOf(3)), Claim::Locked);
        QVERIFY(seen.empty());
        QCOMPARE(held.finish(), Claim::Taken);
    }
    QCOMPARE(second->claim(lineOf(3, Outcome::Taken), Everything, freeOf(3)), Claim::NotFree);
    QCOMPARE(linesOf(seen), std::vector{lineOf(3, Outcome::Taken, QStringLiteral("bench-a"))});
    QCOMPARE(second->claim(lineOf(4, Outcome::Taken), Everything, freeOf(4)), Claim::Taken);
}

void TestLedgerDatabase::deliverTwiceKeepsOne()
{
    const auto database = bench(QStringLiteral("bench-a"));
    QVERIFY(database);
    const LedgerLine done = lineOf(2, Outcome::Done, QStringLiteral("bench-a"), "Verify OK");
    QVERIFY2(database->deliver(done), qPrintable(database->error()));
    QVERIFY2(database->deliver(done), qPrintable(database->error()));
    const auto lines = database->linesAfter(Everything);
    QVERIFY(lines);
    QCOMPARE(linesOf(*lines), std::vector{done});
}

void TestLedgerDatabase::linesAfterInCommitOrder()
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

    const auto all = b->linesAfter(Everything);
    QVERIFY(all);
    QCOMPARE(linesOf(*all), written);
    QVERIFY((*all)[0].id < (*all)[1].id && (*all)[1].id < (*all)[2].id);
    const auto later = a->linesAfter((*all)[0].id);
    QVERIFY(later);
    QCOMPARE(linesOf(*later), std::vector(written.begin() + 1, written.end()));
    QCOMPARE(a->linesAfter((*all)[2].id)->size(), size_t(0));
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

// A second bench under a name in use is refused before it sends anything; the name is free
// again once the first bench's connection has gone.
void TestLedgerDatabase::oneNameOneBench()
{
    auto first = bench(QStringLiteral("bench-one"));
    QVERIFY(first);
    auto result = LedgerDatabase::connect(m_uri, QStringLiteral("bench-one"));
    QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(result));
    const auto second = std::move(std::get<std::unique_ptr<LedgerDatabase>>(result));
    const auto refused = second->adoptPlan(planName(), planRows());
    QVERIFY(refused);
    QCOMPARE(refused->kind, Kind::NameInUse);
    QVERIFY2(refused->message.contains(QLatin1String("'bench-one'")) &&
                 refused->message.contains(QLatin1String("--bench")),
             qPrintable(refused->message));
    QVERIFY(first->linesAfter(Everything));
    QVERIFY(bench(QStringLiteral("bench-two")));

    first.reset();
    // The server lets go of the name when the first bench's session has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!second->adoptPlan(planName(), planRows()), 10000);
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
    QVERIFY(!database->linesAfter(Everything));
    QVERIFY(!database->deliver(lineOf(3, Outcome::Failed, QStringLiteral("bench-a"))));
    QCOMPARE(database->claim(lineOf(4, Outcome::Taken), Everything,
                             [](const std::vector<Numbered> &) { return true; }),
             Claim::Unreachable);
    const auto refused = connectError(m_uri);
    QVERIFY(refused);
    QCOMPARE(refused->kind, Kind::Unreachable);
    // Each call at most one connect timeout, of 2 s.
    QVERIFY(msBetween(started, std::chrono::steady_clock::now()) < slack(8000));

    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    const LedgerLine failed = lineOf(3, Outcome::Failed, QStringLiteral("bench-a"));
    QVERIFY2(database->deliver(failed), qPrintable(database->error()));
    const auto lines = database->linesAfter(Everything);
    QVERIFY(lines);
    QCOMPARE(linesOf(*lines), (std::vector{done, failed}));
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
