// The bench's engine (BatchEngine), what it was asked, and the events it tells its fronts.
#pragma once

#include "batchengine/labeldesk.h"
#include "batchengine/portcommand.h"
#include "ledger/ledger.h"
#include "ledger/rowbook.h"
#include "ledger/sharedledgerlink.h"
#include "ledger/sharedledgeropening.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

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
    // This bench's name in a shared ledger; empty: the host's name.
    QString bench;
    QList<int> redo;
    // The tolvane program each port's commands run in; empty: this program.
    QString program;
    // A label for every dongle done; none without.
    std::optional<LabelRequest> labels;
    // Labels only, as `tolvane label` prints them: no port, nothing sent to a dongle.
    bool labelsOnly = false;
};

// What a port of the bench is doing, as its presenters show it.
enum class PortState {
    // No dongle on the port, or no port yet: an adapter not plugged in is waited for.
    Waiting,
    // A dongle may be there: it is being asked for its settings.
    Asking,
    // A dongle answered; settings holds what it has.
    Answered,
    // Its row is being written (row, settings of the row).
    Writing,
    // The row written is being read back and compared.
    ReadingBack,
    // The dongle holds its row, written now or before (already-done): it is to be taken off.
    Done,
    // Nothing of the row stayed on the dongle; the row is back in the queue or failed for good.
    Failed,
    // The dongle may hold the row: it is given again only once someone has checked.
    SetAside,
    // The dongle holds the settings of a row being written on another port: it is to be taken
    // off.
    Holding,
    // No more rows for this port, or the bench stops.
    Ended,
};

// A row in progress on another bench that shares the plan.
struct RowElsewhere {
    int row = 0;
    QString bench;

    bool operator==(const RowElsewhere &) const = default;
};

// One port's change of state: what happened, not what to say of it (the bench's texts say it).
struct PortEvent {
    QString port{};
    // The port's adapter under /dev/serial/by-id, empty when none.
    QString adapter{};
    PortState state = PortState::Waiting;
    // The row written, done, failed, set aside or held; 0 for none.
    int row = 0;
    // The dongle's settings (Answered, Holding) or the row's (Writing, ReadingBack, Done, ...).
    std::optional<Settings> settings{};
    // Done: found done before (already-done) rather than written now.
    bool alreadyDone = false;
    // Failed and SetAside: the ledger's detail. Holding: the port the row is being written on.
    // Waiting: why the port could not be asked (another program holds it), empty for no dongle.
    QString reason{};
    // Waiting: the shared ledger does not answer, so no row is claimed; and why not.
    bool ledgerUnreachable = false;
    QString ledgerReason{};
    // Waiting: nothing is left to claim for the port but these rows, which may come back.
    std::vector<RowElsewhere> awaited{};
    // Ended: no row of the plan is left for the port, rather than the bench stopping with rows
    // left.
    bool nothingLeft = false;

    bool operator==(const PortEvent &) const = default;
};

// What the bench as a whole has to tell.
struct BenchNote {
    enum class Kind {
        // A ledger line that cannot be read (reason: "LINE: what") is left out.
        LineLeftOut,
        // The book's warning about the ledger read (reason).
        BookWarning,
        // A row found taken at the start is set aside (row, reason).
        SetAsideAtStart,
        // The ledger cannot be written (reason): nothing more is sent.
        LedgerUnwritable,
        // The shared ledger's server does not answer (reason).
        LedgerUnreachable,
        LedgerReached,
        // Lines (count) wait in the journal for a server that does not answer.
        LinesWaiting,
        // The bench's name is held by its own last connection, which the server has not found
        // gone yet (reason): it is asked for again in a moment.
        NameStillHeld,
    };
    Kind kind{};
    // The ledger's file.
    QString path{};
    QString reason{};
    int row = 0;
    qsizetype count = 0;
};

// Where the whole plan stands.
struct BatchTotals {
    int rows = 0;
    int done = 0;
    int failed = 0;
    int setAside = 0;
    int left = 0;
    // Dongles done by this run, for the rate.
    int doneHere = 0;
    // Since start(), 0 before.
    double seconds = 0;

    double perMinute() const { return seconds > 0 ? doneHere * 60 / seconds : 0; }
};

// The production bench's engine: every port at once, each waiting for a dongle, writing it the
// next row and reading it back, then waiting for it to go. It alone decides which row a dongle
// gets and writes the ledger, each line on the disk before what it records goes on. It says what
// happens as signals; the terminal's lines, JSON and a window are views of them.
class BatchEngine : public QObject {
    Q_OBJECT

public:
    // Why a bench cannot start. A value or the reason there is none is a std::variant, and an act
    // that may fail gives its reason as a std::optional, here and in the rooms below.
    struct Failure {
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
    struct Slot;
    struct Run;
    void look(Slot &slot);
    void asked(Slot &slot, const CommandResult &result);
    void found(Slot &slot, const Settings &settings);
    void place(Slot &slot, const Settings &settings);
    void take(Slot &slot, const RowBook::Row &next);
    void download(Slot &slot, const RowBook::Row &row);
    void written(Slot &slot, const CommandResult &result);
    void verified(Slot &slot, const CommandResult &result);
    // The one place where a row's outcome is settled: the ledger, the book, the presenters. When
    // the ledger cannot be written, the bench closes.
    void settle(Slot *slot, int row, Outcome outcome, const QString &detail);
    LedgerLine ledgerLine(const QString &port, int row, Outcome outcome,
                          const QString &detail) const;
    bool journal(const LedgerLine &line);
    // On the journal's disk and on its way to a shared ledger; false when it cannot be written.
    bool record(const LedgerLine &line);
    // A line on the disk told to the book, the presenters and the port it is of.
    void tell(Slot *slot, const LedgerLine &line);
    void afterDongle(Slot &slot);
    void show(Slot &slot, PortEvent event);
    void showWaiting(Slot &slot, PortState state, const QString &reason = {});
    void end(Slot &slot);
    void close();
    void endWhenIdle();

    // The steps of prepare().
    std::optional<Failure> beginPreparing(const BatchRequest &request, bool portNeeded);
    std::optional<Failure> endPreparing(const BatchRequest &request);
    static Failure noPort();
    SharedLedgerOpening::Request openingOf(const BatchRequest &request) const;
    std::optional<Failure> adoptShared(const BatchRequest &request,
                                       SharedLedgerOpening::Result &opened);
    void nameStillHeld(const QString &reason);
    std::optional<Failure> openLedger(const BatchRequest &request);
    std::optional<Failure> openLabels(const BatchRequest &request);
    // A line of the row's label, as for its dongle; of row 0, the test label's. False when it
    // could not be written.
    bool recordLabel(int row, Outcome outcome, const QString &detail);
    void labelDue(const LedgerLine &line);
    void addSlots(const QStringList &ports, const QString &program);

    // A shared ledger: claims decided by its database, every answer on the engine's thread.
    void claim(Slot &slot);
    void claimed(Slot &slot, const SharedLedgerLink::Answer &answer, LedgerLine taken);
    void lookForLines();
    void heard(const SharedLedgerLink::Answer &answer);
    void apply(const std::vector<SharedLedger::Numbered> &lines);
    void setAsideLostClaims();
    void unreachable(const QString &reason);
    void reached();

    // Everything of one prepared bench, replaced whole by the next prepare().
    std::unique_ptr<Run> m_run;
};
