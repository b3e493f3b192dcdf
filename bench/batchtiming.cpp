// batchtiming TOLVANE ROUNDS ROWS WAIT_SECONDS
// `tolvane batch` as a technician runs it, against simulated dongles in this process behind
// ports named by links, each dongle swapped for a fresh one with settings of its own as soon as
// the ledger has the done line of its row. Each round, in turn:
// - the floor: the three commands the batch gives a dongle (an Upload that finds it, the
//   Download, the Upload that reads it back) one after another against one dongle, from the
//   first start to the last end;
// - one port and ROWS shared rows, from starting the batch to its end;
// - eight ports, each with a dongle of its own, and eight times ROWS shared rows, the same.
// Then the processor time the batch and the upload children it starts take while eight ports
// wait for dongles, once with no port there and once with a silent dongle on each, over
// WAIT_SECONDS (one figure each: a silent port's Upload lasts 6.3 s, so shorter slices would
// hold one or two of its starts by chance). Prints one line per series for bench/run:
// label|unit|judge|limit| values. Warns on standard error of a run with a row not done, written
// twice or held by a dongle other than its own, and leaves that run out.
#include "benchprogram.h"
#include "csvreader.h"
#include "simulateddongle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
using Clock = BenchClock;
using namespace std::chrono_literals;

constexpr int Ports = 8;
// Each command: 300 ms after opening, the opening frame's unanswered second, 30 ms, and the
// answer seen at the next 100-ms step.
constexpr double ProtocolCommandMs = 1440;
constexpr int CommandsADongle = 3;
// The batch's own start is left out of its waiting.
constexpr auto WaitSettle = 1s;

// The plan's row k (from 0), unlike any dongle fresh from the factory.
DongleSettings rowSettings(int k)
{
    return {{QStringLiteral("10.9.%1.%2").arg(k / 200).arg(k % 200 + 1),
             QStringLiteral("10.9.255.254"), QString::number(100 + k)},
            k % 3};
}

// The row on the plan's line (the header is line 1).
DongleSettings settingsOfLine(int line)
{
    return rowSettings(line - 2);
}

// The settings of the nth dongle fresh from the factory, each its own.
ConfigRecord freshRecord(int n)
{
    const auto high = quint8(n >> 8);
    const auto low = quint8(n & 0xff);
    return {172, 16, high, low, 172, 17, high, low, high, low};
}

// A folder of the run's own: the ports' links, the plan, its ledger beside it and the batch's
// messages.
class Bench {
public:
    QString port(int n) const { return m_dir.filePath(QStringLiteral("port%1").arg(n)); }
    QString folder() const { return m_dir.path(); }
    QString planPath() const { return m_dir.filePath(QStringLiteral("plan.csv")); }
    QString ledgerPath() const { return m_dir.filePath(QStringLiteral("plan.ledger.csv")); }
    std::string errorPath() const
    {
        return m_dir.filePath(QStringLiteral("batch.err")).toStdString();
    }

    void writePlan(int rows) const
    {
        QFile file(planPath());
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the plan");
        file.write("local-ip,target-ip,store-code,flow\n");
        for (int k = 0; k < rows; ++k) {
            const DongleSettings row = rowSettings(k);
            file.write(QStringLiteral("%1,%2,%3,%4\n")
                           .arg(row.fields.localIp, row.fields.targetIp, row.fields.storeCode)
                           .arg(row.flow)
                           .toUtf8());
        }
    }

    // "batch PLAN --port PORT1 ..." for the first ports.
    std::vector<std::string> batchArguments(int ports) const
    {
        std::vector<std::string> arguments{"batch", planPath().toStdString()};
        for (int n = 1; n <= ports; ++n) {
            arguments.emplace_back("--port");
            arguments.push_back(port(n).toStdString());
        }
        return arguments;
    }

