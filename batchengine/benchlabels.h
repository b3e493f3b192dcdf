// The labels of a bench's rows (BenchLabels): a label for each dongle done, and its lines.
#pragma once

#include "batchengine/benchrecorder.h"
#include "batchengine/labeldesk.h"

#include <QObject>

#include <memory>
#include <optional>
#include <variant>

// Prints a row's label once its done line is on the disk, and records what the printer answers
// as the row's label lines. Row 0 is the test label, which no ledger records.
class BenchLabels : public QObject {
    Q_OBJECT

public:
    static std::variant<std::unique_ptr<BenchLabels>, LabelDesk::Refusal>
    open(const LabelRequest &request, const QString &plan, const QString &bench,
         BenchRecorder &recorder);

    // The label a line on the disk makes due, if any.
    void due(const LedgerLine &line);
    // Why the row's label cannot be printed again.
    std::optional<QString> reprint(int row);
    std::optional<QString> printTest();
    bool idle() const { return m_desk->idle(); }
    void dropWaiting() { m_desk->dropWaiting(); }

signals:
    // The test label printed (with its job) or not (with the printer's reason).
    void testAnswered(bool printed, const QString &text);
    void nowIdle();

private:
    BenchLabels(std::unique_ptr<LabelDesk> desk, BenchRecorder &recorder);
    bool record(int row, Outcome outcome, const QString &detail);

    std::unique_ptr<LabelDesk> m_desk;
    BenchRecorder &m_recorder;
};
