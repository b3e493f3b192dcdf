// Benches that share one plan through the PostgreSQL ledger: each bench a `tolvane batch` child
// with a folder of its own (its copy of the plan, its journal beside it) and simulated dongles
// behind its ports, against a server of the test's own.
#include "tests/support/elapsed.h"
#include "tests/support/pgserver.h"
#include "tests/support/sharedbenches.h"
#include "tools/dongle/simulateddongle.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

using namespace sharedbenches;

namespace {

// Distinctive, so that no text can hold it by chance.
const QString Secret = QStringLiteral("Wq7-Zebra-Lantern");

QDateTime timeOf(const QStringList &line)
{
    return QDateTime::fromString(line.value(Time), Qt::ISODateWithMs);
}

} // namespace

class TestSharedLedger : public QObject {
    Q_OBJECT

    // The view's lines of the plan, each its fields.
    std::vector<QStringList> view(const QString &plan);
    // The view's lines of the plan that the bench wrote, as its journal has them.
    std::vector<QStringList> viewOf(const QString &plan, const QString &bench);

    PgServer m_server;
    const QString m_database = QStringLiteral("benches");
    QString m_uri;
    // Where no server is.
    QTemporaryDir m_empty;

private slots:
    void initTestCase();

    void twoBenchesShareOnePlan();
    void benchKilledAndStartedAgain();
    void serverAwayAndBack();
    void benchEndsWhileServerAway();
    void serverHangs();
    void planOfTheNameDiffers();
    void benchNameInUse();
    void labelDeliveredBeforeItEnds();
    void nothingLeftWaitsForRowsElsewhere();
    void refusedAtStart_data();
    void refusedAtStart();
    void databaseClientOnlyForADatabase_data();
    void databaseClientOnlyForADatabase();
};

void TestSharedLedger::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QVERIFY2(m_server.createDatabase(m_database), qPrintable(m_server.error()));
    m_uri = m_server.uri(m_database);
}

std::vector<QStringList> TestSharedLedger::view(const QString &plan)
{
    return sharedbenches::viewOf(m_server, m_database, plan);
}

std::vector<QStringList> TestSharedLedger::viewOf(const QString &plan, const QString &bench)
{
    return sharedbenches::viewOf(m_server, m_database, plan, bench);
}

// Three ports on each of two benches, shared rows, dongles one after another on every port.
void TestSharedLedger::twoBenchesShareOnePlan()
{
    constexpr int Rows = 12;
    const QString plan = QStringLiteral("shared");
    Station a(QStringLiteral("A"), 3, planOf(Rows));
    Station b(QStringLiteral("B"), 3, planOf(Rows));
    Technician technician({&a, &b});
    ProgramRun *runA = a.start(m_uri, plan);
    ProgramRun *runB = b.start(m_uri, plan);
    QVERIFY(technician.workUntil([&] { return runA->finished() && runB->finished(); }));
    const ProgramOutcome outcomes[] = {runA->finish(), runB->finish()};

    // One may end while the other writes its last rows; the last to end sees the whole plan done.
    QStringList summaries;
    for (const ProgramOutcome &outcome : outcomes) {
        QVERIFY2(outcome.status == 0 || outcome.status == 1, qPrintable(outcome.err));
        summaries << summaryOf(outcome);
    }
    QVERIFY2(summaries.contains(QStringLiteral("done 12 of 12, failed 0, set aside 0, left 0")),
             qPrintable(summaries.join(u'\n')));

    const std::map<int, int> dongles = technician.donglesByRow();
    const std::vector<QStringList> lines = view(plan);
    for (int row = 2; row <= Rows + 1; ++row) {
        QCOMPARE(dongles.count(row) ? dongles.at(row) : 0, 1);
        QCOMPARE(outcomesOf(lines, row), (QStringList{"taken", "done"}));
    }
    for (const Station *station : {&a, &b}) {
        QCOMPARE(viewOf(plan, station->name), station->bench.ledger());
        const std::vector<QStringList> journal = station->bench.ledger();
        QVERIFY2(std::any_of(journal.begin(), journal.end(),
                             [](const QStringList &line) { return isDone(line.value(Outcome)); }),
                 qPrintable(station->name + QStringLiteral(" did no row")));
    }
}

