// "tolvane batch" as a technician uses it: the real program as a child process, simulated
// dongles plugged in, swapped and pulled out behind ports named by links, and the ledger it keeps.
#include "tests/support/batchbench.h"
#include "tests/support/unitledger.h"
#include "tools/dongle/simulateddongle.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <memory>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(DongleBehaviour)

namespace {
const QString Header = QStringLiteral("local-ip,target-ip,store-code");

QString summaryOf(const ProgramOutcome &outcome)
{
    const QStringList lines = outcome.err.split(u'\n');
    const auto summary = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("done "));
    });
    return summary == lines.end() ? QString() : *summary;
}

// Pulls the dongle off its port, as the technician does when told its row is done, and plugs a
// fresh one in.
void swapForFresh(SimulatedDongle &dongle, int n, DongleBehaviour behaviour = {})
{
    dongle.swap(BatchBench::freshRecord(n), 0, behaviour);
}

// A scanner at the program's terminal: what it types goes to the program's standard input, a
// FIFO beside the bench, which ends when the scanner is closed.
class Scanner {
public:
    explicit Scanner(const BatchBench &bench)
        : m_path(QFileInfo(bench.planPath()).dir().filePath(QStringLiteral("scanner")))
    {
        QVERIFY(::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0);
        // Read and write: the open waits for no reader, and the FIFO keeps what is typed before
        // the program opens it.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(m_fd >= 0);
    }
    ~Scanner() { close(); }
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    // The bench's program run with the word and its arguments, its standard input the scanner.
    std::unique_ptr<ProgramRun> start(const BatchBench &bench, const QStringList &arguments) const
    {
        QProcessEnvironment scanner;
        scanner.insert(QStringLiteral("SCANNER"), m_path);
        return std::make_unique<ProgramRun>(
            QStringLiteral("/bin/sh"),
            QStringList{"-c", "exec \"$0\" \"$@\" <\"$SCANNER\"", bench.program()} + arguments,
            scanner);
    }

    bool type(const QByteArray &bytes) const
    {
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // The end of input, as Ctrl+D gives it.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    const QString m_path;
    int m_fd = -1;
};

// Waits until the program has said the text the number of times.
bool said(ProgramRun &run, const QString &text, int times = 1)
{
    return QTest::qWaitFor([&] { return run.errorSoFar().count(text) >= times; }, 30000);
}

// The units of the row's ledger lines, first to last.
QStringList unitsOf(const BatchBench &bench, int row)
{
    QStringList units;
    for (const QStringList &line : bench.ledger()) {
        if (line.value(1) == QString::number(row))
            units << line.value(10);
    }
    return units;
}
} // namespace

class TestBatch : public QObject {
    Q_OBJECT

private slots:
    void eachPortItsOwnRow()
    {
        BatchBench bench;
        std::vector<std::unique_ptr<SimulatedDongle>> dongles;
        for (int n = 1; n <= 4; ++n)
            dongles.push_back(std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(n)));
        bench.writePlan(
            {"port,local-ip,target-ip,store-code,flow", "<port1>,10.1.0.1,10.1.0.100,101,none",
             "<port2>,10.1.0.2,10.1.0.100,102,hard", "# the third dongle talks XON/XOFF",
             "<port3>,10.1.0.3,10.1.0.100,0x67,XOn/XOff", "", "<port4>,10.1.0.4,10.1.0.100,104,2"});
        ProgramOutcome outcome = bench.start({"--json"})->finish();
        QCOMPARE(outcome.status, 0);
        QCOMPARE(summaryOf(outcome), QStringLiteral("done 4 of 4, failed 0, set aside 0, left 0"));

        const std::vector<int> rows{2, 3, 5, 7};
        const std::vector<quint8> flows{0, 1, 2, 2};
        for (size_t i = 0; i < rows.size(); ++i) {
            const QByteArray storeCode = QByteArray::number(101 + int(i));
            const QByteArray localIp = "10.1.0." + QByteArray::number(int(i) + 1);
            QCOMPARE(dongles[i]->record(), BatchBench::recordOf(localIp, "10.1.0.100", storeCode));
            QCOMPARE(dongles[i]->flow(), flows[i]);
            QCOMPARE(bench.outcomes(rows[i]), (QStringList{"taken", "done"}));
        }

