// The number conversion the IP addresses and the store code go through, as the window reads them.
#pragma once

#include <QStringView>

#include <optional>

// Converts a typed whole number: leading blanks, one sign, then decimal digits or hexadecimal
// digits after "$", "x", "X", "0x" or "0X", and nothing else. Hexadecimal keeps the 32-bit
// pattern, so "$FFFFFFFF" is -1.
std::optional<qint32> parseNumber(QStringView text);
