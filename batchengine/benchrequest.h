// What a bench is asked to do (BatchRequest), and why it cannot start (BenchFailure).
#pragma once

#include "batchengine/labeldesk.h"
#include "ledger/ledger.h"
#include "ledger/sharedledger.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a bench was asked to do.
struct BatchRequest {
    QString planPath;
    // The ports named by --port; those the rows name are added.
    QStringList ports;
    // Empty: beside the plan. A postgresql:// or postgres:// URI: a database that benches share,
    // with the file beside the plan kept as this bench's journal.
    QString ledgerPath;
    // The plan's name in a shared ledger; empty: the plan file's name without .csv.
    QString planName;
    // This bench's name in a shared ledger; empty: the host's name, with "-check" after it for a
    // check station.
    QString bench;
    QList<int> redo;
    // The tolvane program each port's commands run in; empty: this program.
    QString program;
    // A label for every dongle done; none without.
    std::optional<LabelRequest> labels;
    // Labels only, as `tolvane label` prints them: no port, nothing sent to a dongle.
    bool labelsOnly = false;
    // Every dongle is scanned (scanned()) before its row is written, its unit on its lines.
    bool scan = false;
    // A check station: each dongle's label scanned and compared with the dongle and the ledger,
    // nothing written to it.
    bool check = false;
};

// Why a bench cannot start. A value or the reason there is none is a std::variant, and an act
// that may fail gives its reason as a std::optional, here and in the rooms below.
struct BenchFailure {
    enum class Kind {
        // A fault in the plan, each a line "FILE:LINE: COLUMN: what".
        Plan,
        // No port, a --redo that cannot be redone.
        Usage,
        // Another bench holds the ledger, or its name on the shared plan.
        LedgerInUse,
        LedgerUnwritable,
        // The shared ledger's server cannot be reached or refuses the login.
        LedgerUnreachable,
    };
    Kind kind;
    QStringList errors;
};

BenchFailure noPort();
BenchFailure failureOf(const Ledger::OpenError &error);
BenchFailure failureOf(const LabelDesk::Refusal &refusal);
// planPath: the plan's file, which names each difference from the plan the database has.
BenchFailure failureOf(const SharedLedger::Error &error, const QString &planPath);

// The file beside the plan, or the one named; with a shared ledger, this bench's journal.
QString journalPathOf(const BatchRequest &request);
// The bench's name in a shared ledger, and the plan's.
QString benchNameOf(const BatchRequest &request);
QString sharedPlanNameOf(const BatchRequest &request);
