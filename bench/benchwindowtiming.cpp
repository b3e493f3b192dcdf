// benchwindowtiming TOLVANE ROUNDS ROWS WAIT_SECONDS [HANG_SECONDS]
// The bench window's runs beside the terminal's (bench/batchtiming.cpp): a BenchWindow in this
// process, its engine running TOLVANE for each command, against simulated dongles behind ports
// named by links, each dongle swapped for a fresh one with settings of its own as soon as its
// row's done line is recorded. Each round, in turn: the floor, one port and ROWS shared rows,
// and eight ports with eight times ROWS shared rows, each timed from Start clicked to the
// engine's end. Over all runs, the time from the engine's event to the first paint of its tile
// holding it; and, with Debian's postgresql, the same while the window's bench is on a shared
// ledger whose server is stopped (SIGSTOP) for HANG_SECONDS with its connections open. Then the
// processor time of this process and of the upload children its engine starts while the window's
// eight ports wait with no port there, over WAIT_SECONDS, per port. Prints one line per series for
// bench/run: label|unit|judge|limit| values. Warns on standard error of a run with a row not done,
// written twice or held by a dongle other than its own, and leaves that run out.
#include "bench/benchprogram.h"
#include "benchfront/benchtexts.h"
#include "benchwindow/benchwindow.h"
#include "benchwindow/porttile.h"
#include "tests/support/pgserver.h"
#include "tools/dongle/simulateddongle.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {
using Clock = BenchClock;
using namespace std::chrono_literals;

constexpr int Ports = 8;
// The engine's own start is left out of its waiting.
constexpr auto WaitSettle = 1s;
// Room for eight tiles without a scroll bar, so that every tile is painted.
constexpr QSize WindowSize(1400, 1100);
// Far beyond a paint's time: events still not painted after it are counted as never shown.
constexpr auto ShowLast = 500ms;

void runEventsFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs events until the engine has ended or the deadline; whether it ended.
bool endedBy(BatchEngine &engine, Clock::time_point deadline)
{
    if (!engine.running())
        return true;
    QEventLoop loop;
    QObject::connect(&engine, &BatchEngine::ended, &loop, &QEventLoop::quit);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    QTimer::singleShot(std::max(left, 0ms), &loop, &QEventLoop::quit);
    loop.exec();
    return !engine.running();
}

// How long tiles take to show the engine's events: from the event, as this program hears it
// right after the window's own slot, to the first paint of its tile (or of a label on it) while
// the tile's accessible description still holds the event's text. An event whose tile takes a
// newer one before a paint is not shown, and counted apart.
class TileWatch : public QObject {
public:
    struct Figures {
        std::vector<double> latencies;
        int superseded = 0;
        // Events that left their tile's words as they were.
        int unchanged = 0;
        // Events whose tile did not take their text, or was never painted after them.
        int unshown = 0;
    };

    TileWatch(BenchWindow &window, BatchEngine &engine, Figures &figures)
        : m_figures(figures)
    {
        for (PortTile *tile : window.findChildren<PortTile *>()) {
            m_tiles[tile->accessibleName()] = tile;
            tile->installEventFilter(this);
            for (QWidget *part : tile->findChildren<QWidget *>())
                part->installEventFilter(this);
        }
        connect(&engine, &BatchEngine::portChanged, this, &TileWatch::changed);
    }
    ~TileWatch() override { m_figures.unshown += int(m_pending.size()); }
    TileWatch(const TileWatch &) = delete;
    TileWatch &operator=(const TileWatch &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *tile = qobject_cast<PortTile *>(watched);
        if (!tile)
            tile = qobject_cast<PortTile *>(watched->parent());
        const auto pending = m_pending.find(tile);
        if (pending != m_pending.end() && tile->accessibleDescription() == pending->second.text) {
            m_figures.latencies.push_back(msBetween(pending->second.at, Clock::now()));
            m_pending.erase(pending);
        }
        return false;
    }

private:
    struct Pending {
        Clock::time_point at;
        QString text;
    };

