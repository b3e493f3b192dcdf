// tolvane find: a unit's, a row's or a port's dongle's history in the plan's ledger, read without
// holding the ledger, so that it answers while a batch writes it.
#include "finder/findword.h"

#include "batchengine/benchrequest.h"
#include "batchengine/childoutput.h"
#include "batchengine/portcommand.h"
#include "contracts/exitstatus.h"
#include "contracts/print.h"
#include "contracts/sharedoptions.h"
#include "finder/history.h"
#include "ledger/sharedledger.h"
#include "ledger/unitcode.h"

#include <QEventLoop>

namespace {

// Answers find in stages: runFind checks that one way of naming a dongle was given, readLedger
// fetches the lines from a journal file or a shared database, and the history functions pick out
// those to print. A port is first turned into a row, by matching the settings its dongle holds
// against the ledger's, and from there goes the way of --row. The helpers that can fail return
// either their result or an exit status with the message already printed, so that runFind only
// passes the status on.
const QCommandLineOption &rowOption()
{
    static const QCommandLineOption option{
        QStringLiteral("row"),
        QStringLiteral("For find, the row, named by its line number in the plan, instead of a "
                       "UNIT: its unit or units and its lines."),
        QStringLiteral("row")};
    return option;
}

// Hands the status back, so that a caller reports and returns in one statement.
int failed(const QString &message, int status)
{
    print(stderr, QStringLiteral("tolvane: find: ") + message + u'\n');
    return status;
}

// The lines of the plan's ledger, with what to call it, or the status it cannot be read with.
struct LedgerRead {
    std::vector<LedgerLine> lines;
    QString name;
};

// The form of --ledger decides the source: a database URI goes to the shared ledger, anything else
// to the journal path worked out from the request. PLAN must be among the arguments, since
// constFirst() may not be called on an empty list.
std::variant<LedgerRead, int> readLedger(const QCommandLineParser &parser)
{
    BatchRequest request;
    request.planPath = parser.positionalArguments().constFirst();
    request.ledgerPath = parser.value(sharedOptions().ledger);
    request.planName = parser.value(sharedOptions().planName);
    if (!SharedLedger::isDatabaseUri(request.ledgerPath)) {
        const QString path = journalPathOf(request);
        auto read = Ledger::readLines(path);
        if (const auto *why = std::get_if<QString>(&read))
            return failed(*why, ExitStatus::CannotCreate);
        // The path here, and the plan's quoted name below, are what runFind's messages call the
        // ledger.
        return LedgerRead{std::move(std::get<std::vector<LedgerLine>>(read)), path};
    }
    auto connected = connectSharedLedger(request.ledgerPath, benchNameOf(request));
    if (const auto *error = std::get_if<SharedLedger::Error>(&connected)) {
        const BenchFailure failure = failureOf(*error, request.planPath);
        return failed(failure.errors.join(u'\n'), failure.kind == BenchFailure::Kind::Usage
                                                      ? ExitStatus::Usage
                                                      : ExitStatus::CannotCreate);
    }
    const QString planName = sharedPlanNameOf(request);
    auto read = std::get<std::unique_ptr<SharedLedger>>(connected)->planLines(planName);
    if (const auto *why = std::get_if<QString>(&read)) {
        // The error is plain text, so a plan the ledger does not have is told from a failed read
        // by comparing with the very text noPlanNamed() makes. Both calls must therefore get the
        // same planName.
        return failed(*why, *why == SharedLedger::noPlanNamed(planName) ? ExitStatus::DataError
                                                                        : ExitStatus::CannotCreate);
    }
    return LedgerRead{std::move(std::get<std::vector<LedgerLine>>(read)),
                      QStringLiteral("the shared plan '%1'").arg(planName)};
}

// The settings the dongle on the port holds, read by an Upload in a child as the bench reads
// them; or the status the Upload ended with, its messages printed.
std::variant<Settings, int> dongleSettings(const QString &port)
{
    // The callback writes to ended and loop by reference, so both have to live until it has run;
    // waiting below before returning sees to that.
    PortCommand upload({}, port, nullptr);
    std::optional<CommandResult> ended;
    QEventLoop loop;
    upload.run({QStringLiteral("upload"), QStringLiteral("--json")},
               [&](const CommandResult &result) {
                   ended = result;
                   loop.quit();
               });
    // Should run() call back before it returns, quit() would reach a loop not yet running and do
    // nothing, and exec() would then wait for a quit that has already passed. So the loop is
    // entered only while there is no result.
    if (!ended)
        loop.exec();
    if (ended->status == ExitStatus::Ok) {
        if (const auto settings = settingsPrinted(ended->output))
            return *settings;
    }
    // Reached with an Ok status too, when the output held no settings; the messages are printed in
    // both cases.
    for (const QString &message : ended->messages)
        print(stderr, QStringLiteral("tolvane: find: %1: %2\n").arg(port, message));
    if (ended->status == ExitStatus::Ok)
        return failed(QStringLiteral("%1: the upload printed no settings").arg(port),
                      ExitStatus::IoError);
    // A negative status cannot serve as an exit status, so it becomes Unavailable; another failure
    // of the upload becomes find's own status.
    return ended->status < 0 ? ExitStatus::Unavailable : ended->status;
}

void printHistory(const History &history, const QString &heading, const QString &json, bool asJson)
{
    QString text = (asJson ? json : heading) + u'\n';
    for (const LedgerLine &line : history.lines)
        text += (asJson ? jsonLine(line) : plainLine(line)) + u'\n';
    print(stdout, text);
}

int runFind(const CommandWord::Line &line)
{
    const QCommandLineParser &parser = line.parser;
    // PLAN is the first positional argument, so a second one is UNIT. Adding the three flags
    // refuses both none (0) and several (2 or 3) with one test.
    const bool byUnit = parser.positionalArguments().size() > 1;
    const bool byRow = parser.isSet(rowOption());
    const bool byPort = parser.isSet(sharedOptions().port);
    if (int(byUnit) + int(byRow) + int(byPort) != 1)
        return line.usageError(QStringLiteral("find takes one of UNIT, --row and --port"));
    const bool asJson = parser.isSet(sharedOptions().json);
    // value(1) gives an empty text when there is no UNIT.
    const QString unit = parser.positionalArguments().value(1);
    if (byUnit) {
        if (const auto fault = unitCodeFault(unit))
            // Not echoed: it may hold a terminal's escape.
            return failed(QStringLiteral("bad UNIT: %1").arg(*fault), ExitStatus::DataError);
    }
    int row = 0;
    if (byRow) {
        bool isNumber = false;
        row = parser.value(rowOption()).trimmed().toInt(&isNumber);
        // The lowest row taken is 2: "1", "-3" and "x" are refused, while " 57 " is trimmed and
        // read as 57.
        if (!isNumber || row < 2) {
            return line.usageError(QStringLiteral("bad --row '%1': a row is named by its line "
                                                  "number in the plan")
                                       .arg(parser.value(rowOption())));
        }
    }
    // Trimmed before the test, so that a name of blanks alone counts as no port and ends here,
    // before the ledger is read.
    const QString port = parser.value(sharedOptions().port).trimmed();
    if (byPort && port.isEmpty())
        return line.usageError(QStringLiteral("--port names no port"));

    // Read before the dongle is asked, so that a ledger that cannot be read ends the command
    // without starting an upload.
    auto read = readLedger(parser);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const LedgerRead &ledger = std::get<LedgerRead>(read);
    if (byUnit) {
        const History history = historyOfUnit(ledger.lines, unit);
        // Empty rows mean that no line carried the unit: a row gets in only through such a line.
        if (history.rows.isEmpty()) {
            return failed(
                QStringLiteral("no line of %1 carries the unit '%2'").arg(ledger.name, unit), 1);
        }
        printHistory(history, history.unitHeading(unit), history.unitJson(unit), asJson);
        return ExitStatus::Ok;
    }
    if (byPort) {
        auto held = dongleSettings(port);
        if (const int *status = std::get_if<int>(&held))
            return *status;
        const Settings &settings = std::get<Settings>(held);
        const auto found = rowWithSettings(ledger.lines, settings);
        if (!found) {
            QStringList values;
            for (const SettingField &field : settingFields())
                values << field.name + u' ' + settings.*field.member;
            // The values held are listed in the message, so that the user can compare them with
            // the plan; the status is 1, as for a unit or row not found.
            return failed(QStringLiteral("the dongle on %1 holds the settings of no row in %2: %3")
                              .arg(port, ledger.name, values.join(QStringLiteral(", "))),
                          1);
        }
        // From here a port's row is looked up and printed just as one given by --row.
        row = *found;
    }
    const History history = historyOfRow(ledger.lines, row);
    if (history.rows.isEmpty())
        return failed(QStringLiteral("row %1 has no line in %2").arg(row).arg(ledger.name), 1);
    printHistory(history, history.rowHeading(row), history.rowJson(row), asJson);
    return ExitStatus::Ok;
}

} // namespace

