// parseNumber on any text, read as Latin-1 and as UTF-8, against properties it must keep.
#include "config/numberconversion.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Blanks, at most one sign, then at least one ASCII digit and nothing else.
bool isPlainDecimal(QStringView text)
{
    qsizetype pos = 0;
    while (pos < text.size() && text[pos] == u' ')
        ++pos;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
        ++pos;
    if (pos == text.size())
        return false;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < u'0' || text[pos] > u'9')
            return false;
    }
    return true;
}

void checkText(const QString &text)
{
    const auto number = parseNumber(text);

    // Leading blanks never change the result.
    check(parseNumber(u' ' + text) == number);

    // Plain decimal text converts exactly when Qt's own conversion finds it in range.
    if (isPlainDecimal(text)) {
        bool ok = false;
        const qlonglong qtValue = text.toLongLong(&ok);
        const bool inRange = ok && qtValue >= INT32_MIN && qtValue <= INT32_MAX;
        check(number.has_value() == inRange);
        if (number)
            check(*number == qtValue);
    }

    if (!number)
        return;
    // Printed back in decimal or as the 32-bit hexadecimal pattern, it converts to itself.
    const auto pattern = quint32(*number);
    check(parseNumber(QString::number(*number)) == number);
    check(parseNumber(u'$' + QString::number(pattern, 16)) == number);
    check(parseNumber(QStringLiteral("0X") + QString::number(pattern, 16).toUpper()) == number);
    check(parseNumber(QStringLiteral("-x") + QString::number(pattern, 16)) == qint32(0u - pattern));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *text = reinterpret_cast<const char *>(data);
    checkText(QString::fromLatin1(text, qsizetype(size)));
    checkText(QString::fromUtf8(text, qsizetype(size)));
    return 0;
}
