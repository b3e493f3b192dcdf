#pragma once

#include "ledger.h"
#include "plan.h"
#include "portcommand.h"
#include "rowbook.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

// What "tolvane batch" was asked to do.
struct BatchRequest {
    QString planPath;
    // The ports named by --port; those the rows name are added.
    QStringList ports;
    // Empty: beside the plan.
    QString ledgerPath;
    bool json = false;
    QList<int> redo;
};

// The production bench: every port of the batch at once, each waiting for a dongle, writing it
// the next row and reading it back, then waiting for it to go. It alone decides which row a
// dongle gets and writes the ledger, each line on the disk before what it records goes on.
class BatchRun : public QObject {
public:
    explicit BatchRun(const BatchRequest &request);
    ~BatchRun() override;

    // Runs the batch to its end and returns the exit status.
    int exec();

private:
    enum class Phase { Looking, Writing, Watching, Ended };
    struct Slot {
        QString port;
        Phase phase = Phase::Looking;
        PortCommand *command = nullptr;
        QTimer *pause = nullptr;
        // The settings of the dongle on the port, while the port waits for it to go; nothing
        // when they are not known (it stopped answering).
        std::optional<Settings> lastSeen;
        // The row being written.
        int row = 0;
        // "waiting for a dongle" was said since the last dongle.
        bool waitSaid = false;
    };

    // Checks the plan, opens the ledger and sets the ports up; a status when the batch ends
    // before it begins.
    std::optional<int> prepare();
    void look(Slot &slot);
    void asked(Slot &slot, const CommandResult &result);
    void found(Slot &slot, const Settings &settings);
    void write(Slot &slot, const RowBook::Row &row);
    void written(Slot &slot, const CommandResult &result);
    void verified(Slot &slot, const CommandResult &result);
    void failed(Slot &slot, int line, const QString &detail);
    void setAside(Slot &slot, int line, const QString &detail);
    void afterDongle(Slot &slot);
    void pause(Slot &slot, int ms);
    void end(Slot &slot);
    // No new dongles from now on: waiting ports end, commands in progress finish.
    void close();
    void stopSignal();
    void endWhenIdle();
    bool record(const QString &port, int row, Outcome outcome, const QString &detail);
    void tell(const Slot *slot, const QString &text, bool bell = false) const;
    QString summary() const;
    int exitStatus() const;

    const BatchRequest m_request;
    std::optional<Plan> m_plan;
    std::optional<RowBook> m_book;
    std::unique_ptr<Ledger> m_ledger;
    std::vector<Slot> m_slots;
    QSocketNotifier *m_stopNotifier = nullptr;
    QEventLoop m_loop;
    bool m_closing = false;
    int m_signal = 0;
    int m_signals = 0;
    bool m_ledgerFailed = false;
    // Dongles done by this run, for the rate.
    int m_doneHere = 0;
    QElapsedTimer m_clock;
};
