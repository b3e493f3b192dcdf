// The book of where each row of the plan and its label stand (RowBook), read from a ledger.
#pragma once

#include "ledger/ledger.h"
#include "plan/plan.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

// Where every row of the plan stands, and which row a port takes next. It alone gives rows out,
// so that no row is ever given to two dongles: a row goes back to the queue only when it is
// certain that no dongle holds it.
class RowBook {
public:
    enum class State { Queued, InProgress, Done, SetAside, Failed };
    // A row's label, as its last label line left it.
    enum class Label { None, Sent, Printed, Failed, Unknown };
    // What a label's line makes of its row's label.
    static Label labelOf(Outcome outcome);

    struct Row {
        PlanRow plan;
        State state = State::Queued;
        // The port it is being written on, or was last given to.
        QString port{};
        // How often it failed, for the summary and the limit.
        int failures = 0;
        // The last line the ledger has of it, for the summary.
        QString detail{};
        // The bench and time of that line.
        QString bench{};
        QDateTime time{};
        // The unit of the dongle its last line was of; empty when that one was not scanned.
        QString unit{};
        Label label = Label::None;
        // The last label line's detail: its job, or why it failed.
        QString labelDetail{};
        QString labelBench{};
    };

    // A row that has failed on this many dongles is not given again without --redo: the row,
    // not the dongles, is then the likelier fault.
    static constexpr int MaxFailures = 3;

    // The plan's rows as the ledger's earlier lines left them: done rows stay done, a row whose
    // last line is "taken" by this bench (it ended while writing it) is set aside, and the rows
    // of redo are given again. A row taken by another bench that shares the ledger stays in
    // progress there. The reasons, when a redo row cannot be redone.
    static std::variant<RowBook, QStringList> fromLedger(const Plan &plan,
                                                         const std::vector<LedgerLine> &earlier,
                                                         const QList<int> &redo,
                                                         const QString &bench = {});

    // What the ledger showed that the user should know: a row done under settings the plan no
    // longer has, a line for no row of the plan.
    const QStringList &warnings() const { return m_warnings; }
    // Rows found "taken" in the ledger, now set aside; their "set-aside" lines are still to be
    // written.
    const std::vector<int> &interrupted() const { return m_interrupted; }
    // Rows whose label this bench sent and never heard of again, now unknown; their
    // "label-unknown" lines are still to be written.
    const std::vector<int> &labelsUnknown() const { return m_labelsUnknown; }

    // The next row for a dongle on port: its own rows first, then the shared ones, in plan
    // order. It is not taken until the ledger's "taken" line for it is applied.
    const Row *next(const QString &port) const;
    // The row whose settings the dongle already holds, if any.
    const Row *holding(const Settings &settings) const;
    // The first row in the state whose last line was of the unit, if any.
    const Row *ofUnit(const QString &unit, State state) const;
    // Whether a dongle on the port could still get a row, now or after another port's failure.
    bool hasWorkFor(const QString &port) const;
    // The rows a dongle on the port could get once they are free again: those in progress on
    // other benches, in plan order.
    std::vector<const Row *> inProgressElsewhere(const QString &port, const QString &bench) const;
    bool finished() const;

    // Moves the row on as a ledger line says, whether the line was just written or read back
    // from an earlier batch: the one place where an outcome changes a row.
    void apply(const LedgerLine &line);
    // The rows' ports as the plan, of the same rows, names them now.
    void renamePorts(const Plan &plan);
    // Gives a failed or set-aside row again; why not otherwise.
    std::optional<QString> redo(int line);

    const Row &row(int line) const;
    const std::vector<Row> &rows() const { return m_rows; }
    int count(State state) const;
    // Rows the bench has done (or found done) since the time.
    int doneBy(const QString &bench, const QDateTime &since) const;

private:
    explicit RowBook(const Plan &plan);
    Row *find(int line);
    static bool isFor(const Row &row, const QString &port);

    std::vector<Row> m_rows;
    QStringList m_warnings;
    std::vector<int> m_interrupted;
    std::vector<int> m_labelsUnknown;
};
