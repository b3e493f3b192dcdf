// A label for every dongle done, through "tolvane batch" as a technician runs it: the real program
// against simulated dongles, labels to a folder, to a socket printer of the test's own and to an
// IPP printer (ippeveprinter), and the label's fate in the ledger.
#include "tests/support/batchbench.h"
#include "tests/support/ippeveprinter.h"
#include "tests/support/socketprinter.h"
#include "tools/dongle/simulateddongle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

namespace {
const QString Header = QStringLiteral("local-ip,target-ip,store-code");
// Lines, in the order they are written, that say which outcome it is.
constexpr int OutcomeColumn = 8;
constexpr int DetailColumn = 9;

QString summaryOf(const ProgramOutcome &outcome)
{
    const QStringList lines = outcome.err.split(u'\n');
    const auto summary = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("done "));
    });
    return summary == lines.end() ? QString() : *summary;
}

// The detail of the row's last line of that outcome.
QString detailOf(const BatchBench &bench, int row, const QString &outcome)
{
    QString detail;
    for (const QStringList &line : bench.ledger()) {
        if (line.value(1) == QString::number(row) && line.value(OutcomeColumn) == outcome)
            detail = line.value(DetailColumn);
    }
    return detail;
}

// A plan of rows on one port, and its dongle, swapped for a fresh one once its row is done.
struct LabelBench {
    explicit LabelBench(int rows)
    {
        QStringList plan{Header};
        for (int row = 2; row < rows + 2; ++row)
            plan << QStringLiteral("10.7.0.%1,10.7.0.254,%1").arg(row);
        bench.writePlan(plan);
        dongle = std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(1));
    }

    QString writeTemplate(const QByteArray &text)
    {
        const QString path = folder.filePath(QStringLiteral("label.txt"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        return path;
    }

    // Until the batch ends, swapping each dongle done for a fresh one.
    ProgramOutcome runOut(ProgramRun *run)
    {
        int fresh = 0;
        int swapped = 1;
        while (!run->finished()) {
            if (bench.outcomes(swapped + 1).contains(QLatin1String("done")))
                dongle->swap(BatchBench::freshRecord(++fresh), 0), ++swapped;
            QTest::qWait(20);
        }
        return run->finish();
    }

    BatchBench bench;
    QTemporaryDir folder;
    std::unique_ptr<SimulatedDongle> dongle;
};
} // namespace

class TestBatchLabels : public QObject {
    Q_OBJECT

private slots:
    // Each label a file of the bytes a printer would get, named after the plan and row, sent
    // once its row's done line is on the disk, and its fate in the ledger.
    void labelsToAFolder()
    {
        LabelBench labels(2);
        const QString label = labels.writeTemplate("ROW {row} IP {local-ip} CODE {store-code} "
                                                   "PLAN {plan} {{braces}}\n");
        const QString out = labels.folder.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        const ProgramOutcome outcome = labels.runOut(labels.bench.start(
            {"--port", labels.bench.port(1), "--label-printer", "file:" + out, "--label", label}));
        QCOMPARE(outcome.status, 0);
        for (int row = 2; row <= 3; ++row) {
            QCOMPARE(labels.bench.outcomes(row),
                     (QStringList{"taken", "done", "label-sent", "label-printed"}));
            QFile file(QDir(out).filePath(QStringLiteral("plan-row-%1.txt").arg(row)));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QCOMPARE(file.readAll(), QStringLiteral("ROW %1 IP 10.7.0.%1 CODE %1 PLAN plan "
                                                    "{braces}\n")
                                         .arg(row)
                                         .toUtf8());
            QVERIFY2(outcome.err.contains(QStringLiteral("row %1: label printed").arg(row)),
                     qPrintable(outcome.err));
        }
    }

