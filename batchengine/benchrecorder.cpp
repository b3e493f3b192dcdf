// The bench's lines on the disk before what they record goes on, and the book they move.
#include "batchengine/benchrecorder.h"

#include "link/portname.h"
#include "link/systemports.h"

#include <QDateTime>

#include <utility>

// Turns each outcome of a row into a ledger line and moves it through a fixed order: appended to
// the journal, handed to the delivery if one is set, applied to the book, then signalled. The
// settle calls build the line with lineOf and pass it to record, which stops at a failed append
// and leaves the book as it was.
BenchRecorder::BenchRecorder(std::unique_ptr<Ledger> journal, RowBook book, const QString &bench,
                             QObject *parent)
    : QObject(parent)
    , m_journal(std::move(journal))
    , m_book(std::move(book))
    , m_bench(bench)
{}

LedgerLine BenchRecorder::lineOf(const QString &port, int row, Outcome outcome,
                                 const QString &detail) const
{
    LedgerLine line;
    line.time = QDateTime::currentDateTimeUtc();
    line.row = row;
    line.port = port;
    line.adapter = stableNameOf(systemPortName(port));
    // Row 0 is not looked up in the book, so its line carries no settings or unit.
    if (row != 0) {
        line.settings = m_book.row(row).plan.settings;
        line.unit = m_book.row(row).unit;
    }
    line.outcome = outcome;
    line.detail = detail;
    line.bench = m_bench;
    return line;
}

bool BenchRecorder::journal(const LedgerLine &line)
{
    if (m_journal->append(line))
        return true;
    // The exchange gives the old flag: false at the first failure, so first is true, and true at
    // later ones. Nothing here clears it.
    const bool first = !std::exchange(m_failed, true);
    emit journalFailed(first);
    return false;
}

std::optional<LedgerLine> BenchRecorder::settle(const QString &port, int row, Outcome outcome,
                                                const QString &detail,
                                                const std::optional<QString> &unit)
{
    LedgerLine line = lineOf(port, row, outcome, detail);
    // A given unit replaces the book's even when it is an empty string.
    if (unit)
        line.unit = *unit;
    return record(line) ? std::optional(line) : std::nullopt;
}

bool BenchRecorder::record(const LedgerLine &line)
{
    if (!journal(line))
        return false;
    if (m_deliver)
        m_deliver(line);
    tell(line);
    return true;
}

std::optional<LedgerLine> BenchRecorder::settle(int row, Outcome outcome, const QString &detail)
{
    return settle(m_book.row(row).port, row, outcome, detail);
}

void BenchRecorder::tell(const LedgerLine &line)
{
    // The book moves first, so whoever hears recorded already finds the new state in it.
    m_book.apply(line);
    emit recorded(line);
}

void BenchRecorder::setDelivery(std::function<void(const LedgerLine &)> deliver)
{
    m_deliver = std::move(deliver);
}