// The options listed are the same objects that runFind and readLedger ask the parser for, so an
// option newly read there has to be listed here as well.
CommandWord findWord()
{
    const SharedOptions &o = sharedOptions();
    return {
        QStringLiteral("find"),
        QStringLiteral(
            "Prints what PLAN's ledger says of a dongle: of UNIT, the code scanned off it, every "
            "row whose lines carry it (a dongle set up again has more than one) and every line "
            "of those rows; with --row, the row's unit or units and its lines; with --port, "
            "those of the row whose settings the dongle on the port holds, read as upload "
            "reads them. A first line names what was found, then a line for each of the "
            "ledger's, in its order. With --json, the first is an object of the unit and its "
            "rows, or of the row and its units, then each line as batch --json prints it, with "
            "its bench. The ledger is read as it is, while a batch writes it too."),
        {QStringLiteral("PLAN"), QStringLiteral("[UNIT]")},
        {},
        {rowOption(), o.port, o.ledger, o.planName, o.json},
        QStringLiteral("0 found; 1 nothing found; 64 a bad command line, or a password in a "
                       "shared ledger's URI; 65 a code that cannot be a unit, or a plan the "
                       "shared ledger has not; 73 the ledger cannot be read, or its server cannot "
                       "be reached; with --port, the upload's status when it cannot read the "
                       "dongle."),
        runFind,
    };
}
