// LedgerModel: the ledger's lines as rows and columns, newest on top, with their tooltips.
#include "benchwindow/ledgermodel.h"

#include "benchwindow/shades.h"
#include "transaction/settingstext.h"

namespace {
// The settings' columns lie between the unit's and the outcome's, as settingFields() lists them;
// the bench's is there only for a shared ledger, the unit's only for a bench that scans.
enum Column { Time, Row, Bench, Port, Unit, FirstSetting };

int outcomeColumn()
{
    return FirstSetting + int(settingFields().size());
}

int detailColumn()
{
    return outcomeColumn() + 1;
}
} // namespace

LedgerModel::LedgerModel(BenchColumn bench, UnitColumn unit, QObject *parent)
    : QAbstractTableModel(parent)
    , m_bench(bench)
    , m_unit(unit)
{}

void LedgerModel::clear()
{
    beginResetModel();
    m_earlier = nullptr;
    m_recorded.clear();
    endResetModel();
}

void LedgerModel::showEarlier(const std::vector<LedgerLine> &lines)
{
    beginResetModel();
    m_earlier = &lines;
    endResetModel();
}

void LedgerModel::addLine(const LedgerLine &line)
{
    beginInsertRows({}, 0, 0);
    m_recorded.push_back(line);
    endInsertRows();
}

int LedgerModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_recorded.size() + (m_earlier ? m_earlier->size() : 0));
}

int LedgerModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return detailColumn() + 1 - (m_bench == BenchColumn::None ? 1 : 0) -
           (m_unit == UnitColumn::None ? 1 : 0);
}

QVariant LedgerModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const LedgerLine &line = lineAt(index.row());
    const int column = columnOf(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return textOf(line, column);
    case Qt::ToolTipRole:
        return toolTipOf(line, column);
    case Qt::BackgroundRole:
        return column == outcomeColumn() ? QVariant(shadeOf(line.outcome).background) : QVariant();
    case Qt::ForegroundRole:
        return column == outcomeColumn() ? QVariant(shadeOf(line.outcome).text) : QVariant();
    default:
        return {};
    }
}

QVariant LedgerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    const int column = columnOf(section);
    switch (column) {
    case Time:
        return QStringLiteral("Time");
    case Row:
        return QStringLiteral("Row");
    case Bench:
        return QStringLiteral("Bench");
    case Port:
        return QStringLiteral("Port");
    case Unit:
        return QStringLiteral("Unit");
    default:
        break;
    }
    if (column == outcomeColumn())
        return QStringLiteral("Outcome");
    if (column == detailColumn())
        return QStringLiteral("Detail");
    return settingFields()[size_t(column - FirstSetting)].header;
}

int LedgerModel::columnOf(int section) const
{
    // The columns left out are passed over, left to right.
    int column = section;
    if (m_bench == BenchColumn::None && column >= Bench)
        ++column;
    if (m_unit == UnitColumn::None && column >= Unit)
        ++column;
    return column;
}

// Newest first: the lines recorded, the last on top, then the earlier ones, the last on top.
const LedgerLine &LedgerModel::lineAt(int row) const
{
    const auto recorded = qsizetype(m_recorded.size());
    if (row < recorded)
        return m_recorded[size_t(recorded - 1 - row)];
    return (*m_earlier)[m_earlier->size() - 1 - size_t(row - recorded)];
}

QString LedgerModel::textOf(const LedgerLine &line, int column) const
{
    switch (column) {
    case Time:
        return line.time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    case Row:
        return QString::number(line.row);
    case Bench:
        return line.bench;
    case Port:
        return line.port;
    case Unit:
        return line.unit;
    default:
        break;
    }
    if (column == outcomeColumn())
        return outcomeName(line.outcome);
    if (column == detailColumn())
        return line.detail;
    return line.settings.*settingFields()[size_t(column - FirstSetting)].member;
}

// The whole time, the port's adapter, and the whole detail, which the column may cut.
QVariant LedgerModel::toolTipOf(const LedgerLine &line, int column) const
{
    switch (column) {
    case Time:
        return line.time.toLocalTime().toString(Qt::ISODateWithMs);
    case Port:
        return line.adapter.isEmpty() ? QVariant() : line.adapter;
    default:
        return column == detailColumn() && !line.detail.isEmpty() ? QVariant(line.detail)
                                                                  : QVariant();
    }
}
