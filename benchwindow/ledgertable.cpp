#include "benchwindow/ledgertable.h"

#include "benchwindow/shades.h"

#include <QHeaderView>

namespace {
enum Column { Time, Row, Port, LocalIp, TargetIp, StoreCode, Flow, Result, Detail, Columns };
} // namespace

LedgerTable::LedgerTable(QWidget *parent)
    : QTableWidget(0, Columns, parent)
{
    setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Row"), QStringLiteral("Port"),
         QStringLiteral("Local IP"), QStringLiteral("Target IP"), QStringLiteral("Store code"),
         QStringLiteral("Flow"), QStringLiteral("Outcome"), QStringLiteral("Detail")});
    setAccessibleName(QStringLiteral("Ledger"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    // A line a row, as in the file; the whole detail is in its tooltip.
    setWordWrap(false);
    horizontalHeader()->setStretchLastSection(true);
}

void LedgerTable::addLine(const LedgerLine &line)
{
    insertRow(0);
    fill(0, line);
    // Sized to the first line, not at each: a day's ledger has thousands.
    if (rowCount() == 1)
        resizeColumnsToContents();
}

void LedgerTable::addEarlier(const std::vector<LedgerLine> &lines)
{
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        insertRow(rowCount());
        fill(rowCount() - 1, *line);
    }
    resizeColumnsToContents();
}

void LedgerTable::fill(int at, const LedgerLine &line)
{
    const QString texts[Columns] = {line.time.toLocalTime().toString(QStringLiteral("HH:mm:ss")),
                                    QString::number(line.row),
                                    line.port,
                                    line.settings.localIp,
                                    line.settings.targetIp,
                                    line.settings.storeCode,
                                    line.settings.flow,
                                    outcomeName(line.outcome),
                                    line.detail};
    for (int column = 0; column < Columns; ++column) {
        auto *cell = new QTableWidgetItem(texts[column]);
        setItem(at, column, cell);
    }
    item(at, Time)->setToolTip(line.time.toLocalTime().toString(Qt::ISODateWithMs));
    item(at, Port)->setToolTip(line.adapter);
    item(at, Detail)->setToolTip(line.detail);
    const Shade shade = shadeOf(line.outcome);
    item(at, Result)->setBackground(shade.background);
    item(at, Result)->setForeground(shade.text);
}
