// Which scanned codes may be a dongle's unit.
#include "ledger/unitcode.h"

#include <algorithm>

std::optional<QString> unitCodeFault(const QString &code)
{
    if (code.isEmpty())
        return QStringLiteral("the scan is empty");
    if (code.size() > MaxUnitLength) {
        return QStringLiteral("the scan has %1 characters, a unit at most %2")
            .arg(code.size())
            .arg(MaxUnitLength);
    }
    const auto control = std::find_if(code.begin(), code.end(),
                                      [](QChar c) { return c.category() == QChar::Other_Control; });
    if (control != code.end()) {
        return QStringLiteral("the scan holds a control character (U+%1)")
            .arg(control->unicode(), 4, 16, QLatin1Char('0'));
    }
    return std::nullopt;
}
