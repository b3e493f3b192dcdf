#pragma once

// What the benchmark's programs share: tolvane run as a script runs it, and the lines they print
// for bench/run.
#include "configrecord.h"

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

class SimulatedDongle;

using BenchClock = std::chrono::steady_clock;

inline double msBetween(BenchClock::time_point from, BenchClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Starts the program with no display, its standard output thrown away and its standard error
// into errorPath; -1, said on standard error, when it cannot be started.
pid_t startProgram(const char *program, std::vector<std::string> arguments,
                   const char *errorPath = "/dev/null");

// Waits for it to end: the exit status, or 128 and the signal that ended it.
int finished(pid_t pid);

// One series for bench/run: label|unit|judge|limit| values, each value in format.
void printSeries(const char *label, const char *unit, const char *judge, const char *limit,
                 const std::vector<double> &values, const char *format);

// What a Download sends a dongle.
struct DongleSettings {
    ConfigFields fields;
    int flow;

    // "download --port PORT --local-ip ..." for tolvane.
    std::vector<std::string> downloadArguments(const QString &port) const;
    bool heldBy(const SimulatedDongle &dongle) const;
    // "LOCAL-IP TARGET-IP STORE-CODE, flow N", for a warning.
    std::string text() const;
};
