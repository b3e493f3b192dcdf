// What tolvane batch and tolvane check share of a bench run in a terminal.
#pragma once

#include "batch/terminalbench.h"
#include "batchengine/batchengine.h"

#include <QCommandLineParser>
#include <QString>

// The plan (the first argument) and its ledger, as --ledger, --plan-name and --bench name them.
BatchRequest ledgerRequestOf(const QCommandLineParser &parser);

// The errors of a bench that cannot start, each on a line after "tolvane: WORD: " (a plan's
// name their own file), and the status they end with.
int failureStatus(const BatchEngine::Failure &failure, const QString &word);

// The bench started and run until it ends, the first stop signal finishing it and the second
// stopping it at once; its summary printed. The status: 73 with ledger lines not kept, else 0
// when it went as well as its kind asks (every row done; at a check station every dongle checked
// agreeing), else 1. After a stop signal it ends by that signal instead.
int runBench(BatchEngine &engine, const TerminalBench &terminal);
