// A bench that scans each dongle before its row, by the engine's events: which port a scan goes
// to, which scans are refused, and the unit on every line of a row. Its commands run in the real
// program, against simulated dongles.
#include "batchengine/batchengine.h"
#include "benchfront/benchtexts.h"
#include "tests/support/batchbench.h"
#include "tools/dongle/simulateddongle.h"

#include <QSignalSpy>

#include <algorithm>
#include <memory>

namespace {
const QString Header = QStringLiteral("local-ip,target-ip,store-code");
// From a dongle's answer to its state on the port: a few of its commands, on a loaded machine.
constexpr int StepMs = 30000;

QString rowLine(int n)
{
    return QStringLiteral("10.13.0.%1,10.13.0.100,%1").arg(n);
}

// The unit is the ledger's last column.
constexpr int UnitColumn = 10;

// A scanning bench's engine, with a record of everything it said.
class ScanRun {
public:
    explicit ScanRun(BatchBench &bench, const QStringList &ports,
                     const std::optional<LabelRequest> &labels = std::nullopt,
                     const QList<int> &redo = {})
    {
        QObject::connect(&engine, &BatchEngine::portChanged,
                         [this](const PortEvent &event) { events.push_back(event); });
        QObject::connect(&engine, &BatchEngine::recorded,
                         [this](const LedgerLine &line) { lines.push_back(line); });
        QObject::connect(&engine, &BatchEngine::noted,
                         [this](const BenchNote &note) { notes.push_back(note); });
        BatchRequest request;
        request.planPath = bench.planPath();
        request.ports = ports;
        request.program = bench.program();
        request.labels = labels;
        request.redo = redo;
        request.scan = true;
        failure = engine.prepare(request);
        engine.start();
    }

    ~ScanRun()
    {
        if (engine.running()) {
            QSignalSpy ended(&engine, &BatchEngine::ended);
            engine.stopNow();
            if (engine.running())
                ended.wait(StepMs);
        }
    }

    // How often the port has come to the state.
    qsizetype count(const QString &port, PortState state) const
    {
        return std::count_if(events.begin(), events.end(), [&](const PortEvent &event) {
            return event.port == port && event.state == state;
        });
    }

    // Until the port has come to the state so often.
    bool waitFor(const QString &port, PortState state, qsizetype times = 1)
    {
        return QTest::qWaitFor([&] { return count(port, state) >= times; }, StepMs);
    }

    // The port's last state.
    PortEvent last(const QString &port) const
    {
        const auto found = std::find_if(events.rbegin(), events.rend(),
                                        [&](const PortEvent &event) { return event.port == port; });
        return found == events.rend() ? PortEvent{} : *found;
    }

    bool waitForEnd()
    {
        return QTest::qWaitFor([&] { return !engine.running(); }, 2 * StepMs);
    }

    qsizetype noted(BenchNote::Kind kind) const
    {
        return std::count_if(notes.begin(), notes.end(),
                             [&](const BenchNote &note) { return note.kind == kind; });
    }

    BatchEngine engine;
    std::optional<BatchEngine::Failure> failure;
    std::vector<PortEvent> events;
    std::vector<LedgerLine> lines;
    std::vector<BenchNote> notes;
};

// The ledger's outcome and unit of each line of the row, first to last.
QStringList unitsOf(const BatchBench &bench, int row)
{
    QStringList found;
    for (const QStringList &line : bench.ledger()) {
        if (line.value(1) == QString::number(row))
            found << line.value(8) + u' ' + line.value(UnitColumn);
    }
    return found;
}
} // namespace

