// claimtiming ROUNDS PROCESSES CONNECTIONS SECONDS [PACE]
// The shared ledger's own cost, without dongles: a PostgreSQL server of this program's own (as
// the tests start theirs), and each round PROCESSES bench processes of CONNECTIONS connections
// each (a bench's ports), every connection doing for SECONDS what a port does with the ledger
// for each dongle: a claim (LedgerDatabase::claim, one statement), the lines since the last it
// read, and its done line. PACE: the claims a second of all connections together, each
// connection's spread evenly; 0 or none, as fast as they go. Prints for bench/run the rows
// claimed a second, and the time from a port asking for a row to its claim's commit.
#include "bench/benchprogram.h"
#include "ledgerdatabase/ledgerdatabase.h"
#include "tests/support/pgserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
using Clock = BenchClock;

// More than any round's connections claim in their seconds.
constexpr int PlanRows = 40000;

std::vector<PlanRow> planRows()
{
    std::vector<PlanRow> rows;
    for (int line = 2; line < PlanRows + 2; ++line) {
        const int k = line - 2;
        rows.push_back(
            {line,
             {},
             {QStringLiteral("10.9.%1.%2").arg(k / 200).arg(k % 200 + 1),
              QStringLiteral("10.9.255.254"), QString::number(k % 65536), QStringLiteral("hard")}});
    }
    return rows;
}

struct Tally {
    int taken = 0;
    std::vector<double> askedToCommitMs;
};

LedgerLine lineOn(const QString &port, Outcome outcome, int row = 0)
{
    LedgerLine line;
    line.time = QDateTime::currentDateTimeUtc();
    line.port = port;
    line.outcome = outcome;
    line.row = row;
    return line;
}

// One port of a bench: a dongle's ledger traffic, again and again, until the time is up or no
// row is left.
void claimRows(LedgerDatabase &database, int port, Clock::time_point until,
               std::chrono::microseconds interval, Tally &tally)
{
    const QString portName = QStringLiteral("/dev/ttyUSB%1").arg(port);
    qint64 horizon = 0;
    auto next = Clock::now();
    while (Clock::now() < until) {
        if (interval.count() > 0) {
            std::this_thread::sleep_until(next);
            next += interval;
        }
        const auto asked = Clock::now();
        const LedgerDatabase::Claim claim = database.claim(lineOn(portName, Outcome::Taken), {});
        if (claim.kind == LedgerDatabase::Claim::Kind::NoneFree)
            return;
        if (claim.kind == LedgerDatabase::Claim::Kind::Unreachable) {
            std::fprintf(stderr, "claimtiming: %s\n", qPrintable(database.error()));
            return;
        }
        ++tally.taken;
        tally.askedToCommitMs.push_back(msBetween(asked, Clock::now()));
        const auto lines = database.linesSince(horizon);
        if (lines)
            horizon = lines->horizon;
        if (!lines || !database.deliver(lineOn(portName, Outcome::Done, claim.row))) {
            std::fprintf(stderr, "claimtiming: %s\n", qPrintable(database.error()));
            return;
        }
    }
}

