// The batch killed (SIGKILL) at random moments and started again, as after a crash or a power
// cut: no row ever reaches two dongles, and every dongle that holds a row has its line in the
// ledger.
#include "tests/support/batchbench.h"
#include "tools/dongle/simulateddongle.h"

#include <QRandomGenerator>

#include <csignal>
#include <map>
#include <memory>

namespace {
constexpr int Ports = 2;
constexpr int Rows = 6;
constexpr int Kills = 8;

QString rowLine(int i)
{
    return QStringLiteral("10.9.0.%1,10.9.0.100,%1").arg(i + 1);
}

// The technician: takes a dongle off its port once the ledger says its row is done, and puts
// a fresh one on. Every dongle that leaves is kept, with what it holds.
class Technician {
public:
    Technician(BatchBench &bench, std::vector<std::unique_ptr<SimulatedDongle>> &dongles)
        : m_bench(bench)
        , m_dongles(dongles)
    {}

    void swapDone()
    {
        const std::vector<QStringList> ledger = m_bench.ledger();
        for (auto &dongle : m_dongles) {
            const int row = rowOf(dongle->record());
            if (row == 0 || !lastIsDone(ledger, row))
                continue;
            retired.push_back(dongle->record());
            dongle->swap(BatchBench::freshRecord(++m_fresh), 0);
        }
    }

    // The plan's line of the row the record is, or 0.
    static int rowOf(const ConfigRecord &record)
    {
        for (int i = 0; i < Rows; ++i) {
            const QByteArray n = QByteArray::number(i + 1);
            if (record == BatchBench::recordOf("10.9.0." + n, "10.9.0.100", n))
                return i + 2;
        }
        return 0;
    }

    std::vector<ConfigRecord> retired;

private:
    static bool lastIsDone(const std::vector<QStringList> &ledger, int row)
    {
        QString last;
        for (const QStringList &line : ledger) {
            if (line.value(1) == QString::number(row))
                last = line.value(8);
        }
        return last == QLatin1String("done") || last == QLatin1String("already-done");
    }

    BatchBench &m_bench;
    std::vector<std::unique_ptr<SimulatedDongle>> &m_dongles;
    int m_fresh = 0;
};
} // namespace

class TestBatchKill : public QObject {
    Q_OBJECT

private slots:
    void killedAtRandomAndStartedAgain()
    {
        BatchBench bench;
        QStringList plan{QStringLiteral("local-ip,target-ip,store-code")};
        for (int i = 0; i < Rows; ++i)
            plan << rowLine(i);
        bench.writePlan(plan);
        std::vector<std::unique_ptr<SimulatedDongle>> dongles;
        QStringList options;
        for (int n = 1; n <= Ports; ++n) {
            dongles.push_back(std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(n)));
            options << QStringLiteral("--port") << bench.port(n);
        }
        Technician technician(bench, dongles);
        auto workFor = [&](int ms) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < ms) {
                technician.swapDone();
                QTest::qWait(20);
            }
        };

        for (int kill = 0; kill < Kills; ++kill) {
            const int delay = QRandomGenerator::global()->bounded(100, 3000);
            qInfo("kill %d after %d ms", kill + 1, delay);
            ProgramRun *run = bench.start(options);
            workFor(delay);
            run->sendSignal(SIGKILL);
            const ProgramOutcome killed = run->finish();
            // Or it came to its end first, every row done or set aside.
            if (killed.exit == QProcess::NormalExit) {
                QVERIFY2(killed.status == 0 || killed.status == 1, qPrintable(killed.err));
                break;
            }
            QCOMPARE(killed.status, SIGKILL);
        }

        // Then left to run to its end: every row done or set aside.
        ProgramRun *run = bench.start(options);
        QElapsedTimer clock;
        clock.start();
        while (!run->finished() && clock.elapsed() < 120000)
            workFor(100);
        const ProgramOutcome outcome = run->finish();
        QVERIFY2(outcome.status == 0 || outcome.status == 1, qPrintable(outcome.err));

        std::vector<ConfigRecord> held = technician.retired;
        for (const auto &dongle : dongles)
            held.push_back(dongle->record());
        std::map<int, int> dongleCount;
        for (const ConfigRecord &record : held) {
            if (const int row = Technician::rowOf(record))
                ++dongleCount[row];
        }
        for (const auto &[row, count] : dongleCount) {
            QVERIFY2(count == 1,
                     qPrintable(QStringLiteral("row %1 on %2 dongles").arg(row).arg(count)));
            const QStringList outcomes = bench.outcomes(row);
            QVERIFY2(outcomes.contains("taken") || outcomes.contains("done") ||
                         outcomes.contains("already-done"),
                     qPrintable(QStringLiteral("row %1: %2").arg(row).arg(outcomes.join(u' '))));
        }
        QVERIFY2(outcome.err.contains(QLatin1String("left 0")), qPrintable(outcome.err));
    }
};

QTEST_GUILESS_MAIN(TestBatchKill)
#include "tst_batchkill.moc"
