// LedgerTable: a line a row, and columns sized to a sample of the lines.
#include "benchwindow/ledgertable.h"

#include "benchwindow/ledgermodel.h"

#include <QHeaderView>

namespace {
// Lines a column's width is taken from, beside its header.
constexpr int SampledLines = 50;
} // namespace

LedgerTable::LedgerTable(LedgerModel *lines, QWidget *parent)
    : QTableView(parent)
{
    setModel(lines);
    setAccessibleName(QStringLiteral("Ledger"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A line a row, as in the file; the whole detail is in its tooltip.
    setWordWrap(false);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setResizeContentsPrecision(SampledLines);
    connect(lines, &LedgerModel::modelReset, this, &QTableView::resizeColumnsToContents);
    // Sized to the first line, not at each.
    connect(lines, &LedgerModel::rowsInserted, this, [this, lines] {
        if (lines->rowCount() == 1)
            resizeColumnsToContents();
    });
    resizeColumnsToContents();
}