        // Each ledger line once more on standard output, as JSON.
        const std::vector<QStringList> ledger = bench.ledger();
        const QStringList json = outcome.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(json.size(), qsizetype(ledger.size()));
        const QRegularExpression isoTime(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        for (size_t i = 0; i < ledger.size(); ++i) {
            const QJsonObject object =
                QJsonDocument::fromJson(json[qsizetype(i)].toUtf8()).object();
            QVERIFY2(isoTime.match(ledger[i][0]).hasMatch(), qPrintable(ledger[i][0]));
            QCOMPARE(object.value("time").toString(), ledger[i][0]);
            QCOMPARE(object.value("row").toInt(), ledger[i][1].toInt());
            QCOMPARE(object.value("port").toString(), ledger[i][2]);
            QCOMPARE(object.value("local_ip").toString(), ledger[i][4]);
            QCOMPARE(object.value("outcome").toString(), ledger[i][8]);
        }
        QCOMPARE(ledger.back()[8], QStringLiteral("done"));
        QCOMPARE(ledger.back()[9],
                 QStringLiteral("Verify OK - the dongle holds the settings written"));

        // Started again when all is done, it ends at once and sends nothing.
        std::vector<size_t> frames;
        for (const auto &dongle : dongles)
            frames.push_back(dongle->frames().size());
        outcome = bench.start()->finish();
        QCOMPARE(outcome.status, 0);
        QCOMPARE(summaryOf(outcome), QStringLiteral("done 4 of 4, failed 0, set aside 0, left 0"));
        for (size_t i = 0; i < dongles.size(); ++i)
            QCOMPARE(dongles[i]->frames().size(), frames[i]);
        QCOMPARE(bench.ledger().size(), ledger.size());
    }

    // Dongles plugged in one after another on two ports, the second of which appears only once
    // the batch has begun: each dongle gets a row of its own, and no row goes twice.
    void sharedRowsOneDongleAfterAnother()
    {
        BatchBench bench;
        bench.writePlan(
            {Header, "10.2.0.1,10.2.0.100,1", "10.2.0.2,10.2.0.100,2", "10.2.0.3,10.2.0.100,3"});
        SimulatedDongle first({}, bench.port(1));
        ProgramRun *run = bench.start({"--port", bench.port(1), "--port", bench.port(2)});
        QVERIFY(bench.waitFor(2, "done"));
        const ConfigRecord firstHeld = first.record();

        SimulatedDongle second({}, bench.port(2));
        // The first dongle swapped for a fresh one between two asks of the port.
        swapForFresh(first, 1);
        const ProgramOutcome outcome = run->finish();
        QCOMPARE(outcome.status, 0);

        QCOMPARE(firstHeld, BatchBench::recordOf("10.2.0.1", "10.2.0.100", "1"));
        const std::set<ConfigRecord> held{first.record(), second.record()};
        QCOMPARE(held,
                 (std::set<ConfigRecord>{BatchBench::recordOf("10.2.0.2", "10.2.0.100", "2"),
                                         BatchBench::recordOf("10.2.0.3", "10.2.0.100", "3")}));
        for (const int row : {2, 3, 4})
            QCOMPARE(bench.outcomes(row), (QStringList{"taken", "done"}));
    }