    void changed(const PortEvent &event)
    {
        const auto at = Clock::now();
        const auto tile = m_tiles.find(event.port);
        if (tile == m_tiles.end() ||
            tile->second->accessibleDescription() != BenchTexts::tileText(event)) {
            ++m_figures.unshown;
            return;
        }
        // An event that leaves the tile's words as they were needs no paint.
        const QString words = tile->second->accessibleDescription();
        QString &shown = m_shown[tile->second];
        if (shown == words) {
            ++m_figures.unchanged;
            return;
        }
        shown = words;
        if (m_pending.erase(tile->second) > 0)
            ++m_figures.superseded;
        m_pending[tile->second] = {at, tile->second->accessibleDescription()};
    }

    Figures &m_figures;
    std::map<QString, PortTile *> m_tiles;
    std::map<PortTile *, Pending> m_pending;
    std::map<PortTile *, QString> m_shown;
};

// A bench window on a plan of its own folder and ports named by links there, shown.
class WindowBench {
public:
    WindowBench(const char *tolvane, int ports, int rows, const QString &ledger = {})
    {
        const QString plan = m_dir.filePath(QStringLiteral("plan.csv"));
        writePlanFile(plan, rows);
        QStringList paths;
        for (int n = 1; n <= ports; ++n)
            paths << m_dir.filePath(QStringLiteral("port%1").arg(n));
        m_window = std::make_unique<BenchWindow>(
            BenchLine{.planPath = plan, .ports = paths, .ledgerPath = ledger},
            QString::fromLocal8Bit(tolvane));
        m_window->resize(WindowSize);
        m_window->show();
        // Painted once before Start, as the operator sees it: its first paint lays out and
        // polishes the whole window, which no event of the engine is to wait for.
        const auto deadline = Clock::now() + 10s;
        while (!m_window->windowHandle()->isExposed() && Clock::now() < deadline)
            runEventsFor(10ms);
        runEventsFor(ShowLast);
        m_engine = m_window->findChild<BatchEngine *>();
    }

    QString port(int n) const { return m_dir.filePath(QStringLiteral("port%1").arg(n)); }
    BenchWindow &window() const { return *m_window; }
    BatchEngine &engine() const { return *m_engine; }

    // Start, as the operator clicks it; false, said on standard error, when the window does not
    // let it start.
    bool start() const
    {
        QPushButton *start = nullptr;
        for (auto *button : m_window->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("&Start"))
                start = button;
        }
        if (start && start->isEnabled())
            start->click();
        if (m_engine->running())
            return true;
        std::fprintf(stderr, "benchwindowtiming: WARNING: the window did not start\n");
        for (auto *messages : m_window->findChildren<QListWidget *>()) {
            for (int i = 0; i < messages->count(); ++i)
                std::fprintf(stderr, "%s\n", qPrintable(messages->item(i)->text()));
        }
        return false;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<BenchWindow> m_window;
    BatchEngine *m_engine = nullptr;
};

