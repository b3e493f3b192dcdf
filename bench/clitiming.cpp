// clitiming TOLVANE RUNS
// The command words as a script runs them, with no display, against simulated devices in this
// process: from starting `tolvane upload` to its opening frame at the device, less the 300 ms
// the port is given; and the wall time of eight downloads at once, each to a device of its own
// with settings of its own, against one download alone (RUNS / 2 pairs, at least one). Prints
// one line per series for bench/run: label|unit|judge|limit| values. Warns on standard error of
// a command that fails or a device left with settings other than its own.
#include "bench/benchprogram.h"
#include "config/configrecord.h"
#include "tools/dongle/simulateddongle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
using Clock = BenchClock;
using namespace std::chrono_literals;

constexpr double PortPauseMs = 300;
constexpr int Dongles = 8;

// One Upload from the spawn to the device's first frame; nothing when it went wrong.
std::optional<double> uploadStart(const char *tolvane)
{
    SimulatedDongle dongle;
    const std::string port = dongle.portPath().toStdString();
    const auto spawned = Clock::now();
    const pid_t pid = startProgram(tolvane, {"upload", "--port", port});
    if (pid < 0)
        return std::nullopt;
    const bool opened = dongle.waitForFrames(1, 10s);
    const int status = finished(pid);
    if (!opened || status != 0) {
        std::fprintf(stderr, "clitiming: upload on %s: %s, exit status %d; run left out\n",
                     port.c_str(), opened ? "frames arrived" : "no frame", status);
        return std::nullopt;
    }
    return msBetween(spawned, dongle.frames().front().arrived) - PortPauseMs;
}

DongleSettings settingsOf(int dongle)
{
    const QString n = QString::number(dongle + 1);
    return {{QStringLiteral("10.0.%1.1").arg(n), QStringLiteral("10.0.%1.2").arg(n),
             QString::number(1000 * (dongle + 1) + dongle)},
            dongle % 3};
}

// count downloads at once, each to its own device, until all have ended: the wall time, or
// nothing when one failed or a device holds settings other than the ones sent to it.
std::optional<double> downloads(const char *tolvane, int count)
{
    std::vector<std::unique_ptr<SimulatedDongle>> dongles;
    dongles.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        dongles.push_back(std::make_unique<SimulatedDongle>());
    std::vector<pid_t> pids;
    pids.reserve(size_t(count));
    const auto spawned = Clock::now();
    for (int i = 0; i < count; ++i) {
        pids.push_back(
            startProgram(tolvane, settingsOf(i).downloadArguments(dongles[size_t(i)]->portPath())));
    }
    bool good = true;
    for (int i = 0; i < count; ++i) {
        const int status = pids[size_t(i)] < 0 ? -1 : finished(pids[size_t(i)]);
        if (status != 0) {
            std::fprintf(stderr, "clitiming: download %d of %d: exit status %d\n", i + 1, count,
                         status);
            good = false;
        }
    }
    const double wall = msBetween(spawned, Clock::now());
    for (int i = 0; i < count; ++i) {
        const SimulatedDongle &dongle = *dongles[size_t(i)];
        if (!settingsOf(i).heldBy(dongle)) {
            std::fprintf(stderr,
                         "clitiming: WARNING: of %d downloads at once, device %d (%s) does not "
                         "hold its own settings (%s)\n",
                         count, i + 1, qPrintable(dongle.portPath()), settingsOf(i).text().c_str());
            good = false;
        }
    }
    if (!good) {
        std::fprintf(stderr, "clitiming: %d downloads at once: run left out\n", count);
        return std::nullopt;
    }
    return wall;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: clitiming TOLVANE [RUNS]\n");
        return 2;
    }
    const char *tolvane = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    // One start first, so that every measured start finds the libraries in the page cache.
    uploadStart(tolvane);
    std::vector<double> starts;
    for (int run = 0; run < runs; ++run) {
        if (const auto ms = uploadStart(tolvane))
            starts.push_back(*ms);
    }

    std::vector<double> alone, together, ratios;
    for (int pair = 0; pair < std::max(1, runs / 2); ++pair) {
        const auto one = downloads(tolvane, 1);
        const auto eight = downloads(tolvane, Dongles);
        if (!one || !eight)
            continue;
        alone.push_back(*one);
        together.push_back(*eight);
        ratios.push_back(*eight / *one);
    }

    printSeries("command line start to opening frame, less 300 ms", "ms", "median-le", "25", starts,
                " %.1f");
    printSeries("eight dongles at once against one alone", "x", "median-le", "1.2", ratios,
                " %.3f");
    printSeries("  one download alone", "ms", "none", "", alone, " %.0f");
    printSeries("  eight downloads at once, until all ended", "ms", "none", "", together, " %.0f");
    return 0;
}
