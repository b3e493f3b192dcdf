/*
 * Holds the state of each plan row in memory and decides which row a port gets next. A book starts
 * with every row queued; fromLedger() then replays an earlier run's lines over it and applies the
 * redo requests. From there take() moves a row from queued to in progress, and done(), setAside(),
 * failed() or giveBack() moves it on. Rows are known by their line in the plan, and the methods
 * given such a line expect the plan to have it.
 */
#include "rowbook.h"

#include <QHash>

#include <algorithm>

namespace {
template <typename Rows> auto findRow(Rows &rows, int line)
{
    return std::find_if(rows.begin(), rows.end(),
                        [&](const auto &row) { return row.plan.line == line; });
}

QString joined(const Settings &settings)
{
    return QStringList(settings.begin(), settings.end()).join(u' ');
}
} // namespace

RowBook::RowBook(const Plan &plan)
{
    for (const PlanRow &row : plan.rows)
        m_rows.push_back({row, State::Queued, {}, 0, {}});
}

std::optional<RowBook> RowBook::fromLedger(const Plan &plan, const std::vector<LedgerLine> &earlier,
                                           const QList<int> &redo, QStringList &errors)
{
    RowBook book(plan);
    // Points into earlier. A later line for the same row replaces the one before it, so the order
    // of the ledger decides the state.
    QHash<int, const LedgerLine *> last;
    for (const LedgerLine &line : earlier) {
        const auto known = findRow(book.m_rows, line.row);
        if (known == book.m_rows.end()) {
            book.m_warnings << QStringLiteral("the ledger has a line for row %1, which the plan "
                                              "does not have")
                                   .arg(line.row);
            continue;
        }
        last.insert(line.row, &line);
        // Counted over all the row's lines, not only the last, so that the limit holds across
        // restarts.
        if (line.outcome == Outcome::Failed)
            ++known->failures;
    }
    for (Row &row : book.m_rows) {
        const LedgerLine *line = last.value(row.plan.line);
        if (!line)
            continue;
        row.port = line->port;
        row.detail = line->detail;
        switch (line->outcome) {
        case Outcome::Done:
        case Outcome::AlreadyDone:
            row.state = State::Done;
            if (line->settings != row.plan.settings) {
                // Both settings go into one arg() call, so a '%' and a digit in the first is not
                // taken for a place to fill.
                book.m_warnings << QStringLiteral("row %1 was done as %2, the plan now says %3: "
                                                  "it is not done again")
                                       .arg(row.plan.line)
                                       .arg(joined(line->settings), joined(row.plan.settings));
            }
            break;
        case Outcome::Taken:
            // The batch ended while writing it: that dongle may or may not hold it.
            row.state = State::SetAside;
            book.m_interrupted.push_back(row.plan.line);
            break;
        case Outcome::SetAside:
            row.state = State::SetAside;
            break;
        case Outcome::Failed:
            // Were MaxFailures 3, two failed lines would leave the row queued and a third would
            // make it failed.
            row.state = row.failures >= MaxFailures ? State::Failed : State::Queued;
            break;
        }
    }
    // Comes after the replay, as it judges the state the ledger left. A line given twice changes
    // nothing more the second time.
    for (const int line : redo) {
        const auto row = findRow(book.m_rows, line);
        if (row == book.m_rows.end()) {
            errors << QStringLiteral("--redo %1: the plan has no row on line %1").arg(line);
        } else if (row->state == State::Done) {
            errors << QStringLiteral("--redo %1: row %1 is done; only a failed or set-aside row "
                                     "is given again")
                          .arg(line);
        } else {
            row->state = State::Queued;
            row->failures = 0;
            std::erase(book.m_interrupted, line);
        }
    }
    // The list is the caller's: a message already in it also means no book.
    if (!errors.isEmpty())
        return std::nullopt;
    return book;
}

bool RowBook::isFor(const Row &row, const QString &port)
{
    return row.plan.port.isEmpty() || row.plan.port == port;
}

// A row planned for this port goes before one open to any port, even if it stands later in the
// plan, which leaves the open rows to ports without their own. The pointer is into the book; it is
// null when nothing queued fits.
const RowBook::Row *RowBook::take(const QString &port)
{
    auto queued = [&](bool own) {
        return std::find_if(m_rows.begin(), m_rows.end(), [&](const Row &row) {
            return row.state == State::Queued &&
                   (own ? row.plan.port == port : row.plan.port.isEmpty());
        });
    };
    auto row = queued(true);
    if (row == m_rows.end())
        row = queued(false);
    if (row == m_rows.end())
        return nullptr;
    row->state = State::InProgress;
    row->port = port;
    return &*row;
}

// Looks at rows in every state, queued ones too, so the caller must check the state. The first in
// plan order wins if settings repeat.
const RowBook::Row *RowBook::holding(const Settings &settings) const
{
    const auto row = std::find_if(m_rows.begin(), m_rows.end(),
                                  [&](const Row &r) { return r.plan.settings == settings; });
    return row == m_rows.end() ? nullptr : &*row;
}

// A row in progress counts because failed() or giveBack() may queue it again.
bool RowBook::hasWorkFor(const QString &port) const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [&](const Row &row) {
        return (row.state == State::Queued || row.state == State::InProgress) && isFor(row, port);
    });
}

bool RowBook::finished() const
{
    return count(State::Queued) == 0 && count(State::InProgress) == 0;
}

void RowBook::done(int line)
{
    find(line).state = State::Done;
}

void RowBook::setAside(int line, const QString &detail)
{
    Row &row = find(line);
    row.state = State::SetAside;
    row.detail = detail;
}

// Counts no failure. The row keeps its last port, but take() goes by the plan's port, so another
// port may get it.
void RowBook::giveBack(int line)
{
    find(line).state = State::Queued;
}

// The count goes on from the ledger's failures; the one that reaches MaxFailures takes the row out
// of the queue.
void RowBook::failed(int line, const QString &detail)
{
    Row &row = find(line);
    row.detail = detail;
    row.state = ++row.failures >= MaxFailures ? State::Failed : State::Queued;
}

const RowBook::Row &RowBook::row(int line) const
{
    return *findRow(m_rows, line);
}

RowBook::Row &RowBook::find(int line)
{
    return *findRow(m_rows, line);
}

int RowBook::count(State state) const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(),
                             [&](const Row &row) { return row.state == state; }));
}
