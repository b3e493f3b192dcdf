// Benches on a shared plan whose network fails for real: `tolvane batch` over loopback TCP to a
// server of the test's own, its port's packets dropped by nftables, and a power cut of the bench's
// computer (the bench killed, its sockets destroyed with ss -K).
#include "tests/support/elapsed.h"
#include "tests/support/netfault.h"
#include "tests/support/sharedbenches.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <csignal>

using namespace sharedbenches;

namespace {

// The sanitizers' build: GCC says so by a macro, clang by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_CLANG_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TOLVANE_CLANG_ASAN)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

using Clock = std::chrono::steady_clock;

constexpr int Rows = 8;
constexpr int Ports = 2;
// Shorter than the server takes to find a silent client gone (about 11 s): it learns only once
// the network is back, from the answer of the computer that has forgotten the connection.
constexpr int PowerCutMs = 5000;
constexpr int RestartAfterMs = 3000;
constexpr int NextRowWithinMs = 60000;
constexpr int FinishWithinMs = 180000;

int takenLines(const std::vector<QStringList> &lines)
{
    return int(std::count_if(lines.begin(), lines.end(), [](const QStringList &line) {
        return line.value(Outcome) == QLatin1String("taken");
    }));
}

bool hasDone(const std::vector<QStringList> &lines)
{
    return std::any_of(lines.begin(), lines.end(),
                       [](const QStringList &line) { return isDone(line.value(Outcome)); });
}

// Whether every port of the station has said, in the text, that it waits for the ledger and why.
bool allPortsWaiting(const Station &station, const QString &said)
{
    for (int n = 1; n <= int(station.dongles.size()); ++n) {
        const QRegularExpression waiting(QRegularExpression::escape(station.bench.port(n)) +
                                         QStringLiteral(": ledger unreachable - waiting: \\S"));
        if (!said.contains(waiting))
            return false;
    }
    return true;
}

// What a bench started again says while the server still holds its name for its last connection.
QString nameStillHeld(const Station &station)
{
    return station.name + QStringLiteral("'s last connection has not ended on the server yet: "
                                         "asking for the name again every 2 s");
}

// The first line of the journal that the view lacks, or nothing.
QString missingFromView(const std::vector<QStringList> &journal,
                        const std::vector<QStringList> &delivered)
{
    for (const QStringList &line : journal) {
        if (std::find(delivered.begin(), delivered.end(), line) == delivered.end())
            return line.join(u',');
    }
    return {};
}

// What a power cut of a bench's computer left: when it came, the rows the bench was writing, and
// how many `taken` lines its journal had.
struct PowerCut {
    Clock::time_point at;
    std::set<int> interrupted;
    int takenLines = 0;
};

} // namespace

class TestBenchFaults : public QObject {
    Q_OBJECT

    // Until the station's journal has a `taken` line more than it had, within the time.
    bool nextRowTaken(Technician &technician, const Station &station, ProgramRun *run,
                      int takenBefore, qint64 timeoutMs);
    // Once the bench has done a row and has just taken another: its packets dropped, it killed,
    // and its sockets destroyed, the server's ends of them left as they are.
    void cutPower(NetFault &fault, Technician &technician, const Station &station, ProgramRun *run,
                  PowerCut &cut);
    // The plan of a bench started again after a power cut has ended: every row done or set aside,
    // those it was writing set aside, none on two dongles, every line of its journal in the view.
    void checkSettled(const Technician &technician, const Station &station, const QString &plan,
                      const PowerCut &cut, const ProgramOutcome &outcome);
    // No row on two dongles, and every line of the station's journal in the shared view.
    void checkOneDongleARow(const Technician &technician, const Station &station,
                            const QString &plan);

    PgServer m_server{PgServer::Listen::SocketAndLoopback};
    const QString m_database = QStringLiteral("faults");
    QString m_uri;

private slots:
    void initTestCase();