    // What the batch said, for a warning.
    std::string messages() const
    {
        std::ifstream file(errorPath());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    QTemporaryDir m_dir;
};

// The batch as a child, killed and reaped if it is still running when this ends.
class BatchChild {
public:
    BatchChild(const char *tolvane, const Bench &bench, int ports)
        : m_pid(startProgram(tolvane, bench.batchArguments(ports), bench.errorPath().c_str()))
        , m_pidfd(m_pid > 0 ? int(::syscall(SYS_pidfd_open, m_pid, 0)) : -1)
    {}
    ~BatchChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            finished(m_pid);
        }
        if (m_pidfd >= 0)
            ::close(m_pidfd);
    }
    BatchChild(const BatchChild &) = delete;
    BatchChild &operator=(const BatchChild &) = delete;

    pid_t pid() const { return m_pid; }
    // Readable once the batch has ended.
    int endFd() const { return m_pidfd; }
    int status() { return finished(std::exchange(m_pid, -1)); }

private:
    pid_t m_pid;
    int m_pidfd;
};

// The ledger's lines as the batch appends them, each as soon as it is in the file.
class LedgerWatch {
public:
    explicit LedgerWatch(const Bench &bench)
        : m_path(bench.ledgerPath())
        , m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_inotify < 0 ||
            ::inotify_add_watch(m_inotify, qPrintable(bench.folder()), IN_MODIFY) < 0)
            throw std::runtime_error("cannot watch the ledger's folder");
    }
    ~LedgerWatch() { ::close(m_inotify); }
    LedgerWatch(const LedgerWatch &) = delete;
    LedgerWatch &operator=(const LedgerWatch &) = delete;

    // Readable when something in the folder has changed.
    int fd() const { return m_inotify; }

    // The lines completed since the last call, the header left out, each its fields.
    std::vector<QStringList> newLines()
    {
        char events[4096];
        while (::read(m_inotify, events, sizeof events) > 0) {
        }
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_read))
            return {};
        m_partial += file.readAll();
        m_read = file.pos();
        const qsizetype end = m_partial.lastIndexOf('\n') + 1;
        std::vector<QStringList> lines;
        for (const CsvLine &line : readCsv(m_partial.left(end)).lines) {
            if (line.fields.value(0) != QLatin1String("time"))
                lines.push_back(line.fields);
        }
        m_partial.remove(0, end);
        return lines;
    }

private:
    const QString m_path;
    const int m_inotify;
    qint64 m_read = 0;
    QByteArray m_partial;
};

// The ledger's columns.
enum Column { Row = 1, Port = 2, Outcome = 8, Detail = 9 };

// The floor: the batch's three commands for a dongle, one after another; the wall time, or
// nothing when one failed or the dongle ends without the row.
std::optional<double> floorMs(const char *tolvane)
{
    SimulatedDongle dongle;
    const QString port = dongle.portPath();
    const DongleSettings row = rowSettings(0);
    const std::vector<std::string> upload{"upload", "--port", port.toStdString()};
    const auto started = Clock::now();
    for (const std::vector<std::string> &command : {upload, row.downloadArguments(port), upload}) {
        const pid_t pid = startProgram(tolvane, command);
        const int status = pid < 0 ? -1 : finished(pid);
        if (status != 0) {
            std::fprintf(stderr, "batchtiming: floor: %s: exit status %d; round left out\n",
                         command.front().c_str(), status);
            return std::nullopt;
        }
    }
    const double wall = msBetween(started, Clock::now());
    if (!row.heldBy(dongle)) {
        std::fprintf(stderr, "batchtiming: floor: the dongle does not hold %s; round left out\n",
                     row.text().c_str());
        return std::nullopt;
    }
    return wall;
}

