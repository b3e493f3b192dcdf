// batchtiming TOLVANE ROUNDS ROWS WAIT_SECONDS
// `tolvane batch` as a technician runs it, against simulated dongles in this process behind
// ports named by links, each dongle swapped for a fresh one with settings of its own as soon as
// the ledger has the done line of its row. Each round, in turn:
// - the floor: the three commands the batch gives a dongle (an Upload that finds it, the
//   Download, the Upload that reads it back) one after another against one dongle, from the
//   first start to the last end;
// - one port and ROWS shared rows, from starting the batch to its end, once with the dongles
//   swapped behind an adapter that stays (an RS-232 cable) and once with each dongle's adapter
//   pulled out as soon as the done line is in the ledger and the next one plugged in under the
//   same path 75 ms later (a dongle with a USB-serial chip of its own);
// - eight ports, each with a dongle of its own, and eight times ROWS shared rows, the same;
// - one port and ROWS rows with --scan, each dongle's code typed on the batch's standard input as
//   soon as its port asks for it, as a scanner in the operator's hand does;
// - a check station (tolvane check) on one port, ROWS dongles of a ledger done with their units
//   put on it in turn, each one's code typed as soon as it is asked for: from the scan to the
//   verdict's line in the ledger, against an Upload alone;
// - with Debian's postgresql installed, the ledger in a PostgreSQL server of this program's own,
//   which benches share (each bench's file its journal): one port and ROWS rows, and eight ports
//   on two benches, four each, with eight times ROWS rows of one plan.
// Then the processor time the batch and the upload children it starts take while eight ports
// wait for dongles, once with no port there and once with a silent dongle on each, over
// WAIT_SECONDS (one figure each: a silent port's Upload lasts 6.3 s, so shorter slices would
// hold one or two of its starts by chance). Prints one line per series for bench/run:
// label|unit|judge|limit| values. Warns on standard error of a run with a row not done, written
// twice or held by a dongle other than its own, and leaves that run out.
#include "bench/benchprogram.h"
#include "ledger/ledger.h"
#include "plan/csvreader.h"
#include "plan/plan.h"
#include "tests/support/ippeveprinter.h"
#include "tests/support/pgserver.h"
#include "tools/dongle/simulateddongle.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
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

    void writePlan(int rows) const { writePlanFile(planPath(), rows); }

    // "batch PLAN --port PORT1 ..." for the first ports, then the options.
    std::vector<std::string> batchArguments(int ports,
                                            const std::vector<std::string> &options = {}) const
    {
        std::vector<std::string> arguments{"batch", planPath().toStdString()};
        arguments.insert(arguments.end(), options.begin(), options.end());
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

// A scanner in the operator's hand: a code typed on the child's standard input each time the
// child's messages ask for one.
class Scanner {
public:
    explicit Scanner(std::string errorPath)
        : m_errorPath(std::move(errorPath))
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the scanner's pipe");
        m_read = ends[0];
        m_write = ends[1];
    }
    ~Scanner()
    {
        ::close(m_read);
        ::close(m_write);
    }
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    // The child's standard input.
    int input() const { return m_read; }
    // Types the code of each ask since the last call; the moment of the last one typed.
    std::optional<Clock::time_point> answer(const std::function<std::string()> &nextCode)
    {
        std::ifstream file(m_errorPath);
        file.seekg(m_seen);
        std::optional<Clock::time_point> typed;
        for (std::string line; std::getline(file, line) && !file.eof();) {
            m_seen += std::streamoff(line.size() + 1);
            if (line.find("scan the dongle") == std::string::npos)
                continue;
            const std::string code = nextCode() + '\n';
            if (::write(m_write, code.data(), code.size()) != ssize_t(code.size()))
                throw std::runtime_error("cannot type a code");
            typed = Clock::now();
        }
        return typed;
    }

private:
    const std::string m_errorPath;
    int m_read = -1;
    int m_write = -1;
    std::streamoff m_seen = 0;
};