// A bench process: connects, says "ready", waits for a line on its standard input, then its
// connections claim side by side; prints "taken N" and the times.
int worker(const QString &uri, const QString &plan, int connections, int seconds, double pace,
           int processes, const QString &bench)
{
    const std::vector<PlanRow> rows = planRows();
    std::vector<std::unique_ptr<LedgerDatabase>> databases;
    for (int i = 0; i < connections; ++i) {
        // One name a port: a name is one bench's while it runs.
        auto connected = LedgerDatabase::connect(uri, bench + QStringLiteral("-%1").arg(i));
        if (auto *error = std::get_if<LedgerDatabase::Error>(&connected)) {
            std::fprintf(stderr, "claimtiming: %s\n", qPrintable(error->message));
            return 1;
        }
        databases.push_back(std::move(std::get<std::unique_ptr<LedgerDatabase>>(connected)));
        if (auto error = databases.back()->adoptPlan(plan, rows)) {
            std::fprintf(stderr, "claimtiming: %s\n", qPrintable(error->message));
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (std::getchar() == EOF)
        return 1;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    const std::chrono::microseconds interval(pace > 0 ? qint64(1e6 * processes * connections / pace)
                                                      : 0);
    std::vector<Tally> tallies(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    threads.reserve(tallies.size());
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back(claimRows, std::ref(*databases[size_t(i)]), i, until, interval,
                             std::ref(tallies[size_t(i)]));
    }
    for (std::thread &thread : threads)
        thread.join();
    int taken = 0;
    for (const Tally &tally : tallies)
        taken += tally.taken;
    std::printf("taken %d\n", taken);
    for (const Tally &tally : tallies) {
        for (const double ms : tally.askedToCommitMs)
            std::printf("%.2f\n", ms);
    }
    return 0;
}

int measure(const char *self, int rounds, int processes, int connections, int seconds, double pace)
{
    PgServer server;
    if (!server.start() || !server.createDatabase(QStringLiteral("claims"))) {
        std::fprintf(stderr, "claimtiming: %s\n", qPrintable(server.error()));
        return 1;
    }
    const QString uri = server.uri(QStringLiteral("claims"));
    std::vector<double> rates;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const QString plan = QStringLiteral("claims-%1").arg(round);
        // The plan loaded once, before the benches check it.
        auto setUp = LedgerDatabase::connect(uri, QStringLiteral("set-up"));
        if (auto *error = std::get_if<LedgerDatabase::Error>(&setUp)) {
            std::fprintf(stderr, "claimtiming: %s\n", qPrintable(error->message));
            return 1;
        }
        if (auto error =
                std::get<std::unique_ptr<LedgerDatabase>>(setUp)->adoptPlan(plan, planRows())) {
            std::fprintf(stderr, "claimtiming: %s\n", qPrintable(error->message));
            return 1;
        }
        std::vector<std::unique_ptr<QProcess>> benches;
        for (int p = 0; p < processes; ++p) {
            benches.push_back(std::make_unique<QProcess>());
            benches.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            benches.back()->start(QString::fromLocal8Bit(self),
                                  {QStringLiteral("--bench"), uri, plan,
                                   QString::number(connections), QString::number(seconds),
                                   QString::number(pace), QString::number(processes),
                                   QStringLiteral("bench-%1").arg(p)});
        }
        // All claim from the same moment, once every one has connected and adopted the plan.
        for (const auto &bench : benches) {
            while (!bench->canReadLine() && bench->waitForReadyRead(-1)) {
            }
            bench->readLine();
        }
        for (const auto &bench : benches)
            bench->write("go\n");
        int taken = 0;
        for (const auto &bench : benches) {
            bench->waitForFinished(-1);
            const QList<QByteArray> lines = bench->readAllStandardOutput().split('\n');
            if (bench->exitCode() != 0 || lines.isEmpty() || !lines[0].startsWith("taken ")) {
                std::fprintf(stderr, "claimtiming: a bench failed; round left out\n");
                taken = -1;
                break;
            }
            taken += lines[0].mid(6).toInt();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                if (!lines[i].isEmpty())
                    times.push_back(lines[i].toDouble());
            }
        }
        if (taken >= 0)
            rates.push_back(double(taken) / seconds);
    }
    const QByteArray label =
        QStringLiteral("shared ledger, claims a second, %1 benches x %2 ports%3")
            .arg(processes)
            .arg(connections)
            .arg(pace > 0 ? QStringLiteral(", paced at %1/s").arg(pace) : QString())
            .toUtf8();
    if (pace > 0) {
        // A thousand ports, each a dongle about every 4.3 s: what each claim costs a port.
        printSeries(label.constData(), "/s", "none", "", rates, " %.0f");
        printSeries("  shared ledger, paced, a port's ask for a row to its commit", "ms",
                    "median-le", "20", times, " %.1f");
        printSeries("  shared ledger, paced, the worst ask to commit", "ms", "median-le", "500",
                    times.empty() ? times
                                  : std::vector{*std::max_element(times.begin(), times.end())},
                    " %.1f");
    } else {
        printSeries(label.constData(), "/s", "median-ge", "1000", rates, " %.0f");
        printSeries("  shared ledger, a port's ask for a row to its commit", "ms", "none", "",
                    times, " %.1f");
    }
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 9 && qstrcmp(argv[1], "--bench") == 0) {
        return worker(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                      std::atoi(argv[4]), std::atoi(argv[5]), std::atof(argv[6]),
                      std::atoi(argv[7]), QString::fromLocal8Bit(argv[8]));
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: claimtiming ROUNDS PROCESSES CONNECTIONS SECONDS [PACE]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (PgServer::binaries().isEmpty()) {
        std::fprintf(stderr, "claimtiming: no PostgreSQL server in /usr/lib/postgresql/*/bin\n");
        return 1;
    }
    return measure(argv[0], std::max(1, std::atoi(argv[1])), std::max(1, std::atoi(argv[2])),
                   std::max(1, std::atoi(argv[3])), std::max(1, std::atoi(argv[4])),
                   argc > 5 ? std::atof(argv[5]) : 0);
}
