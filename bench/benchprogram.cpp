#include "benchprogram.h"

#include "simulateddongle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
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
} // namespace

pid_t startProgram(const char *program, std::vector<std::string> arguments, const char *errorPath)
{
    static std::vector<char *> environment = displaylessEnvironment();
    arguments.insert(arguments.begin(), program);
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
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

bool DongleSettings::heldBy(const SimulatedDongle &dongle) const
{
    const auto record = buildConfigRecord(fields);
    return std::holds_alternative<ConfigRecord>(record) &&
           dongle.record() == std::get<ConfigRecord>(record) && dongle.flow() == flow;
}

std::string DongleSettings::text() const
{
    return QStringLiteral("%1 %2 %3, flow %4")
        .arg(fields.localIp, fields.targetIp, fields.storeCode)
        .arg(flow)
        .toStdString();
}
