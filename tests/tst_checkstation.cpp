// The check station by the engine's events and the ledger it leaves: a finished dongle read
// through the real program, its label's scan, the two compared with the ledger, and nothing ever
// written to the dongle.
#include "batchengine/batchengine.h"
#include "benchfront/benchtexts.h"
#include "labeldraw/donglelabel.h"
#include "tests/support/batchbench.h"
#include "tests/support/pgserver.h"
#include "tools/dongle/simulateddongle.h"

#include <QSignalSpy>
#include <QSysInfo>

#include <map>

namespace {
const QString Header = QStringLiteral("local-ip,target-ip,store-code");
constexpr int WaitMs = 30000;

// The plan's row on line n+1.
QString rowLine(int n)
{
    return QStringLiteral("10.11.0.%1,10.11.0.100,%1").arg(n);
}

Settings rowSettings(int line)
{
    const QString n = QString::number(line - 1);
    return {QStringLiteral("10.11.0.") + n, QStringLiteral("10.11.0.100"), n,
            QStringLiteral("none")};
}

ConfigRecord rowRecord(int line)
{
    const QByteArray n = QByteArray::number(line - 1);
    return BatchBench::recordOf("10.11.0." + n, "10.11.0.100", n);
}

// The label's QR text of the row, as a bench printed it, with the unit when one was scanned.
QString labelOf(int line, const QString &unit = {}, const Settings &settings = {})
{
    const Settings printed = settings == Settings{} ? rowSettings(line) : settings;
    const QString text = labelCodeText({line, printed, {}, {}});
    return unit.isEmpty() ? text : text + QStringLiteral(";unit=") + unit;
}

// Four rows, as a bench left them: lines 2 and 3 done on scanned units, 4 done before units were
// scanned, 5 still to be done.
void writeBench(BatchBench &bench)
{
    bench.writePlan({Header, rowLine(1), rowLine(2), rowLine(3), rowLine(4)});
    auto ledger = Ledger::open(bench.ledgerPath());
    auto &open = std::get<std::unique_ptr<Ledger>>(ledger);
    const std::vector<std::pair<int, QString>> done{
        {2, QStringLiteral("SN-2")}, {3, QStringLiteral("SN-3")}, {4, QString()}};
    for (const auto &[line, unit] : done) {
        for (const Outcome outcome : {Outcome::Taken, Outcome::Done}) {
            QVERIFY(open->append({QDateTime::currentDateTimeUtc(),
                                  line,
                                  bench.port(1),
                                  {},
                                  rowSettings(line),
                                  outcome,
                                  {},
                                  {},
                                  unit}));
        }
    }
}

// A check station on the bench's ports with a record of everything it said.
class CheckRun {
public:
    // ledger: a shared ledger's URI, and the plan's name in it; empty: the file beside the plan.
    CheckRun(BatchBench &bench, const QStringList &ports, const QString &ledger = {},
             const QString &planName = {})
    {
        QObject::connect(&engine, &BatchEngine::portChanged,
                         [this](const PortEvent &event) { events.push_back(event); });
        QObject::connect(&engine, &BatchEngine::noted,
                         [this](const BenchNote &note) { notes.push_back(note); });
        BatchRequest request;
        request.planPath = bench.planPath();
        request.ports = ports;
        request.program = bench.program();
        request.ledgerPath = ledger;
        request.planName = planName;
        request.check = true;
        failure = engine.prepare(request);
    }

    // The port's first event in one of the states from the one at index from on, waited for.
    std::optional<PortEvent> waitFor(const QString &port, const QList<PortState> &states,
                                     size_t from = 0)
    {
        std::optional<PortEvent> found;
        const bool came = QTest::qWaitFor(
            [&] {
                for (size_t i = from; i < events.size() && !found; ++i) {
                    if (events[i].port == port && states.contains(events[i].state))
                        found = events[i];
                }
                return found.has_value();
            },
            WaitMs);
        return came ? found : std::nullopt;
    }

    std::optional<PortEvent> scanning(const QString &port, size_t from = 0)
    {
        return waitFor(port, {PortState::Scanning}, from);
    }

    // The port's verdict after a scan, as the port shows it.
    std::optional<PortEvent> verdictAfter(const QString &port, size_t from)
    {
        return waitFor(port, {PortState::Checked, PortState::CheckFailed}, from);
    }

    bool finish()
    {
        QSignalSpy ended(&engine, &BatchEngine::ended);
        engine.finish();
        return (!ended.isEmpty() || ended.wait(WaitMs)) && !engine.running();
    }