// The batch as a child, killed and reaped if it is still running when this ends.
class BatchChild {
public:
    BatchChild(const char *tolvane, const Bench &bench, int ports,
               const std::vector<std::string> &options = {}, int inputFd = -1)
        : BatchChild(tolvane, bench.batchArguments(ports, options), bench.errorPath(), inputFd)
    {}
    BatchChild(const char *tolvane, const std::vector<std::string> &arguments,
               const std::string &errorPath, int inputFd)
        : m_pid(startProgram(tolvane, arguments, errorPath.c_str(), inputFd))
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

bool hasEnded(int endFd)
{
    pollfd fd{endFd, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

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
enum Column { Row = 1, Port = 2, Outcome = 8, Detail = 9, Unit = 10 };

// How a done dongle makes way for the next: swapped behind a port that stays, or its adapter
// pulled out and the next one plugged in under the same path.
enum class Replace { Swapped, Replugged };

// A hand pulling one adapter and plugging the next into the same socket.
constexpr auto ReplugGap = 75ms;

// What became of a run's labels: from each row's done line to its label printed, as the
// ledger's lines come, and the labels that failed.
struct LabelTally {
    std::vector<double> doneToPrintedMs;
    int failed = 0;
};

// Where the benches keep their ledger: each the file beside its plan, or a PostgreSQL server that
// they share, with their files as journals; and where their labels go, if anywhere.
struct LedgerPlace {
    // Empty: the file.
    QString uri{};
    // The plan's name in the server, new for each run.
    QString planName{};
    // The ports split between that many benches, each a batch of its own on a copy of the plan.
    int benches = 1;
    // --label-printer and the rest; with them, the run is timed to its last done line, as the
    // batch then waits for its last label.
    std::vector<std::string> labelOptions{};
    LabelTally *labels = nullptr;
    // Each dongle scanned (--scan) before its row is written, as soon as its port asks.
    bool scan = false;

    std::vector<std::string> options(int bench) const
    {
        std::vector<std::string> options = labelOptions;
        if (scan)
            options.emplace_back("--scan");
        if (uri.isEmpty())
            return options;
        options.insert(options.end(),
                       {"--ledger", uri.toStdString(), "--plan-name", planName.toStdString(),
                        "--bench", "bench-" + std::to_string(bench)});
        return options;
    }
};

// A batch of rows shared by ports, each dongle replaced by a fresh one as soon as its row is
// done: from starting the batches to the end of the last; nothing when a row was not done once,
// on its own dongle.
std::optional<double> swappedBatch(const char *tolvane, int ports, int rows,
                                   Replace replace = Replace::Swapped,
                                   const LedgerPlace &place = {})
{
    std::vector<std::unique_ptr<Bench>> benches;
    std::vector<std::unique_ptr<LedgerWatch>> ledgers;
    std::vector<std::unique_ptr<SimulatedDongle>> dongles;
    int fresh = 0;
    const int portsABench = ports / place.benches;
    for (int b = 0; b < place.benches; ++b) {
        benches.push_back(std::make_unique<Bench>());
        benches.back()->writePlan(rows);
        for (int n = 1; n <= portsABench; ++n) {
            dongles.push_back(
                std::make_unique<SimulatedDongle>(DongleBehaviour{}, benches.back()->port(n)));
            dongles.back()->setConfiguration(freshRecord(++fresh), 0);
        }
        ledgers.push_back(std::make_unique<LedgerWatch>(*benches.back()));
    }
    std::vector<std::unique_ptr<Scanner>> scanners;
    int scanned = 0;
    const auto nextCode = [&] { return "UNIT-" + std::to_string(++scanned); };
    const auto started = Clock::now();
    std::vector<std::unique_ptr<BatchChild>> batches;
    for (int b = 0; b < place.benches; ++b) {
        if (place.scan)
            scanners.push_back(std::make_unique<Scanner>(benches[size_t(b)]->errorPath()));
        batches.push_back(std::make_unique<BatchChild>(tolvane, *benches[size_t(b)], portsABench,
                                                       place.options(b),
                                                       place.scan ? scanners.back()->input() : -1));
        if (batches.back()->pid() < 0)
            return std::nullopt;
    }
    // Far beyond any dongle's three commands, so that only a batch that hangs meets it.
    const auto deadline = started + 30s + rows / ports * 30s;
    int done = 0;
    auto lastDone = started;
    std::map<QString, Clock::time_point> doneAt;
    std::vector<std::string> faults;
    // Dongles pulled out, each with the moment its successor goes in.
    std::vector<std::pair<SimulatedDongle *, Clock::time_point>> unplugged;
    const auto readLedger = [&](LedgerWatch &ledger) {
        for (const QStringList &line : ledger.newLines()) {
            const QString outcome = line.value(Outcome);
            if (outcome == QLatin1String("taken") || outcome == QLatin1String("label-sent"))
                continue;
            if (place.labels && outcome == QLatin1String("label-printed")) {
                place.labels->doneToPrintedMs.push_back(
                    msBetween(doneAt[line.value(Row)], Clock::now()));
                continue;
            }
            if (place.labels && outcome == QLatin1String("label-failed")) {
                ++place.labels->failed;
                continue;
            }
            if (outcome != QLatin1String("done")) {
                faults.push_back(QStringLiteral("row %1 %2: %3")
                                     .arg(line.value(Row), outcome, line.value(Detail))
                                     .toStdString());
                continue;
            }
            if (place.scan && !line.value(Unit).startsWith(QLatin1String("UNIT-")))
                faults.push_back("row " + line.value(Row).toStdString() + " done without its unit");
            ++done;
            lastDone = Clock::now();
            doneAt[line.value(Row)] = lastDone;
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
            if (replace == Replace::Replugged) {
                (*on)->plugOut();
                unplugged.emplace_back(on->get(), Clock::now() + ReplugGap);
            }
            (*on)->swap(freshRecord(++fresh), 0);
        }
    };
    const auto plugInDue = [&] {
        const auto now = Clock::now();
        std::erase_if(unplugged, [&](const auto &pulled) {
            if (pulled.second > now)
                return false;
            pulled.first->plugIn();
            return true;
        });
    };
    // Until the next plug-in is due, if one is.
    const auto pollTimeout = [&] {
        auto timeout = 1000ms;
        for (const auto &pulled : unplugged) {
            using std::chrono::milliseconds;
            timeout =
                std::min(timeout, std::chrono::ceil<milliseconds>(pulled.second - Clock::now()));
        }
        return int(std::max(timeout, 0ms).count());
    };
    const auto allEnded = [&] {
        return std::all_of(batches.begin(), batches.end(),
                           [](const auto &batch) { return hasEnded(batch->endFd()); });
    };
    while (!allEnded() && Clock::now() < deadline) {
        // A batch that has ended stays readable, so it is waited on no longer.
        std::vector<pollfd> fds;
        fds.reserve(ledgers.size() + batches.size());
        for (const auto &ledger : ledgers)
            fds.push_back({ledger->fd(), POLLIN, 0});
        for (const auto &batch : batches) {
            if (!hasEnded(batch->endFd()))
                fds.push_back({batch->endFd(), POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), pollTimeout());
        for (const auto &ledger : ledgers)
            readLedger(*ledger);
        for (const auto &scanner : scanners)
            scanner->answer(nextCode);
        plugInDue();
    }
    const auto ended = Clock::now();
    if (!allEnded()) {
        std::fprintf(stderr, "batchtiming: %d ports: the batch did not end in time\n", ports);
        return std::nullopt;
    }
    // Benches that share a plan: one may end while another writes its last rows (status 1).
    bool ok = true;
    std::string messages;
    for (size_t b = 0; b < batches.size(); ++b) {
        const int status = batches[b]->status();
        ok = ok && (status == 0 || (place.benches > 1 && status == 1));
        readLedger(*ledgers[b]);
        messages += benches[b]->messages();
    }
    size_t writes = 0;
    for (const auto &dongle : dongles)
        writes += dongle->writeRequests();
    if (!ok || done != rows || writes != size_t(rows) || !faults.empty()) {
        std::fprintf(stderr,
                     "batchtiming: WARNING: %d ports, %d rows: exit status not 0, %d done, %zu "
                     "writes; run left out\n",
                     ports, rows, done, writes);
        for (const std::string &fault : faults)
            std::fprintf(stderr, "batchtiming:   %s\n", fault.c_str());
        std::fprintf(stderr, "%s", messages.c_str());
        return std::nullopt;
    }
    return msBetween(started, place.labels ? lastDone : ended);
}

// A check station on one port of a ledger whose rows were done with their units: each row's
// dongle put on in turn and its unit typed as soon as it is asked for. Each dongle's time from the
// scan to its verdict's line in the ledger, and an Upload's alone, from start to end, on the same
// dongle; nothing when a verdict was not "checked" or did not come.
struct CheckTimes {
    std::vector<double> scanToVerdictMs;
    std::vector<double> uploadMs;
};

std::optional<CheckTimes> checkStation(const char *tolvane, int rows)
{
    Bench bench;
    bench.writePlan(rows);
    const auto plan = readPlan(bench.planPath());
    if (!std::holds_alternative<Plan>(plan))
        return std::nullopt;
    const std::vector<PlanRow> &planRows = std::get<Plan>(plan).rows;
    const auto unitOf = [](size_t k) { return "UNIT-" + std::to_string(k); };
    {
        QFile ledger(bench.ledgerPath());
        if (!ledger.open(QIODevice::WriteOnly))
            return std::nullopt;
        ledger.write(ledgerHeader().toUtf8() + '\n');
        for (size_t k = 0; k < planRows.size(); ++k) {
            for (const ::Outcome outcome : {::Outcome::Taken, ::Outcome::Done}) {
                LedgerLine line;
                line.time = QDateTime::currentDateTimeUtc();
                line.row = planRows[k].line;
                line.port = bench.port(2);
                line.settings = planRows[k].settings;
                line.outcome = outcome;
                line.unit = QString::fromStdString(unitOf(k));
                ledger.write(line.toCsv());
            }
        }
    }
    SimulatedDongle dongle(DongleBehaviour{}, bench.port(1));
    dongle.setConfiguration(rowSettings(0).record(), quint8(rowSettings(0).flow));
    CheckTimes times;
    for (int n = 0; n < 3; ++n) {
        const auto started = Clock::now();
        const pid_t pid = startProgram(tolvane, {"upload", "--port", bench.port(1).toStdString()});
        if (pid < 0 || finished(pid) != 0)
            return std::nullopt;
        times.uploadMs.push_back(msBetween(started, Clock::now()));
    }
    LedgerWatch ledger(bench);
    ledger.newLines();
    Scanner scanner(bench.errorPath());
    size_t current = 0;
    BatchChild station(
        tolvane, {"check", bench.planPath().toStdString(), "--port", bench.port(1).toStdString()},
        bench.errorPath(), scanner.input());
    if (station.pid() < 0)
        return std::nullopt;
    // When the code of the dongle on the port was typed; none before its port asks.
    Clock::time_point typed{};
    bool asked = false;
    auto deadline = Clock::now() + 30s;
    while (current < planRows.size() && Clock::now() < deadline && !hasEnded(station.endFd())) {
        pollfd fd{ledger.fd(), POLLIN, 0};
        ::poll(&fd, 1, 1000);
        if (const auto at = scanner.answer([&] { return unitOf(current); })) {
            typed = *at;
            asked = true;
        }
        for (const QStringList &line : ledger.newLines()) {
            if (line.value(Outcome) != QLatin1String("checked") || !asked) {
                std::fprintf(stderr, "batchtiming: check station: %s\n",
                             qPrintable(line.join(u',')));
                return std::nullopt;
            }
            times.scanToVerdictMs.push_back(msBetween(typed, Clock::now()));
            asked = false;
            if (++current < planRows.size()) {
                const DongleSettings next = rowSettings(int(current));
                dongle.swap(next.record(), quint8(next.flow));
            }
            deadline = Clock::now() + 30s;
        }
    }
    if (current < planRows.size()) {
        std::fprintf(stderr, "batchtiming: check station: %zu of %zu checked\n%s", current,
                     planRows.size(), bench.messages().c_str());
        return std::nullopt;
    }
    return times;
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
    std::vector<double> repluggedRates, repluggedOfFloor;
    std::vector<double> sharedOneRates, sharedOfFloor, sharedEightRates, sharedRatios;
    // The shared ledger on a server of this program's own, where Debian's postgresql is there.
    PgServer server;
    const bool shared = !PgServer::binaries().isEmpty() && server.start() &&
                        server.createDatabase(QStringLiteral("batch"));
    if (!shared)
        std::fprintf(stderr, "batchtiming: no shared ledger: %s\n", qPrintable(server.error()));
    const QString uri = server.uri(QStringLiteral("batch"));
    // Labels to an IPP printer of this program's own, where Debian's cups-ipp-utils is there: one
    // that prints at once, and one that takes 10 s a label.
    IppEvePrinter quick;
    IppEvePrinter slow;
    const QString missing = IppEvePrinter::missing();
    // Without a command of its own, ippeveprinter sleeps 5 to 15 s a job to look like a printer.
    const bool labels = missing.isEmpty() && quick.start("exit 0\n") && slow.start("sleep 10\n");
    if (!labels) {
        std::fprintf(stderr, "batchtiming: no labels: %s\n",
                     qPrintable(missing.isEmpty() ? quick.error() + slow.error() : missing));
    }
    QTemporaryDir labelFolder;
    const QString labelPath = labelFolder.filePath(QStringLiteral("label.zpl"));
    if (QFile label(labelPath); label.open(QIODevice::WriteOnly))
        label.write("^XA^FO20,20^A0N,40,30^FDRow {row} {local-ip}^FS^XZ\n");
    const auto labelsTo = [&](const IppEvePrinter &printer) {
        return std::vector<std::string>{"--label-printer", printer.uri().toStdString(), "--label",
                                        labelPath.toStdString()};
    };
    std::vector<double> quickOfFloor, slowOfFloor, scanOfFloor;
    LabelTally quickLabels, slowLabels;
    CheckTimes checks;
    const auto perMinute = [](int dongles, double ms) { return dongles * 60000 / ms; };
    for (int round = 0; round < rounds; ++round) {
        const auto floor = floorMs(tolvane);
        const auto one = swappedBatch(tolvane, 1, rows);
        const auto replugged = swappedBatch(tolvane, 1, rows, Replace::Replugged);
        const auto eight = swappedBatch(tolvane, Ports, Ports * rows);
        if (replugged)
            repluggedRates.push_back(perMinute(rows, *replugged));
        if (one) {
            oneRates.push_back(perMinute(rows, *one));
            ofProtocol.push_back(100 * oneRates.back() /
                                 perMinute(1, CommandsADongle * ProtocolCommandMs));
        }
        if (floor) {
            floorRates.push_back(perMinute(1, *floor));
            if (one)
                ofFloor.push_back(100 * oneRates.back() / floorRates.back());
            if (replugged)
                repluggedOfFloor.push_back(100 * repluggedRates.back() / floorRates.back());
        }
        if (eight) {
            eightRates.push_back(perMinute(Ports * rows, *eight));
            if (one)
                ratios.push_back(eightRates.back() / oneRates.back());
        }
        if (floor) {
            if (const auto scanning =
                    swappedBatch(tolvane, 1, rows, Replace::Swapped, {.scan = true}))
                scanOfFloor.push_back(100 * perMinute(rows, *scanning) / floorRates.back());
        }
        if (const auto checked = checkStation(tolvane, rows)) {
            checks.scanToVerdictMs.insert(checks.scanToVerdictMs.end(),
                                          checked->scanToVerdictMs.begin(),
                                          checked->scanToVerdictMs.end());
            checks.uploadMs.insert(checks.uploadMs.end(), checked->uploadMs.begin(),
                                   checked->uploadMs.end());
        }
        if (labels && floor) {
            const auto withQuick =
                swappedBatch(tolvane, 1, rows, Replace::Swapped,
                             {.labelOptions = labelsTo(quick), .labels = &quickLabels});
            const auto withSlow =
                swappedBatch(tolvane, 1, rows, Replace::Swapped,
                             {.labelOptions = labelsTo(slow), .labels = &slowLabels});
            if (withQuick)
                quickOfFloor.push_back(100 * perMinute(rows, *withQuick) / floorRates.back());
            if (withSlow)
                slowOfFloor.push_back(100 * perMinute(rows, *withSlow) / floorRates.back());
        }
        if (!shared)
            continue;
        const QString name = QString::number(round);
        const auto sharedOne = swappedBatch(tolvane, 1, rows, Replace::Swapped,
                                            {uri, QStringLiteral("one-") + name, 1});
        const auto sharedEight = swappedBatch(tolvane, Ports, Ports * rows, Replace::Swapped,
                                              {uri, QStringLiteral("eight-") + name, 2});
        if (sharedOne) {
            sharedOneRates.push_back(perMinute(rows, *sharedOne));
            if (floor)
                sharedOfFloor.push_back(100 * sharedOneRates.back() / floorRates.back());
        }
        if (sharedEight) {
            sharedEightRates.push_back(perMinute(Ports * rows, *sharedEight));
            if (sharedOne)
                sharedRatios.push_back(sharedEightRates.back() / sharedOneRates.back());
        }
    }
    if (labels) {
        printSeries("one port, labels to an IPP printer, of the floor's rate", "%", "median-ge",
                    "90", quickOfFloor, " %.1f");
        printSeries("  a row's done line to its label's job completed", "ms", "none", "",
                    quickLabels.doneToPrintedMs, " %.0f");
        printSeries("  labels failed", "labels", "none", "", {double(quickLabels.failed)}, " %.0f");
        printSeries("one port, labels to a printer that takes 10 s a label, of the floor's rate",
                    "%", "median-ge", "90", slowOfFloor, " %.1f");
        printSeries("  10 s a label: a row's done line to its label's job completed", "ms", "none",
                    "", slowLabels.doneToPrintedMs, " %.0f");
        printSeries("  10 s a label: labels failed at their 30 s deadline", "labels", "none", "",
                    {double(slowLabels.failed)}, " %.0f");
    }
    std::vector<double> absent, silent;
    if (const auto load = waitingLoad(tolvane, false, window))
        absent.push_back(*load);
    if (const auto load = waitingLoad(tolvane, true, window))
        silent.push_back(*load);

    printSeries("one port, swapped at once, of the floor's rate", "%", "median-ge", "95", ofFloor,
                " %.1f");
    printSeries("  one port, dongles done a minute", "/min", "higher", "", oneRates, " %.2f");
    printSeries("  floor: upload, download, upload in turn", "/min", "higher", "", floorRates,
                " %.2f");
    printSeries("  one port, of the rate of 3 commands of 1.44 s", "%", "higher", "", ofProtocol,
                " %.1f");
    printSeries("one port, --scan, each scanned as soon as asked, of the floor's rate", "%",
                "median-ge", "95", scanOfFloor, " %.1f");
    // Its target: an Upload's time and 100 ms.
    std::vector<double> beyondUpload;
    if (!checks.uploadMs.empty()) {
        std::vector<double> uploads = checks.uploadMs;
        std::nth_element(uploads.begin(), uploads.begin() + long(uploads.size() / 2),
                         uploads.end());
        for (const double ms : checks.scanToVerdictMs)
            beyondUpload.push_back(ms - uploads[uploads.size() / 2]);
    }
    printSeries("check station, from the scan to the verdict, beyond an Upload's time", "ms",
                "median-le", "100", beyondUpload, " %.0f");
    printSeries("  check station, from the scan to the verdict", "ms", "none", "",
                checks.scanToVerdictMs, " %.0f");
    printSeries("  an Upload alone, from start to end", "ms", "none", "", checks.uploadMs, " %.0f");
    printSeries("one port, adapters replugged 75 ms apart, of the floor's rate", "%", "median-ge",
                "95", repluggedOfFloor, " %.1f");
    printSeries("  one port replugged, dongles done a minute", "/min", "higher", "", repluggedRates,
                " %.2f");
    printSeries("eight ports at once against one, dongles a minute", "x", "median-ge", "7", ratios,
                " %.3f");
    printSeries("  eight ports, dongles done a minute", "/min", "higher", "", eightRates, " %.2f");
    printSeries("shared ledger, one port, swapped at once, of the floor's rate", "%", "median-ge",
                "90", sharedOfFloor, " %.1f");
    printSeries("  shared ledger, one port, dongles done a minute", "/min", "higher", "",
                sharedOneRates, " %.2f");
    printSeries("shared ledger, eight ports on two benches against one", "x", "median-ge", "7",
                sharedRatios, " %.3f");
    printSeries("  shared ledger, eight ports on two benches, dongles a minute", "/min", "higher",
                "", sharedEightRates, " %.2f");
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
    // For the server's processes.
    QCoreApplication app(argc, argv);
    try {
        measure(argv[1], std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])),
                std::chrono::seconds(std::max(1, std::atoi(argv[4]))));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "batchtiming: %s\n", error.what());
        return 1;
    }
    return 0;
}
