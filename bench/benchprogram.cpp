/*
 * Starts command-line programs, times them and reads their CPU use, and makes the test data that
 * runs are checked against. A child goes from startProgram, which returns its pid, to finished,
 * which reaps it and turns its end into one exit number. rowSettings derives a row from its index
 * alone, so the plan file, the download arguments and the check on the simulated dongle agree
 * without sharing stored data. floorMs joins these pieces into one timed round.
 */
#include "bench/benchprogram.h"

#include "tools/dongle/simulateddongle.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// This process's environment less what would tell Qt of a display.
std::vector<char *> displaylessEnvironment()
{
    // Holds pointers into environ, not copies of the strings; the closing null marks the end for
    // posix_spawn.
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

// utime, stime, cutime and cstime of /proc/PID/stat: the process's and its reaped children's;
// 0 when it has gone.
long long ticksOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The program name sits in parentheses and may itself hold spaces or ')', so only the last ')'
    // is a sure mark: in "7 (a) b) S 1" the fields resume at "S". A process that has gone leaves
    // the line empty and ends here.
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
} // namespace

pid_t startProgram(const char *program, std::vector<std::string> arguments, const char *errorPath,
                   int inputFd)
{
    // Built on the first call and reused, so later changes to the environment do not reach the
    // children.
    static std::vector<char *> environment = displaylessEnvironment();
    // Must come before the pointers are taken, since inserting moves the strings that argv points
    // into.
    arguments.insert(arguments.begin(), program);
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, so this process keeps its own standard streams. A negative
    // inputFd gives the child an empty input.
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, and it does not search PATH, so program has to
    // be a usable path.
    const int error =
        posix_spawn(&pid, program, &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "bench: cannot start %s: %s\n", program, std::strerror(error));
        return -1;
    }
    return pid;
}

int finished(pid_t pid)
{
    int status = 0;
    // A signal handled here can interrupt the wait; only other errors give up with -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // Follows the shell's convention: a child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Nothing is put between the values, so format must bring its own separator and take exactly one
// double.
void printSeries(const char *label, const char *unit, const char *judge, const char *limit,
                 const std::vector<double> &values, const char *format)
{
    std::printf("%s|%s|%s|%s|", label, unit, judge, limit);
    for (const double value : values)
        std::printf(format, value);
    std::printf("\n");
}

std::vector<std::string> DongleSettings::downloadArguments(const QString &port) const
{
    return {"download",
            "--port",
            port.toStdString(),
            "--local-ip",
            fields.localIp.toStdString(),
            "--target-ip",
            fields.targetIp.toStdString(),
            "--store-code",
            fields.storeCode.toStdString(),
            "--flow",
            std::to_string(flow)};
}

ConfigRecord DongleSettings::record() const
{
    const auto record = buildConfigRecord(fields);
    return std::holds_alternative<ConfigRecord>(record) ? std::get<ConfigRecord>(record)
                                                        : ConfigRecord{};
}

bool DongleSettings::heldBy(const SimulatedDongle &dongle) const
{
    return dongle.record() == record() && dongle.flow() == flow;
}

std::string DongleSettings::text() const
{
    return QStringLiteral("%1 %2 %3, flow %4")
        .arg(fields.localIp, fields.targetIp, fields.storeCode)
        .arg(flow)
        .toStdString();
}

DongleSettings rowSettings(int k)
{
    return {{QStringLiteral("10.9.%1.%2").arg(k / 200).arg(k % 200 + 1),
             QStringLiteral("10.9.255.254"), QString::number(100 + k)},
            k % 3};
}

DongleSettings settingsOfLine(int line)
{
    return rowSettings(line - 2);
}

// Spreads the low 16 bits of n over the record: n = 300 gives high 1 and low 44. Values 65536
// apart give the same record.
ConfigRecord freshRecord(int n)
{
    const auto high = quint8(n >> 8);
    const auto low = quint8(n & 0xff);
    return {172, 16, high, low, 172, 17, high, low, high, low};
}

void writePlanFile(const QString &path, int rows)
{
    QFile file(path);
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

std::optional<double> floorMs(const char *tolvane)
{
    SimulatedDongle dongle;
    const QString port = dongle.portPath();
    const DongleSettings row = rowSettings(0);
    const std::vector<std::string> upload{"upload", "--port", port.toStdString()};
    const auto started = BenchClock::now();
    // Each command is waited for before the next starts, so the time covers three full process
    // runs in sequence.
    for (const std::vector<std::string> &command : {upload, row.downloadArguments(port), upload}) {
        const pid_t pid = startProgram(tolvane, command);
        const int status = pid < 0 ? -1 : finished(pid);
        if (status != 0) {
            std::fprintf(stderr, "bench: floor: %s: exit status %d; round left out\n",
                         command.front().c_str(), status);
            return std::nullopt;
        }
    }
    const double wall = msBetween(started, BenchClock::now());
    // Checked after the clock is read, so the comparison adds nothing to the result.
    if (!row.heldBy(dongle)) {
        std::fprintf(stderr, "bench: floor: the dongle does not hold %s; round left out\n",
                     row.text().c_str());
        return std::nullopt;
    }
    return wall;
}

// Adds the CPU ticks of a process and its direct children. The kernel lists children under the
// thread that created them, hence the walk over all tasks.
long long familyTicks(pid_t pid)
{
    long long ticks = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream children((tasks + u'/' + task + QStringLiteral("/children")).toStdString());
        for (pid_t child = 0; children >> child;)
            ticks += ticksOf(child);
    }
    // The process itself is read last: a child reaped after the listing has its ticks in the
    // parent's total by then, so they are not lost.
    return ticks + ticksOf(pid);
}
