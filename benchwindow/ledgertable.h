// The bench window's view of the ledger.
#pragma once

#include <QTableView>

class LedgerModel;

// The ledger as the operator reads it: a line a row of the table, the newest on top, its outcome
// in the colour of the state it ends in. Its columns are sized to their headers and the lines in
// sight, never to every line, and its rows are all one line high, so that a ledger of thousands
// of lines costs the window no more than one of a few.
class LedgerTable : public QTableView {
    Q_OBJECT

public:
    explicit LedgerTable(LedgerModel *lines, QWidget *parent = nullptr);
};