    BatchEngine engine;
    std::optional<BatchEngine::Failure> failure;
    std::vector<PortEvent> events;
    std::vector<BenchNote> notes;
};

// The ledger's check lines, each its fields.
std::vector<QStringList> checkLines(const BatchBench &bench)
{
    std::vector<QStringList> lines;
    for (const QStringList &line : bench.ledger()) {
        if (line.value(8).startsWith(QLatin1String("check")))
            lines.push_back(line);
    }
    return lines;
}

QStringList settingsOfLine(const QStringList &line)
{
    return line.mid(4, 4);
}
} // namespace

class TestCheckStation : public QObject {
    Q_OBJECT

private slots:
    void verdicts_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("agrees");
        QTest::addColumn<QString>("said");
        // The row of the ledger's line, none for 0; the unit scanned, on the port and the line.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("unit");
        const QString fresh = QStringLiteral("the dongle holds no row's settings (172.16.0.1 "
                                             "172.16.1.1 1 none)");
        QTest::newRow("a label with its unit")
            << 2 << labelOf(2, "SN-2") << true << "row 2 checked: label, dongle and ledger agree"
            << 2 << "SN-2";
        QTest::newRow("the unit's own code")
            << 3 << QStringLiteral("SN-3") << true
            << "row 3 checked: label, dongle and ledger agree" << 3 << "SN-3";
        QTest::newRow("a label of a row done before units were scanned")
            << 4 << labelOf(4) << true << "row 4 checked: label, dongle and ledger agree" << 4
            << "";
        QTest::newRow("a label of the right row but another unit")
            << 2 << labelOf(2, "SN-9") << false << "the ledger has row 2 on unit SN-2, this is SN-9"
            << 2 << "SN-9";
        // Longer in all than a unit may be, as a label with its settings and a long serial is.
        const QString longUnit(100, u'L');
        QTest::newRow("a label longer than a unit, of another unit")
            << 2 << labelOf(2, longUnit) << false
            << "the ledger has row 2 on unit SN-2, this is " + longUnit << 2 << longUnit;
        QTest::newRow("the code of another unit")
            << 2 << QStringLiteral("SN-9") << false
            << "the ledger has row 2 on unit SN-2, this is SN-9" << 2 << "SN-9";
        QTest::newRow("a dongle that holds no row's settings")
            << 0 << labelOf(2, "SN-2") << false << fresh << 2 << "SN-2";
        QTest::newRow("a dongle whose row is not done in the ledger")
            << 5 << labelOf(5) << false << "row 5 is not done in the ledger: it is still to be done"
            << 5 << "";
        QTest::newRow("a label whose settings are not its row's")
            << 2 << labelOf(2, "SN-2", {"10.11.0.9", "10.11.0.100", "1", "none"}) << false
            << "the label's settings 10.11.0.9 10.11.0.100 1 none differ from row 2's in the "
               "plan, 10.11.0.1 10.11.0.100 1 none"
            << 2 << "SN-2";
        QTest::newRow("a unit with no row, on a dongle of a row done without one")
            << 4 << QStringLiteral("SN-77") << false << "unit SN-77 has no row done in the ledger"
            << 4 << "SN-77";
        QTest::newRow("a unit with no row, on a dongle with none: recorded nowhere")
            << 0 << QStringLiteral("SN-77") << false
            << "unit SN-77 has no row done in the ledger; " + fresh << 0 << "SN-77";
    }

    // The port says what differs, the ledger gets the verdict of its row with the unit scanned and
    // the settings the dongle holds, and the dongle is only read.
    void verdicts()
    {
        QFETCH(int, held);
        QFETCH(QString, code);
        QFETCH(bool, agrees);
        QFETCH(QString, said);
        QFETCH(int, row);
        QFETCH(QString, unit);
        BatchBench bench;
        writeBench(bench);
        const ConfigRecord record = held == 0 ? BatchBench::freshRecord(1) : rowRecord(held);
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(record, 0);
        const std::vector<QStringList> before = bench.ledger();
        CheckRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        run.engine.start();

        const std::optional<PortEvent> scanning = run.scanning(bench.port(1));
        QVERIFY(scanning);
        const size_t scanned = run.events.size();
        run.engine.scanned(code);
        const std::optional<PortEvent> verdict = run.verdictAfter(bench.port(1), scanned);
        QVERIFY(verdict);
        QCOMPARE(verdict->state, agrees ? PortState::Checked : PortState::CheckFailed);
        QCOMPARE(BenchTexts::portLine(*verdict), said);
        QCOMPARE(verdict->unit, unit);
        // A plan done or not, the station checks until it is told to finish.
        QVERIFY(run.engine.running());
        QCOMPARE(run.engine.totals().checksAgreed, agrees ? 1 : 0);
        QCOMPARE(run.engine.totals().checksFailed, agrees ? 0 : 1);
        QVERIFY(run.finish());

        const std::vector<QStringList> checks = checkLines(bench);
        QCOMPARE(bench.ledger().size(), before.size() + checks.size());
        if (row == 0) {
            QVERIFY(checks.empty());
        } else {
            QCOMPARE(checks.size(), size_t(1));
            const QStringList &line = checks.front();
            QCOMPARE(line[1], QString::number(row));
            QCOMPARE(line[2], bench.port(1));
            QCOMPARE(line[8], agrees ? QStringLiteral("checked") : QStringLiteral("check-failed"));
            QCOMPARE(line[9], agrees ? QStringLiteral("label, dongle and ledger agree") : said);
            QCOMPARE(line[10], unit);
            const Settings dongleHolds = settingsOf(configFromRecord(record, 0));
            QCOMPARE(settingsOfLine(line), settingTexts(dongleHolds));
        }
        QCOMPARE(dongle.writeRequests(), size_t(0));
        QCOMPARE(dongle.record(), record);
    }

    // Two dongles' labels swapped: each port fails, each ledger line naming its label's row and
    // the row the dongle holds.
    void labelsSwapped()
    {
        BatchBench bench;
        writeBench(bench);
        SimulatedDongle first({}, bench.port(1));
        first.setConfiguration(rowRecord(2), 0);
        SimulatedDongle second({}, bench.port(2));
        second.setConfiguration(rowRecord(3), 0);
        CheckRun run(bench, {bench.port(1), bench.port(2)});
        QVERIFY(!run.failure);
        run.engine.start();
        QVERIFY(run.scanning(bench.port(1)));
        QVERIFY(run.scanning(bench.port(2)));
        // Each scan goes to the port that has waited longest: the labels in that order, swapped.
        const auto firstWaiting = std::find_if(run.events.begin(), run.events.end(), [](auto &e) {
            return e.state == PortState::Scanning;
        });
        const bool portOneFirst = firstWaiting->port == bench.port(1);
        const size_t scanned = run.events.size();
        run.engine.scanned(labelOf(portOneFirst ? 3 : 2, portOneFirst ? "SN-3" : "SN-2"));
        run.engine.scanned(labelOf(portOneFirst ? 2 : 3, portOneFirst ? "SN-2" : "SN-3"));
        const auto one = run.verdictAfter(bench.port(1), scanned);
        const auto two = run.verdictAfter(bench.port(2), scanned);
        QVERIFY(one && two);
        QCOMPARE(BenchTexts::portLine(*one),
                 QStringLiteral("the dongle holds row 2's settings: this label belongs to another "
                                "dongle"));
        QCOMPARE(BenchTexts::portLine(*two),
                 QStringLiteral("the dongle holds row 3's settings: this label belongs to another "
                                "dongle"));
        QCOMPARE(run.engine.totals().checksFailed, 2);
        QVERIFY(run.finish());

        std::map<QString, QStringList> byRow;
        for (const QStringList &line : checkLines(bench))
            byRow[line[1]] = {line[2], line[8], line[9], line[10]};
        QCOMPARE(byRow.size(), size_t(2));
        QCOMPARE(byRow["3"], (QStringList{bench.port(1), "check-failed",
                                          "the dongle holds row 2's settings: this label belongs "
                                          "to another dongle",
                                          "SN-3"}));
        QCOMPARE(byRow["2"], (QStringList{bench.port(2), "check-failed",
                                          "the dongle holds row 3's settings: this label belongs "
                                          "to another dongle",
                                          "SN-2"}));
        QCOMPARE(first.writeRequests() + second.writeRequests(), size_t(0));
        QCOMPARE(first.record(), rowRecord(2));
        QCOMPARE(second.record(), rowRecord(3));
    }

    // A label's text that cannot be read is refused: the port waits for a scan again, and takes
    // the next.
    void badLabelText()
    {
        BatchBench bench;
        writeBench(bench);
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(rowRecord(2), 0);
        CheckRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        run.engine.start();
        QVERIFY(run.scanning(bench.port(1)));
        run.engine.scanned(QStringLiteral("TOLVANE1;row=2;local-ip=10.11.0.1"));
        QCOMPARE(run.notes.size(), size_t(1));
        QCOMPARE(BenchTexts::noteOf(run.notes.front()),
                 QStringLiteral("%1: scan refused: not a label's code as Tolvane prints it: it "
                                "has no target-ip - scan again")
                     .arg(bench.port(1)));
        const size_t scanned = run.events.size();
        run.engine.scanned(labelOf(2, "SN-2"));
        const auto verdict = run.verdictAfter(bench.port(1), scanned);
        QVERIFY(verdict);
        QCOMPARE(verdict->state, PortState::Checked);
        QVERIFY(run.finish());
        QCOMPARE(checkLines(bench).size(), size_t(1));
        QCOMPARE(run.engine.totals().checksAgreed, 1);
        QCOMPARE(run.engine.totals().checksFailed, 0);
    }

    // A dongle checked is not checked again while it stays; the next one put on is.
    void nextDongleAfterTheFirstGoes()
    {
        BatchBench bench;
        writeBench(bench);
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(rowRecord(2), 0);
        CheckRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        run.engine.start();
        QVERIFY(run.scanning(bench.port(1)));
        size_t scanned = run.events.size();
        run.engine.scanned(QStringLiteral("SN-2"));
        QVERIFY(run.verdictAfter(bench.port(1), scanned));
        const size_t checked = run.events.size();
        dongle.swap(rowRecord(3), 0);
        QVERIFY(run.scanning(bench.port(1), checked));
        scanned = run.events.size();
        run.engine.scanned(QStringLiteral("SN-3"));
        const auto second = run.verdictAfter(bench.port(1), scanned);
        QVERIFY(second);
        QCOMPARE(second->row, 3);
        QCOMPARE(second->state, PortState::Checked);
        QVERIFY(run.finish());
        QCOMPARE(checkLines(bench).size(), size_t(2));
        QCOMPARE(run.engine.totals().checksAgreed, 2);
    }

    // The dongle on the port when the label is scanned is the one compared, not the one that was
    // there when the port began to wait.
    void swappedBeforeItsScan()
    {
        BatchBench bench;
        writeBench(bench);
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(rowRecord(2), 0);
        CheckRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        run.engine.start();
        QVERIFY(run.scanning(bench.port(1)));
        dongle.swap(rowRecord(3), 0);
        const size_t scanned = run.events.size();
        run.engine.scanned(labelOf(2, "SN-2"));
        const auto verdict = run.verdictAfter(bench.port(1), scanned);
        QVERIFY(verdict);
        QCOMPARE(BenchTexts::portLine(*verdict),
                 QStringLiteral("the dongle holds row 3's settings: this label belongs to another "
                                "dongle"));
        QVERIFY(run.finish());
        QCOMPARE(checkLines(bench).size(), size_t(1));
        QCOMPARE(settingsOfLine(checkLines(bench).front()), settingTexts(rowSettings(3)));
    }

    // The plan is done as the station starts, as it is at the end of the line: its dongles are
    // checked all the same.
    void planDone()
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
                                  rowSettings(2),
                                  Outcome::Done,
                                  {},
                                  {},
                                  QStringLiteral("SN-2")}));
        }
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(rowRecord(2), 0);
        CheckRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        run.engine.start();
        QVERIFY(run.scanning(bench.port(1)));
        const size_t scanned = run.events.size();
        run.engine.scanned(labelOf(2, "SN-2"));
        const auto verdict = run.verdictAfter(bench.port(1), scanned);
        QVERIFY(verdict);
        QCOMPARE(verdict->state, PortState::Checked);
        QVERIFY(run.engine.running());
        QVERIFY(run.finish());
        QCOMPARE(bench.outcomes(2), (QStringList{"done", "checked"}));
    }

    // A dongle taken off before its label was scanned leaves the queue: a scan then is nobody's.
    // One that waits for its scan when the station finishes ends with it.
    void takenOffWhileWaitingForItsScan()
    {
        BatchBench bench;
        writeBench(bench);
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(rowRecord(2), 0);
        CheckRun run(bench, {bench.port(1)});
        QVERIFY(!run.failure);
        run.engine.start();
        QVERIFY(run.scanning(bench.port(1)));
        size_t from = run.events.size();
        dongle.plugOut();
        QVERIFY(run.waitFor(bench.port(1), {PortState::Waiting}, from));
        run.engine.scanned(QStringLiteral("SN-2"));
        QCOMPARE(run.notes.size(), size_t(1));
        QCOMPARE(run.notes.front().kind, BenchNote::Kind::ScanUnwanted);
        from = run.events.size();
        dongle.plugIn();
        QVERIFY(run.scanning(bench.port(1), from));
        QVERIFY(run.finish());
        QCOMPARE(run.events.back().state, PortState::Ended);
        QVERIFY(checkLines(bench).empty());
        QCOMPARE(run.engine.totals().checksAgreed + run.engine.totals().checksFailed, 0);
    }

    // A check station beside a bench on a shared plan, on the same computer and both without
    // --bench: the station prepares under a name of its own while the bench holds the host's, and
    // checks a dongle the bench has just done.
    void besideABenchOnASharedLedger()
    {
        if (PgServer::binaries().isEmpty())
            QSKIP("no PostgreSQL server in /usr/lib/postgresql/*/bin");
        PgServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QVERIFY2(server.createDatabase(QStringLiteral("benches")), qPrintable(server.error()));
        const QString uri = server.uri(QStringLiteral("benches"));
        const QString plan = QStringLiteral("line");
        const QStringList rows{Header, rowLine(1), rowLine(2)};

        BatchBench line;
        line.writePlan(rows);
        SimulatedDongle written({}, line.port(1));
        written.setConfiguration(BatchBench::freshRecord(1), 0);
        BatchEngine bench;
        BatchRequest request;
        request.planPath = line.planPath();
        request.ports = {line.port(1)};
        request.program = line.program();
        request.ledgerPath = uri;
        request.planName = plan;
        const auto refused = bench.prepare(request);
        QVERIFY2(!refused, qPrintable(refused ? refused->errors.join(u'\n') : QString()));
        bool done = false;
        QObject::connect(&bench, &BatchEngine::recorded, [&done](const LedgerLine &l) {
            done = done || l.outcome == Outcome::Done;
        });
        // The verdict goes to the server, as every line of a bench does: the bench beside learns
        // it.
        bool learnedCheck = false;
        QObject::connect(&bench, &BatchEngine::learned, [&learnedCheck](const LedgerLine &l) {
            learnedCheck = learnedCheck || (l.outcome == Outcome::Checked && l.row == 2);
        });
        bench.start();
        // Its dongle stays on its port once done, and the bench goes on with a row left.
        QVERIFY(QTest::qWaitFor([&done] { return done; }, WaitMs));
        QVERIFY(bench.running());

        BatchBench end;
        end.writePlan(rows);
        SimulatedDongle moved({}, end.port(1));
        moved.setConfiguration(written.record(), written.flow());
        CheckRun run(end, {end.port(1)}, uri, plan);
        QVERIFY2(!run.failure, qPrintable(run.failure ? run.failure->errors.join(u'\n') : ""));
        run.engine.start();
        QVERIFY(run.scanning(end.port(1)));
        const size_t scanned = run.events.size();
        run.engine.scanned(labelOf(2));
        const auto verdict = run.verdictAfter(end.port(1), scanned);
        QVERIFY(verdict);
        QCOMPARE(BenchTexts::portLine(*verdict),
                 QStringLiteral("row 2 checked: label, dongle and ledger agree"));
        QVERIFY(run.finish());
        QCOMPARE(end.outcomes(2), QStringList{"checked"});
        QCOMPARE(moved.writeRequests(), size_t(0));
        QVERIFY(QTest::qWaitFor([&learnedCheck] { return learnedCheck; }, WaitMs));

        QSignalSpy ended(&bench, &BatchEngine::ended);
        bench.stopNow();
        QVERIFY(!ended.isEmpty() || ended.wait(WaitMs));
    }

    // A check station on a bench's computer is a bench of its own in a shared ledger.
    void benchName_data()
    {
        QTest::addColumn<bool>("check");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("name");
        const QString host = QSysInfo::machineHostName();
        QTest::newRow("a bench") << false << QString() << host;
        QTest::newRow("a check station") << true << QString() << host + "-check";
        QTest::newRow("a check station named") << true << QStringLiteral("end") << "end";
    }

    void benchName()
    {
        QFETCH(bool, check);
        QFETCH(QString, given);
        QFETCH(QString, name);
        BatchRequest request;
        request.check = check;
        request.bench = given;
        QCOMPARE(benchNameOf(request), name);
    }
};

QTEST_GUILESS_MAIN(TestCheckStation)
#include "tst_checkstation.moc"