// One bench killed at random moments and started again while the other goes on.
void TestSharedLedger::benchKilledAndStartedAgain()
{
    constexpr int Rows = 12;
    constexpr int Kills = 6;
    const QString plan = QStringLiteral("killed");
    Station a(QStringLiteral("A"), 2, planOf(Rows));
    Station b(QStringLiteral("B"), 2, planOf(Rows));
    Technician technician({&a, &b});
    ProgramRun *runB = b.start(m_uri, plan);
    for (int kill = 0; kill < Kills; ++kill) {
        const int delay = QRandomGenerator::global()->bounded(200, 3000);
        qInfo("kill %d after %d ms", kill + 1, delay);
        ProgramRun *runA = a.start(m_uri, plan);
        QElapsedTimer clock;
        clock.start();
        technician.workUntil([&] { return clock.elapsed() >= delay; });
        runA->sendSignal(SIGKILL);
        const ProgramOutcome killed = runA->finish();
        // Or it came to its end first, every row of the plan taken.
        if (killed.exit == QProcess::NormalExit) {
            QVERIFY2(killed.status == 0 || killed.status == 1, qPrintable(killed.err));
            break;
        }
        QCOMPARE(killed.status, SIGKILL);
    }
    ProgramRun *runA = a.start(m_uri, plan);
    QVERIFY(technician.workUntil([&] { return runA->finished() && runB->finished(); }));
    for (const ProgramOutcome &outcome : {runA->finish(), runB->finish()})
        QVERIFY2(outcome.status == 0 || outcome.status == 1, qPrintable(outcome.err));

    const std::vector<QStringList> lines = view(plan);
    for (const auto &[row, count] : technician.donglesByRow()) {
        const QStringList outcomes = outcomesOf(lines, row);
        QVERIFY2(count == 1,
                 qPrintable(QStringLiteral("row %1 on %2 dongles").arg(row).arg(count)));
        QVERIFY2(outcomes.contains(QLatin1String("taken")) ||
                     std::any_of(outcomes.begin(), outcomes.end(), isDone),
                 qPrintable(QStringLiteral("row %1: %2").arg(row).arg(outcomes.join(u' '))));
    }
    for (int row = 2; row <= Rows + 1; ++row) {
        const QStringList outcomes = outcomesOf(lines, row);
        // A row whose bench ended while writing it is set aside, not given again by itself.
        QVERIFY2(outcomes.count(QLatin1String("taken")) <= 1 && !outcomes.isEmpty() &&
                     outcomes.constLast() != QLatin1String("taken"),
                 qPrintable(QStringLiteral("row %1: %2").arg(row).arg(outcomes.join(u' '))));
    }
    // Every line of each journal is in the database.
    for (const Station *station : {&a, &b}) {
        const std::vector<QStringList> delivered = viewOf(plan, station->name);
        for (const QStringList &line : station->bench.ledger()) {
            QVERIFY2(std::find(delivered.begin(), delivered.end(), line) != delivered.end(),
                     qPrintable(station->name + u' ' + line.join(u',')));
        }
    }
}

