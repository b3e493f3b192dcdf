// tolvane check: a check station at the end of the line, in a terminal, its scans read from
// standard input.
#include "batch/checkword.h"

#include "batch/scanreader.h"
#include "batch/terminalbench.h"
#include "batch/terminalrun.h"
#include "batchengine/batchengine.h"
#include "contracts/print.h"
#include "contracts/sharedoptions.h"

namespace {
int runCheck(const CommandWord::Line &line)
{
    BatchRequest request = ledgerRequestOf(line.parser);
    request.ports = line.parser.values(QStringLiteral("port"));
    // Set before prepare. It makes the engine accept scans up to the longer label limit, and keeps
    // the bench open although every row of the plan is done, which would end a batch at once.
    request.check = true;
    BatchEngine engine;
    // The last argument turns the summary and the exit status over to the checks made, in place of
    // the rows done. Created before prepare, so that notes from the preparation are shown.
    const TerminalBench terminal(engine, line.parser.isSet(QStringLiteral("json")), true);
    if (const auto failure = engine.prepare(request))
        return failureStatus(*failure, QStringLiteral("check"));
    // Its notifier fires from an event loop, which runBench runs, so scans are delivered once the
    // bench has started.
    ScanReader scans;
    QObject::connect(&scans, &ScanReader::scanned, &engine, &BatchEngine::scanned);
    // No label can be scanned any more: the dongles being checked are finished, and no other is
    // taken.
    QObject::connect(&scans, &ScanReader::ended, &engine, [&engine] {
        print(stderr, QStringLiteral("end of input: no more scans; the checks in progress "
                                     "finish\n"));
        // Does nothing if the bench is closing already, so an end of input after a stop signal is
        // harmless. Otherwise the ports close and runBench returns once the checks are over and
        // waiting ledger lines have been tried.
        engine.finish();
    });
    return runBench(engine, terminal);
}
} // namespace

CommandWord checkWord()
{
    return {
        QStringLiteral("check"),
        QStringLiteral(
            "A check station at the end of the line: on each port, one finished dongle after "
            "another, the dongle is read, its label scanned (each line on standard input a scan) "
            "and the label, the dongle and the ledger compared. Each verdict goes in the ledger, "
            "checked or check-failed with what differs; nothing is written to a dongle. Ends at "
            "the end of its input, once the checks in progress are over."),
        {QStringLiteral("PLAN")},
        {sharedOptions().port},
        {sharedOptions().ledger, sharedOptions().planName, sharedOptions().bench,
         sharedOptions().json},
        QStringLiteral("0 every dongle checked agreed with its label and the ledger; 1 one did "
                       "not; 64 a bad command line, or a password in a shared ledger's URI; 65 a "
                       "fault in the plan; 73 the ledger cannot be written or reached; 75 the "
                       "ledger is in use by a batch; 128 and the signal's number when stopped."),
        runCheck,
    };
}
