// The bench's engine by its events: which row each dongle gets, what each port shows, and what a
// read-back or an adapter pulled out means for a row. Its commands run in the real program.
#include "batchengine/batchengine.h"
#include "batchengine/portcommand.h"
#include "benchfront/benchtexts.h"
#include "tests/support/batchbench.h"
#include "tools/dongle/simulateddongle.h"

#include <QDir>
#include <QSignalSpy>
#include <QTimer>

#include <map>
#include <memory>
#include <set>

namespace {
const QString Header = QStringLiteral("local-ip,target-ip,store-code");

QString rowLine(int n)
{
    return QStringLiteral("10.11.0.%1,10.11.0.100,%1").arg(n);
}

ConfigRecord rowRecord(int n)
{
    const QByteArray text = QByteArray::number(n);
    return BatchBench::recordOf("10.11.0." + text, "10.11.0.100", text);
}

// A bench's engine with a record of everything it said.
class EngineRun {
public:
    explicit EngineRun(BatchBench &bench, const QStringList &ports = {}, QList<int> redo = {})
    {
        QObject::connect(&engine, &BatchEngine::portChanged,
                         [this](const PortEvent &event) { events.push_back(event); });
        QObject::connect(&engine, &BatchEngine::recorded, [this](const LedgerLine &line) {
            lines.push_back(line);
            if (onRecorded)
                onRecorded(line);
        });
        BatchRequest request;
        request.planPath = bench.planPath();
        request.ports = ports;
        request.redo = std::move(redo);
        request.program = bench.program();
        failure = engine.prepare(request);
    }

    // Runs it to its end; false when it did not end in time, or said so more than once.
    bool run(int timeoutMs = 60000)
    {
        QSignalSpy ended(&engine, &BatchEngine::ended);
        engine.start();
        if (ended.isEmpty() && !ended.wait(timeoutMs))
            return false;
        // The wait returns at the first ended(): one queued behind it is counted too.
        QCoreApplication::processEvents();
        return ended.count() == 1 && !engine.running();
    }

    QList<PortState> states() const
    {
        QList<PortState> found;
        for (const PortEvent &event : events)
            found << event.state;
        return found;
    }

    BatchEngine engine;
    std::optional<BatchEngine::Failure> failure;
    std::vector<PortEvent> events;
    std::vector<LedgerLine> lines;
    std::function<void(const LedgerLine &)> onRecorded;
};

// Each done row's dongle, as it held it when the row was done.
class DoneDongles {
public:
    void keep(const ConfigRecord &record) { m_held.push_back(record); }
    // No two dongles with one row, and each the row it was given.
    bool eachItsOwnRow(int rows) const
    {
        std::set<ConfigRecord> distinct(m_held.begin(), m_held.end());
        if (distinct.size() != m_held.size() || int(m_held.size()) != rows)
            return false;
        for (int n = 1; n <= rows; ++n) {
            if (!distinct.contains(rowRecord(n)))
                return false;
        }
        return true;
    }

private:
    std::vector<ConfigRecord> m_held;
};
} // namespace

class TestBatchEngine : public QObject {
    Q_OBJECT

private slots:
    // A port that is the dongle: taken off, the adapter goes; the next one plugged in comes up
    // under the same path. Each gets its own row, and the port goes on at once.
    void replugged()
    {
        constexpr int Rows = 3;
        BatchBench bench;
        QStringList plan{Header};
        for (int n = 1; n <= Rows; ++n)
            plan << rowLine(n);
        bench.writePlan(plan);
        SimulatedDongle dongle({}, bench.port(1));
        EngineRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        DoneDongles done;
        int fresh = 0;
        // Ends the last plug-in that is still to come with the test.
        const QObject scope;
        run.onRecorded = [&](const LedgerLine &line) {
            if (line.outcome != Outcome::Done)
                return;
            done.keep(dongle.record());
            dongle.plugOut();
            // The next one a moment later, while the port asks whether the last one is there.
            QTimer::singleShot(300, &scope, [&] {
                dongle.swap(BatchBench::freshRecord(++fresh), 0);
                dongle.plugIn();
            });
        };
        QVERIFY(run.run());
        QVERIFY(done.eachItsOwnRow(Rows));
        for (int row = 2; row <= Rows + 1; ++row)
            QCOMPARE(bench.outcomes(row), (QStringList{"taken", "done"}));
        const BatchTotals totals = run.engine.totals();
        QCOMPARE(BenchTexts::headline(totals),
                 QStringLiteral("done 3 of 3, failed 0, set aside 0, left 0"));
        QCOMPARE(totals.doneHere, 3);

        // What the port showed for the first dongle, in order.
        const QList<PortState> first = run.states().first(6);
        QCOMPARE(first, (QList{PortState::Asking, PortState::Answered, PortState::Writing,
                               PortState::ReadingBack, PortState::Done, PortState::Waiting}));
        QCOMPARE(BenchTexts::portLine(run.events[4]),
                 QStringLiteral("row 2 done and verified - remove the dongle"));
        QCOMPARE(BenchTexts::soundOf(run.events[4]), BenchTexts::Sound::Pass);
        QCOMPARE(run.states().last(), PortState::Ended);
        // The plan is done: the port has nothing left, and says so.
        QCOMPARE(BenchTexts::tileText(run.events.back()), QStringLiteral("nothing left"));
    }

