// Blocking label work on a thread of its own, its answer brought back to the caller's thread.
#pragma once

#include "labelprint/printjob.h"

#include <QObject>

#include <functional>

// Runs work that blocks (libcups' calls, a file's write) on a thread of its own, and hands its
// answer to the receiver on the receiver's thread; none if the receiver is gone by then. The
// thread ends with the work, which must be bounded: nothing waits for it.
void runBeside(std::function<PrintAnswer()> work, QObject *receiver,
               std::function<void(const PrintAnswer &)> onAnswer);

// How many of them have not yet ended and been deleted. A process that ends before they have
// leaves their work unfinished; a test waits for them.
int besideWorkRunning();

// What carries the answer across: it lives on the caller's thread, emitted from the worker's.
class BesideAnswer : public QObject {
    Q_OBJECT

signals:
    void answered(const PrintAnswer &answer);
};
