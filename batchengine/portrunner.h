// One port of the bench (PortRunner): its steps from a dongle put on to the dongle taken off.
#pragma once

#include "batchengine/benchevents.h"
#include "batchengine/portcommand.h"
#include "batchengine/portwatch.h"
#include "batchengine/rowsource.h"
#include "batchengine/scanqueue.h"
#include "ledger/ledger.h"

#include <QObject>
#include <QTimer>

#include <optional>

// Waits for a dongle, asks it for its settings, gets what it is to have from its source of rows,
// writes the row and reads it back, then waits for the dongle to go. It reports each row's end and
// shows its state; it knows nothing of ledgers. With a queue of scans, each new dongle waits in it
// for its unit before it is placed.
class PortRunner : public QObject {
    Q_OBJECT

public:
    // Without a queue of scans, no dongle is scanned.
    PortRunner(const QString &port, const QString &program, RowSource &rows,
               ScanQueue *scans = nullptr, QObject *parent = nullptr);

    QString port() const { return m_port; }
    // The unit of the dongle on the port, once scanned; empty otherwise.
    QString unit() const { return m_unit; }
    bool hasEnded() const { return m_phase == Phase::Ended; }
    void start();
    // No new dongle: a port waiting ends, a command in progress finishes first.
    void close();
    // A row being written is stopped at once.
    void stopWriting();
    // Its state as a line on the disk for it left it.
    void showLine(const LedgerLine &line);

signals:
    void changed(const PortEvent &event);
    // A dongle's row ended so: done, failed, set aside, or already done before.
    void rowEnded(int row, Outcome outcome, const QString &detail);
    // The port has ended, or was told again to end.
    void ended();

private:
    // AwaitingRow: on the source's answer, before the row is known. Scanning: in the queue of
    // scans, the dongle asked now and then whether it is still there.
    enum class Phase { Looking, AwaitingRow, Scanning, Writing, Watching, Ended };

    void look();
    void asked(const CommandResult &result);
    void found(const Settings &settings);
    void awaitScan();
    std::optional<QString> takeScan(const QString &code);
    void leaveScans();
    void setUnit(const QString &unit);
    void dongleGone();
    void place(const Settings &settings);
    void placed(const Placement &placement);
    void download(int row, const Settings &settings);
    void written(const CommandResult &result);
    void verified(const CommandResult &result);
    void afterDongle();
    void watchFor(int pauseMs);
    void show(PortEvent event);
    void showWaiting(PortState state, const QString &reason = {});
    void end();

    const QString m_port;
    RowSource &m_rows;
    ScanQueue *const m_scans = nullptr;
    QString m_adapter;
    Phase m_phase = Phase::Looking;
    bool m_closing = false;
    PortCommand m_command;
    QTimer m_pause;
    // Tells when a port not there appears, without a look every moment.
    PortWatch m_watch;
    // The row being written: a bench that shares its ledger may hold another bench's row in
    // progress on a port of the same name.
    int m_row = 0;
    Settings m_rowSettings;
    // A dongle with no row yet waits for rows in progress on other benches.
    bool m_awaiting = false;
    // The settings of the dongle on the port, while the port waits for it to go; nothing when
    // they are not known (it stopped answering).
    std::optional<Settings> m_lastSeen;
    // The unit scanned off that dongle.
    QString m_unit;
    // What the presenters were last told, so that a port asked again and again is one event.
    std::optional<PortEvent> m_shown;
};
