// A dongle's unit: the code a scanner reads off it, and which codes a unit may be.
#pragma once

#include <QString>

#include <optional>

// A scanner types a maker's serial or a QR code's text; longer is a scan gone wrong.
inline constexpr qsizetype MaxUnitLength = 128;

// Why the code cannot be a unit (empty, too long, a control character), or nothing when it can.
std::optional<QString> unitCodeFault(const QString &code);
