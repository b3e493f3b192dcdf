// A unit's or a row's lines picked out of a ledger's, and find's texts of them.
#include "finder/history.h"

#include "transaction/jsontext.h"

#include <algorithm>

namespace {

// Picks a history out of a ledger's lines in two steps: the rows wanted are found first, by unit
// or by number, and historyOfRows then gathers every line of those rows. A unit's history thus
// also holds lines of its rows that carry another unit or none. The lines keep the ledger's order,
// while the rows are sorted by number. The remaining functions turn a History or a single line
// into plain text or JSON.
History historyOfRows(const std::vector<LedgerLine> &lines, const QList<int> &rows)
{
    History history;
    history.rows = rows;
    std::sort(history.rows.begin(), history.rows.end());
    for (const LedgerLine &line : lines) {
        if (!rows.contains(line.row))
            continue;
        history.lines.push_back(line);
        if (!line.unit.isEmpty() && !history.units.contains(line.unit))
            history.units << line.unit;
    }
    return history;
}

QString numbers(const QList<int> &values)
{
    QStringList texts;
    for (const int value : values)
        texts << QString::number(value);
    return texts.join(QStringLiteral(", "));
}

} // namespace

History historyOfUnit(const std::vector<LedgerLine> &lines, const QString &unit)
{
    QList<int> rows;
    for (const LedgerLine &line : lines) {
        // A row enters once, however many of its lines carry the unit.
        if (line.unit == unit && !rows.contains(line.row))
            rows << line.row;
    }
    return historyOfRows(lines, rows);
}

History historyOfRow(const std::vector<LedgerLine> &lines, int row)
{
    // A row without a line gives an empty list of rows instead of the number asked for, which is
    // how runFind tells that nothing was found.
    const bool written = std::any_of(lines.begin(), lines.end(),
                                     [row](const LedgerLine &line) { return line.row == row; });
    return historyOfRows(lines, written ? QList<int>{row} : QList<int>{});
}

std::optional<int> rowWithSettings(const std::vector<LedgerLine> &lines, const Settings &settings)
{
    // The first match in the ledger's order wins, should several rows hold equal settings.
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const LedgerLine &l) { return l.settings == settings; });
    return line == lines.end() ? std::nullopt : std::optional(line->row);
}

QString History::unitHeading(const QString &unit) const
{
    return QStringLiteral("unit %1: %2 %3")
        .arg(unit, rows.size() == 1 ? QStringLiteral("row") : QStringLiteral("rows"),
             numbers(rows));
}

QString History::rowHeading(int row) const
{
    if (units.isEmpty())
        return QStringLiteral("row %1: no unit scanned").arg(row);
    return QStringLiteral("row %1: %2 %3")
        .arg(row)
        .arg(units.size() == 1 ? QStringLiteral("unit") : QStringLiteral("units"),
             units.join(QStringLiteral(", ")));
}

QString History::unitJson(const QString &unit) const
{
    return QStringLiteral("{\"unit\": %1, \"rows\": [%2]}").arg(jsonString(unit), numbers(rows));
}

QString History::rowJson(int row) const
{
    QStringList quoted;
    for (const QString &unit : units)
        quoted << jsonString(unit);
    return QStringLiteral("{\"row\": %1, \"units\": [%2]}")
        .arg(row)
        .arg(quoted.join(QStringLiteral(", ")));
}

QString plainLine(const LedgerLine &line)
{
    // The port is listed even when empty; the bench and the unit only when known.
    QStringList where{line.port};
    if (!line.bench.isEmpty())
        where << line.bench;
    if (!line.unit.isEmpty())
        where << QStringLiteral("unit ") + line.unit;
    // The outcome and the places go in by one arg() call, which fills both at once, so that a "%1"
    // within a unit is not taken for a place to fill. The detail is appended afterwards for the
    // same reason.
    QString text = QStringLiteral("%1 row %2 %3, %4")
                       .arg(line.time.toUTC().toString(Qt::ISODateWithMs))
                       .arg(line.row)
                       .arg(outcomeName(line.outcome), where.join(QStringLiteral(", ")));
    if (!line.detail.isEmpty())
        text += QStringLiteral(": ") + line.detail;
    // A detail or a unit is one line in the ledger; so it stays here.
    return text.replace(u'\n', u' ').replace(u'\r', u' ');
}

QString jsonLine(const LedgerLine &line)
{
    // The closing brace is cut off, the bench added and the brace put back: {"row": 57} would
    // become {"row": 57, "bench": null}. This holds only while toJson() ends in its brace, with no
    // newline after it.
    return line.toJson().chopped(1) + QStringLiteral(", \"bench\": ") +
           (line.bench.isEmpty() ? QStringLiteral("null") : jsonString(line.bench)) + u'}';
}
