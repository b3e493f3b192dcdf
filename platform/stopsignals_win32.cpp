// The stop signals on Windows: a console control handler, which the system calls on a thread of
// its own, queues each one to the watch.
#include "platform/stopsignals.h"

#include <atomic>
#include <csignal>
#include <mutex>

#include <windows.h>

namespace {
std::atomic<int> lastSignal = 0;
std::atomic<bool> repeatKills = false;
// The watch the handler tells; guarded, as it may go while the handler runs.
std::mutex watchGuard;
StopSignals *watch = nullptr;

BOOL WINAPI noteStop(DWORD event)
{
    const bool close =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!close && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // A second one under Repeat::Kills goes on to the default handler, which ends the process.
    if (lastSignal.exchange(close ? SIGTERM : SIGINT) != 0 && repeatKills)
        return FALSE;
    {
        const std::lock_guard lock(watchGuard);
        if (watch)
            QMetaObject::invokeMethod(watch, &StopSignals::stopped, Qt::QueuedConnection);
    }
    // The system ends the process as soon as this returns from a close, a logoff or a shutdown:
    // waiting gives the command its time to end on its own terms, up to the system's limit.
    if (close)
        Sleep(INFINITE);
    return TRUE;
}
} // namespace

StopSignals::StopSignals(Repeat repeat, QObject *parent)
    : QObject(parent)
{
    repeatKills = repeat == Repeat::Kills;
    {
        const std::lock_guard lock(watchGuard);
        watch = this;
    }
    static const bool installed = SetConsoleCtrlHandler(noteStop, TRUE);
    Q_UNUSED(installed);
}

StopSignals::~StopSignals()
{
    const std::lock_guard lock(watchGuard);
    if (watch == this)
        watch = nullptr;
}

int StopSignals::last()
{
    return lastSignal;
}

// As the default handler ends a console program on Ctrl+C, whichever the signal.
void StopSignals::endBy(int)
{
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
