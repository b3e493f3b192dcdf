// Benches of a test that share one plan through the ledger of a server of the test's own: each a
// Station (its folder, its dongles, its name), the Technician who swaps their dongles, and the
// server's view of the plan.
#pragma once

#include "tests/support/batchbench.h"
#include "tests/support/pgserver.h"
#include "tools/dongle/simulateddongle.h"

#include <QElapsedTimer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace sharedbenches {

// The columns of a journal's line, and of the view's, which has the plan and the bench after them.
enum Column { Time = 0, Row = 1, Outcome = 8, Bench = 12 };
constexpr int JournalColumns = 11;

inline QStringList planOf(int rows)
{
    QStringList plan{QStringLiteral("local-ip,target-ip,store-code")};
    for (int i = 1; i <= rows; ++i)
        plan << QStringLiteral("10.7.0.%1,10.7.0.254,%1").arg(i);
    return plan;
}

// The plan's line of the row of planOf() that the dongle holds, or 0.
inline int rowHeld(const ConfigRecord &record)
{
    for (int i = 1; i <= 250; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (record == BatchBench::recordOf("10.7.0." + n, "10.7.0.254", n))
            return i + 1;
    }
    return 0;
}

inline QStringList outcomesOf(const std::vector<QStringList> &lines, int row)
{
    QStringList outcomes;
    for (const QStringList &line : lines) {
        if (line.value(Row).toInt() == row)
            outcomes << line.value(Outcome);
    }
    return outcomes;
}

inline bool isDone(const QString &outcome)
{
    return outcome == QLatin1String("done") || outcome == QLatin1String("already-done");
}

// The rows whose last line is `taken`: being written, or left so by a bench that ended.
inline std::set<int> rowsInProgress(const std::vector<QStringList> &lines)
{
    std::map<int, QString> last;
    for (const QStringList &line : lines)
        last[line.value(Row).toInt()] = line.value(Outcome);
    std::set<int> rows;
    for (const auto &[row, outcome] : last) {
        if (outcome == QLatin1String("taken"))
            rows.insert(row);
    }
    return rows;
}

inline QString summaryOf(const ProgramOutcome &outcome)
{
    for (const QString &line : outcome.err.split(u'\n')) {
        if (line.startsWith(QLatin1String("done ")))
            return line;
    }
    return {};
}

// The server's view of the plan, each line its fields, read on the server's socket.
inline std::vector<QStringList> viewOf(PgServer &server, const QString &database,
                                       const QString &plan)
{
    const auto copied = server.psql(
        database, {QStringLiteral("-c"),
                   QStringLiteral("\\copy (select * from ledger where plan = '%1') to stdout "
                                  "csv header")
                       .arg(plan)});
    if (!copied) {
        qWarning("%s", qPrintable(server.error()));
        return {};
    }
    std::vector<QStringList> lines;
    for (const CsvLine &line : readCsv(*copied).lines) {
        if (line.number > 1)
            lines.push_back(line.fields);
    }
    return lines;
}

// The view's lines of the plan that the bench wrote, as its journal has them.
inline std::vector<QStringList> viewOf(PgServer &server, const QString &database,
                                       const QString &plan, const QString &bench)
{
    std::vector<QStringList> lines;
    for (const QStringList &line : viewOf(server, database, plan)) {
        if (line.value(Bench) == bench)
            lines.push_back(line.mid(0, JournalColumns));
    }
    return lines;
}

// A bench of the test: its folder, a dongle on each of its ports, and its name in the ledger.
struct Station {
    Station(const QString &benchName, int ports, const QStringList &plan)
        : name(benchName)
    {
        bench.writePlan(plan);
        for (int n = 1; n <= ports; ++n)
            dongles.push_back(std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(n)));
    }

    QStringList options(const QString &uri, const QString &planName) const
    {
        QStringList options{QStringLiteral("--ledger"),    uri,
                            QStringLiteral("--plan-name"), planName,
                            QStringLiteral("--bench"),     name};
        for (size_t n = 1; n <= dongles.size(); ++n)
            options << QStringLiteral("--port") << bench.port(int(n));
        return options;
    }

    ProgramRun *start(const QString &uri, const QString &planName)
    {
        return bench.start(options(uri, planName));
    }

    BatchBench bench;
    const QString name;
    std::vector<std::unique_ptr<SimulatedDongle>> dongles;
};

// The technician of every bench: takes a dongle off once its bench's journal says its row is
// done, and puts a fresh one on. Every dongle that leaves is kept, with what it holds.
class Technician {
public:
    explicit Technician(std::vector<Station *> stations)
        : m_stations(std::move(stations))
    {}

    void swapDone()
    {
        for (Station *station : m_stations) {
            std::map<int, QString> last;
            for (const QStringList &line : station->bench.ledger())
                last[line.value(Row).toInt()] = line.value(Outcome);
            for (auto &dongle : station->dongles) {
                const int row = rowHeld(dongle->record());
                if (row == 0 || !isDone(last[row]))
                    continue;
                retired.push_back(dongle->record());
                dongle->swap(BatchBench::freshRecord(++m_fresh), 0);
            }
        }
    }

    // Swaps dongles until the condition holds or the time is up; whether it holds.
    bool workUntil(const std::function<bool()> &condition, qint64 timeoutMs = 120000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            swapDone();
            QTest::qWait(20);
        }
        return true;
    }

    // Every dongle that holds a row of the plan, gone or still on a port, by row.
    std::map<int, int> donglesByRow() const
    {
        std::vector<ConfigRecord> held = retired;
        for (const Station *station : m_stations) {
            for (const auto &dongle : station->dongles)
                held.push_back(dongle->record());
        }
        std::map<int, int> count;
        for (const ConfigRecord &record : held) {
            if (const int row = rowHeld(record))
                ++count[row];
        }
        return count;
    }

    std::vector<ConfigRecord> retired;

private:
    std::vector<Station *> m_stations;
    int m_fresh = 0;
};

} // namespace sharedbenches
