// A dongle's unit: the code a scanner reads off it, and which codes a unit may be.
#pragma once

#include <QString>

#include <optional>

// A scanner types a maker's serial or a QR code's text; longer is a scan gone wrong.
inline constexpr qsizetype MaxUnitLength = 128;
// At a check station the scan is a label's QR text, which holds the row, its settings and the
// unit too.
inline constexpr qsizetype MaxLabelScanLength = 512;

// Why the scan cannot be taken (empty, longer than maxLength, a control character), or nothing
// when it can.
std::optional<QString> scanFault(const QString &code, qsizetype maxLength);
// The same for a unit.
std::optional<QString> unitCodeFault(const QString &code);