// The server stopped at once while rows are being written, and started again after a while.
void TestSharedLedger::serverAwayAndBack()
{
    constexpr int Rows = 9;
    constexpr int Ports = 3;
    const QString plan = QStringLiteral("away");
    // Only what comes after it is recovered at the next start.
    QVERIFY2(m_server.execute(m_database, QStringLiteral("CHECKPOINT")),
             qPrintable(m_server.error()));
    Station a(QStringLiteral("A"), Ports, planOf(Rows));
    Technician technician({&a});
    ProgramRun *run = a.start(m_uri, plan);
    const auto taken = [&] {
        QStringList all;
        for (int row = 2; row <= Rows + 1; ++row)
            all << outcomesOf(a.bench.ledger(), row).filter(QStringLiteral("taken"));
        return all.size();
    };
    QVERIFY(technician.workUntil([&] { return taken() == Ports; }));

    QVERIFY2(m_server.stop(QStringLiteral("immediate")), qPrintable(m_server.error()));
    const QDateTime stopped = QDateTime::currentDateTimeUtc();
    // The rows in progress finish, and every port, its next dongle on it, waits for the ledger.
    QVERIFY(technician.workUntil([&] {
        const QString err = run->errorSoFar();
        for (int n = 1; n <= Ports; ++n) {
            if (!err.contains(a.bench.port(n) + QStringLiteral(": ledger unreachable - waiting")))
                return false;
        }
        return true;
    }));
    QCOMPARE(taken(), Ports);
    const QDateTime restarted = QDateTime::currentDateTimeUtc();
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));

    QVERIFY(technician.workUntil([&] { return run->finished(); }));
    const ProgramOutcome outcome = run->finish();
    QCOMPARE(outcome.status, 0);
    QCOMPARE(summaryOf(outcome), QStringLiteral("done 9 of 9, failed 0, set aside 0, left 0"));
    const std::vector<QStringList> journal = a.bench.ledger();
    for (const QStringList &line : journal) {
        const bool whileAway = timeOf(line) > stopped && timeOf(line) < restarted;
        QVERIFY2(!(whileAway && line.value(Outcome) == QLatin1String("taken")),
                 qPrintable(line.join(u',')));
    }
    QCOMPARE(viewOf(plan, a.name), journal);
    const std::vector<QStringList> lines = view(plan);
    for (int row = 2; row <= Rows + 1; ++row)
        QCOMPARE(outcomesOf(lines, row), (QStringList{"taken", "done"}));
}

// The last rows done while the server is away: the bench ends, and its next start delivers them.
void TestSharedLedger::benchEndsWhileServerAway()
{
    constexpr int Rows = 2;
    const QString plan = QStringLiteral("ended away");
    QVERIFY2(m_server.execute(m_database, QStringLiteral("CHECKPOINT")),
             qPrintable(m_server.error()));
    Station a(QStringLiteral("A"), Rows, planOf(Rows));
    Technician technician({&a});
    ProgramRun *run = a.start(m_uri, plan);
    QVERIFY(technician.workUntil([&] {
        return outcomesOf(a.bench.ledger(), 2).contains(QLatin1String("taken")) &&
               outcomesOf(a.bench.ledger(), 3).contains(QLatin1String("taken"));
    }));
    QVERIFY2(m_server.stop(QStringLiteral("immediate")), qPrintable(m_server.error()));
    QVERIFY(technician.workUntil([&] { return run->finished(); }));
    const ProgramOutcome away = run->finish();
    // Not everything reached the ledger.
    QCOMPARE(away.status, 73);
    QVERIFY2(away.err.contains(QStringLiteral("ledger unreachable: 2 lines of %1 go to it when "
                                              "the bench starts again")
                                   .arg(a.bench.ledgerPath())),
             qPrintable(away.err));

    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    const ProgramOutcome again = a.start(m_uri, plan)->finish();
    QCOMPARE(again.status, 0);
    QCOMPARE(summaryOf(again), QStringLiteral("done 2 of 2, failed 0, set aside 0, left 0"));
    QCOMPARE(viewOf(plan, a.name), a.bench.ledger());
}