// The window's batch of rows shared by ports, each dongle replaced by a fresh one as soon as its
// row is done: from Start to the engine's end; nothing when a row was not done once, on its own
// dongle.
std::optional<double> windowBatch(const char *tolvane, int ports, int rows,
                                  TileWatch::Figures &tiles)
{
    std::vector<std::unique_ptr<SimulatedDongle>> dongles;
    int fresh = 0;
    WindowBench bench(tolvane, ports, rows);
    for (int n = 1; n <= ports; ++n) {
        dongles.push_back(std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(n)));
        dongles.back()->setConfiguration(freshRecord(++fresh), 0);
    }
    const TileWatch watch(bench.window(), bench.engine(), tiles);
    int done = 0;
    std::vector<std::string> faults;
    QObject::connect(&bench.engine(), &BatchEngine::recorded, &watch, [&](const LedgerLine &line) {
        if (line.outcome == Outcome::Taken)
            return;
        if (line.outcome != Outcome::Done) {
            faults.push_back(QStringLiteral("row %1 %2: %3")
                                 .arg(line.row)
                                 .arg(outcomeName(line.outcome), line.detail)
                                 .toStdString());
            return;
        }
        ++done;
        const auto on = std::find_if(dongles.begin(), dongles.end(), [&](const auto &dongle) {
            return dongle->linkPath() == line.port;
        });
        if (on == dongles.end()) {
            faults.push_back("row done on an unknown port " + line.port.toStdString());
            return;
        }
        const DongleSettings row = settingsOfLine(line.row);
        if (!row.heldBy(**on))
            faults.push_back("the dongle of row " + std::to_string(line.row) + " does not hold " +
                             row.text());
        (*on)->swap(freshRecord(++fresh), 0);
    });
    const auto started = Clock::now();
    if (!bench.start())
        return std::nullopt;
    // Far beyond any dongle's three commands, so that only a bench that hangs meets it.
    if (!endedBy(bench.engine(), started + 30s + rows / ports * 30s)) {
        std::fprintf(stderr, "benchwindowtiming: %d ports: the bench did not end in time\n", ports);
        bench.engine().stopNow();
        endedBy(bench.engine(), Clock::now() + 30s);
        return std::nullopt;
    }
    const auto ended = Clock::now();
    // The last events' paints, before the tiles go.
    runEventsFor(ShowLast);
    size_t writes = 0;
    for (const auto &dongle : dongles)
        writes += dongle->writeRequests();
    if (done != rows || writes != size_t(rows) || !faults.empty()) {
        std::fprintf(stderr,
                     "benchwindowtiming: WARNING: %d ports, %d rows: %d done, %zu writes; run "
                     "left out\n",
                     ports, rows, done, writes);
        for (const std::string &fault : faults)
            std::fprintf(stderr, "benchwindowtiming:   %s\n", fault.c_str());
        return std::nullopt;
    }
    return msBetween(started, ended);
}

// Tiles while the server of a shared ledger hangs: two ports, each dongle swapped for a fresh one
// when its row is done, the server stopped after the first row for the time given, then let go
// on until the bench has done every row.
void hangingLedger(const char *tolvane, std::chrono::seconds hang, TileWatch::Figures &tiles)
{
    PgServer server;
    if (!server.start() || !server.createDatabase(QStringLiteral("hang"))) {
        std::fprintf(stderr, "benchwindowtiming: %s\n", qPrintable(server.error()));
        return;
    }
    constexpr int HangPorts = 2;
    constexpr int HangRows = 6;
    WindowBench bench(tolvane, HangPorts, HangRows, server.uri(QStringLiteral("hang")));
    std::vector<std::unique_ptr<SimulatedDongle>> dongles;
    int fresh = 0;
    for (int n = 1; n <= HangPorts; ++n) {
        dongles.push_back(std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(n)));
        dongles.back()->setConfiguration(freshRecord(++fresh), 0);
    }
    const TileWatch watch(bench.window(), bench.engine(), tiles);
    int done = 0;
    QObject::connect(&bench.engine(), &BatchEngine::recorded, &watch, [&](const LedgerLine &line) {
        if (line.outcome != Outcome::Done)
            return;
        ++done;
        for (const auto &dongle : dongles) {
            if (dongle->linkPath() == line.port)
                dongle->swap(freshRecord(++fresh), 0);
        }
    });
    if (!bench.start())
        return;
    const auto deadline = Clock::now() + 120s;
    while (done == 0 && Clock::now() < deadline)
        runEventsFor(20ms);
    server.pause();
    runEventsFor(hang);
    server.resume();
    if (!endedBy(bench.engine(), deadline + hang)) {
        std::fprintf(stderr, "benchwindowtiming: the bench on a hanging ledger did not end\n");
        bench.engine().stopNow();
        endedBy(bench.engine(), Clock::now() + 30s);
    }
    runEventsFor(ShowLast);
}

