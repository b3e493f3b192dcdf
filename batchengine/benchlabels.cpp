// A bench's labels over its desk, each printer's answer a line of the row's.
#include "batchengine/benchlabels.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

// Either the labels, ready to print, or the desk's refusal handed on unchanged; no object is made
// for a desk that did not open.
std::variant<std::unique_ptr<BenchLabels>, LabelDesk::Refusal>
BenchLabels::open(const LabelRequest &request, const QString &plan, const QString &bench,
                  BenchRecorder &recorder)
{
    auto desk = LabelDesk::open(request, plan, bench);
    if (auto *refusal = std::get_if<LabelDesk::Refusal>(&desk))
        return std::move(*refusal);
    return std::unique_ptr<BenchLabels>(
        new BenchLabels(std::get<std::unique_ptr<LabelDesk>>(std::move(desk)), recorder));
}

BenchLabels::BenchLabels(std::unique_ptr<LabelDesk> desk, BenchRecorder &recorder)
    : m_desk(std::move(desk))
    , m_recorder(recorder)
{
    // The desk gets this result back, so it learns whether the sent line was recorded. The answers
    // connected below come as signals, and their results are dropped.
    m_desk->setSendingRecorder([this](int row) { return record(row, Outcome::LabelSent, {}); });
    connect(m_desk.get(), &LabelDesk::printed, this,
            [this](int row, const QString &job) { record(row, Outcome::LabelPrinted, job); });
    connect(m_desk.get(), &LabelDesk::failed, this,
            [this](int row, const QString &reason) { record(row, Outcome::LabelFailed, reason); });
    connect(m_desk.get(), &LabelDesk::nowIdle, this, &BenchLabels::nowIdle);
}

// Once the row's done line is on the disk; for a dongle found done, when its row has no label.
void BenchLabels::due(const LedgerLine &line)
{
    // A dongle put back on a port gives AlreadyDone again, and without the test of the label each
    // time would print another. A label that was tried before is left to reprint().
    const bool due = line.outcome == Outcome::Done ||
                     (line.outcome == Outcome::AlreadyDone &&
                      m_recorder.book().row(line.row).label == RowBook::Label::None);
    if (due)
        m_desk->print(line.row, line.settings, line.time, line.unit);
}

bool BenchLabels::record(int row, Outcome outcome, const QString &detail)
{
    // Row 0 is the test label of printTest(). It never reaches the ledger: its sending is simply
    // agreed to, and its answer goes out as testAnswered().
    if (row == 0) {
        if (outcome != Outcome::LabelSent)
            emit testAnswered(outcome == Outcome::LabelPrinted, detail);
        return true;
    }
    return m_recorder.settle(row, outcome, detail).has_value();
}

std::optional<QString> BenchLabels::reprint(int row)
{
    const auto &rows = m_recorder.book().rows();
    // The number is a line of the plan, not an index, so it is looked for among the rows before
    // row() is asked for it.
    const bool planned = std::any_of(
        rows.begin(), rows.end(), [&](const RowBook::Row &each) { return each.plan.line == row; });
    if (!planned)
        return QStringLiteral("the plan has no row on line %1").arg(row);
    const RowBook::Row &done = m_recorder.book().row(row);
    if (done.state != RowBook::State::Done)
        return QStringLiteral("row %1 is not done: only a done row's label is printed").arg(row);
    // Carries the time of the reprint, with the settings and the unit the book has for the row.
    m_desk->print(row, done.plan.settings, QDateTime::currentDateTimeUtc(), done.unit);
    return std::nullopt;
}

std::optional<QString> BenchLabels::printTest()
{
    const auto &rows = m_recorder.book().rows();
    if (rows.empty())
        return QStringLiteral("the plan has no row");
    // The first row only lends its settings; the 0 keeps the answer from being recorded against
    // it.
    m_desk->print(0, rows.front().plan.settings, QDateTime::currentDateTimeUtc());
    return std::nullopt;
}
