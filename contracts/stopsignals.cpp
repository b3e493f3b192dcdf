// The stop signals' handlers and their pipe, and the end by a signal.
#include "contracts/stopsignals.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The handler stores the signal's number and writes one byte to a non-blocking pipe, whose read
// end watch() hands to the event loop; last() then tells which signal came, and drain() empties
// the pipe.
volatile std::sig_atomic_t lastSignal = 0;
int stopPipe[2] = {-1, -1};

extern "C" void noteStop(int signal)
{
    // Stored before the byte is written, so that whoever the pipe wakes finds the number there.
    lastSignal = signal;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}
} // namespace

int StopSignals::watch(Repeat repeat)
{
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction action {};
    action.sa_handler = noteStop;
    action.sa_flags = SA_RESTART | (repeat == Repeat::Kills ? SA_RESETHAND : 0);
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return stopPipe[0];
}

int StopSignals::last()
{
    return lastSignal;
}

void StopSignals::drain()
{
    char bytes[16];
    while (::read(stopPipe[0], bytes, sizeof bytes) > 0) {
    }
}

void StopSignals::endBy(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    // Reached only if raise() returns, as with a blocked signal: SIGTERM, 15, gives status 143.
    std::_Exit(128 + signal);
}
