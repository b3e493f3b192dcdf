// The stop signals on POSIX: handlers that write a byte to a pipe, which the event loop watches.
#include "platform/stopsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t lastSignal = 0;
int stopPipe[2] = {-1, -1};

// Only what is safe in a handler: the number kept, a byte written.
extern "C" void noteStop(int signal)
{
    lastSignal = signal;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

void drain()
{
    char bytes[16];
    while (::read(stopPipe[0], bytes, sizeof bytes) > 0) {
    }
}
} // namespace

StopSignals::StopSignals(Repeat repeat, QObject *parent)
    : QObject(parent)
{
    // Without the pipe, the signals keep their default: they end the program.
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = noteStop;
    action.sa_flags = SA_RESTART | (repeat == Repeat::Kills ? SA_RESETHAND : 0);
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    auto *notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        drain();
        emit stopped();
    });
}

StopSignals::~StopSignals() = default;

int StopSignals::last()
{
    return lastSignal;
}

void StopSignals::endBy(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}
