#pragma once

// What the benchmark's programs share: tolvane run as a script runs it, and the lines they print
// for bench/run.
#include "config/configrecord.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class SimulatedDongle;

using BenchClock = std::chrono::steady_clock;

inline double msBetween(BenchClock::time_point from, BenchClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Starts the program with no display, its standard output thrown away, its standard error into
// errorPath and its standard input from inputFd (else /dev/null's); -1, said on standard error,
// when it cannot be started.
pid_t startProgram(const char *program, std::vector<std::string> arguments,
                   const char *errorPath = "/dev/null", int inputFd = -1);

// Waits for it to end: the exit status, or 128 and the signal that ended it.
int finished(pid_t pid);

// One series for bench/run: label|unit|judge|limit| values, each value in format.
void printSeries(const char *label, const char *unit, const char *judge, const char *limit,
                 const std::vector<double> &values, const char *format);

// What a Download sends a dongle.
struct DongleSettings {
    ConfigFields fields;
    int flow;

    // The record a dongle holding them keeps.
    ConfigRecord record() const;
    // "download --port PORT --local-ip ..." for tolvane.
    std::vector<std::string> downloadArguments(const QString &port) const;
    bool heldBy(const SimulatedDongle &dongle) const;
    // "LOCAL-IP TARGET-IP STORE-CODE, flow N", for a warning.
    std::string text() const;
};

// The plan's row k (from 0), unlike any dongle fresh from the factory.
DongleSettings rowSettings(int k);

// The row on the plan's line (the header is line 1).
DongleSettings settingsOfLine(int line);

// The settings of the nth dongle fresh from the factory, each its own.
ConfigRecord freshRecord(int n);

// A plan of the first rows; throws std::runtime_error when it cannot be written.
void writePlanFile(const QString &path, int rows);

// The floor: the three commands a bench gives a dongle (an Upload that finds it, the Download,
// the Upload that reads it back) one after another against one dongle; the wall time, or nothing,
// said on standard error, when one failed or the dongle ends without the row.
std::optional<double> floorMs(const char *tolvane);

// Processor ticks of a process and of its children, reaped or still running. A child reaped
// between the two reads is counted twice: a few ticks in a window.
long long familyTicks(pid_t pid);
