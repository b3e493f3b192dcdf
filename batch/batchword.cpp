// tolvane batch and tolvane label: their options, and the engine run on the plan for each, the
// batch's with its scans from standard input when asked for.
#include "batch/batchword.h"

#include "batch/scanreader.h"
#include "batch/terminalbench.h"
#include "batch/terminalrun.h"
#include "batchengine/batchengine.h"
#include "benchfront/benchtexts.h"
#include "contracts/exitstatus.h"
#include "contracts/print.h"
#include "contracts/sharedoptions.h"

#include <QEventLoop>

#include <optional>

namespace {
// A row named on the command line by its line number in the plan.
std::optional<int> rowNamed(const QString &value)
{
    bool isNumber = false;
    const int row = value.trimmed().toInt(&isNumber);
    return isNumber && row >= 2 ? std::optional(row) : std::nullopt;
}

// What batch and label are both asked of the plan, its ledger and labels; or the status of a
// bad command line.
std::variant<BatchRequest, int> requestOf(const CommandWord::Line &line)
{
    // Reads just the options both words declare. --port, --redo, --scan and --json belong to batch
    // alone and are read in runBatch, as QCommandLineParser warns when asked for an option it was
    // not given.
    const QCommandLineParser &parser = line.parser;
    BatchRequest request = ledgerRequestOf(parser);
    auto labels = LabelRequest::fromOptions(
        parser.value(QStringLiteral("label-printer")), parser.value(QStringLiteral("label")),
        parser.value(QStringLiteral("label-size")), parser.value(QStringLiteral("label-dpi")),
        parser.value(QStringLiteral("label-deadline")));
    // Two layers: the variant holds either the error text or an optional request, and the optional
    // may be empty. An empty one is passed on here, since a batch may run without labels; runLabel
    // refuses it.
    if (const auto *error = std::get_if<QString>(&labels))
        return line.usageError(*error);
    request.labels = std::get<std::optional<LabelRequest>>(labels);
    return request;
}

int runBatch(const CommandWord::Line &line)
{
    auto asked = requestOf(line);
    if (const int *status = std::get_if<int>(&asked))
        return *status;
    // A reference into asked, not a copy, so the request filled in below is the one that prepare
    // gets.
    BatchRequest &request = std::get<BatchRequest>(asked);
    request.ports = line.parser.values(QStringLiteral("port"));
    // The first bad value ends the command here, before the engine has been given the plan or its
    // ledger.
    for (const QString &value : line.parser.values(QStringLiteral("redo"))) {
        const auto row = rowNamed(value);
        if (!row)
            return line.usageError(QStringLiteral("bad --redo '%1': a row is named by its line "
                                                  "number in the plan")
                                       .arg(value));
        request.redo << *row;
    }
    request.scan = line.parser.isSet(QStringLiteral("scan"));
    // The engine is declared before the terminal on purpose. The terminal is a QObject child of
    // the engine but lives on the stack: destroyed first, it takes itself off its parent's list,
    // whereas in the other order the engine would delete an object it does not own.
    BatchEngine engine;
    // What the bench has to say while it prepares, too: a name its last connection still holds.
    const TerminalBench terminal(engine, line.parser.isSet(QStringLiteral("json")));
    if (const auto failure = engine.prepare(request))
        return failureStatus(*failure, QStringLiteral("batch"));
    // Without --scan standard input is left alone, as a script may have given it to another.
    std::optional<ScanReader> scans;
    // Created after prepare has succeeded, so a batch that cannot start takes nothing from
    // standard input. The reader's ended signal is not connected here: when the input ends, the
    // batch goes on without scans, unlike a check station.
    if (request.scan) {
        scans.emplace();
        QObject::connect(&*scans, &ScanReader::scanned, &engine, &BatchEngine::scanned);
    }
    return runBench(engine, terminal);
}

// One done row's label printed again, its fate in the ledger: 0 printed, 1 not.
int runLabel(const CommandWord::Line &line)
{
    auto asked = requestOf(line);
    if (const int *status = std::get_if<int>(&asked))
        return *status;
    BatchRequest &request = std::get<BatchRequest>(asked);
    // Argument 0 is PLAN and 1 is ROW. value(1) gives an empty string when ROW is absent, which
    // rowNamed turns down like any other bad row.
    const auto row = rowNamed(line.parser.positionalArguments().value(1));
    if (!row) {
        return line.usageError(QStringLiteral("bad ROW '%1': a row is named by its line number "
                                              "in the plan")
                                   .arg(line.parser.positionalArguments().value(1)));
    }
    if (!request.labels)
        return line.usageError(QStringLiteral("a label needs --label-printer"));
    request.labelsOnly = true;
    BatchEngine engine;
    if (const auto failure = engine.prepare(request))
        return failureStatus(*failure, QStringLiteral("batch"));
    // Empty until the label's fate is known, then true for printed and false for any other final
    // label outcome. The wait below depends on telling these three states apart.
    std::optional<bool> printed;
    QEventLoop loop;
    // Connected before reprint is called, so that an outcome recorded during that call is not
    // missed.
    QObject::connect(&engine, &BatchEngine::recorded, &loop, [&](const LedgerLine &recorded) {
        // Lines of other rows or of other kinds are passed over, and so is LabelSent, which is a
        // step on the way and not yet a fate.
        if (recorded.row != *row || !isLabelOutcome(recorded.outcome) ||
            recorded.outcome == Outcome::LabelSent)
            return;
        printed = recorded.outcome == Outcome::LabelPrinted;
        print(stderr, BenchTexts::labelLine(recorded) + u'\n');
        loop.quit();
    });
    // A refusal means that no label is under way, so waiting for an outcome would never end.
    if (const auto refused = engine.reprint(*row)) {
        print(stderr, QStringLiteral("tolvane: label: ") + *refused + u'\n');
        return ExitStatus::DataError;
    }
    // The outcome may have come during reprint already. A quit sent to a loop that is not running
    // yet is lost, so entering the loop then would wait for an event that is past.
    if (!printed)
        loop.exec();
    // Its fate is in the journal; a shared ledger's view has it too before the command ends.
    QObject::connect(&engine, &BatchEngine::noted, &loop, [](const BenchNote &note) {
        print(stderr, QStringLiteral("tolvane: label: ") + BenchTexts::noteOf(note) + u'\n');
    });
    // The same pattern as with printed: deliverWaiting may call back before it returns, as it does
    // when the engine has no rows to deliver for, and then the loop must not be entered.
    bool tried = false;
    engine.deliverWaiting([&] {
        tried = true;
        loop.quit();
    });
    if (!tried)
        loop.exec();
    // Lines still waiting outrank the label's own result: a label that was printed, but whose line
    // has not reached the ledger, ends with CannotCreate and not with 0.
    if (engine.linesWaiting() > 0)
        return ExitStatus::CannotCreate;
    // Reading printed relies on the recorded handler having set it before it quit the first loop.
    return *printed ? ExitStatus::Ok : 1;
}
} // namespace

