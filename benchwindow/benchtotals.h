// The bench window's totals (BenchTotals): how far the plan has got, in a line under the tiles.
#pragma once

#include "batchengine/benchevents.h"

#include <QWidget>

class QLabel;
class QProgressBar;

// The headline in large type (the totals, or why there are none yet), the rows done of the
// plan's, the rate, and a word when the shared ledger's server does not answer.
class BenchTotals : public QWidget {
    Q_OBJECT

public:
    explicit BenchTotals(QWidget *parent = nullptr);

    void showTotals(const QString &headline, const BatchTotals &totals);
    // The rows done and the rate, which a check station has none of.
    void showProgress(bool shown);
    // Why, in its tooltip.
    void showLedgerUnreachable(const QString &reason);
    void showLedgerReached();

private:
    QLabel *m_headline;
    QProgressBar *m_progress;
    QLabel *m_rate;
    QLabel *m_ledgerState;
};