// The server stopped with its connections open (SIGSTOP), as one whose machine stalls, while rows
// are being written: every port says so within 8 s and no row is taken, the rows in progress
// finish, and a Ctrl+C is heard at once. The bench ends with its lines waiting, and started again
// once the server goes on, delivers them and does the rest.
void TestSharedLedger::serverHangs()
{
    constexpr int Rows = 6;
    constexpr int Ports = 2;
    const QString plan = QStringLiteral("hangs");
    Station a(QStringLiteral("A"), Ports, planOf(Rows));
    Technician technician({&a});
    ProgramRun *run = a.start(m_uri, plan);
    const auto count = [&](const char *outcome) {
        QStringList all;
        for (int row = 2; row <= Rows + 1; ++row)
            all << outcomesOf(a.bench.ledger(), row).filter(QLatin1String(outcome));
        return all.size();
    };
    QVERIFY(technician.workUntil([&] { return count("taken") == Ports; }));

    m_server.pause();
    const auto paused = std::chrono::steady_clock::now();
    const auto allWaiting = [&] {
        const QString err = run->errorSoFar();
        for (int n = 1; n <= Ports; ++n) {
            if (!err.contains(a.bench.port(n) + QStringLiteral(": ledger unreachable - waiting")))
                return false;
        }
        return count("done") == Ports;
    };
    QVERIFY(technician.workUntil(allWaiting, 30000));
    const long long waitingAfter = msBetween(paused, std::chrono::steady_clock::now());
    QVERIFY2(waitingAfter < 8000 + slack(1000), qPrintable(QString::number(waitingAfter)));
    QCOMPARE(count("taken"), Ports);

    run->sendSignal(SIGINT);
    const auto stopped = std::chrono::steady_clock::now();
    QTRY_VERIFY_WITH_TIMEOUT(run->errorSoFar().contains(QLatin1String("stopping:")), 5000);
    const long long heardAfter = msBetween(stopped, std::chrono::steady_clock::now());
    QVERIFY2(heardAfter < slack(1000), qPrintable(QString::number(heardAfter)));
    const ProgramOutcome away = run->finish();
    QCOMPARE(away.status, SIGINT);
    QVERIFY2(away.err.contains(QStringLiteral("ledger unreachable: %1 lines of %2 go to it when "
                                              "the bench starts again")
                                   .arg(Ports)
                                   .arg(a.bench.ledgerPath())),
             qPrintable(away.err));

    m_server.resume();
    run = a.start(m_uri, plan);
    QVERIFY(technician.workUntil([&] { return run->finished(); }));
    const ProgramOutcome again = run->finish();
    QCOMPARE(again.status, 0);
    QCOMPARE(summaryOf(again), QStringLiteral("done 6 of 6, failed 0, set aside 0, left 0"));
    QCOMPARE(viewOf(plan, a.name), a.bench.ledger());
    for (const auto &[row, dongles] : technician.donglesByRow())
        QVERIFY2(dongles == 1, qPrintable(QStringLiteral("row %1: %2").arg(row).arg(dongles)));
}

// The first bench under a name loads its plan; a later one with other rows is refused.
void TestSharedLedger::planOfTheNameDiffers()
{
    const QString plan = QStringLiteral("differs");
    // Its port is not there: it waits, the plan loaded.
    BatchBench first;
    first.writePlan(planOf(3));
    ProgramRun *waiting = first.start(
        {"--ledger", m_uri, "--plan-name", plan, "--bench", "A", "--port", first.port(1)});
    const QStringList count{
        QStringLiteral("-At"), QStringLiteral("-c"),
        QStringLiteral("select count(*) from tolvane_plan_row r join tolvane_plan p on "
                       "p.id = r.plan where p.name = '%1'")
            .arg(plan)};
    // Its port's first line comes once its ledger is open, the plan loaded.
    const bool said = QTest::qWaitFor(
        [&] {
            return waiting->finished() ||
                   waiting->errorSoFar().contains(first.port(1) + QStringLiteral(": "));
        },
        60000);
    QVERIFY2(said && !waiting->finished(), qPrintable(waiting->errorSoFar()));
    QCOMPARE(m_server.psql(m_database, count).value_or(QByteArray()), QByteArray("3\n"));

    QStringList other = planOf(4);
    other[2] = QStringLiteral("10.7.0.99,10.7.0.254,2");
    Station second(QStringLiteral("B"), 1, other);
    const ProgramOutcome refused = second.start(m_uri, plan)->finish();
    QCOMPARE(refused.status, 65);
    QCOMPARE(refused.messages(),
             (QStringList{"the plan 'differs' in the database has other rows",
                          second.bench.planPath() +
                              ": row 3: local-ip 10.7.0.99 here, 10.7.0.2 in the database",
                          second.bench.planPath() + ": row 5: not in the database"}));
    QVERIFY(second.dongles[0]->frames().empty());
    QVERIFY(waiting->sendSignal(SIGINT));
    QCOMPARE(waiting->finish().status, SIGINT);
}