CommandWord batchWord()
{
    // Starts from the list that label uses too, and adds what only a batch takes. --port is
    // inserted at the front, ahead of the ledger and label options; the others follow at the end.
    std::vector<QCommandLineOption> options = ledgerAndLabelOptions(sharedOptions());
    options.insert(options.begin(), sharedOptions().port);
    options.push_back(sharedOptions().json);
    options.push_back(sharedOptions().scan);
    options.push_back({QStringLiteral("redo"),
                       QStringLiteral("Gives a failed or set-aside row again, named by its line "
                                      "number in the plan, once its dongle has been checked; "
                                      "again for each row."),
                       QStringLiteral("row")});
    return {
        QStringLiteral("batch"),
        QStringLiteral(
            "Sets up dongles in numbers from PLAN, a CSV file whose first line names its columns "
            "(port, local-ip, target-ip, store-code, flow): on every port at once, one dongle "
            "after another, each written, read back and compared, and each row given to one "
            "dongle only. A ledger beside the plan keeps every step, so that a batch started "
            "again goes on where the last one stopped."),
        {QStringLiteral("PLAN")},
        {},
        options,
        QStringLiteral(
            "0 every row done; 1 a row failed, set aside or left; 64 a bad command "
            "line, or a password in a shared ledger's URI; 65 a fault in the plan, or a plan that "
            "differs from the one a shared ledger has under its name; 73 the ledger "
            "cannot be written, or its server cannot be reached (also at the end, with lines "
            "that wait for it in the journal); 75 the ledger is in use by another batch, or "
            "another bench of the same --bench name runs on the shared plan; 128 and the "
            "signal's number when stopped."),
        runBatch,
    };
}

CommandWord labelWord()
{
    // Takes no --port, --json, --scan or --redo: the row comes as the second argument, and no
    // dongle is touched.
    return {
        QStringLiteral("label"),
        QStringLiteral("Prints the label of a done row of PLAN again, as a batch prints each one, "
                       "and writes its fate in the plan's ledger; for a label that failed, or "
                       "one a bench left unknown. Not while a batch runs on that ledger: its "
                       "window's Reprint does it then."),
        {QStringLiteral("PLAN"), QStringLiteral("ROW")},
        {},
        ledgerAndLabelOptions(sharedOptions()),
        QStringLiteral("0 the printer printed it; 1 it did not, with the printer's reason; 64 a "
                       "bad command line; 65 a fault in the plan or the label, or a row not "
                       "done; 73 the ledger cannot be written or reached; 75 the ledger is in "
                       "use by a batch."),
        runLabel,
    };
}
