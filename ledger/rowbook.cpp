// RowBook: each ledger line applied to its row, and the next row a port takes.
#include "ledger/rowbook.h"

#include <algorithm>

namespace {
// The rows are in the plan's line order: a ledger of weeks is read back in a moment.
template <typename Rows> auto findRow(Rows &rows, int line)
{
    const auto found =
        std::lower_bound(rows.begin(), rows.end(), line,
                         [](const auto &row, int wanted) { return row.plan.line < wanted; });
    // lower_bound gives the first row not below the line, which may be a later one: with rows 2, 5
    // and 9, asking for 6 stops at 9, and this test turns that into not found.
    return found != rows.end() && found->plan.line == line ? found : rows.end();
}

QString joined(const Settings &settings)
{
    return settingTexts(settings).join(u' ');
}

} // namespace

RowBook::Label RowBook::labelOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::LabelSent:
        return RowBook::Label::Sent;
    case Outcome::LabelPrinted:
        return RowBook::Label::Printed;
    case Outcome::LabelFailed:
        return RowBook::Label::Failed;
    // LabelUnknown comes here, and so would an outcome that is no label's; apply() asks only after
    // isLabelOutcome().
    default:
        return RowBook::Label::Unknown;
    }
}

RowBook::RowBook(const Plan &plan)
{
    for (const PlanRow &row : plan.rows)
        m_rows.push_back(Row{.plan = row});
}

std::variant<RowBook, QStringList> RowBook::fromLedger(const Plan &plan,
                                                       const std::vector<LedgerLine> &earlier,
                                                       const QList<int> &redo, const QString &bench)
{
    RowBook book(plan);
    // The whole ledger is applied before any row is judged: a "taken" line in the middle means
    // nothing if a later line says done.
    for (const LedgerLine &line : earlier)
        book.apply(line);
    // The bench ended while writing them: their dongles may or may not hold them.
    for (Row &row : book.m_rows) {
        if (row.state == State::InProgress && row.bench == bench) {
            row.state = State::SetAside;
            book.m_interrupted.push_back(row.plan.line);
        }
        // Its printer may have printed it or not: never printed again by itself.
        if (row.label == Label::Sent && row.labelBench == bench) {
            // The label is judged apart from the state, so a row long done can be listed here, and
            // its state stays as it is.
            row.label = Label::Unknown;
            book.m_labelsUnknown.push_back(row.plan.line);
        }
    }
    QStringList errors;
    // Runs after the rows cut short were set aside, as redo() would refuse them while in progress.
    // A line given twice is refused the second time, its row being queued by then.
    for (const int line : redo) {
        if (const std::optional<QString> error = book.redo(line))
            errors << QStringLiteral("--redo %1: %2").arg(line).arg(*error);
    }
    // One refused row gives up the whole book, but only after every row was tried, so the user
    // sees all the reasons at once.
    if (!errors.isEmpty())
        return errors;
    return book;
}

void RowBook::apply(const LedgerLine &line)
{
    Row *row = find(line.row);
    if (!row) {
        m_warnings << QStringLiteral("the ledger has a line for row %1, which the plan does not "
                                     "have")
                          .arg(line.row);
        return;
    }
    // Label lines return before the fields below are written: bench and time must stay those of
    // the last line that moved the row, since fromLedger() and doneBy() judge by them.
    if (isLabelOutcome(line.outcome)) {
        row->label = labelOf(line.outcome);
        row->labelDetail = line.detail;
        row->labelBench = line.bench;
        return;
    }
    if (!movesRow(line.outcome))
        return;
    // Written for every outcome that moves the row, even Released, so a queued row can still name
    // the port, unit and bench it was last given to.
    row->port = line.port;
    row->unit = line.unit;
    row->detail = line.detail;
    row->bench = line.bench;
    row->time = line.time;
    switch (line.outcome) {
    case Outcome::Taken:
        // A row taken that was not queued was given again (a redo): its failures count anew, as
        // when redo() gave it, so that a ledger read back leaves it as the bench that wrote it.
        if (row->state != State::Queued)
            row->failures = 0;
        row->state = State::InProgress;
        break;
    case Outcome::Done:
    case Outcome::AlreadyDone:
        row->state = State::Done;
        // Only a warning: the row stays Done under its old settings, and the plan's settings in
        // the row are left alone.
        if (line.settings != row->plan.settings) {
            m_warnings << QStringLiteral("row %1 was done as %2, the plan now says %3: it is not "
                                         "done again")
                              .arg(row->plan.line)
                              .arg(joined(line.settings), joined(row->plan.settings));
        }
        break;
    case Outcome::SetAside:
        row->state = State::SetAside;
        break;
    case Outcome::Failed:
        // Counts first, then compares: with a limit of 3, the first two failures queue the row
        // again and the third makes it Failed. Taking a queued row keeps the count, so failures on
        // different dongles add up.
        row->state = ++row->failures >= MaxFailures ? State::Failed : State::Queued;
        break;
    case Outcome::Released:
        // Back in the queue without counting as a failure.
        row->state = State::Queued;
        break;
    // Never reached, as these outcomes returned above; they are named so that the switch needs no
    // default.
    case Outcome::LabelSent:
    case Outcome::LabelPrinted:
    case Outcome::LabelFailed:
    case Outcome::LabelUnknown:
    case Outcome::Checked:
    case Outcome::CheckFailed:
        break;
    }
}

