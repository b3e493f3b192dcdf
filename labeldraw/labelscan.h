// A scan at the check station read back: a label's QR text, or a unit's own code.
#pragma once

#include "transaction/settingstext.h"

#include <QString>

#include <variant>

// What a label's QR text says (labelCodeText()): its row, the settings it was given and, when
// the dongle was scanned as it was set up, its unit.
struct ScannedLabel {
    int row = 0;
    Settings settings;
    // Empty when the label names none.
    QString unit;

    bool operator==(const ScannedLabel &) const = default;
};

// Any code that is not a label's: the unit's own, as a maker's serial sticker carries it.
struct ScannedUnit {
    QString unit;

    bool operator==(const ScannedUnit &) const = default;
};

// A text of a label's form that cannot be read (reason): a scan gone wrong, or a label of a
// later form.
struct BadLabelScan {
    QString reason;

    bool operator==(const BadLabelScan &) const = default;
};

using LabelScan = std::variant<ScannedLabel, ScannedUnit, BadLabelScan>;

// The code as a scanner gave it, already checked to be a possible unit (unitCodeFault).
LabelScan readLabelScan(const QString &code);
