// Which scanned codes may be a dongle's unit.
#include "ledger/unitcode.h"

#include <algorithm>

// Checks a scanned code and returns the first fault as text: empty, then too long, then a control
// character. A tab, for example, is told as U+0009.
std::optional<QString> scanFault(const QString &code, qsizetype maxLength)
{
    if (code.isEmpty())
        return QStringLiteral("the scan is empty");
    if (code.size() > maxLength) {
        // The limit passed in picks the word: 130 characters against 128 gives "a unit at most
        // 128", and another limit says "a label".
        return QStringLiteral("the scan has %1 characters, %2 at most %3")
            .arg(code.size())
            .arg(maxLength == MaxUnitLength ? QStringLiteral("a unit") : QStringLiteral("a label"))
            .arg(maxLength);
    }
    const auto control = std::find_if(code.begin(), code.end(),
                                      [](QChar c) { return c.category() == QChar::Other_Control; });
    if (control != code.end()) {
        return QStringLiteral("the scan holds a control character (U+%1)")
            .arg(control->unicode(), 4, 16, QLatin1Char('0'));
    }
    return std::nullopt;
}

std::optional<QString> unitCodeFault(const QString &code)
{
    return scanFault(code, MaxUnitLength);
}