// A second bench under the name of one that runs is refused at once, nothing sent, and the
// first goes on as before.
void TestSharedLedger::benchNameInUse()
{
    const QString plan = QStringLiteral("one name");
    Station first(QStringLiteral("A"), 1, planOf(3));
    Technician technician({&first});
    ProgramRun *running = first.start(m_uri, plan);
    QVERIFY(technician.workUntil(
        [&] { return outcomesOf(first.bench.ledger(), 2).contains(QLatin1String("done")); }));

    Station second(QStringLiteral("A"), 1, planOf(3));
    const auto started = std::chrono::steady_clock::now();
    const ProgramOutcome refused = second.start(m_uri, plan)->finish();
    QCOMPARE(refused.status, 75);
    QVERIFY2(refused.err.contains(QLatin1String("'A'")) &&
                 refused.err.contains(QLatin1String("--bench")),
             qPrintable(refused.err));
    QVERIFY(msBetween(started, std::chrono::steady_clock::now()) < slack(3000));
    QVERIFY(second.dongles[0]->frames().empty());
    QVERIFY(second.bench.ledger().empty());

    QVERIFY(technician.workUntil([&] { return running->finished(); }));
    const ProgramOutcome outcome = running->finish();
    QCOMPARE(outcome.status, 0);
    QCOMPARE(summaryOf(outcome), QStringLiteral("done 3 of 3, failed 0, set aside 0, left 0"));
    QCOMPARE(viewOf(plan, first.name), first.bench.ledger());
}

// A label printed again from the shell on a shared plan: its lines are in the server's view by
// the time the command has ended, not only once a bench starts again on its journal.
void TestSharedLedger::labelDeliveredBeforeItEnds()
{
    const QString plan = QStringLiteral("labelled");
    Station station(QStringLiteral("A"), 1, planOf(1));
    Technician technician({&station});
    ProgramRun *batch = station.start(m_uri, plan);
    QVERIFY(technician.workUntil([&] { return batch->finished(); }));
    QCOMPARE(batch->finish().status, 0);

    QTemporaryDir folder;
    const QString label = folder.filePath(QStringLiteral("label.txt"));
    QFile file(label);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("ROW {row}\n") > 0);
    file.close();
    ProgramRun reprint(station.bench.program(),
                       {QStringLiteral("label"), station.bench.planPath(), QStringLiteral("2"),
                        QStringLiteral("--ledger"), m_uri, QStringLiteral("--plan-name"), plan,
                        QStringLiteral("--bench"), station.name, QStringLiteral("--label-printer"),
                        QStringLiteral("file:") + folder.path(), QStringLiteral("--label"), label});
    const ProgramOutcome printed = reprint.finish();
    QVERIFY2(printed.status == 0, qPrintable(printed.err));
    QCOMPARE(outcomesOf(view(plan), 2),
             (QStringList{"taken", "done", "label-sent", "label-printed"}));
}