void RowBook::renamePorts(const Plan &plan)
{
    // Pairs the rows by position, not by line number, so both plans must have the same rows in the
    // same order. The port a row was last given to is not touched.
    for (size_t i = 0; i < m_rows.size() && i < plan.rows.size(); ++i)
        m_rows[i].plan.port = plan.rows[i].port;
}

std::optional<QString> RowBook::redo(int line)
{
    Row *row = find(line);
    if (!row)
        return QStringLiteral("the plan has no row on line %1").arg(line);
    // A row in progress is refused as well as a queued or done one, because a dongle may be taking
    // it at this moment.
    if (row->state != State::Failed && row->state != State::SetAside) {
        return QStringLiteral("row %1 is %2; only a failed or set-aside row is given again")
            .arg(line)
            .arg(row->state == State::Done ? QStringLiteral("done")
                                           : QStringLiteral("not done yet"));
    }
    row->state = State::Queued;
    row->failures = 0;
    // The row is queued again, so it must not get the "set-aside" line still owed to interrupted
    // rows. Nothing happens if it is not in the list.
    std::erase(m_interrupted, line);
    return std::nullopt;
}

bool RowBook::isFor(const Row &row, const QString &port)
{
    return row.plan.port.isEmpty() || row.plan.port == port;
}

const RowBook::Row *RowBook::next(const QString &port) const
{
    // Each pass takes the first match in plan order. If row 2 is for any port and row 5 is for
    // this one, row 5 goes first.
    auto queued = [&](bool own) {
        return std::find_if(m_rows.begin(), m_rows.end(), [&](const Row &row) {
            return row.state == State::Queued &&
                   (own ? row.plan.port == port : row.plan.port.isEmpty());
        });
    };
    auto row = queued(true);
    if (row == m_rows.end())
        row = queued(false);
    return row == m_rows.end() ? nullptr : &*row;
}

const RowBook::Row *RowBook::holding(const Settings &settings) const
{
    // Looks at rows in any state, so the caller must check whether the one found is done, queued
    // or in progress. Of several rows with equal settings, the first is given.
    const auto row = std::find_if(m_rows.begin(), m_rows.end(),
                                  [&](const Row &r) { return r.plan.settings == settings; });
    return row == m_rows.end() ? nullptr : &*row;
}

const RowBook::Row *RowBook::ofUnit(const QString &unit, State state) const
{
    const auto row = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row &r) {
        // Without the test for an empty unit, asking for an empty one would match a row whose
        // dongle was not scanned.
        return r.state == state && !r.unit.isEmpty() && r.unit == unit;
    });
    return row == m_rows.end() ? nullptr : &*row;
}

bool RowBook::hasWorkFor(const QString &port) const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [&](const Row &row) {
        // A row in progress counts, whichever bench has it, since a failure or a release can put
        // it back in the queue.
        return (row.state == State::Queued || row.state == State::InProgress) && isFor(row, port);
    });
}

std::vector<const RowBook::Row *> RowBook::inProgressElsewhere(const QString &port,
                                                               const QString &bench) const
{
    std::vector<const Row *> rows;
    for (const Row &row : m_rows) {
        if (row.state == State::InProgress && row.bench != bench && isFor(row, port))
            rows.push_back(&row);
    }
    return rows;
}

bool RowBook::finished() const
{
    // Failed and set-aside rows do not keep the book open, so finished does not mean that every
    // row was done.
    return count(State::Queued) == 0 && count(State::InProgress) == 0;
}

const RowBook::Row &RowBook::row(int line) const
{
    // The line must be one of the plan's: unlike find(), this does not test for a missing row.
    return *findRow(m_rows, line);
}

RowBook::Row *RowBook::find(int line)
{
    const auto row = findRow(m_rows, line);
    return row == m_rows.end() ? nullptr : &*row;
}

int RowBook::count(State state) const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(),
                             [&](const Row &row) { return row.state == state; }));
}

int RowBook::doneBy(const QString &bench, const QDateTime &since) const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(), [&](const Row &row) {
        // Goes by the bench and time of the line that last moved the row; a label printed later
        // does not shift them. A row done exactly at the given time counts.
        return row.state == State::Done && row.bench == bench && row.time >= since;
    }));
}
