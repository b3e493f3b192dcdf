// Everything of one prepared bench (BatchEngine::Run), which the engine's two files share.
#pragma once

#include "batchengine/batchengine.h"
#include "batchengine/benchlabels.h"
#include "batchengine/benchrecorder.h"
#include "batchengine/checkstation.h"
#include "batchengine/portrunner.h"
#include "batchengine/rowsource.h"
#include "batchengine/scanqueue.h"
#include "ledger/sharedledgeropening.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <memory>
#include <optional>
#include <vector>

struct BatchEngine::Run {
    // As prepared; its ports and labels as set last.
    BatchRequest request;
    // The plan as read, its rows' ports as the plan names them.
    Plan plan;
    QStringList planPorts;
    QString bench;
    // The shared ledger's start while it goes on beside.
    std::unique_ptr<SharedLedgerOpening> opening;
    // The journal and its lines, until the book is read from them.
    std::unique_ptr<Ledger> journal;
    std::vector<LedgerLine> earlier;
    // The shared ledger as its start left it, until the book is read.
    std::optional<SharedLedgerOpening::Opened> shared;
    // The parts of a prepared bench, each of those after it using the ones before.
    std::unique_ptr<BenchRecorder> recorder;
    std::unique_ptr<RowSource> rows;
    std::unique_ptr<BenchLabels> labels;
    std::vector<std::unique_ptr<PortRunner>> ports;
    // A check station's ports instead, which give no rows.
    std::unique_ptr<CheckStation> checks;
    // The ports whose dongles wait to be scanned.
    ScanQueue scans;
    // Once the ports have ended, the lines still to be delivered are tried once more.
    enum class LastDelivery { NotTried, Trying, Tried };
    LastDelivery lastDelivery = LastDelivery::NotTried;
    QDateTime started;
    QElapsedTimer clock;
    bool running = false;
    bool closing = false;
};