    // Without a template, a label that Tolvane draws: a PNG for a folder, of the label's size
    // at the printer's resolution.
    void drawnLabelsToAFolder()
    {
        LabelBench labels(1);
        const QString out = labels.folder.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        const ProgramOutcome outcome = labels.runOut(
            labels.bench.start({"--port", labels.bench.port(1), "--label-printer", "file:" + out,
                                "--label-size", "2x1in", "--label-dpi", "203"}));
        QCOMPARE(outcome.status, 0);
        QCOMPARE(labels.bench.outcomes(2),
                 (QStringList{"taken", "done", "label-sent", "label-printed"}));
        QFile file(QDir(out).filePath(QStringLiteral("plan-row-2.png")));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QVERIFY(file.readAll().startsWith("\x89PNG\r\n"));
    }

    // A template's fault, a bad printer, a --label without a printer: refused at the start,
    // nothing sent to the dongle.
    void refusedAtStart_data()
    {
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QString>("printer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("an unknown placeholder")
            << QByteArray("^XA\n^FD{row} {serial}^FS\n^XZ\n") << "file:/tmp" << 65
            << "label.txt:2:10: unknown placeholder {serial}";
        QTest::newRow("an unclosed brace")
            << QByteArray("row {row") << "file:/tmp" << 65 << "label.txt:1:5:";
        QTest::newRow("a printer of no kind")
            << QByteArray("{row}") << "lpd://printer" << 64 << "--label-printer:";
        QTest::newRow("a label without a printer")
            << QByteArray("{row}") << QString() << 64 << "go with --label-printer";
        QTest::newRow("a drawn label too small for its code")
            << QByteArray() << "file:/tmp" << 65 << "--label-size: ";
        QTest::newRow("a drawn label to a socket")
            << QByteArray() << "socket://127.0.0.1:9" << 64 << "takes its own language";
    }

    void refusedAtStart()
    {
        QFETCH(QByteArray, label);
        QFETCH(QString, printer);
        QFETCH(int, status);
        QFETCH(QString, message);
        LabelBench labels(1);
        QStringList options{"--port", labels.bench.port(1)};
        if (label.isEmpty())
            options << "--label-size" << (printer.startsWith(u's') ? "2x1in" : "8x8mm");
        else
            options << "--label" << labels.writeTemplate(label);
        if (!printer.isEmpty())
            options << "--label-printer" << printer;
        const ProgramOutcome outcome = labels.bench.start(options)->finish();
        QCOMPARE(outcome.status, status);
        QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
        QCOMPARE(labels.dongle->writeRequests(), size_t(0));
        QCOMPARE(labels.bench.ledger().size(), size_t(0));
    }

    // A socket printer that refuses, or takes the connection and never reads: the label fails
    // within its deadline, cancelled, and the dongles go on at their pace.
    void socketPrinterThatDoesNotPrint_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << false << "refused";
        QTest::newRow("never reads") << true << "no answer within 2 s";
    }

    void socketPrinterThatDoesNotPrint()
    {
        QFETCH(bool, listening);
        QFETCH(QString, reason);
        SocketPrinter printer(0, 0);
        const quint16 port = printer.port();
        if (!listening)
            printer.close();
        LabelBench labels(2);
        const ProgramOutcome outcome = labels.runOut(labels.bench.start(
            {"--port", labels.bench.port(1), "--label-printer",
             QStringLiteral("socket://127.0.0.1:%1").arg(port), "--label",
             labels.writeTemplate(QByteArray(1 << 22, 'x') + "{row}"), "--label-deadline", "2"}));
        QCOMPARE(outcome.status, 0);
        QCOMPARE(summaryOf(outcome).left(15), QStringLiteral("done 2 of 2, fa"));
        for (int row = 2; row <= 3; ++row) {
            QVERIFY2(labels.bench.outcomes(row).endsWith(QStringLiteral("label-failed")),
                     qPrintable(labels.bench.outcomes(row).join(u' ')));
            QVERIFY2(detailOf(labels.bench, row, "label-failed").contains(reason),
                     qPrintable(detailOf(labels.bench, row, "label-failed")));
        }
    }

