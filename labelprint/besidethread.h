// Blocking label work beside the caller, on a few threads kept for it that the program's end waits
// for, its answer brought back to the caller's thread.
#pragma once

#include "labelprint/printjob.h"

#include <QObject>

#include <functional>

// The threads that work beside runs on at once, at most: a bench prints one label at a time, so
// these are for a cancel that outlives its label and a name being looked up.
inline constexpr int BesideThreads = 4;

// Runs work that blocks (libcups' calls, a name's lookup, a file's write) on one of those threads,
// and hands its answer to the receiver on the receiver's thread, which is the caller's; none if
// the receiver is gone by then. Work beyond the threads waits for one. The work must keep a
// deadline of its own: the end of the program (of its QCoreApplication) waits for what runs,
// and drops what still waits, which never starts.
void runBeside(std::function<PrintAnswer()> work, QObject *receiver,
               std::function<void(const PrintAnswer &)> onAnswer);

// How many of them have not yet ended, waiting or running.
int besideWorkRunning();
