// claimtiming ROUNDS PROCESSES CONNECTIONS SECONDS
// The shared ledger's own cost, without dongles: a PostgreSQL server of this program's own (as
// the tests start theirs), and each round PROCESSES bench processes of CONNECTIONS connections
// each (a bench's ports), every connection claiming rows of one plan for SECONDS as a port does
// for each dongle it finds: the first row it does not know taken, through LedgerDatabase::claim
// (the row locked SKIP LOCKED, the lines since the last it saw read, its taken line committed),
// the next one when that row is locked or taken. Prints for bench/run the rows claimed a second,
// all connections together, and the time from a port asking for a row to its claim's commit,
// the tries on rows that others took or held included.
#include "bench/benchprogram.h"
#include "ledgerdatabase/ledgerdatabase.h"
#include "tests/support/pgserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace {
using Clock = BenchClock;

// More than any round's connections claim in their seconds.
constexpr int PlanRows = 20000;
// Every process connects and adopts the plan first; then all claim from the same moment.
constexpr qint64 StartDelayMs = 5000;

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

// One port of a bench: claims rows until the time is up or none is left.
void claimRows(LedgerDatabase &database, const std::vector<PlanRow> &rows, int port,
               const QDateTime &until, Tally &tally)
{
    std::set<int> taken;
    qint64 seen = 0;
    const QString portName = QStringLiteral("/dev/ttyUSB%1").arg(port);
    // The rows before it are all taken.
    size_t first = 0;
    while (QDateTime::currentDateTimeUtc() < until) {
        const auto asked = Clock::now();
        while (first < rows.size() && taken.contains(rows[first].line))
            ++first;
        std::set<int> locked;
        bool claimed = false;
        for (size_t i = first; i < rows.size() && !claimed; ++i) {
            const PlanRow &row = rows[i];
            if (taken.contains(row.line) || locked.contains(row.line))
                continue;
            LedgerLine line;
            line.time = QDateTime::currentDateTimeUtc();
            line.row = row.line;
            line.port = portName;
            line.settings = row.settings;
            const auto claim = database.claim(line, seen, [&](const auto &lines) {
                for (const LedgerDatabase::Numbered &numbered : lines) {
                    taken.insert(numbered.line.row);
                    seen = std::max(seen, numbered.id);
                }
                return !taken.contains(row.line);
            });
            if (claim == LedgerDatabase::Claim::Taken) {
                taken.insert(row.line);
                claimed = true;
            }
            if (claim == LedgerDatabase::Claim::Locked)
                locked.insert(row.line);
            if (claim == LedgerDatabase::Claim::Unreachable) {
                std::fprintf(stderr, "claimtiming: %s\n", qPrintable(database.error()));
                return;
            }
        }
        if (!claimed)
            return;
        ++tally.taken;
        tally.askedToCommitMs.push_back(msBetween(asked, Clock::now()));
    }
}

// A bench process: its connections claim side by side; prints "taken N" and the times.
int worker(const QString &uri, const QString &plan, int connections, qint64 startMs, int seconds,
           const QString &bench)
{
    const std::vector<PlanRow> rows = planRows();
    std::vector<std::unique_ptr<LedgerDatabase>> databases;
    for (int i = 0; i < connections; ++i) {
        auto connected = LedgerDatabase::connect(uri, bench);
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
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::max<qint64>(0, startMs - QDateTime::currentMSecsSinceEpoch())));
    std::vector<Tally> tallies(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    threads.reserve(tallies.size());
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back(claimRows, std::ref(*databases[size_t(i)]), std::cref(rows), i,
                             start.addSecs(seconds), std::ref(tallies[size_t(i)]));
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

int measure(const char *self, int rounds, int processes, int connections, int seconds)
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
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() + StartDelayMs;
        std::vector<std::unique_ptr<QProcess>> benches;
        for (int p = 0; p < processes; ++p) {
            benches.push_back(std::make_unique<QProcess>());
            benches.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            benches.back()->start(QString::fromLocal8Bit(self),
                                  {QStringLiteral("--bench"), uri, plan,
                                   QString::number(connections), QString::number(startMs),
                                   QString::number(seconds), QStringLiteral("bench-%1").arg(p)});
        }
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
    const QByteArray label = QStringLiteral("shared ledger, claims a second, %1 benches x %2 ports")
                                 .arg(processes)
                                 .arg(connections)
                                 .toUtf8();
    // What a thousand ports ask: a dongle takes a port about 4.3 s.
    printSeries(label.constData(), "/s", "median-ge", "230", rates, " %.0f");
    printSeries("  shared ledger, a port's ask for a row to its commit", "ms", "none", "", times,
                " %.1f");
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 8 && qstrcmp(argv[1], "--bench") == 0) {
        return worker(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                      std::atoi(argv[4]), QByteArray(argv[5]).toLongLong(), std::atoi(argv[6]),
                      QString::fromLocal8Bit(argv[7]));
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: claimtiming ROUNDS PROCESSES CONNECTIONS SECONDS\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (PgServer::binaries().isEmpty()) {
        std::fprintf(stderr, "claimtiming: no PostgreSQL server in /usr/lib/postgresql/*/bin\n");
        return 1;
    }
    return measure(argv[0], std::max(1, std::atoi(argv[1])), std::max(1, std::atoi(argv[2])),
                   std::max(1, std::atoi(argv[3])), std::max(1, std::atoi(argv[4])));
}
