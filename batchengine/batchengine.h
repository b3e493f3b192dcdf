#pragma once

#include "ledger.h"
#include "ledgerdatabase.h"
#include "portcommand.h"
#include "rowbook.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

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

// One port's change of state.
struct PortEvent {
    QString port;
    // The port's adapter under /dev/serial/by-id, empty when none.
    QString adapter;
    PortState state = PortState::Waiting;
    // The row written, done, failed or set aside; 0 for none.
    int row = 0;
    // The dongle's settings (Answered, Holding) or the row's (Writing, ReadingBack, Done, ...).
    std::optional<Settings> settings;
    // The operator's line, as the terminal prints it after the port: "writing row 3 (10.1.0.3)",
    // "row 3 done and verified - remove the dongle", "row 3 failed: Verify failed - ...".
    QString text;
    // Ring or sound: a dongle done, or one that failed or was set aside.
    enum class Sound { None, Pass, Fail } sound = Sound::None;
};

// Where the whole plan stands: the words of the summary.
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
    // "done 38 of 40, failed 0, set aside 1, left 1"
    QString headline() const;
    // "took 812.4 s, 2.8 dongles a minute"
    QString rate() const;
};

// The production bench's engine: every port at once, each waiting for a dongle, writing it the
// next row and reading it back, then waiting for it to go. It alone decides which row a dongle
// gets and writes the ledger, each line on the disk before what it records goes on. It says what
// happens as signals; the terminal's lines, JSON and a window are views of them.
class BatchEngine : public QObject {
    Q_OBJECT

public:
    enum class Failure {
        None,
        // A fault in the plan, each a line "FILE:LINE: COLUMN: what".
        Plan,
        // No port, a --redo that cannot be redone.
        Usage,
        // Another bench holds the ledger.
        LedgerInUse,
        LedgerUnwritable,
        // The shared ledger's server cannot be reached or refuses the login.
        LedgerUnreachable,
    };
    struct Preparation {
        Failure failure = Failure::None;
        QStringList errors;
    };

    explicit BatchEngine(QObject *parent = nullptr);
    ~BatchEngine() override;

    // Checks the plan whole, opens the ledger and reads where the plan stands; the ports come
    // from the request and the rows. Nothing is sent. A bench prepared again lets go of its
    // ledger first.
    Preparation prepare(const BatchRequest &request);
    // Only after a prepare() without failure.
    const RowBook &book() const { return *m_book; }
    QStringList ports() const;
    QString ledgerPath() const;
    // The ledger's lines from before this bench opened it.
    const std::vector<LedgerLine> &earlierLines() const;

    // Every port at once; ended() when none has work left or after finish() or stopNow().
    void start();
    // No new dongles: ports waiting end, the commands in progress finish.
    void finish();
    // The commands in progress end at once; rows being written are set aside.
    void stopNow();
    bool running() const { return m_running; }
    // Gives a failed or set-aside row again, as --redo does, while the bench is not running;
    // why not otherwise.
    std::optional<QString> redo(int row);

    BatchTotals totals() const;
    // The rows not done, a line each (runs of rows alike as one line), as the summary lists them.
    QStringList openRows() const;
    bool ledgerFailed() const { return m_ledgerFailed; }

signals:
    void portChanged(const PortEvent &event);
    // A line on the ledger's disk.
    void recorded(const LedgerLine &line);
    // What the bench as a whole has to say: a ledger line left out, a warning of the book, a row
    // set aside when the bench starts, the ledger that cannot be written.
    void noted(const QString &text);
    void ended();

private:
    struct Slot;

    void look(Slot &slot);
    void asked(Slot &slot, const CommandResult &result);
    void found(Slot &slot, const Settings &settings);
    void write(Slot &slot, const RowBook::Row &next);
    void written(Slot &slot, const CommandResult &result);
    void verified(Slot &slot, const CommandResult &result);
    // The one place where a row's outcome is settled: the ledger, the book, the presenters.
    bool settle(Slot *slot, int row, Outcome outcome, const QString &detail);
    LedgerLine lineOf(const QString &port, int row, Outcome outcome, const QString &detail) const;
    bool journal(const LedgerLine &line);
    void settled(Slot *slot, const LedgerLine &line);
    void afterDongle(Slot &slot);
    void show(Slot &slot, PortState state, int row, const std::optional<Settings> &settings,
              const QString &text, PortEvent::Sound sound = PortEvent::Sound::None);
    void end(Slot &slot);
    void close();
    void endWhenIdle();

    // A shared ledger: claims decided by its database. The row claimed, or nothing when the
    // port does otherwise.
    const RowBook::Row *claim(Slot &slot, const RowBook::Row &next);
    void unreachable();
    void reached();
    QString waitingText() const;
    void lookAgain(Slot &slot);
    // The lines other benches (and this one, while the server was away) wrote since the last
    // look; false when the server does not answer.
    bool catchUp();
    bool deliverKept();
    void apply(const std::vector<LedgerDatabase::Numbered> &lines);
    void setAsideLostClaims();
    Preparation shareLedger(const BatchRequest &request, const Plan &plan);

    std::optional<RowBook> m_book;
    std::unique_ptr<Ledger> m_ledger;
    std::unique_ptr<LedgerDatabase> m_database;
    QString m_bench;
    // The last line of the database's that the book has.
    qint64 m_seenId = 0;
    // Lines the book has had from this bench before the database gave them back.
    std::vector<LedgerLine> m_appliedAhead;
    // Lines kept in the journal while the server was away, to be delivered before a new claim.
    std::vector<LedgerLine> m_kept;
    // Rows this bench's claims took while it did not hear the answer.
    std::vector<int> m_lostClaims;
    std::vector<LedgerLine> m_earlier;
    QDateTime m_started;
    bool m_unreachable = false;
    std::vector<std::unique_ptr<Slot>> m_slots;
    bool m_running = false;
    bool m_closing = false;
    bool m_ledgerFailed = false;
    QElapsedTimer m_clock;
};