class TestBatchScan : public QObject {
    Q_OBJECT

private slots:
    // Each dongle scanned once, its unit on every line of its row, label lines and the label
    // itself included; a dongle asked again while it waits to be taken off is not scanned again.
    void everyLineCarriesItsUnit()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1), rowLine(2)});
        QTemporaryDir folder;
        const QString labelPath = folder.filePath(QStringLiteral("label.txt"));
        {
            QFile label(labelPath);
            QVERIFY(label.open(QIODevice::WriteOnly));
            label.write("ROW {row} UNIT {unit}\n");
        }
        const QString out = folder.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        auto labels =
            LabelRequest::fromOptions(QStringLiteral("file:") + out, labelPath, {}, {}, {});
        QVERIFY(std::holds_alternative<std::optional<LabelRequest>>(labels));
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::freshRecord(1), 0);
        const QString port = bench.port(1);
        ScanRun run(bench, {port}, std::get<std::optional<LabelRequest>>(labels));
        QVERIFY(!run.failure);

        QVERIFY(run.waitFor(port, PortState::Scanning));
        QCOMPARE(run.last(port).settings,
                 settingsOf(configFromRecord(BatchBench::freshRecord(1), 0)));
        QCOMPARE(BenchTexts::portLine(run.last(port)), QStringLiteral("scan the dongle"));
        // Nothing is written before the scan.
        QVERIFY(run.lines.empty());
        run.engine.scanned(QStringLiteral("SN-0001"));
        QVERIFY(run.waitFor(port, PortState::Done));
        const size_t frames = dongle.frames().size();
        // Asked twice more, it is the dongle that is done, not one to scan.
        QTRY_VERIFY_WITH_TIMEOUT(dongle.frames().size() >= frames + 4, StepMs);
        QCOMPARE(run.count(port, PortState::Scanning), 1);
        dongle.swap(BatchBench::freshRecord(2), 0);
        QVERIFY(run.waitFor(port, PortState::Scanning, 2));
        // A new dongle: its unit is not known yet.
        QCOMPARE(run.last(port).unit, QString());
        run.engine.scanned(QStringLiteral("SN-0002"));
        QVERIFY(run.waitForEnd());

        for (const auto &[row, unit] :
             {std::pair{2, QStringLiteral("SN-0001")}, std::pair{3, QStringLiteral("SN-0002")}}) {
            QStringList lines;
            for (const char *outcome : {"taken", "done", "label-sent", "label-printed"})
                lines << QLatin1String(outcome) + u' ' + unit;
            QCOMPARE(unitsOf(bench, row), lines);
            QFile label(QDir(out).filePath(QStringLiteral("plan-row-%1.txt").arg(row)));
            QVERIFY(label.open(QIODevice::ReadOnly));
            QCOMPARE(label.readAll(),
                     QStringLiteral("ROW %1 UNIT %2\n").arg(QString::number(row), unit).toUtf8());
        }
        // From the scan on, the port's events carry its unit.
        const auto writing =
            std::find_if(run.events.begin(), run.events.end(),
                         [](const PortEvent &e) { return e.state == PortState::Writing; });
        QVERIFY(writing != run.events.end());
        QCOMPARE(writing->unit, QStringLiteral("SN-0001"));
        QCOMPARE(run.noted(BenchNote::Kind::ScanRefused), 0);
    }

    // A unit that has a done row keeps it: a second dongle of the same code is already done
    // with that row, whatever it holds, and gets none of its own.
    void sameUnitTwice()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1), rowLine(2)});
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::freshRecord(1), 0);
        const QString port = bench.port(1);
        ScanRun run(bench, {port});
        QVERIFY(run.waitFor(port, PortState::Scanning));
        run.engine.scanned(QStringLiteral("SN-0042"));
        QVERIFY(run.waitFor(port, PortState::Done));
        dongle.swap(BatchBench::freshRecord(2), 0);
        QVERIFY(run.waitFor(port, PortState::Scanning, 2));
        run.engine.scanned(QStringLiteral("SN-0042"));
        QVERIFY(run.waitFor(port, PortState::Done, 2));
        QVERIFY(run.last(port).alreadyDone);
        QCOMPARE(run.last(port).row, 2);
        QCOMPARE(unitsOf(bench, 2),
                 (QStringList{"taken SN-0042", "done SN-0042", "already-done SN-0042"}));
        QCOMPARE(unitsOf(bench, 3), QStringList());
        // Left as it came: nothing was written to it.
        QCOMPARE(dongle.record(), BatchBench::freshRecord(2));

        dongle.swap(BatchBench::freshRecord(3), 0);
        QVERIFY(run.waitFor(port, PortState::Scanning, 3));
        run.engine.scanned(QStringLiteral("SN-0043"));
        QVERIFY(run.waitForEnd());
        QCOMPARE(unitsOf(bench, 3), (QStringList{"taken SN-0043", "done SN-0043"}));
    }

    // A row given again is written again to its own unit, before the rows in front of it.
    void redoneRowWrittenToItsUnit()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1), rowLine(2)});
        {
            auto ledger = Ledger::open(bench.ledgerPath());
            auto &open = std::get<std::unique_ptr<Ledger>>(ledger);
            const Settings row3{"10.13.0.2", "10.13.0.100", "2", "none"};
            for (const Outcome outcome : {Outcome::Taken, Outcome::SetAside}) {
                QVERIFY(open->append({QDateTime::currentDateTimeUtc(),
                                      3,
                                      bench.port(1),
                                      {},
                                      row3,
                                      outcome,
                                      QStringLiteral("Time Out"),
                                      {},
                                      QStringLiteral("SN-0007")}));
            }
        }
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::freshRecord(1), 0);
        const QString port = bench.port(1);
        ScanRun run(bench, {port}, std::nullopt, {3});
        QVERIFY(!run.failure);
        QVERIFY(run.waitFor(port, PortState::Scanning));
        run.engine.scanned(QStringLiteral("SN-0007"));
        QVERIFY(run.waitFor(port, PortState::Done));
        QCOMPARE(run.last(port).row, 3);
        dongle.swap(BatchBench::freshRecord(2), 0);
        QVERIFY(run.waitFor(port, PortState::Scanning, 2));
        run.engine.scanned(QStringLiteral("SN-0008"));
        QVERIFY(run.waitForEnd());
        QCOMPARE(unitsOf(bench, 3), (QStringList{"taken SN-0007", "set-aside SN-0007",
                                                 "taken SN-0007", "done SN-0007"}));
        QCOMPARE(unitsOf(bench, 2), (QStringList{"taken SN-0008", "done SN-0008"}));
    }

    // A unit whose row is being written on another port is refused where it was scanned again:
    // that port goes on waiting, and takes the next good code.
    void unitInProgressOnAnotherPort()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1), rowLine(2)});
        // Its Download is never answered: its row stays in progress.
        SimulatedDongle first(DongleBehaviour{.silentAfterWrite = true}, bench.port(1));
        first.setConfiguration(BatchBench::freshRecord(1), 0);
        SimulatedDongle second({}, bench.port(2));
        second.setConfiguration(BatchBench::freshRecord(2), 0);
        second.plugOut();
        const QString one = bench.port(1);
        const QString two = bench.port(2);
        ScanRun run(bench, {one, two});
        QVERIFY(run.waitFor(one, PortState::Scanning));
        second.plugIn();
        QVERIFY(run.waitFor(two, PortState::Scanning));
        run.engine.scanned(QStringLiteral("SN-0042"));
        QVERIFY(run.waitFor(one, PortState::Writing));

        // Within the tries of the Download that is never answered, seconds.
        run.engine.scanned(QStringLiteral("SN-0042"));
        QCOMPARE(run.noted(BenchNote::Kind::ScanRefused), 1);
        const BenchNote &refused = run.notes.back();
        QCOMPARE(refused.port, two);
        QCOMPARE(refused.reason, QStringLiteral("unit SN-0042 is on %1 with row 2").arg(one));
        QCOMPARE(BenchTexts::noteOf(refused),
                 QStringLiteral("%1: scan refused: unit SN-0042 is on %2 with row 2 - scan again")
                     .arg(two, one));
        QCOMPARE(run.last(two).state, PortState::Scanning);
        QCOMPARE(unitsOf(bench, 3), QStringList());

        run.engine.scanned(QStringLiteral("SN-0043"));
        QVERIFY(run.waitFor(two, PortState::Done));
        QCOMPARE(unitsOf(bench, 3), (QStringList{"taken SN-0043", "done SN-0043"}));
        run.engine.stopNow();
        QVERIFY(run.waitForEnd());
        // Stopped while written, or its tries run out: the row may be on its dongle.
        QCOMPARE(unitsOf(bench, 2), (QStringList{"taken SN-0042", "set-aside SN-0042"}));
    }

    // A label read twice at once: the second code goes to the next port, and is refused there
    // before the first port has taken a row for its unit.
    void unitScannedTwiceAtOnce()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1), rowLine(2)});
        SimulatedDongle first({}, bench.port(1));
        first.setConfiguration(BatchBench::freshRecord(1), 0);
        SimulatedDongle second({}, bench.port(2));
        second.setConfiguration(BatchBench::freshRecord(2), 0);
        second.plugOut();
        const QString one = bench.port(1);
        const QString two = bench.port(2);
        ScanRun run(bench, {one, two});
        QVERIFY(run.waitFor(one, PortState::Scanning));
        second.plugIn();
        QVERIFY(run.waitFor(two, PortState::Scanning));
        // While port 1 asks its dongle whether it is still there: it takes its row once the
        // dongle has answered.
        const size_t frames = first.frames().size();
        QVERIFY(QTest::qWaitFor([&] { return first.frames().size() > frames; }, StepMs));
        run.engine.scanned(QStringLiteral("SN-0042"));
        run.engine.scanned(QStringLiteral("SN-0042"));
        QCOMPARE(run.noted(BenchNote::Kind::ScanRefused), 1);
        QCOMPARE(run.notes.back().port, two);
        QVERIFY2(run.notes.back().reason.startsWith(QStringLiteral("unit SN-0042 is on ") + one),
                 qPrintable(run.notes.back().reason));

        run.engine.scanned(QStringLiteral("SN-0043"));
        QVERIFY(run.waitForEnd());
        QCOMPARE(run.lines.size(), size_t(4));
        for (const LedgerLine &line : run.lines) {
            QCOMPARE(line.unit,
                     line.port == one ? QStringLiteral("SN-0042") : QStringLiteral("SN-0043"));
        }
    }

    void badCodeRefused_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QString() << "the scan is empty";
        QTest::newRow("129 characters")
            << QString(129, u'7') << "the scan has 129 characters, a unit at most 128";
        QTest::newRow("a control character")
            << QStringLiteral("SN\x1b[2J") << "the scan holds a control character (U+001b)";
    }

    // A code that cannot be a unit changes nothing: the port waits on, first in line.
    void badCodeRefused()
    {
        QFETCH(QString, code);
        QFETCH(QString, reason);
        BatchBench bench;
        bench.writePlan({Header, rowLine(1)});
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::freshRecord(1), 0);
        const QString port = bench.port(1);
        ScanRun run(bench, {port});
        QVERIFY(run.waitFor(port, PortState::Scanning));
        run.engine.scanned(code);
        QCOMPARE(run.noted(BenchNote::Kind::ScanRefused), 1);
        QCOMPARE(run.notes.back().port, port);
        QCOMPARE(run.notes.back().reason, reason);
        QCOMPARE(run.last(port).state, PortState::Scanning);
        QVERIFY(run.lines.empty());

        run.engine.scanned(QString(128, u'7'));
        QVERIFY(run.waitForEnd());
        QCOMPARE(unitsOf(bench, 2),
                 (QStringList{"taken " + QString(128, u'7'), "done " + QString(128, u'7')}));
    }

    // With no dongle on its port, or a bench that no longer takes dongles, a scan has no port.
    void scanWhileNoPortWaits()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1)});
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::freshRecord(1), 0);
        dongle.plugOut();
        const QString port = bench.port(1);
        ScanRun run(bench, {port});
        QVERIFY(run.waitFor(port, PortState::Waiting));
        run.engine.scanned(QStringLiteral("SN-0042"));
        QCOMPARE(run.noted(BenchNote::Kind::ScanUnwanted), 1);
        QCOMPARE(BenchTexts::noteOf(run.notes.back()),
                 QStringLiteral("no port is waiting for a scan: 'SN-0042' left unused"));

        dongle.plugIn();
        QVERIFY(run.waitFor(port, PortState::Scanning));
        run.engine.finish();
        QVERIFY(run.waitForEnd());
        run.engine.scanned(QStringLiteral("SN-0042"));
        QCOMPARE(run.noted(BenchNote::Kind::ScanUnwanted), 2);
        QVERIFY(bench.ledger().empty());
    }

    // The scanner is the bench's one keyboard: its first code to the port that waited longest.
    void longestWaiterFirst()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1), rowLine(2)});
        SimulatedDongle first({}, bench.port(1));
        first.setConfiguration(BatchBench::freshRecord(1), 0);
        SimulatedDongle second({}, bench.port(2));
        second.setConfiguration(BatchBench::freshRecord(2), 0);
        second.plugOut();
        const QString one = bench.port(1);
        const QString two = bench.port(2);
        ScanRun run(bench, {two, one});
        QVERIFY(run.waitFor(one, PortState::Scanning));
        second.plugIn();
        QVERIFY(run.waitFor(two, PortState::Scanning));

        run.engine.scanned(QStringLiteral("SN-A"));
        QVERIFY(run.waitFor(one, PortState::Writing));
        QCOMPARE(run.last(two).state, PortState::Scanning);
        run.engine.scanned(QStringLiteral("SN-B"));
        QVERIFY(run.waitForEnd());
        for (const LedgerLine &line : run.lines) {
            QCOMPARE(line.unit, line.port == one ? QStringLiteral("SN-A") : QStringLiteral("SN-B"));
        }
        QCOMPARE(run.count(one, PortState::Done), 1);
        QCOMPARE(run.count(two, PortState::Done), 1);
    }

    // Taken off while it waits for its scan, a dongle leaves the queue: the scan that comes
    // then is no one's, and the dongle put back is scanned anew.
    void takenOffWhileWaiting()
    {
        BatchBench bench;
        bench.writePlan({Header, rowLine(1)});
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::freshRecord(1), 0);
        const QString port = bench.port(1);
        ScanRun run(bench, {port});
        QVERIFY(run.waitFor(port, PortState::Scanning));
        const qsizetype waited = run.count(port, PortState::Waiting);
        dongle.plugOut();
        QVERIFY(run.waitFor(port, PortState::Waiting, waited + 1));
        run.engine.scanned(QStringLiteral("SN-0042"));
        QCOMPARE(run.noted(BenchNote::Kind::ScanUnwanted), 1);
        QVERIFY(run.lines.empty());

        dongle.plugIn();
        QVERIFY(run.waitFor(port, PortState::Scanning, 2));
        run.engine.scanned(QStringLiteral("SN-0043"));
        QVERIFY(run.waitForEnd());
        QCOMPARE(unitsOf(bench, 2), (QStringList{"taken SN-0043", "done SN-0043"}));
    }
};

QTEST_GUILESS_MAIN(TestBatchScan)
#include "tst_batchscan.moc"