// A batch of rows shared by ports, each dongle swapped for a fresh one as soon as its row is
// done: from starting the batch to its end; nothing when a row was not done once, on its own
// dongle.
std::optional<double> swappedBatch(const char *tolvane, int ports, int rows)
{
    const Bench bench;
    bench.writePlan(rows);
    std::vector<std::unique_ptr<SimulatedDongle>> dongles;
    int fresh = 0;
    for (int n = 1; n <= ports; ++n) {
        dongles.push_back(std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(n)));
        dongles.back()->setConfiguration(freshRecord(++fresh), 0);
    }
    LedgerWatch ledger(bench);
    const auto started = Clock::now();
    BatchChild batch(tolvane, bench, ports);
    if (batch.pid() < 0)
        return std::nullopt;
    // Far beyond any dongle's three commands, so that only a batch that hangs meets it.
    const auto deadline = started + 30s + rows / ports * 30s;
    int done = 0;
    std::vector<std::string> faults;
    const auto readLedger = [&] {
        for (const QStringList &line : ledger.newLines()) {
            const QString outcome = line.value(Outcome);
            if (outcome == QLatin1String("taken"))
                continue;
            if (outcome != QLatin1String("done")) {
                faults.push_back(QStringLiteral("row %1 %2: %3")
                                     .arg(line.value(Row), outcome, line.value(Detail))
                                     .toStdString());
                continue;
            }
            ++done;
            const auto on = std::find_if(dongles.begin(), dongles.end(), [&](const auto &dongle) {
                return dongle->linkPath() == line.value(Port);
            });
            if (on == dongles.end()) {
                faults.push_back("row done on an unknown port " + line.value(Port).toStdString());
                continue;
            }
            const DongleSettings row = settingsOfLine(line.value(Row).toInt());
            if (!row.heldBy(**on))
                faults.push_back("the dongle of row " + line.value(Row).toStdString() +
                                 " does not hold " + row.text());
            (*on)->swap(freshRecord(++fresh), 0);
        }
    };
    pollfd fds[2] = {{ledger.fd(), POLLIN, 0}, {batch.endFd(), POLLIN, 0}};
    while (!(fds[1].revents & POLLIN) && Clock::now() < deadline) {
        ::poll(fds, 2, 1000);
        readLedger();
    }
    const auto ended = Clock::now();
    if (!(fds[1].revents & POLLIN)) {
        std::fprintf(stderr, "batchtiming: %d ports: the batch did not end in time\n", ports);
        return std::nullopt;
    }
    const int status = batch.status();
    readLedger();
    size_t writes = 0;
    for (const auto &dongle : dongles)
        writes += dongle->writeRequests();
    if (status != 0 || done != rows || writes != size_t(rows) || !faults.empty()) {
        std::fprintf(stderr,
                     "batchtiming: WARNING: %d ports, %d rows: exit status %d, %d done, %zu "
                     "writes; run left out\n",
                     ports, rows, status, done, writes);
        for (const std::string &fault : faults)
            std::fprintf(stderr, "batchtiming:   %s\n", fault.c_str());
        std::fprintf(stderr, "%s", bench.messages().c_str());
        return std::nullopt;
    }
    return msBetween(started, ended);
}

// Processor ticks of a process and of its children it has reaped: utime, stime, cutime and
// cstime of /proc/PID/stat; 0 when it has gone.
long long ticksOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return 0;
    // From the state, the third field, to cstime, the seventeenth.
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    long long ticks = 0;
    for (int number = 3; number <= 17 && fields >> field; ++number) {
        if (number >= 14)
            ticks += std::stoll(field);
    }
    return ticks;
}

// The batch's ticks with those of its children, reaped or still running. A child reaped between
// the two reads is counted twice: a few ticks in a window.
long long familyTicks(pid_t batch)
{
    long long ticks = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(batch);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream children((tasks + u'/' + task + QStringLiteral("/children")).toStdString());
        for (pid_t child = 0; children >> child;)
            ticks += ticksOf(child);
    }
    return ticks + ticksOf(batch);
}

