// The label, the dongle and the ledger compared, each difference said as the operator reads it.
#include "batchengine/checkverdict.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace {
QString joined(const Settings &settings)
{
    return settingTexts(settings).join(u' ');
}

// Each text ends the sentence "row N is not done in the ledger: it is ...", so it is lower case
// with no full stop. The switch has no default, which lets a compiler that warns about unhandled
// enumerators point out a state added later.
QString stateName(RowBook::State state)
{
    using State = RowBook::State;
    switch (state) {
    case State::Queued:
        return QStringLiteral("still to be done");
    case State::InProgress:
        return QStringLiteral("in progress");
    case State::Done:
        return QStringLiteral("done");
    case State::SetAside:
        return QStringLiteral("set aside");
    case State::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

// A scanned label can carry a row number the plan lacks, so the label's checkVerdict asks this
// before it calls book.row() with that number.
bool inPlan(const RowBook &book, int line)
{
    return std::any_of(book.rows().begin(), book.rows().end(),
                       [line](const RowBook::Row &row) { return row.plan.line == line; });
}

// Stands as a difference of its own and also as the tail of a longer sentence in the unit's
// checkVerdict, so its wording must fit both.
QString holdsNoRow(const Settings &held)
{
    return QStringLiteral("the dongle holds no row's settings (%1)").arg(joined(held));
}

// The ledger's unit of the row against the one scanned, when both are known.
std::optional<QString> unitDiffers(const RowBook::Row &row, const QString &unit)
{
    // With no unit scanned there is nothing to compare, even if the ledger has a unit for the row.
    if (unit.isEmpty() || row.unit == unit)
        return std::nullopt;
    if (row.unit.isEmpty()) {
        return QStringLiteral("the ledger has no unit for row %1, this is %2")
            .arg(row.plan.line)
            .arg(unit);
    }
    // Both units go in through one arg() call, so that a "%3" inside the ledger's unit is not
    // taken for a place marker.
    return QStringLiteral("the ledger has row %1 on unit %2, this is %3")
        .arg(row.plan.line)
        .arg(row.unit, unit);
}

// Agreement is derived from the empty list and never set apart from it, so agrees and reason
// cannot contradict each other.
CheckVerdict verdictOf(int row, const QStringList &differences, const QString &unit)
{
    return {differences.isEmpty(), row, differences.join(QStringLiteral("; ")), unit};
}
} // namespace

// Differences are collected, not stopped at the first. A label of row 7 on a dongle that holds row
// 9's settings, with row 7 in progress, gives a verdict of row 7 with both differences joined by
// "; ".
CheckVerdict checkVerdict(const RowBook &book, const ScannedLabel &label, const Settings &held)
{
    const RowBook::Row *holding = book.holding(held);
    QStringList differences;
    if (!inPlan(book, label.row)) {
        differences << QStringLiteral("the label's row %1 is not in the plan").arg(label.row);
        if (!holding)
            differences << holdsNoRow(held);
        // Without a planned row there is no state, unit or settings to compare, so the verdict
        // falls to the row the dongle holds, or to 0.
        return verdictOf(holding ? holding->plan.line : 0, differences, label.unit);
    }
    const RowBook::Row &row = book.row(label.row);
    if (label.settings != row.plan.settings) {
        differences << QStringLiteral("the label's settings %1 differ from row %2's in the plan, "
                                      "%3")
                           .arg(joined(label.settings))
                           .arg(label.row)
                           .arg(joined(row.plan.settings));
    }
    if (!holding) {
        differences << holdsNoRow(held);
    } else if (holding->plan.line != label.row) {
        differences << QStringLiteral("the dongle holds row %1's settings: this label belongs to "
                                      "another dongle")
                           .arg(holding->plan.line);
    }
    if (row.state != RowBook::State::Done) {
        differences << QStringLiteral("row %1 is not done in the ledger: it is %2")
                           .arg(label.row)
                           .arg(stateName(row.state));
    }
    if (const std::optional<QString> unit = unitDiffers(row, label.unit))
        differences << *unit;
    return verdictOf(label.row, differences, label.unit);
}

CheckVerdict checkVerdict(const RowBook &book, const ScannedUnit &scanned, const Settings &held)
{
    const RowBook::Row *holding = book.holding(held);
    // Only a done row counts here: a unit the ledger has on a row in another state is treated as
    // not found.
    const RowBook::Row *ofUnit = book.ofUnit(scanned.unit, RowBook::State::Done);
    QStringList differences;
    if (!ofUnit) {
        // What the ledger has of the dongle's own row tells most.
        if (!holding) {
            differences << QStringLiteral("unit %1 has no row done in the ledger").arg(scanned.unit)
                        << holdsNoRow(held);
            return verdictOf(0, differences, scanned.unit);
        }
        // The unit's difference is said only when the dongle's row has a unit of its own. If it
        // has none, or has this same unit but is not done, the text below fits better.
        if (const std::optional<QString> unit = unitDiffers(*holding, scanned.unit);
            unit && !holding->unit.isEmpty()) {
            differences << *unit;
        } else {
            differences
                << QStringLiteral("unit %1 has no row done in the ledger").arg(scanned.unit);
        }
        if (holding->state != RowBook::State::Done) {
            differences << QStringLiteral("row %1 is not done in the ledger: it is %2")
                               .arg(holding->plan.line)
                               .arg(stateName(holding->state));
        }
        // At least one difference has been added on this path, so this verdict never agrees.
        return verdictOf(holding->plan.line, differences, scanned.unit);
    }
    if (!holding) {
        differences << QStringLiteral("the ledger has unit %1 on row %2, and %3")
                           .arg(scanned.unit)
                           .arg(ofUnit->plan.line)
                           .arg(holdsNoRow(held));
    } else if (holding != ofUnit) {
        // The rows are compared by address, so both lookups must point at the book's own rows and
        // not at copies.
        differences << QStringLiteral("the ledger has unit %1 on row %2, and the dongle holds row "
                                      "%3's settings")
                           .arg(scanned.unit)
                           .arg(ofUnit->plan.line)
                           .arg(holding->plan.line);
    }
    return verdictOf(ofUnit->plan.line, differences, scanned.unit);
}
