// What a check station makes of a dongle (checkVerdict): its label's scan, the settings it holds
// and the ledger compared.
#pragma once

#include "labeldraw/labelscan.h"
#include "ledger/rowbook.h"

#include <QString>

// The three agree, or what differs.
struct CheckVerdict {
    bool agrees = false;
    // The row the verdict is of: the label's, else the one whose settings the dongle holds; 0
    // when none can be named, and the verdict is recorded nowhere.
    int row = 0;
    // What differs, each difference in its own words; empty when they agree.
    QString reason;
    // The unit scanned, from the label or the unit's own code; empty when none was.
    QString unit;

    bool operator==(const CheckVerdict &) const = default;
};

// The label's row and settings or the unit scanned, against the row whose settings the dongle
// holds (held) and the ledger's state and unit of each. A scan that is no label (BadLabelScan)
// is no verdict: it is refused before.
CheckVerdict checkVerdict(const RowBook &book, const ScannedLabel &label, const Settings &held);
CheckVerdict checkVerdict(const RowBook &book, const ScannedUnit &scanned, const Settings &held);