    void dongleAlreadySetUp()
    {
        BatchBench bench;
        bench.writePlan(
            {"port,local-ip,target-ip,store-code,flow", "<port1>,10.3.0.1,10.3.0.100,7,hard"});
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::recordOf("10.3.0.1", "10.3.0.100", "7"), 1);
        const ProgramOutcome outcome = bench.start()->finish();
        QCOMPARE(outcome.status, 0);
        QCOMPARE(bench.outcomes(2), QStringList{"already-done"});
        QCOMPARE(dongle.writeRequests(), size_t(0));
        QVERIFY2(outcome.err.contains(QLatin1String("already set up as row 2")),
                 qPrintable(outcome.err));
    }

    // A dongle that stops answering in the middle of its Download may hold the row: no other
    // dongle gets it until --redo gives it again.
    void silentDongleSetsItsRowAside()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.5.0.1,10.5.0.100,1", "10.5.0.2,10.5.0.100,2"});
        SimulatedDongle dongle(DongleBehaviour{.silentAfterWrite = true}, bench.port(1));
        ProgramRun *run = bench.start({"--port", bench.port(1)});
        QVERIFY(bench.waitFor(2, "set-aside"));
        QVERIFY2(bench.ledger().back()[9].startsWith(QLatin1String("Time Out - ")),
                 qPrintable(bench.ledger().back()[9]));
        swapForFresh(dongle, 1);
        ProgramOutcome outcome = run->finish();
        QCOMPARE(outcome.status, 1);
        QCOMPARE(summaryOf(outcome), QStringLiteral("done 1 of 2, failed 0, set aside 1, left 0"));
        QVERIFY2(outcome.err.contains(
                     QStringLiteral("row 2 set aside on %1: Time Out - ").arg(bench.port(1))),
                 qPrintable(outcome.err));
        QCOMPARE(dongle.record(), BatchBench::recordOf("10.5.0.2", "10.5.0.100", "2"));
        QCOMPARE(bench.outcomes(3), (QStringList{"taken", "done"}));

        // Once checked, the row is given again, to the next dongle.
        swapForFresh(dongle, 2);
        outcome = bench.start({"--port", bench.port(1), "--redo", "2"})->finish();
        QCOMPARE(outcome.status, 0);
        QCOMPARE(dongle.record(), BatchBench::recordOf("10.5.0.1", "10.5.0.100", "1"));
        QCOMPARE(bench.outcomes(2), (QStringList{"taken", "set-aside", "taken", "done"}));
    }

    void planErrors_data()
    {
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<QStringList>("errors");

        QTest::newRow("a field that does not convert")
            << QStringList{"port,local-ip,store-code", "<port1>,10.6.0.1,12", "<port1>,10.6.0.2,x"}
            << QStringList{"%1:3: store-code: Store error"};
        QTest::newRow("the same local IP twice")
            << QStringList{"port,local-ip", "<port1>,10.6.0.1", "<port1>,10.6.0.01"}
            << QStringList{"%1:3: local-ip: "};
        QTest::newRow("an unknown column and a long row")
            << QStringList{"port,local-ip,speed", "<port1>,10.6.0.1,9600,x"}
            << QStringList{"%1:1: column 3: unknown column 'speed'", "%1:2: "};
    }

    // The whole plan is checked before a port is opened: nothing is sent, no ledger written.
    void planErrors()
    {
        QFETCH(QStringList, plan);
        QFETCH(QStringList, errors);
        BatchBench bench;
        SimulatedDongle dongle({}, bench.port(1));
        bench.writePlan(plan);
        const ProgramOutcome outcome = bench.start()->finish();
        QCOMPARE(outcome.status, 65);
        const QStringList lines = outcome.err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), errors.size());
        for (qsizetype i = 0; i < errors.size(); ++i)
            QVERIFY2(lines[i].startsWith(errors[i].arg(bench.planPath())), qPrintable(lines[i]));
        QVERIFY(dongle.frames().empty());
        QVERIFY(!QFileInfo::exists(bench.ledgerPath()));
    }

    // A port with no adapter keeps the batch waiting, holding its ledger, until Ctrl+C.
    void secondBatchOnTheSameLedger()
    {
        BatchBench bench;
        bench.writePlan({"port,local-ip", "<port1>,10.7.0.1"});
        ProgramRun *first = bench.start();
        QTRY_VERIFY(QFileInfo::exists(bench.ledgerPath()));
        const ProgramOutcome second = bench.start()->finish();
        QCOMPARE(second.status, 75);
        QVERIFY2(second.err.contains(bench.ledgerPath()), qPrintable(second.err));

        first->sendSignal(SIGINT);
        const ProgramOutcome outcome = first->finish();
        QCOMPARE(outcome.exit, QProcess::CrashExit);
        QCOMPARE(outcome.status, SIGINT);
        QCOMPARE(summaryOf(outcome), QStringLiteral("done 0 of 1, failed 0, set aside 0, left 1"));
        QVERIFY2(outcome.err.contains(QStringLiteral("row 2 left, for %1").arg(bench.port(1))),
                 qPrintable(outcome.err));
    }

    void sharedLedgerModuleThatCannotLoad_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("reason");

        QTest::newRow("missing") << QString() << "Cannot load library <module>: ";
        QTest::newRow("of another build")
            << QStringLiteral(OTHER_BUILD_LEDGER)
            << "<module> is of build 0.9.0+0123456789abcdef, this program of build ";
    }

    // A shared ledger whose module cannot be had: said in a line, and nothing sent.
    void sharedLedgerModuleThatCannotLoad()
    {
        QFETCH(QString, module);
        QFETCH(QString, reason);
        BatchBench bench;
        bench.writePlan({Header, "10.9.0.1,10.9.0.100,1"});
        SimulatedDongle dongle({}, bench.port(1));
        QVERIFY(QFile::remove(bench.ledgerModule()));
        if (!module.isEmpty())
            QVERIFY(QFile::link(module, bench.ledgerModule()));

        const ProgramOutcome outcome =
            bench
                .start({"--port", bench.port(1), "--ledger",
                        "postgresql:///benches?host=" + bench.port(1) + "-no-server"})
                ->finish();
        QCOMPARE(outcome.status, 73);
        const QString message =
            "tolvane: batch: the shared ledger's module, from the package tolvane-cli, cannot be "
            "loaded: " +
            reason.replace("<module>", bench.ledgerModule());
        QCOMPARE(outcome.messages().size(), 1);
        QVERIFY2(outcome.messages().front().startsWith(message), qPrintable(outcome.err));
        QCOMPARE(outcome.out, QString());
        QVERIFY(dongle.frames().empty());
    }

    // Each dongle scanned before its row is written, as a scanner types into the terminal: the
    // unit on every line of its row; a code that cannot be a unit refused, the port waiting on;
    // a scan while no port waits said and left unused.
    void scannedDongles()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.12.0.1,10.12.0.100,1", "10.12.0.2,10.12.0.100,2"});
        SimulatedDongle dongle({}, bench.port(1));
        Scanner scanner(bench);
        const auto run = scanner.start(
            bench, {"batch", bench.planPath(), "--port", bench.port(1), "--scan", "--json"});
        const QString scanIt = bench.port(1) + QStringLiteral(": scan the dongle");
        QVERIFY2(said(*run, scanIt), qPrintable(run->errorSoFar()));
        QVERIFY(bench.ledger().empty());
        // A scanner that ends its code with CR LF.
        QVERIFY(scanner.type("SN-0001\r\n"));
        QVERIFY(bench.waitFor(2, "done"));

        // The dongle done waits to be taken off: no port waits for a scan.
        QVERIFY(scanner.type("SN-STRAY\n"));
        QVERIFY2(said(*run, "no port is waiting for a scan: 'SN-STRAY' left unused"),
                 qPrintable(run->errorSoFar()));
        // The CR LF ended one line, not a second, empty one.
        QVERIFY2(!run->errorSoFar().contains(QLatin1String("scan refused")),
                 qPrintable(run->errorSoFar()));

        swapForFresh(dongle, 1);
        QVERIFY2(said(*run, scanIt, 2), qPrintable(run->errorSoFar()));
        QVERIFY(scanner.type("SN\t0002\n"));
        QVERIFY2(said(*run, bench.port(1) + QStringLiteral(": scan refused: ")),
                 qPrintable(run->errorSoFar()));
        QVERIFY(run->errorSoFar().contains(QLatin1String(" - scan again")));
        QCOMPARE(bench.outcomes(3), QStringList());
        // A serial scanner's CR alone.
        QVERIFY(scanner.type("SN-0002\r"));

        const ProgramOutcome outcome = run->finish();
        QCOMPARE(outcome.status, 0);
        QCOMPARE(summaryOf(outcome), QStringLiteral("done 2 of 2, failed 0, set aside 0, left 0"));
        QCOMPARE(bench.outcomes(2), (QStringList{"taken", "done"}));
        QCOMPARE(unitsOf(bench, 2), (QStringList{"SN-0001", "SN-0001"}));
        QCOMPARE(unitsOf(bench, 3), (QStringList{"SN-0002", "SN-0002"}));
        QCOMPARE(dongle.record(), BatchBench::recordOf("10.12.0.2", "10.12.0.100", "2"));
        const QStringList json = outcome.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(QJsonDocument::fromJson(json.back().toUtf8()).object().value("unit").toString(),
                 QStringLiteral("SN-0002"));
    }

    void checkStation_data()
    {
        QTest::addColumn<QByteArray>("scanned");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QStringList>("verdict");
        QTest::addColumn<QString>("summary");

        const QStringList agreed{"row 2 checked: label, dongle and ledger agree"};
        QTest::newRow("label, dongle and ledger agree")
            << QByteArray("SN-0001") << 0 << "checked" << 2 << "SN-0001" << agreed
            << "checked 1, agreed 1, failed 0";
        QTest::newRow("the label's QR text")
            << QByteArray("TOLVANE1;row=2;local-ip=10.13.0.1;target-ip=10.13.0.100;store-code=1;"
                          "flow=none;unit=SN-0001")
            << 0 << "checked" << 2 << "SN-0001" << agreed << "checked 1, agreed 1, failed 0";
        QTest::newRow("labels swapped: row 3's label on row 2's dongle")
            << QByteArray("SN-0002") << 1 << "check-failed" << 3 << "SN-0002"
            << QStringList{"SN-0002", "row 3", "row 2"} << "checked 1, agreed 0, failed 1";
    }

    // tolvane check on a ledger of two rows done, each with its unit, and the dongle of the
    // first: its label scanned from standard input, the verdict said, kept in the ledger for the
    // label's row and in the status; nothing written to the dongle.
    void checkStation()
    {
        QFETCH(QByteArray, scanned);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        QFETCH(int, row);
        QFETCH(QString, unit);
        QFETCH(QStringList, verdict);
        QFETCH(QString, summary);
        BatchBench bench;
        bench.writePlan({Header, "10.13.0.1,10.13.0.100,1", "10.13.0.2,10.13.0.100,2"});
        writeUnitLedger(bench.ledgerPath(), bench.port(1), QStringLiteral("10.13.0"), 2);
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::recordOf("10.13.0.1", "10.13.0.100", "1"), 0);
        const size_t lines = bench.ledger().size();
        Scanner scanner(bench);
        const auto run = scanner.start(bench, {"check", bench.planPath(), "--port", bench.port(1)});
        QVERIFY2(said(*run, bench.port(1) + QStringLiteral(": scan the dongle")),
                 qPrintable(run->errorSoFar()));
        QVERIFY(scanner.type(scanned + '\n'));
        QVERIFY(QTest::qWaitFor([&] { return bench.ledger().size() > lines; }, 30000));
        // The end of input finishes the station.
        scanner.close();

        const ProgramOutcome ended = run->finish();
        QCOMPARE(ended.status, status);
        QVERIFY2(ended.err.contains(summary), qPrintable(ended.err));
        const QStringList printed = ended.err.split(u'\n');
        QVERIFY2(std::any_of(printed.begin(), printed.end(),
                             [&](const QString &line) {
                                 return line.contains(bench.port(1) + QStringLiteral(": ")) &&
                                        std::all_of(verdict.begin(), verdict.end(),
                                                    [&](const QString &part) {
                                                        return line.contains(part);
                                                    });
                             }),
                 qPrintable(ended.err));
        const std::vector<QStringList> ledger = bench.ledger();
        QCOMPARE(ledger.size(), lines + 1);
        QCOMPARE(ledger.back().value(1), QString::number(row));
        QCOMPARE(ledger.back().value(8), outcome);
        QCOMPARE(ledger.back().value(10), unit);
        QCOMPARE(dongle.writeRequests(), size_t(0));
        QCOMPARE(dongle.record(), BatchBench::recordOf("10.13.0.1", "10.13.0.100", "1"));
    }

    void stopWhileWriting_data()
    {
        QTest::addColumn<int>("stops");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QString>("summary");

        QTest::newRow("Ctrl+C lets the row finish")
            << 1 << QStringList{"taken", "done"} << "done 1 of 2, failed 0, set aside 0, left 1";
        QTest::newRow("a second Ctrl+C ends it") << 2 << QStringList{"taken", "set-aside"}
                                                 << "done 0 of 2, failed 0, set aside 1, left 1";
    }

    void stopWhileWriting()
    {
        QFETCH(int, stops);
        QFETCH(QStringList, outcomes);
        QFETCH(QString, summary);
        BatchBench bench;
        bench.writePlan({Header, "10.8.0.1,10.8.0.100,1", "10.8.0.2,10.8.0.100,2"});
        SimulatedDongle dongle({}, bench.port(1));
        ProgramRun *run = bench.start({"--port", bench.port(1)});
        QVERIFY(bench.waitFor(2, "taken"));
        for (int i = 0; i < stops; ++i) {
            // The next one once the bench has said it heard this one: sent while this one is
            // still pending, the two would be one.
            if (i > 0)
                QVERIFY2(
                    QTest::qWaitFor(
                        [&] { return run->errorSoFar().contains(QLatin1String("stopping: ")); },
                        30000),
                    qPrintable(run->errorSoFar()));
            QVERIFY(run->sendSignal(SIGINT));
        }
        const ProgramOutcome outcome = run->finish();
        QCOMPARE(outcome.status, SIGINT);
        QCOMPARE(bench.outcomes(2), outcomes);
        QCOMPARE(summaryOf(outcome), summary);
    }
};

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
