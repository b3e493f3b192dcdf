// The stop signals, which a command or a bench ends on in its own time.
#pragma once

#include <QObject>

// Ctrl+C, a kill or a hang-up (SIGINT, SIGTERM, SIGHUP), or on Windows Ctrl+C or Ctrl+Break
// (SIGINT) and the console closed, a logoff or a shutdown (SIGTERM). Each is told as stopped() in
// the event loop of the thread that made the watch, so that a command ends on its own terms: the
// port closed, the record kept. One watch at a time; the signals stay noted after it goes.
class StopSignals : public QObject {
    Q_OBJECT

public:
    enum class Repeat {
        // A second one ends the program at once, as it would without a handler.
        Kills,
        // Every one is noted.
        Noted,
    };

    explicit StopSignals(Repeat repeat, QObject *parent = nullptr);
    ~StopSignals() override;

    // The last signal noted, 0 before any.
    static int last();
    // Ends the process by the signal, as it would have ended without a handler, for the shell or
    // script that sent it.
    [[noreturn]] static void endBy(int signal);

signals:
    // One or more signals came since the last time.
    void stopped();
};
