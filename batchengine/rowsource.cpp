// Which row a dongle gets: the same choice for every source, a taken line of its own for each.
#include "batchengine/rowsource.h"

RowSource::RowSource(BenchRecorder &recorder, QObject *parent)
    : QObject(parent)
    , m_recorder(recorder)
{}

void RowSource::beforePlacing(const std::function<void()> &then)
{
    then();
}

void RowSource::setUnit(const QString &port, const QString &unit)
{
    if (unit.isEmpty())
        m_units.erase(port);
    else
        m_units[port] = unit;
}

std::optional<QString> RowSource::unitRefusal(const QString &port, const QString &unit) const
{
    const RowBook &book = m_recorder.book();
    if (book.ofUnit(unit, RowBook::State::Done))
        return std::nullopt;
    if (const RowBook::Row *row = book.ofUnit(unit, RowBook::State::InProgress)) {
        // One arg() for all: a unit may hold a '%' and a digit.
        if (row->bench == m_recorder.bench()) {
            return QStringLiteral("unit %1 is on %2 with row %3")
                .arg(unit, row->port, QString::number(row->plan.line));
        }
        return QStringLiteral("unit %1 is on %2 of %3 with row %4")
            .arg(unit, row->port, row->bench, QString::number(row->plan.line));
    }
    // Scanned there a moment ago, before its row is taken: a scanner that read a label twice.
    for (const auto &[other, held] : m_units) {
        if (other != port && held == unit)
            return QStringLiteral("unit %1 is on %2").arg(unit, other);
    }
    return std::nullopt;
}

// Nothing when the dongle holds a row already, its row otherwise.
void RowSource::place(const QString &port, const Settings &settings, const Then &then)
{
    const QString unit = unitOn(port);
    const RowBook &book = m_recorder.book();
    if (!unit.isEmpty()) {
        // Whatever its settings are now, a unit gets no second row...
        if (const RowBook::Row *done = book.ofUnit(unit, RowBook::State::Done)) {
            then({.kind = Placement::Kind::AlreadyDone,
                  .row = done->plan.line,
                  .detail = QStringLiteral("already set up: its unit has the row")});
            return;
        }
        // ...and its own row, given again (a redo, a failure), is written to it again.
        const RowBook::Row *again = book.ofUnit(unit, RowBook::State::Queued);
        if (again && (again->plan.port.isEmpty() || again->plan.port == port)) {
            take(port, *again, then);
            return;
        }
    }
    if (const RowBook::Row *row = book.holding(settings)) {
        if (row->state == RowBook::State::InProgress) {
            then({.kind = Placement::Kind::Holding, .row = row->plan.line, .port = row->port});
            return;
        }
        then({.kind = Placement::Kind::AlreadyDone, .row = row->plan.line});
        return;
    }
    if (const RowBook::Row *row = book.next(port)) {
        take(port, *row, then);
        return;
    }
    // Rows another bench is writing come back to the queue if their dongles fail: the port
    // waits for them with its dongle, asked again now and then, until they are settled.
    Placement awaiting{.kind = Placement::Kind::Await};
    for (const RowBook::Row *elsewhere : book.inProgressElsewhere(port, m_recorder.bench()))
        awaiting.awaited.push_back({elsewhere->plan.line, elsewhere->bench});
    then(awaiting.awaited.empty() ? Placement{.kind = Placement::Kind::End} : awaiting);
}

bool RowSource::hasWorkFor(const QString &port) const
{
    return m_recorder.book().hasWorkFor(port);
}

QString RowSource::unitOn(const QString &port) const
{
    const auto unit = m_units.find(port);
    return unit == m_units.end() ? QString() : unit->second;
}

void BookRows::take(const QString &port, const RowBook::Row &row, const Then &then)
{
    const int line = row.plan.line;
    if (!m_recorder.settle(port, line, Outcome::Taken, {}, unitOn(port))) {
        then({.kind = Placement::Kind::End});
        return;
    }
    then({.kind = Placement::Kind::Write, .row = line, .settings = row.plan.settings});
}
