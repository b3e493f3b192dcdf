// A bench's failure to start as lines and a status, and its run to the end with the stop signals.
#include "batch/terminalrun.h"

#include "contracts/exitstatus.h"
#include "contracts/print.h"
#include "platform/stopsignals.h"

#include <QEventLoop>

BatchRequest ledgerRequestOf(const QCommandLineParser &parser)
{
    BatchRequest request;
    // Needs at least one positional argument: constFirst must not be called on an empty list.
    request.planPath = parser.positionalArguments().constFirst();
    request.ledgerPath = parser.value(QStringLiteral("ledger"));
    request.planName = parser.value(QStringLiteral("plan-name"));
    request.bench = parser.value(QStringLiteral("bench"));
    return request;
}

int failureStatus(const BatchEngine::Failure &failure, const QString &word)
{
    using Kind = BatchEngine::Failure::Kind;
    const bool plan = failure.kind == Kind::Plan;
    for (const QString &error : failure.errors)
        print(stderr, (plan ? error : QStringLiteral("tolvane: %1: %2").arg(word, error)) + u'\n');
    switch (failure.kind) {
    case Kind::Plan:
        return ExitStatus::DataError;
    case Kind::Usage:
        return ExitStatus::Usage;
    case Kind::LedgerInUse:
        return ExitStatus::TemporaryFailure;
    // Both kinds share the status after the switch, and so would a kind not listed here.
    case Kind::LedgerUnwritable:
    case Kind::LedgerUnreachable:
        break;
    }
    return ExitStatus::CannotCreate;
}

int runBench(BatchEngine &engine, const TerminalBench &terminal)
{
    QEventLoop loop;
    QObject::connect(&engine, &BatchEngine::ended, &loop, &QEventLoop::quit);
    // Repeats have to reach the handler below, which counts them: the first signal finishes the
    // bench, each later one calls stopNow.
    const StopSignals stopSignals(StopSignals::Repeat::Noted);
    int stops = 0;
    QObject::connect(&stopSignals, &StopSignals::stopped, &engine, [&] {
        if (++stops == 1) {
            print(stderr, QStringLiteral("stopping: no new dongles; the commands in progress "
                                         "finish (again to end them at once)\n"));
            engine.finish();
        } else {
            engine.stopNow();
        }
    });
    engine.start();
    // A bench with all its rows done can end inside start. Its quit then came before the loop ran
    // and is lost, so exec would never return.
    if (engine.running())
        loop.exec();
    // Printed before the stop signal is acted on, since endBy ends the process.
    print(stderr, terminal.summary());
    if (stops > 0)
        StopSignals::endBy(StopSignals::last());
    // Comes before wentWell: a batch with every row done still returns CannotCreate if its ledger
    // failed or lines wait in the journal.
    if (engine.ledgerFailed() || engine.linesWaiting() > 0)
        return ExitStatus::CannotCreate;
    return terminal.wentWell() ? ExitStatus::Ok : 1;
}
