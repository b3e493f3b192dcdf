// The stop signals, which a command or a bench ends on in its own time.
#pragma once

// Ctrl+C, a kill or a hang-up (SIGINT, SIGTERM, SIGHUP), noted by a handler that only writes a
// byte to a pipe, so that the event loop learns of it and a command ends on its own terms: the
// port closed, the record kept.
namespace StopSignals {
enum class Repeat {
    // A second one ends the program at once, as it would without a handler.
    Kills,
    // Every one is noted.
    Noted,
};

// Installs the handlers; the pipe's end to watch for reading, or -1.
int watch(Repeat repeat);
// The last signal noted, 0 before any.
int last();
// Empties the pipe once its bytes have been seen.
void drain();
// Ends the process by the signal, as it would have ended without a handler, for the shell or
// script that sent it.
[[noreturn]] void endBy(int signal);
} // namespace StopSignals
