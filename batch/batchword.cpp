#include "batchword.h"

#include "batchrun.h"

namespace {
int runBatch(const CommandWord::Line &line)
{
    const QCommandLineParser &parser = line.parser;
    BatchRequest request;
    request.planPath = parser.positionalArguments().constFirst();
    request.ports = parser.values(QStringLiteral("port"));
    request.ledgerPath = parser.value(QStringLiteral("ledger"));
    request.json = parser.isSet(QStringLiteral("json"));
    for (const QString &value : parser.values(QStringLiteral("redo"))) {
        bool isNumber = false;
        const int row = value.trimmed().toInt(&isNumber);
        if (!isNumber || row < 2)
            return line.usageError(QStringLiteral("bad --redo '%1': a row is named by its line "
                                                  "number in the plan")
                                       .arg(value));
        request.redo << row;
    }
    BatchRun run(request);
    return run.exec();
}
} // namespace

CommandWord batchWord()
{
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
        {
            {QStringLiteral("port"),
             QStringLiteral("batch: a port to set dongles up on, besides those the plan names; "
                            "again for each port."),
             QStringLiteral("name")},
            {QStringLiteral("ledger"),
             QStringLiteral("The ledger, instead of PLAN with .csv replaced by .ledger.csv."),
             QStringLiteral("file")},
            {QStringLiteral("json"),
             QStringLiteral("batch: prints each line of the ledger as one JSON object on a line.")},
            {QStringLiteral("redo"),
             QStringLiteral("Gives a failed or set-aside row again, named by its line number in "
                            "the plan, once its dongle has been checked; again for each row."),
             QStringLiteral("row")},
        },
        QStringLiteral("0 every row done; 1 a row failed, set aside or left; 64 a bad command "
                       "line; 65 a fault in the plan; 73 the ledger cannot be written; 75 the "
                       "ledger is in use by another batch; 128 and the signal's number when "
                       "stopped."),
        runBatch,
    };
}
