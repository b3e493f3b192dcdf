// What the ledger says of a unit or a row (History), and how find prints each of its lines.
#pragma once

#include "ledger/ledger.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The rows found and every line of them, in the order the ledger has them: a unit's dongle set up
// again has two rows, and a row a dongle gave back to be done again has two units.
struct History {
    QList<int> rows;
    // Each unit of the rows' lines once, in the order first written.
    QStringList units;
    std::vector<LedgerLine> lines;

    // "unit SN-0042: row 57", "unit SN-0042: rows 57, 61".
    QString unitHeading(const QString &unit) const;
    // "row 57: unit SN-0042", "row 57: units SN-0042, SN-0043", "row 57: no unit scanned".
    QString rowHeading(int row) const;
    // {"unit": "SN-0042", "rows": [57, 61]}
    QString unitJson(const QString &unit) const;
    // {"row": 57, "units": ["SN-0042"]}
    QString rowJson(int row) const;
};

// The rows whose lines carry the unit, with all their lines.
History historyOfUnit(const std::vector<LedgerLine> &lines, const QString &unit);
// The row's lines; no row when it has none.
History historyOfRow(const std::vector<LedgerLine> &lines, int row);
// The row whose lines carry these settings, as a dongle set up with that row holds them.
std::optional<int> rowWithSettings(const std::vector<LedgerLine> &lines, const Settings &settings);

// "2026-12-16T17:46:10.123Z row 57 done, /dev/ttyUSB0, bench-a, unit SN-0042: Verify OK ...":
// the time, row and outcome, then the port, the bench and the unit where known, the detail last.
QString plainLine(const LedgerLine &line);
// LedgerLine::toJson() with "bench" last, null in a bench's own CSV ledger.
QString jsonLine(const LedgerLine &line);