    void powerCutThenStartedAgain_data();
    void powerCutThenStartedAgain();
    void startedAgainWhileTheServerHoldsItsName();
    void runningBenchCutForMinutes();
};

void TestBenchFaults::initTestCase()
{
    if (const QString reason = NetFault::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QVERIFY2(m_server.createDatabase(m_database), qPrintable(m_server.error()));
    m_uri = m_server.tcpUri(m_database);
}

bool TestBenchFaults::nextRowTaken(Technician &technician, const Station &station, ProgramRun *run,
                                   int takenBefore, qint64 timeoutMs)
{
    return technician.workUntil(
               [&] { return takenLines(station.bench.ledger()) > takenBefore || run->finished(); },
               timeoutMs) &&
           takenLines(station.bench.ledger()) > takenBefore;
}

void TestBenchFaults::cutPower(NetFault &fault, Technician &technician, const Station &station,
                               ProgramRun *run, PowerCut &cut)
{
    QVERIFY2(
        technician.workUntil([&] { return hasDone(station.bench.ledger()) || run->finished(); }),
        qPrintable(run->errorSoFar()));
    // A row just taken has its whole Download before it: those taken together at the start may
    // be ending.
    QVERIFY2(
        nextRowTaken(technician, station, run, takenLines(station.bench.ledger()), NextRowWithinMs),
        qPrintable(run->errorSoFar()));
    QVERIFY2(fault.dropPackets(), qPrintable(fault.error()));
    QVERIFY(run->sendSignal(SIGKILL));
    cut.at = Clock::now();
    QCOMPARE(run->finish().status, SIGKILL);
    QVERIFY2(fault.killSockets(), qPrintable(fault.error()));
    const std::vector<QStringList> journal = station.bench.ledger();
    cut.interrupted = rowsInProgress(journal);
    QVERIFY(!cut.interrupted.empty());
    cut.takenLines = takenLines(journal);
}

void TestBenchFaults::checkSettled(const Technician &technician, const Station &station,
                                   const QString &plan, const PowerCut &cut,
                                   const ProgramOutcome &outcome)
{
    const std::vector<QStringList> lines = viewOf(m_server, m_database, plan);
    int done = 0;
    int setAside = 0;
    for (int row = 2; row <= Rows + 1; ++row) {
        const QStringList outcomes = outcomesOf(lines, row);
        const QString why = QStringLiteral("row %1: %2").arg(row).arg(outcomes.join(u' '));
        QVERIFY2(outcomes.count(QLatin1String("taken")) == 1, qPrintable(why));
        const QString last = outcomes.constLast();
        QVERIFY2(isDone(last) || last == QLatin1String("set-aside"), qPrintable(why));
        QVERIFY2(!cut.interrupted.count(row) || last == QLatin1String("set-aside"),
                 qPrintable(why));
        ++(isDone(last) ? done : setAside);
    }
    QCOMPARE(summaryOf(outcome), QStringLiteral("done %1 of %2, failed 0, set aside %3, left 0")
                                     .arg(done)
                                     .arg(Rows)
                                     .arg(setAside));
    QCOMPARE(outcome.status, setAside > 0 ? 1 : 0);
    checkOneDongleARow(technician, station, plan);
}

void TestBenchFaults::checkOneDongleARow(const Technician &technician, const Station &station,
                                         const QString &plan)
{
    for (const auto &[row, dongles] : technician.donglesByRow())
        QVERIFY2(dongles == 1,
                 qPrintable(QStringLiteral("row %1 on %2 dongles").arg(row).arg(dongles)));
    const QString missing =
        missingFromView(station.bench.ledger(), viewOf(m_server, m_database, plan, station.name));
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void TestBenchFaults::powerCutThenStartedAgain_data()
{
    QTest::addColumn<bool>("secondBenchFirst");
    QTest::newRow("restarted after the cut") << false;
    QTest::newRow("a second live bench refused before the cut") << true;
}

// A bench's computer loses power while a row is being written, and is started again soon after
// the network is back, the server having learnt only then that its connection is gone: it is
// not refused, sets the rows it was writing aside and does the rest of the plan. A second bench
// under its name while it runs is refused at once, nothing sent.
void TestBenchFaults::powerCutThenStartedAgain()
{
    QFETCH(bool, secondBenchFirst);
    const QString plan =
        QStringLiteral("power cut: ") + QString::fromLatin1(QTest::currentDataTag());
    Station a(QStringLiteral("A"), Ports, planOf(Rows));
    Technician technician({&a});
    ProgramRun *first = a.start(m_uri, plan);
    if (secondBenchFirst) {
        // Its name held once it has taken a row.
        QVERIFY2(nextRowTaken(technician, a, first, 0, NextRowWithinMs),
                 qPrintable(first->errorSoFar()));
        Station second(a.name, 1, planOf(Rows));
        const auto started = Clock::now();
        const ProgramOutcome refused = second.start(m_uri, plan)->finish();
        const long long took = msBetween(started, Clock::now());
        QCOMPARE(refused.status, 75);
        QVERIFY2(refused.err.contains(QLatin1String("'A'")) &&
                     refused.err.contains(QLatin1String("--bench")),
                 qPrintable(refused.err));
        QVERIFY2(took < slack(3000), qPrintable(QString::number(took)));
        QVERIFY(second.dongles[0]->frames().empty());
        QVERIFY(second.bench.ledger().empty());
    }

    NetFault fault(m_server.port());
    PowerCut cut;
    cutPower(fault, technician, a, first, cut);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(technician.workUntil([&] { return msBetween(cut.at, Clock::now()) >= PowerCutMs; }));
    QVERIFY2(fault.restore(), qPrintable(fault.error()));
    const auto restored = Clock::now();

    QVERIFY(
        technician.workUntil([&] { return msBetween(restored, Clock::now()) >= RestartAfterMs; }));
    ProgramRun *again = a.start(m_uri, plan);
    QVERIFY2(nextRowTaken(technician, a, again, cut.takenLines,
                          NextRowWithinMs - msBetween(restored, Clock::now())),
             qPrintable(again->errorSoFar()));
    const auto taken = Clock::now();
    qInfo("next row taken %lld ms after the network came back, %lld ms after the power cut, "
          "%lld ms after the restart; the name still held at the restart: %s",
          msBetween(restored, taken), msBetween(cut.at, taken), msBetween(again->started, taken),
          again->errorSoFar().contains(nameStillHeld(a)) ? "yes" : "no");

    QVERIFY(technician.workUntil([&] { return again->finished(); }, FinishWithinMs));
    checkSettled(technician, a, plan, cut, again->finish());
}

// A bench's computer loses power and the bench is started again on the server's socket while its
// network stays cut: the server holds the lost session, and the name with it, until it finds the
// session silent. The bench says so, asks again by itself and takes the name within seconds.
void TestBenchFaults::startedAgainWhileTheServerHoldsItsName()
{
    const QString plan = QStringLiteral("name held");
    Station a(QStringLiteral("A"), Ports, planOf(Rows));
    Technician technician({&a});
    ProgramRun *first = a.start(m_uri, plan);
    NetFault fault(m_server.port());
    PowerCut cut;
    cutPower(fault, technician, a, first, cut);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(
        technician.workUntil([&] { return msBetween(cut.at, Clock::now()) >= RestartAfterMs; }));
    ProgramRun *again = a.start(m_server.uri(m_database), plan);
    QVERIFY2(
        technician.workUntil(
            [&] { return again->errorSoFar().contains(nameStillHeld(a)) || again->finished(); },
            NextRowWithinMs),
        qPrintable(again->errorSoFar()));
    const auto told = Clock::now();
    QVERIFY2(nextRowTaken(technician, a, again, cut.takenLines,
                          NextRowWithinMs - msBetween(cut.at, Clock::now())),
             qPrintable(again->errorSoFar()));
    const auto taken = Clock::now();
    qInfo("name said held %lld ms after the restart; next row taken %lld ms after the power cut, "
          "%lld ms after the restart",
          msBetween(again->started, told), msBetween(cut.at, taken),
          msBetween(again->started, taken));
    QVERIFY2(fault.restore(), qPrintable(fault.error()));

    QVERIFY(technician.workUntil([&] { return again->finished(); }, FinishWithinMs));
    checkSettled(technician, a, plan, cut, again->finish());
}

// A running bench's network cut for far longer than either end waits for the other: the rows it
// is writing finish, every port says why it waits and takes no row; once the network is back the
// bench connects again, takes its name again, delivers what it wrote meanwhile and does the rest.
void TestBenchFaults::runningBenchCutForMinutes()
{
    if (Sanitized)
        QSKIP("the cut lasts minutes: run in the plain build's pass only");
    constexpr int CutMs = 150000;
    const QString plan = QStringLiteral("cut for minutes");
    Station a(QStringLiteral("A"), Ports, planOf(Rows));
    Technician technician({&a});
    ProgramRun *run = a.start(m_uri, plan);
    // Every port writing a row: no claim is on its way when the cut comes.
    QVERIFY2(technician.workUntil([&] {
        const std::vector<QStringList> journal = a.bench.ledger();
        return run->finished() || (hasDone(journal) && rowsInProgress(journal).size() == Ports);
    }),
             qPrintable(run->errorSoFar()));
    QVERIFY2(!run->finished(), qPrintable(run->errorSoFar()));

    NetFault fault(m_server.port());
    QVERIFY2(fault.dropPackets(), qPrintable(fault.error()));
    const auto cut = Clock::now();
    const int takenAtCut = takenLines(a.bench.ledger());
    const qsizetype saidBefore = run->errorSoFar().size();
    bool waiting = false;
    QVERIFY(technician.workUntil(
        [&] {
            waiting = waiting || allPortsWaiting(a, run->errorSoFar().mid(saidBefore));
            return msBetween(cut, Clock::now()) >= CutMs;
        },
        CutMs + 10000));
    QVERIFY2(waiting, qPrintable(run->errorSoFar().mid(saidBefore)));
    // The rows it was writing have finished, and no other was taken.
    QVERIFY(rowsInProgress(a.bench.ledger()).empty());
    QCOMPARE(takenLines(a.bench.ledger()), takenAtCut);
    QVERIFY2(!run->finished(), qPrintable(run->errorSoFar()));
    QVERIFY2(fault.restore(), qPrintable(fault.error()));
    const auto restored = Clock::now();

    QVERIFY2(nextRowTaken(technician, a, run, takenAtCut, NextRowWithinMs),
             qPrintable(run->errorSoFar().mid(saidBefore)));
    const auto taken = Clock::now();
    qInfo("next row taken %lld ms after the network came back, %lld ms after the cut of %d ms",
          msBetween(restored, taken), msBetween(cut, taken), CutMs);

    QVERIFY(technician.workUntil([&] { return run->finished(); }, FinishWithinMs));
    const ProgramOutcome outcome = run->finish();
    QVERIFY2(outcome.status == 0, qPrintable(outcome.err));
    QCOMPARE(summaryOf(outcome), QStringLiteral("done 8 of 8, failed 0, set aside 0, left 0"));
    const std::vector<QStringList> lines = viewOf(m_server, m_database, plan);
    for (int row = 2; row <= Rows + 1; ++row)
        QCOMPARE(outcomesOf(lines, row), (QStringList{"taken", "done"}));
    checkOneDongleARow(technician, a, plan);
}

int main(int argc, char **argv)
{
    // A cut of minutes and the bench's recovery from it outlast Qt Test's five minutes a case.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    const int status = runWithServer<TestBenchFaults>(argc, argv);
    // Every case skipped without the faults: CTest is told so.
    return status == 0 && !NetFault::unavailableReason().isEmpty() ? 77 : status;
}

#include "tst_benchfaults.moc"
