// The bench window's model of the ledger.
#pragma once

#include "ledger/ledger.h"

#include <QAbstractTableModel>

#include <vector>

// The ledger as a table, a line a row, the newest on top: the lines recorded since the bench was
// prepared above those the ledger had before. Those the engine keeps, and the model only reads
// them; a day's ledger has thousands, and each is kept once.
class LedgerModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // A ledger that benches share has a column for the bench that wrote each line, a bench that
    // scans its dongles one for their units.
    enum class BenchColumn { None, Shown };
    enum class UnitColumn { None, Shown };
    LedgerModel(BenchColumn bench, UnitColumn unit, QObject *parent = nullptr);

    // No lines; before the engine lets go of the lines it had.
    void clear();
    // The engine's lines from before it was prepared, below those recorded since; read until the
    // next clear().
    void showEarlier(const std::vector<LedgerLine> &lines);
    // A line just recorded, on top.
    void addLine(const LedgerLine &line);
    // The line of a row of the table.
    const LedgerLine &lineAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // The section's column as the full set numbers them.
    int columnOf(int section) const;
    QString textOf(const LedgerLine &line, int column) const;
    QVariant toolTipOf(const LedgerLine &line, int column) const;

    const BenchColumn m_bench;
    const UnitColumn m_unit;
    const std::vector<LedgerLine> *m_earlier = nullptr;
    // The engine says these once, and keeps none of them.
    std::vector<LedgerLine> m_recorded;
};