// The window's eight ports waiting with no port there: this process's and its children's
// processor time over the window, per port, as % of one core.
std::optional<double> waitingLoad(const char *tolvane, std::chrono::seconds window)
{
    const WindowBench bench(tolvane, Ports, Ports);
    if (!bench.start())
        return std::nullopt;
    runEventsFor(WaitSettle);
    const long long ticksFrom = familyTicks(::getpid());
    const auto from = Clock::now();
    runEventsFor(window);
    const long long ticks = familyTicks(::getpid()) - ticksFrom;
    const double ms = msBetween(from, Clock::now());
    bench.engine().finish();
    if (!endedBy(bench.engine(), Clock::now() + 30s)) {
        std::fprintf(stderr, "benchwindowtiming: WARNING: the waiting bench did not finish\n");
        return std::nullopt;
    }
    const double tickMs = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    return 100 * double(ticks) * tickMs / ms / Ports;
}

void measure(const char *tolvane, int rounds, int rows, std::chrono::seconds window,
             std::chrono::seconds hang)
{
    // One start first, so that every measured start finds the libraries in the page cache.
    floorMs(tolvane);
    std::vector<double> floorRates, oneRates, eightRates, ofFloor, ratios;
    TileWatch::Figures tiles;
    const auto perMinute = [](int dongles, double ms) { return dongles * 60000 / ms; };
    for (int round = 0; round < rounds; ++round) {
        const auto floor = floorMs(tolvane);
        const auto one = windowBatch(tolvane, 1, rows, tiles);
        const auto eight = windowBatch(tolvane, Ports, Ports * rows, tiles);
        if (floor)
            floorRates.push_back(perMinute(1, *floor));
        if (one) {
            oneRates.push_back(perMinute(rows, *one));
            if (floor)
                ofFloor.push_back(100 * oneRates.back() / floorRates.back());
        }
        if (eight) {
            eightRates.push_back(perMinute(Ports * rows, *eight));
            if (one)
                ratios.push_back(eightRates.back() / oneRates.back());
        }
    }
    TileWatch::Figures hanging;
    if (!PgServer::binaries().isEmpty()) {
        for (int round = 0; round < rounds; ++round)
            hangingLedger(tolvane, hang, hanging);
    }
    std::vector<double> waiting;
    if (const auto load = waitingLoad(tolvane, window))
        waiting.push_back(*load);

    printSeries("bench window, one port, swapped at once, of the floor's rate", "%", "median-ge",
                "90", ofFloor, " %.1f");
    printSeries("  bench window, one port, dongles done a minute", "/min", "higher", "", oneRates,
                " %.2f");
    printSeries("  floor beside the window's runs", "/min", "higher", "", floorRates, " %.2f");
    printSeries("bench window, eight ports at once against one", "x", "median-ge", "7", ratios,
                " %.3f");
    printSeries("  bench window, eight ports, dongles done a minute", "/min", "higher", "",
                eightRates, " %.2f");
    printSeries("bench window, engine's event to its tile painted", "ms", "worst-le", "100",
                tiles.latencies, " %.2f");
    printSeries("  bench window, events a newer one replaced before a paint", "events", "none", "",
                {double(tiles.superseded)}, " %.0f");
    printSeries("  bench window, events never shown", "events", "none", "", {double(tiles.unshown)},
                " %.0f");
    if (!hanging.latencies.empty()) {
        printSeries("bench window, event to its tile painted, the shared ledger's server hanging",
                    "ms", "worst-le", "100", hanging.latencies, " %.2f");
    }
    printSeries("bench window waiting, no port there, of one core a port", "%", "none", "", waiting,
                " %.3f");
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: benchwindowtiming TOLVANE ROUNDS ROWS WAIT_SECONDS [HANG_SECONDS]\n");
        return 2;
    }
    QApplication app(argc, argv);
    // Start keeps its ports in the user's settings: here in a folder of this run's own.
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    try {
        measure(argv[1], std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])),
                std::chrono::seconds(std::max(1, std::atoi(argv[4]))),
                std::chrono::seconds(argc > 5 ? std::max(1, std::atoi(argv[5])) : 10));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchwindowtiming: %s\n", error.what());
        return 1;
    }
    return 0;
}