    void readBackOfAnotherDongle_data()
    {
        QTest::addColumn<bool>("forgets");
        QTest::newRow("a dongle that acknowledges and forgets") << true;
        QTest::newRow("a dongle swapped for a fresh one once its write was acknowledged") << false;
    }

    // Settings read back other than written cannot tell the two apart: the dongle taken off may
    // hold the row, so it is set aside and the next dongle gets the next row.
    void readBackOfAnotherDongle()
    {
        QFETCH(bool, forgets);
        BatchBench bench;
        bench.writePlan({Header, rowLine(1), rowLine(2)});
        SimulatedDongle dongle(DongleBehaviour{.forgetWrites = forgets}, bench.port(1));
        EngineRun run(bench, {bench.port(1)});
        std::vector<ConfigRecord> takenOff;
        int fresh = 0;
        run.onRecorded = [&](const LedgerLine &line) {
            if (line.outcome == Outcome::SetAside)
                dongle.swap(BatchBench::freshRecord(++fresh), 0);
        };
        // Off the cable a moment after its write was acknowledged, well before the read-back's
        // first frame, which comes no sooner than 300 ms after its child has opened the port.
        QElapsedTimer sinceWrite;
        QTimer swapAfterAck;
        QObject::connect(&swapAfterAck, &QTimer::timeout, [&] {
            if (forgets || fresh > 0 || dongle.writeRequests() == 0)
                return;
            if (!sinceWrite.isValid())
                sinceWrite.start();
            if (sinceWrite.elapsed() >= 50) {
                takenOff.push_back(dongle.record());
                dongle.swap(BatchBench::freshRecord(++fresh), 0);
            }
        });
        swapAfterAck.start(10);
        QVERIFY(run.run());

        QCOMPARE(bench.outcomes(2), (QStringList{"taken", "set-aside"}));
        QCOMPARE(bench.outcomes(3), (QStringList{"taken", "done"}));
        const QString detail = bench.ledger()[1][9];
        QVERIFY2(detail.startsWith(QLatin1String("Verify failed - local-ip written 10.11.0.1")),
                 qPrintable(detail));
        QCOMPARE(dongle.record(), rowRecord(2));
        if (!forgets)
            QCOMPARE(takenOff, std::vector{rowRecord(1)});
        const QStringList open = BenchTexts::openRows(run.engine.book());
        QCOMPARE(open.size(), 1);
        QVERIFY2(
            open[0].startsWith(
                QStringLiteral("row 2 set aside on %1: Verify failed - ").arg(bench.port(1))) &&
                open[0].contains(QLatin1String("may hold the row")),
            qPrintable(open[0]));
        const auto setAside =
            std::find_if(run.events.begin(), run.events.end(),
                         [](const PortEvent &e) { return e.state == PortState::SetAside; });
        QVERIFY(setAside != run.events.end());
        QCOMPARE(setAside->row, 2);
        QCOMPARE(BenchTexts::soundOf(*setAside), BenchTexts::Sound::Fail);
        // The port waits for this dongle to go, and says so.
        const QString said = BenchTexts::portLine(*setAside);
        QVERIFY2(said.startsWith(QStringLiteral("row 2 set aside: Verify failed - ")) &&
                     said.endsWith(QStringLiteral("may hold the row - remove the dongle")),
                 qPrintable(said));
    }

    void adapterPulledDuringTheDownload_data()
    {
        QTest::addColumn<bool>("afterTheRequest");
        QTest::addColumn<QStringList>("outcomes");
        QTest::newRow("before the write request left: back in the queue")
            << false << QStringList{"taken", "failed", "taken", "done"};
        QTest::newRow("after the write request left: set aside")
            << true << QStringList{"taken", "set-aside"};
    }

