// The bench's engine (BatchEngine), what it was asked, and the events it tells its fronts.
#pragma once

#include "batchengine/benchevents.h"
#include "batchengine/benchrequest.h"
#include "ledger/ledger.h"
#include "ledger/rowbook.h"
#include "ledger/sharedledgeropening.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PortRunner;

// The production bench's engine: every port at once, each waiting for a dongle, writing it the
// next row and reading it back, then waiting for it to go. It alone decides which row a dongle
// gets and writes the ledger, each line on the disk before what it records goes on. It says what
// happens as signals; the terminal's lines, JSON and a window are views of them.
class BatchEngine : public QObject {
    Q_OBJECT

public:
    using Failure = BenchFailure;

    explicit BatchEngine(QObject *parent = nullptr);
    ~BatchEngine() override;

    // Checks the plan whole, opens the ledger and reads where the plan stands; the ports come
    // from the request and the rows. Nothing is sent. A bench prepared again lets go of its
    // ledger first.
    std::optional<Failure> prepare(const BatchRequest &request);
    // The same, for a window: a shared ledger's server is called beside, on a thread of its own,
    // while preparing() holds; prepared() tells how it went, at once for a ledger in a file. A
    // bench without a port is prepared, and given its ports by setPorts().
    void prepareBeside(const BatchRequest &request);
    bool preparing() const;
    // The ports of a prepared bench changed, and its labels, without the ledger read again.
    std::optional<Failure> setPorts(const QStringList &ports);
    std::optional<Failure> setLabels(const std::optional<LabelRequest> &labels);
    // The plan's and the bench's names as the labels of a bench so asked show them.
    struct LabelNames {
        QString plan;
        QString bench;
    };
    static LabelNames labelNamesOf(const BatchRequest &request);
    // Only after a prepare() without failure.
    const RowBook &book() const;
    QStringList ports() const;
    // The ports the plan's rows name, under the bench's names for them.
    QStringList planPorts() const;
    QString ledgerPath() const;
    // The shared ledger's server, as SharedLedger::server() gives it; empty for a ledger in a
    // file.
    QString ledgerServer() const;
    // The ledger's lines from before this bench opened it.
    const std::vector<LedgerLine> &earlierLines() const;

    // Every port at once; ended() when none has work left or after finish() or stopNow().
    void start();
    // No new dongles: ports waiting end, the commands in progress finish.
    void finish();
    // The commands in progress end at once; rows being written are set aside.
    void stopNow();
    bool running() const;
    // Gives a failed or set-aside row again, as --redo does, while the bench is not running;
    // why not otherwise.
    std::optional<QString> redo(int row);
    // A done row's label printed again, as the operator asks, whether the bench runs or not: one
    // for a row whose label waits or prints already. Why not, when it cannot be.
    std::optional<QString> reprint(int row);
    // A code the scanner gave (a line typed, a scan in the window): to the port that has waited
    // longest for one. A code that cannot be a unit, one the port refuses and one that no port
    // waits for are noted, and change nothing.
    void scanned(const QString &code);
    // A label of the plan's first row that no ledger records, to try the printer:
    // testLabelAnswered() tells how it went.
    std::optional<QString> printTestLabel();

    // The lines the shared ledger's server has not taken yet tried once more, within a call's
    // deadline, those still waiting then noted; then, at once for a ledger in a file.
    void deliverWaiting(const std::function<void()> &then);

    BatchTotals totals() const;
    bool ledgerFailed() const;
    // Lines in the journal that the shared ledger's server has not taken yet.
    qsizetype linesWaiting() const;

signals:
    void prepared(const std::optional<BatchEngine::Failure> &failure);
    void portChanged(const PortEvent &event);
    // A line on the ledger's disk.
    void recorded(const LedgerLine &line);
    // A line of the shared ledger that another bench wrote (or this one, in a claim it did not
    // hear the answer of), as the book has it now.
    void learned(const LedgerLine &line);
    // What the bench as a whole has to say: a ledger line left out, a warning of the book, a row
    // set aside when the bench starts, the ledger that cannot be written or reached.
    void noted(const BenchNote &note);
    void ended();
    // The test label printed (with its job) or not (with the printer's reason).
    void testLabelAnswered(bool printed, const QString &text);

private:
    struct Run;
    // The one place where a dongle's row is settled: the ledger, the book, the port, its label.
    // When the ledger cannot be written, the bench closes.
    void settle(PortRunner &port, int row, Outcome outcome, const QString &detail);
    void journalFailed(bool first);
    void close();
    void endWhenIdle();
    std::optional<Failure> refusedWhileRunning() const;

    // The steps of prepare().
    std::optional<Failure> beginPreparing(const BatchRequest &request, bool portNeeded);
    std::optional<Failure> openLedger(const BatchRequest &request);
    SharedLedgerOpening::Request openingOf(const BatchRequest &request) const;
    std::optional<Failure> adoptShared(const BatchRequest &request,
                                       SharedLedgerOpening::Result &opened);
    void nameStillHeld(const QString &reason);
    std::optional<Failure> endPreparing();
    // What the last run left unsettled, settled: rows it was writing, labels never answered.
    std::optional<Failure> settleLastRun();
    std::optional<Failure> openLabels();
    void addPorts(const QStringList &ports);

    // Everything of one prepared bench, replaced whole by the next prepare().
    std::unique_ptr<Run> m_run;
};