// Eight ports waiting for dongles: no port there, or a silent dongle on each. The batch's and its
// children's processor time over the window, per port, as % of one core.
std::optional<double> waitingLoad(const char *tolvane, bool silentDongles,
                                  std::chrono::seconds window)
{
    const Bench bench;
    bench.writePlan(Ports);
    std::vector<std::unique_ptr<SimulatedDongle>> dongles;
    for (int n = 1; silentDongles && n <= Ports; ++n)
        dongles.push_back(
            std::make_unique<SimulatedDongle>(DongleBehaviour{.silent = true}, bench.port(n)));
    BatchChild batch(tolvane, bench, Ports);
    if (batch.pid() < 0)
        return std::nullopt;
    std::this_thread::sleep_for(WaitSettle);
    const long long ticksFrom = familyTicks(batch.pid());
    const auto from = Clock::now();
    std::this_thread::sleep_for(window);
    const long long ticks = familyTicks(batch.pid()) - ticksFrom;
    const double ms = msBetween(from, Clock::now());
    // Ctrl+C: the batch ends the uploads it waits on, prints its summary and ends by the signal.
    ::kill(batch.pid(), SIGINT);
    const int status = batch.status();
    if (status != 128 + SIGINT) {
        std::fprintf(stderr, "batchtiming: WARNING: waiting batch: exit status %d\n%s", status,
                     bench.messages().c_str());
        return std::nullopt;
    }
    const double tickMs = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    return 100 * double(ticks) * tickMs / ms / Ports;
}
void measure(const char *tolvane, int rounds, int rows, std::chrono::seconds window)
{
    // One start first, so that every measured start finds the libraries in the page cache.
    floorMs(tolvane);
    std::vector<double> floorRates, oneRates, eightRates, ofFloor, ofProtocol, ratios;
    const auto perMinute = [](int dongles, double ms) { return dongles * 60000 / ms; };
    for (int round = 0; round < rounds; ++round) {
        const auto floor = floorMs(tolvane);
        const auto one = swappedBatch(tolvane, 1, rows);
        const auto eight = swappedBatch(tolvane, Ports, Ports * rows);
        if (one) {
            oneRates.push_back(perMinute(rows, *one));
            ofProtocol.push_back(100 * oneRates.back() /
                                 perMinute(1, CommandsADongle * ProtocolCommandMs));
        }
        if (floor) {
            floorRates.push_back(perMinute(1, *floor));
            if (one)
                ofFloor.push_back(100 * oneRates.back() / floorRates.back());
        }
        if (eight) {
            eightRates.push_back(perMinute(Ports * rows, *eight));
            if (one)
                ratios.push_back(eightRates.back() / oneRates.back());
        }
    }
    std::vector<double> absent, silent;
    if (const auto load = waitingLoad(tolvane, false, window))
        absent.push_back(*load);
    if (const auto load = waitingLoad(tolvane, true, window))
        silent.push_back(*load);

    printSeries("one port, swapped at once, of the floor's rate", "%", "median-ge", "90", ofFloor,
                " %.1f");
    printSeries("  one port, dongles done a minute", "/min", "higher", "", oneRates, " %.2f");
    printSeries("  floor: upload, download, upload in turn", "/min", "higher", "", floorRates,
                " %.2f");
    printSeries("  one port, of the rate of 3 commands of 1.44 s", "%", "higher", "", ofProtocol,
                " %.1f");
    printSeries("eight ports at once against one, dongles a minute", "x", "median-ge", "7", ratios,
                " %.3f");
    printSeries("  eight ports, dongles done a minute", "/min", "higher", "", eightRates, " %.2f");
    printSeries("batch waiting, no port there, of one core a port", "%", "median-le", "1", absent,
                " %.3f");
    printSeries("batch waiting, silent dongles, of one core a port", "%", "median-le", "1", silent,
                " %.3f");
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: batchtiming TOLVANE ROUNDS ROWS WAIT_SECONDS\n");
        return 2;
    }
    try {
        measure(argv[1], std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])),
                std::chrono::seconds(std::max(1, std::atoi(argv[4]))));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "batchtiming: %s\n", error.what());
        return 1;
    }
    return 0;
}
