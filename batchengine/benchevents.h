// What the bench tells its fronts: each port's state, the notes of the bench as a whole, totals.
#pragma once

#include "transaction/settingstext.h"

#include <QString>

#include <optional>
#include <vector>

// What a port of the bench is doing, as its presenters show it.
enum class PortState {
    // No dongle on the port, or no port yet: an adapter not plugged in is waited for.
    Waiting,
    // A dongle may be there: it is being asked for its settings.
    Asking,
    // A dongle answered; settings holds what it has.
    Answered,
    // The dongle is to be scanned before anything is written to it (or, at a check station,
    // its label).
    Scanning,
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
    // At a check station: the dongle's label, its settings and the ledger agree (row).
    Checked,
    // They do not (reason: what differs).
    CheckFailed,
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
    // The dongle's unit, once scanned.
    QString unit{};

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
        // A scan was refused (reason) on the port, which goes on waiting for one.
        ScanRefused,
        // A scan (reason: the code) came while no port waited for one: nothing changed.
        ScanUnwanted,
    };
    Kind kind{};
    // The ledger's file.
    QString path{};
    QString reason{};
    int row = 0;
    qsizetype count = 0;
    QString port{};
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
    // At a check station, the dongles checked by this run whose label, settings and ledger
    // agreed, and those that did not.
    int checksAgreed = 0;
    int checksFailed = 0;

    double perMinute() const { return seconds > 0 ? doneHere * 60 / seconds : 0; }
};
