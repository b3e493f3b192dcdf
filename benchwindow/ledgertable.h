#pragma once

#include "ledger/ledger.h"

#include <QTableWidget>

#include <vector>

// The ledger as the operator reads it: a line a row of the table, the newest on top, its outcome
// in the colour of the state it ends in.
class LedgerTable : public QTableWidget {
    Q_OBJECT

public:
    explicit LedgerTable(QWidget *parent = nullptr);

    // A line just written, on top.
    void addLine(const LedgerLine &line);
    // The lines there before, below those written since, oldest last.
    void addEarlier(const std::vector<LedgerLine> &lines);

private:
    void fill(int at, const LedgerLine &line);
};
