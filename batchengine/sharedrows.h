// The rows of a plan that benches share (SharedRows): each claimed from the shared ledger's
// database, which alone decides that no row goes to two dongles.
#pragma once

#include "batchengine/rowsource.h"
#include "ledger/sharedledgerlink.h"
#include "ledger/sharedledgeropening.h"

#include <QTimer>

#include <map>
#include <memory>

class SharedRows : public RowSource {
    Q_OBJECT

public:
    // The shared ledger as its start left it, and the book read from its earlierLines().
    SharedRows(BenchRecorder &recorder, SharedLedgerOpening::Opened opened, const QList<int> &redo,
               QObject *parent = nullptr);
    // Every bench's lines the start read, then those of this bench's journal it delivered.
    static std::vector<LedgerLine> earlierLines(const SharedLedgerOpening::Opened &opened);

    void beforePlacing(const std::function<void()> &then) override;
    void start() override;
    // The bench stops at once: a row claimed from now on is released, not written.
    void stop() override;
    void redo(int row) override;
    std::optional<QString> unreachable() const override;
    void deliverWaiting(const std::function<void()> &then) override;
    qsizetype linesWaiting() const override { return m_link->waiting(); }
    QString server() const override { return m_link->server(); }

protected:
    // The database picks the row, among those free for the port and the rows to redo.
    void take(const QString &port, const RowBook::Row &row, const Then &then) override;

private:
    void claimed(const SharedLedgerLink::Answer &answer, LedgerLine taken, const Then &then);
    void lookForLines();
    // What every answer tells: the lines since the last, whether the server answers.
    void heard(const SharedLedgerLink::Answer &answer);
    void apply(const std::vector<SharedLedger::Numbered> &lines);
    void setAsideLostClaims();

    std::unique_ptr<SharedLedgerLink> m_link;
    // The version of each row's last line that the book has.
    std::map<int, qint64> m_versions;
    // Lines the book has had from this bench before the database gave them back.
    std::vector<LedgerLine> m_appliedAhead;
    // Rows this bench's claims took while it did not hear the answer.
    std::vector<int> m_lostClaims;
    // Rows to give again, as --redo or redo() asked, until they are claimed.
    QList<int> m_redo;
    // Every bench's lines, looked for while the bench runs.
    QTimer m_lookForLines;
    bool m_lookingForLines = false;
    std::optional<QString> m_unreachable;
    bool m_stopping = false;
};
