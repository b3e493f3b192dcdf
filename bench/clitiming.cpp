// clitiming TOLVANE RUNS
// The command words as a script runs them, with no display, against simulated devices in this
// process: from starting `tolvane upload` to its opening frame at the device, less the 300 ms
// the port is given; and the wall time of eight downloads at once, each to a device of its own
// with settings of its own, against one download alone (RUNS / 2 pairs, at least one). Prints
// one line per series for bench/run: label|unit|judge|limit| values. Warns on standard error of
// a command that fails or a device left with settings other than its own.
#include "configrecord.h"
#include "simulateddongle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double PortPauseMs = 300;
constexpr int Dongles = 8;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// This process's environment less what would tell Qt of a display.
std::vector<char *> displaylessEnvironment()
{
    std::vector<char *> kept;
    for (char **variable = environ; *variable; ++variable) {
        const bool display = std::strncmp(*variable, "DISPLAY=", 8) == 0 ||
                             std::strncmp(*variable, "WAYLAND_DISPLAY=", 16) == 0 ||
                             std::strncmp(*variable, "QT_QPA_PLATFORM=", 16) == 0;
        if (!display)
            kept.push_back(*variable);
    }
    kept.push_back(nullptr);
    return kept;
}

// Starts tolvane with its output thrown away; -1 when it cannot be started.
pid_t start(const char *tolvane, std::vector<std::string> arguments)
{
    static std::vector<char *> environment = displaylessEnvironment();
    arguments.insert(arguments.begin(), tolvane);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, tolvane, &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "clitiming: cannot start %s: %s\n", tolvane, std::strerror(error));
        return -1;
    }
    return pid;
}

// The exit status, or 128 and the signal that ended it.
int finished(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void printSeries(const char *label, const char *unit, const char *judge, const char *limit,
                 const std::vector<double> &values, const char *format)
{
    std::printf("%s|%s|%s|%s|", label, unit, judge, limit);
    for (const double value : values)
        std::printf(format, value);
    std::printf("\n");
}

// One Upload from the spawn to the device's first frame; nothing when it went wrong.
std::optional<double> uploadStart(const char *tolvane)
{
    SimulatedDongle dongle;
    const std::string port = dongle.portPath().toStdString();
    const auto spawned = Clock::now();
    const pid_t pid = start(tolvane, {"upload", "--port", port});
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

struct Settings {
    ConfigFields fields;
    int flow;
};

Settings settingsOf(int dongle)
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
    for (int i = 0; i < count; ++i)
        dongles.push_back(std::make_unique<SimulatedDongle>());
    std::vector<pid_t> pids;
    const auto spawned = Clock::now();
    for (int i = 0; i < count; ++i) {
        const Settings settings = settingsOf(i);
        pids.push_back(
            start(tolvane, {"download", "--port", dongles[size_t(i)]->portPath().toStdString(),
                            "--local-ip", settings.fields.localIp.toStdString(), "--target-ip",
                            settings.fields.targetIp.toStdString(), "--store-code",
                            settings.fields.storeCode.toStdString(), "--flow",
                            std::to_string(settings.flow)}));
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
        const Settings settings = settingsOf(i);
        const auto expected = std::get<ConfigRecord>(buildConfigRecord(settings.fields));
        const SimulatedDongle &dongle = *dongles[size_t(i)];
        if (dongle.record() != expected || dongle.flow() != settings.flow) {
            std::fprintf(stderr,
                         "clitiming: WARNING: of %d downloads at once, device %d (%s) does not "
                         "hold its own settings (%s %s %s, flow %d)\n",
                         count, i + 1, qPrintable(dongle.portPath()),
                         qPrintable(settings.fields.localIp), qPrintable(settings.fields.targetIp),
                         qPrintable(settings.fields.storeCode), settings.flow);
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
