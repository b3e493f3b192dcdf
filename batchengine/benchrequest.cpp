// A bench's request read for its names and paths, and each fault of a start as the bench's own.
#include "batchengine/benchrequest.h"

#include <QFileInfo>
#include <QSysInfo>

// Maps the faults of the ledger, the labels and the shared database onto the few kinds a
// BenchFailure has, keeping their messages, and works out the paths and names a request leaves
// empty. The functions keep no state, so the same request gives the same answers at each step of a
// preparation on one host.
BenchFailure noPort()
{
    return {BenchFailure::Kind::Usage,
            {QStringLiteral("no port: name one with --port or in a port column of the plan")}};
}

BenchFailure failureOf(const Ledger::OpenError &error)
{
    return {error.failure == Ledger::Failure::InUse ? BenchFailure::Kind::LedgerInUse
                                                    : BenchFailure::Kind::LedgerUnwritable,
            {error.message}};
}

BenchFailure failureOf(const LabelDesk::Refusal &refusal)
{
    return {refusal.kind == LabelDesk::Refusal::Kind::Usage ? BenchFailure::Kind::Usage
                                                            : BenchFailure::Kind::Plan,
            refusal.reasons};
}

BenchFailure failureOf(const SharedLedger::Error &error, const QString &planPath)
{
    using Kind = SharedLedger::Error::Kind;
    switch (error.kind) {
    case Kind::BadUri:
    case Kind::PasswordInUri:
        return {BenchFailure::Kind::Usage, {error.message}};
    case Kind::PlanDiffers: {
        QStringList lines{error.message};
        // Each difference becomes a line of its own after the message, led by the plan's path:
        // "may.csv: " and then the difference.
        for (const QString &difference : error.differences)
            lines << QStringLiteral("%1: %2").arg(planPath, difference);
        return {BenchFailure::Kind::Plan, lines};
    }
    case Kind::NameInUse:
        return {BenchFailure::Kind::LedgerInUse, {error.message}};
    // Any kind not named above counts as the server being unreachable.
    default:
        return {BenchFailure::Kind::LedgerUnreachable, {error.message}};
    }
}

QString journalPathOf(const BatchRequest &request)
{
    return request.ledgerPath.isEmpty() || SharedLedger::isDatabaseUri(request.ledgerPath)
               ? defaultLedgerPath(request.planPath)
               : request.ledgerPath;
}

// A check station on a bench's computer never takes that bench's name.
QString benchNameOf(const BatchRequest &request)
{
    // A name given is used as it stands, for a check station too; only the host's name gets the
    // ending, as "desk4" becomes "desk4-check".
    if (!request.bench.isEmpty())
        return request.bench;
    return QSysInfo::machineHostName() + (request.check ? QStringLiteral("-check") : QString());
}

QString sharedPlanNameOf(const BatchRequest &request)
{
    // Only the last suffix is cut: lots.may.csv gives "lots.may".
    return request.planName.isEmpty() ? QFileInfo(request.planPath).completeBaseName()
                                      : request.planName;
}
