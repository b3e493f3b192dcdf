// The bench's record of its rows (BenchRecorder): its journal on the disk and the book it moves.
#pragma once

#include "ledger/ledger.h"
#include "ledger/rowbook.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Every line of the bench goes through here: on the journal's disk first, then on its way to a
// shared ledger when there is one, then told to the book. A journal that cannot be written says
// so once, and the bench sends nothing more.
class BenchRecorder : public QObject {
    Q_OBJECT

public:
    BenchRecorder(std::unique_ptr<Ledger> journal, RowBook book, const QString &bench,
                  QObject *parent = nullptr);

    RowBook &book() { return m_book; }
    const RowBook &book() const { return m_book; }
    // The bench's name in a shared ledger; empty for a ledger in a file.
    QString bench() const { return m_bench; }
    QString path() const { return m_journal->path(); }
    QString error() const { return m_journal->error(); }
    bool failed() const { return m_failed; }

    // A line of now, with the row's unit as the book has it; row 0 for a claim, whose row the
    // database picks.
    LedgerLine lineOf(const QString &port, int row, Outcome outcome, const QString &detail) const;
    // On the journal's disk only, as a claim's taken line that the database has already.
    bool journal(const LedgerLine &line);
    // Journaled, given to the shared ledger's delivery, then told: what is recorded, or nothing
    // when the journal cannot be written. Its unit is the row's as the book has it, unless
    // given: that of the dongle on the port, whose taken line starts the row's.
    std::optional<LedgerLine> settle(const QString &port, int row, Outcome outcome,
                                     const QString &detail,
                                     const std::optional<QString> &unit = std::nullopt);
    // Of a row's port, as the book has it.
    std::optional<LedgerLine> settle(int row, Outcome outcome, const QString &detail);
    // The line as it is: journaled, delivered, told; false when the journal cannot be written.
    bool record(const LedgerLine &line);
    // A line on the disk applied to the book, then told to the presenters.
    void tell(const LedgerLine &line);
    // Where each line journaled goes next: a shared ledger's link, which keeps it until its
    // server takes it.
    void setDelivery(std::function<void(const LedgerLine &)> deliver);

signals:
    void recorded(const LedgerLine &line);
    // The journal could not be written (error()); first: for the first time.
    void journalFailed(bool first);

private:
    std::unique_ptr<Ledger> m_journal;
    RowBook m_book;
    QString m_bench;
    std::function<void(const LedgerLine &)> m_deliver;
    bool m_failed = false;
};