    // What was sent decides what the row's fate is.
    void adapterPulledDuringTheDownload()
    {
        QFETCH(bool, afterTheRequest);
        QFETCH(QStringList, outcomes);
        BatchBench bench;
        bench.writePlan({Header, rowLine(1), rowLine(2)});
        // It takes the write request and never answers it.
        SimulatedDongle dongle(DongleBehaviour{.silentAfterWrite = true}, bench.port(1));
        EngineRun run(bench, {bench.port(1)});
        bool pulled = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const bool taken = std::any_of(run.lines.begin(), run.lines.end(), [](const auto &l) {
                return l.outcome == Outcome::Taken;
            });
            // The Upload that found the dongle sent two frames; the Download's opening frame
            // is the third, its write request the fourth.
            const size_t frames = dongle.frames().size();
            if (!pulled && taken && frames >= (afterTheRequest ? 4u : 3u)) {
                pulled = true;
                dongle.plugOut();
                dongle.swap(BatchBench::freshRecord(1), 0);
                dongle.plugIn();
            }
        });
        watch.start(10);
        int fresh = 1;
        run.onRecorded = [&](const LedgerLine &line) {
            if (line.outcome == Outcome::Done)
                dongle.swap(BatchBench::freshRecord(++fresh), 0);
        };
        QVERIFY(run.run());
        QVERIFY(pulled);
        QCOMPARE(bench.outcomes(2), outcomes);
        const QString detail = bench.ledger()[1][9];
        QVERIFY2(detail.endsWith(QLatin1String(": the adapter was unplugged")), qPrintable(detail));
        QCOMPARE(bench.outcomes(3), (QStringList{"taken", "done"}));
    }

    // Rows alike one after another are one line of the summary; a row with a reason keeps its own.
    void openRowsInRuns()
    {
        BatchBench bench;
        QStringList plan{QStringLiteral("port,") + Header};
        for (int n = 1; n <= 8; ++n)
            plan << (n == 5 ? bench.port(2) : QString()) + u',' + rowLine(n);
        bench.writePlan(plan);
        {
            auto ledger = Ledger::open(bench.ledgerPath());
            auto &open = std::get<std::unique_ptr<Ledger>>(ledger);
            Settings row4{"10.11.0.3", "10.11.0.100", "3", "none"};
            for (const Outcome outcome : {Outcome::Taken, Outcome::SetAside}) {
                QVERIFY(open->append({QDateTime::currentDateTimeUtc(),
                                      4,
                                      bench.port(1),
                                      {},
                                      row4,
                                      outcome,
                                      QStringLiteral("Time Out"),
                                      {},
                                      {}}));
            }
        }
        EngineRun run(bench, {bench.port(1)});
        QCOMPARE(BenchTexts::openRows(run.engine.book()),
                 (QStringList{QStringLiteral("rows 2-3 left, for any port"),
                              QStringLiteral("row 4 set aside on %1: Time Out").arg(bench.port(1)),
                              QStringLiteral("row 5 left, for any port"),
                              QStringLiteral("row 6 left, for %1").arg(bench.port(2)),
                              QStringLiteral("rows 7-9 left, for any port")}));
        QCOMPARE(BenchTexts::headline(run.engine.totals()),
                 QStringLiteral("done 0 of 8, failed 0, set aside 1, left 7"));

        // Given again once checked, and only while the bench is not running.
        QCOMPARE(run.engine.redo(4), std::nullopt);
        QCOMPARE(run.engine.totals().setAside, 0);
        QVERIFY(run.engine.redo(4).has_value());
    }

    // A plan done already ends as it starts, and says so once: a window would list its open rows
    // twice.
    void doneAtTheStartEndsOnce()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1)});
        {
            auto ledger = Ledger::open(bench.ledgerPath());
            auto &open = std::get<std::unique_ptr<Ledger>>(ledger);
            QVERIFY(open->append({QDateTime::currentDateTimeUtc(),
                                  2,
                                  bench.port(1),
                                  {},
                                  {"10.11.0.1", "10.11.0.100", "1", "none"},
                                  Outcome::Done,
                                  {},
                                  {},
                                  {}}));
        }
        EngineRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        QVERIFY(run.run());
    }

    // The ports and the ledger of a bench at work stay as they are until it has ended.
    void runningBenchNotPreparedAgain()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1)});
        EngineRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        QSignalSpy ended(&run.engine, &BatchEngine::ended);
        run.engine.start();
        BatchRequest request;
        request.planPath = bench.planPath();
        request.ports = {bench.port(2)};
        request.program = bench.program();
        const auto refused = run.engine.prepare(request);
        QVERIFY(refused);
        QCOMPARE(refused->kind, BatchEngine::Failure::Kind::Usage);
        QCOMPARE(run.engine.ports(), QStringList{bench.port(1)});
        run.engine.stopNow();
        QVERIFY(ended.count() == 1 || ended.wait());
    }

    // A port's command let go while its child runs ends the child and calls nobody back: the
    // port that asked, its timers included, goes first.
    void commandLetGoWhileRunning()
    {
        bool called = false;
        {
            PortCommand command(QStringLiteral("/bin/sh"), QStringLiteral("none"), nullptr);
            command.run({QStringLiteral("-c"), QStringLiteral("exec sleep 30")},
                        [&called](const CommandResult &) { called = true; });
            QVERIFY(command.running());
        }
        QVERIFY(!called);
    }

    // A window prepares its bench again whenever the plan or the ports change: what the ports
    // held before (a watch on each one's folder) is let go.
    void preparedAgainHoldsNoMoreDescriptors()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1)});
        const QStringList ports{bench.port(1), bench.port(2)};
        EngineRun run(bench, ports);
        QVERIFY(!run.failure);
        const auto descriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
        const auto held = descriptors();
        BatchRequest request;
        request.planPath = bench.planPath();
        request.ports = ports;
        request.program = bench.program();
        for (int again = 0; again < 3; ++again)
            QVERIFY(!run.engine.prepare(request));
        QCOMPARE(descriptors(), held);
    }
};

QTEST_GUILESS_MAIN(TestBatchEngine)
#include "tst_batchengine.moc"
