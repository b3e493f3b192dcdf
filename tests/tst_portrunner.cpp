// A port's steps against a simulated dongle, with a source of rows that answers as the test says:
// at once, late, with nothing for now, or with nothing at all.
#include "batchengine/portrunner.h"
#include "batchengine/rowsource.h"
#include "tests/support/batchbench.h"
#include "tools/dongle/simulateddongle.h"

#include <QSignalSpy>
#include <QTimer>

#include <deque>
#include <memory>

namespace {
// How the source answers each take, in turn.
enum class Answer { Write, WriteLater, LookAgain, Unclaimed, End };

// The book's rows, each taken as the test's script says: a claim's answer may come late, or be
// that nothing is free now.
class ScriptedRows : public RowSource {
public:
    ScriptedRows(BenchRecorder &recorder, std::deque<Answer> script)
        : RowSource(recorder)
        , m_script(std::move(script))
    {}

    int takes = 0;

protected:
    void take(const QString &port, const RowBook::Row &row, const Then &then) override
    {
        ++takes;
        const Answer answer = m_script.empty() ? Answer::End : m_script.front();
        if (!m_script.empty())
            m_script.pop_front();
        const int line = row.plan.line;
        const Settings settings = row.plan.settings;
        auto write = [this, port, line, settings, then] {
            m_recorder.settle(port, line, Outcome::Taken, {});
            then({.kind = Placement::Kind::Write, .row = line, .settings = settings});
        };
        switch (answer) {
        case Answer::Write:
            write();
            return;
        case Answer::WriteLater:
            // As a server that takes its time over the claim.
            QTimer::singleShot(300, this, write);
            return;
        case Answer::LookAgain:
            then({.kind = Placement::Kind::LookAgain});
            return;
        case Answer::Unclaimed:
            then({.kind = Placement::Kind::Unclaimed});
            return;
        case Answer::End:
            then({.kind = Placement::Kind::End});
            return;
        }
    }

private:
    std::deque<Answer> m_script;
};

const ConfigRecord Fresh = BatchBench::freshRecord(1);

// One port, a plan of one row, its journal and book, and the port's runner over the script.
class OnePort {
public:
    explicit OnePort(std::deque<Answer> script)
        : dongle({}, bench.port(1))
    {
        dongle.setConfiguration(Fresh, 0);
        bench.writePlan({QStringLiteral("local-ip,target-ip,store-code"),
                         QStringLiteral("10.12.0.2,10.12.0.100,2")});
        auto journal = Ledger::open(bench.ledgerPath());
        auto book = RowBook::fromLedger(std::get<Plan>(readPlan(bench.planPath())), {}, {});
        recorder =
            std::make_unique<BenchRecorder>(std::get<std::unique_ptr<Ledger>>(std::move(journal)),
                                            std::get<RowBook>(std::move(book)), QString());
        rows = std::make_unique<ScriptedRows>(*recorder, std::move(script));
        runner = std::make_unique<PortRunner>(bench.port(1), bench.program(), *rows);
        QObject::connect(runner.get(), &PortRunner::rowEnded,
                         [this](int row, Outcome outcome, const QString &detail) {
                             if (auto line = recorder->settle(bench.port(1), row, outcome, detail))
                                 runner->showLine(*line);
                         });
        QObject::connect(runner.get(), &PortRunner::changed,
                         [this](const PortEvent &event) { states << event.state; });
    }

    // Until the port ends, which it says once it has.
    bool runToEnd()
    {
        QSignalSpy ended(runner.get(), &PortRunner::ended);
        runner->start();
        return ended.wait(60000) && runner->hasEnded();
    }

    BatchBench bench;
    SimulatedDongle dongle;
    std::unique_ptr<BenchRecorder> recorder;
    std::unique_ptr<ScriptedRows> rows;
    std::unique_ptr<PortRunner> runner;
    QList<PortState> states;
};
} // namespace

class TestPortRunner : public QObject {
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<QList<Answer>>("script");
        QTest::addColumn<int>("takes");
        QTest::addColumn<bool>("written");

        QTest::newRow("written at once") << QList<Answer>{Answer::Write} << 1 << true;
        QTest::newRow("written once the source answers")
            << QList<Answer>{Answer::WriteLater} << 1 << true;
        QTest::newRow("nothing now, then written")
            << QList<Answer>{Answer::LookAgain, Answer::Write} << 2 << true;
        QTest::newRow("unclaimed, placed again and written")
            << QList<Answer>{Answer::Unclaimed, Answer::Write} << 2 << true;
        QTest::newRow("no row for it: the port ends") << QList<Answer>{Answer::End} << 1 << false;
    }

    // The row goes to the dongle exactly when the source gives it, and the port ends with the
    // plan done or nothing for it.
    void answers()
    {
        QFETCH(QList<Answer>, script);
        QFETCH(int, takes);
        QFETCH(bool, written);
        OnePort port(std::deque<Answer>(script.begin(), script.end()));

        QVERIFY(port.runToEnd());
        QCOMPARE(port.rows->takes, takes);
        QCOMPARE(port.dongle.record(),
                 written ? BatchBench::recordOf("10.12.0.2", "10.12.0.100", "2") : Fresh);
        QCOMPARE(port.bench.outcomes(2), written ? QStringList({"taken", "done"}) : QStringList());
        QCOMPARE(port.states.contains(PortState::Writing), written);
        QCOMPARE(port.states.last(), PortState::Ended);
    }

    // A row the source has taken may be on its way to this bench alone: the port that closes
    // meanwhile waits for the answer and writes the row, never leaving it taken and unwritten.
    void closedWhileTheSourceAnswers()
    {
        OnePort port({Answer::WriteLater});
        QSignalSpy ended(port.runner.get(), &PortRunner::ended);
        port.runner->start();
        QVERIFY(QTest::qWaitFor([&] { return port.rows->takes == 1; }, 30000));
        port.runner->close();
        QVERIFY2(!port.runner->hasEnded(), "the port ended before its source answered");
        QVERIFY(ended.wait(60000));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(port.bench.outcomes(2), QStringList({"taken", "done"}));
    }
};

QTEST_GUILESS_MAIN(TestPortRunner)
#include "tst_portrunner.moc"
