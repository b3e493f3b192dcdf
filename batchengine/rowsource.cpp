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

// Nothing when the dongle holds a row already, its row otherwise.
void RowSource::place(const QString &port, const Settings &settings, const Then &then)
{
    const RowBook &book = m_recorder.book();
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

void BookRows::take(const QString &port, const RowBook::Row &row, const Then &then)
{
    const int line = row.plan.line;
    if (!m_recorder.settle(port, line, Outcome::Taken, {})) {
        then({.kind = Placement::Kind::End});
        return;
    }
    then({.kind = Placement::Kind::Write, .row = line, .settings = row.plan.settings});
}
