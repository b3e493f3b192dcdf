// One port of a check station (CheckRunner): a finished dongle read, its label scanned, the two
// compared with the ledger.
#pragma once

#include "batchengine/benchevents.h"
#include "batchengine/checkverdict.h"
#include "batchengine/portcommand.h"
#include "batchengine/portwatch.h"
#include "batchengine/scanqueue.h"
#include "labeldraw/labelscan.h"
#include "ledger/rowbook.h"

#include <QObject>
#include <QTimer>

#include <optional>

// Waits for a dongle, reads it, waits for the scan of its label, reads it again (it may have
// been swapped meanwhile), tells the verdict, then waits for the dongle to go. It only ever reads
// a dongle: no command of it writes one. It knows nothing of ledgers but the book it reads.
class CheckRunner : public QObject {
    Q_OBJECT

public:
    CheckRunner(const QString &port, const QString &program, const RowBook &book, ScanQueue &scans,
                QObject *parent = nullptr);

    QString port() const { return m_port; }
    bool hasEnded() const { return m_phase == Phase::Ended; }
    void start();
    // No new dongle: a port waiting ends; a dongle scanned already is read and its verdict told.
    void close();

signals:
    void changed(const PortEvent &event);
    // A dongle checked, holding the settings; before the port shows the verdict.
    void checked(const CheckVerdict &verdict, const Settings &held);
    // The port has ended, or was told again to end.
    void ended();

private:
    // Reading: the scan taken, the dongle asked again for the verdict.
    enum class Phase { Looking, Scanning, Reading, Watching, Ended };

    void look();
    void asked(const CommandResult &result);
    void found(const Settings &settings);
    std::optional<QString> take(const QString &code);
    void read();
    void compare(const CommandResult &result);
    void show(PortEvent event);
    void end();

    const QString m_port;
    const RowBook &m_book;
    ScanQueue &m_scans;
    QString m_adapter;
    Phase m_phase = Phase::Looking;
    bool m_closing = false;
    PortCommand m_command;
    QTimer m_pause;
    PortWatch m_watch;
    // The dongle on the port as last read: the one scanned for, or the one checked, until it goes.
    std::optional<Settings> m_lastSeen;
    // The scan taken, while the dongle is read again.
    LabelScan m_scan;
    std::optional<PortEvent> m_shown;
};