    // A bench killed while its label prints: started again, that label is unknown, and it is not
    // sent again by itself.
    void killedWhileALabelPrints()
    {
        SocketPrinter printer(0, 0);
        LabelBench labels(1);
        const QStringList options{
            "--port",          labels.bench.port(1),
            "--label-printer", QStringLiteral("socket://127.0.0.1:%1").arg(printer.port()),
            "--label",         labels.writeTemplate(QByteArray(1 << 22, 'x') + "{row}")};
        ProgramRun *run = labels.bench.start(options);
        QTRY_VERIFY_WITH_TIMEOUT(labels.bench.outcomes(2).contains(QLatin1String("label-sent")),
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(printer.connections, 1, 10000);
        run->sendSignal(SIGKILL);
        run->finish();

        const ProgramOutcome again = labels.bench.start(options)->finish();
        QCOMPARE(again.status, 0);
        QCOMPARE(labels.bench.outcomes(2),
                 (QStringList{"taken", "done", "label-sent", "label-unknown"}));
        // The bench started again has ended: a connection it made waits in the backlog by now.
        printer.waitForNewConnection(0);
        QCOMPARE(printer.connections, 1);
    }

    // A label that failed printed again from the shell, once the batch has ended: its fate in
    // the ledger; a row not done, or a bad row, refused.
    void reprintFromTheShell()
    {
        LabelBench labels(2);
        const QString label = labels.writeTemplate("ROW {row}\n");
        const ProgramOutcome ran = labels.runOut(labels.bench.start(
            {"--port", labels.bench.port(1), "--label-printer", "socket://127.0.0.1:9", "--label",
             label, "--label-deadline", "2"}));
        QCOMPARE(ran.status, 0);
        QVERIFY(labels.bench.outcomes(2).endsWith(QStringLiteral("label-failed")));

        const QString out = labels.folder.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        const auto reprint = [&](const QString &row) {
            ProgramRun run(labels.bench.program(),
                           {"label", labels.bench.planPath(), row, "--label-printer", "file:" + out,
                            "--label", label});
            return run.finish();
        };
        const ProgramOutcome printed = reprint(QStringLiteral("2"));
        QCOMPARE(printed.status, 0);
        QVERIFY2(printed.err.contains(QLatin1String("row 2: label printed")),
                 qPrintable(printed.err));
        QCOMPARE(labels.bench.outcomes(2).mid(2),
                 (QStringList{"label-sent", "label-failed", "label-sent", "label-printed"}));
        QFile file(QDir(out).filePath(QStringLiteral("plan-row-2.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("ROW 2\n"));

        QCOMPARE(reprint(QStringLiteral("9")).status, 65);
        QCOMPARE(reprint(QStringLiteral("row")).status, 64);
    }

    // An IPP printer: the job completed is a label printed, one that its printer aborts
    // (its media out) is failed with the printer's reason.
    void ippPrinter_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("detail");
        QTest::newRow("printed") << QByteArray() << "label-printed"
                                 << "1";
        QTest::newRow("media empty")
            << QByteArray("echo 'STATE: +media-empty-error' >&2\nexit 1\n") << "label-failed"
            << "media-empty";
    }

    void ippPrinter()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, outcome);
        QFETCH(QString, detail);
        if (const QString missing = IppEvePrinter::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        IppEvePrinter printer;
        QVERIFY2(printer.start(script), qPrintable(printer.error()));
        LabelBench labels(1);
        const ProgramOutcome ran = labels.runOut(labels.bench.start(
            {"--port", labels.bench.port(1), "--label-printer", printer.uri(), "--label",
             labels.writeTemplate("^XA^FD{row} {local-ip}^FS^XZ\n")}));
        QCOMPARE(ran.status, 0);
        QCOMPARE(labels.bench.outcomes(2), (QStringList{"taken", "done", "label-sent", outcome}));
        QVERIFY2(detailOf(labels.bench, 2, outcome).contains(detail),
                 qPrintable(detailOf(labels.bench, 2, outcome)));
    }
};

QTEST_GUILESS_MAIN(TestBatchLabels)
#include "tst_batchlabels.moc"
