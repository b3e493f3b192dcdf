// What a drawn label says of a dongle, and the text of its QR code.
#pragma once

#include "transaction/settingstext.h"

#include <QString>

// What a label says of one dongle: its row of the plan, the settings it was given, where it was
// made, and its unit when it was scanned.
struct DongleLabel {
    int row = 0;
    Settings settings;
    QString plan;
    QString bench;
    QString unit{};

    bool operator==(const DongleLabel &) const = default;
};

// The text of the label's QR code, which a scanner reads back:
//   TOLVANE1;row=57;local-ip=10.1.0.57;target-ip=10.1.0.254;store-code=4660;flow=hard
// "TOLVANE1" names the form; then the row and each setting as NAME=VALUE, named and ordered as
// the plan's columns, split by ';', then unit=UNIT when the dongle has one. A '%', ';' or '=' in
// a value is written as %25, %3B or %3D.
QString labelCodeText(const DongleLabel &label);