// A bench with nothing left to claim while another writes the last row keeps its dongle waiting
// for that row, which would come back should nothing of it have reached its dongle, and ends once
// the row is settled, with the whole plan's totals.
void TestSharedLedger::nothingLeftWaitsForRowsElsewhere()
{
    const QString plan = QStringLiteral("awaited");
    Station slow(QStringLiteral("slow"), 1, planOf(2));
    Station quick(QStringLiteral("quick"), 1, planOf(2));
    Technician technician({&quick});
    ProgramRun *slowRun = slow.start(m_uri, plan);
    QVERIFY(slow.bench.waitFor(2, QStringLiteral("taken")));
    // Stopped with its row taken, as a bench whose computer stalls: the row stays in progress
    // for as long as the other bench is watched.
    QVERIFY(slowRun->sendSignal(SIGSTOP));
    ProgramRun *quickRun = quick.start(m_uri, plan);
    const QString waiting = QStringLiteral("nothing left to claim: waiting for row 2 on bench "
                                           "slow, which may come back");
    const bool waited =
        technician.workUntil([&] { return quickRun->errorSoFar().contains(waiting); }, 60000);
    QVERIFY(slowRun->sendSignal(SIGCONT));
    QVERIFY2(waited, qPrintable(quickRun->errorSoFar()));
    QVERIFY(!quickRun->finished());
    QVERIFY(technician.workUntil([&] { return slowRun->finished() && quickRun->finished(); }));
    for (ProgramRun *run : {slowRun, quickRun}) {
        const ProgramOutcome outcome = run->finish();
        QVERIFY2(outcome.status == 0, qPrintable(outcome.err));
        QCOMPARE(summaryOf(outcome), QStringLiteral("done 2 of 2, failed 0, set aside 0, left 0"));
    }
}

void TestSharedLedger::refusedAtStart_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a password in the URI")
        << "postgresql://tolvane:" + Secret + "@/benches?host=" + m_server.socketFolder() << 64
        << "leave it out of the URI and put it in ~/.pgpass";
    QTest::newRow("no server") << "postgresql:///benches?host=" + m_empty.path() << 73
                               << m_empty.path();
    QTest::newRow("login refused") << m_server.uri(m_database, QStringLiteral("ghost")) << 73
                                   << "role \"ghost\" does not exist";
}

void TestSharedLedger::refusedAtStart()
{
    QFETCH(QString, uri);
    QFETCH(int, status);
    QFETCH(QString, reason);
    Station station(QStringLiteral("A"), 1, planOf(2));
    const auto started = std::chrono::steady_clock::now();
    const ProgramOutcome outcome = station.start(uri, QStringLiteral("refused"))->finish();
    const long long took = msBetween(started, std::chrono::steady_clock::now());
    QCOMPARE(outcome.status, status);
    QVERIFY2(outcome.err.contains(reason), qPrintable(outcome.err));
    // At once: no wait for a connect timeout, of 2 s.
    QVERIFY2(took < slack(3000), qPrintable(QString::number(took)));
    QVERIFY(station.dongles[0]->frames().empty());
    QFile journal(station.bench.ledgerPath());
    const QString written =
        journal.open(QIODevice::ReadOnly) ? QString::fromUtf8(journal.readAll()) : QString();
    for (const QString &text : {outcome.out, outcome.err, written}) {
        for (const char *part : {"Zebra", "Lantern"})
            QVERIFY2(!text.contains(QLatin1String(part)), qPrintable(text));
    }
}

void TestSharedLedger::databaseClientOnlyForADatabase_data()
{
    QTest::addColumn<bool>("database");
    QTest::newRow("a ledger in a file") << false;
    QTest::newRow("a ledger in a database") << true;
}

// The bench loads the database client for a ledger on a database, and only then. Asked once it
// says what its port does, its ledger then open.
void TestSharedLedger::databaseClientOnlyForADatabase()
{
    QFETCH(bool, database);
    BatchBench bench;
    bench.writePlan(planOf(1));
    QStringList options{QStringLiteral("--port"), bench.port(1)};
    if (database)
        options << QStringLiteral("--ledger") << m_uri;
    ProgramRun *run = bench.start(options);
    QTRY_VERIFY2_WITH_TIMEOUT(run->errorSoFar().contains(bench.port(1) + QStringLiteral(": ")),
                              qPrintable(run->errorSoFar()), 30000);
    QCOMPARE(run->mapsLibrary(QStringLiteral("libpq")), database);
    QCOMPARE(run->mapsLibrary(QStringLiteral("tolvane-ledger")), database);
    QVERIFY(run->sendSignal(SIGINT));
    QCOMPARE(run->finish().status, SIGINT);
}

int main(int argc, char **argv)
{
    return runWithServer<TestSharedLedger>(argc, argv);
}

#include "tst_sharedledger.moc"
