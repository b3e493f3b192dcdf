// A typed number in decimal or hexadecimal, to 32 bits, as the fields are read.
#include "config/numberconversion.h"

#include <limits>

namespace {

constexpr int MaxHexDigits = 8;

std::optional<qint32> parseDecimal(QStringView digits, bool negative)
{
    // Empty text and a sign with nothing after it both end here.
    if (digits.isEmpty())
        return std::nullopt;
    // The magnitude of the most negative value; stopping there keeps long inputs from
    // overflowing the accumulator.
    constexpr qint64 MaxMagnitude = qint64(std::numeric_limits<qint32>::max()) + 1;
    // With 64 bits the step before the check cannot overflow: the largest magnitude let through is
    // 2147483648, and ten times that plus 9 still fits.
    qint64 magnitude = 0;
    for (const QChar c : digits) {
        const char16_t ch = c.unicode();
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (ch - u'0');
        if (magnitude > MaxMagnitude)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    // The limit in the loop lets 2147483648 pass for both signs, but only -2147483648 fits 32
    // bits; the positive one is refused here.
    if (value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

std::optional<quint32> hexDigitValue(char16_t ch)
{
    if (ch >= u'0' && ch <= u'9')
        return ch - u'0';
    if (ch >= u'a' && ch <= u'f')
        return ch - u'a' + 10;
    if (ch >= u'A' && ch <= u'F')
        return ch - u'A' + 10;
    return std::nullopt;
}

std::optional<qint32> parseHex(QStringView digits, bool negative)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    int significantDigits = 0;
    for (const QChar c : digits) {
        const auto digit = hexDigitValue(c.unicode());
        if (!digit)
            return std::nullopt;
        // Leading zeros do not count, so "0x0000000012" is 18; once a digit other than zero was
        // seen, later zeros count too.
        if (value != 0 || *digit != 0)
            ++significantDigits;
        // Tested before the shift, as a ninth digit would push the first one out of the 32 bits.
        if (significantDigits > MaxHexDigits)
            return std::nullopt;
        value = value << 4 | *digit;
    }
    // Negation wraps within 32 bits, like the bit pattern itself.
    return qint32(negative ? 0u - value : value);
}

} // namespace

std::optional<qint32> parseNumber(QStringView text)
{
    qsizetype pos = 0;
    // Only spaces in front are skipped; a space after the sign or behind the number reaches the
    // digit loops and is refused.
    while (pos < text.size() && text[pos] == u' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    const QStringView rest = text.sliced(pos);
    // The sign is already taken off, so it stands before the prefix: "-$10" is -16, while "$-10"
    // does not convert.
    if (rest.startsWith(u"0x", Qt::CaseInsensitive))
        return parseHex(rest.sliced(2), negative);
    if (rest.startsWith(u'$') || rest.startsWith(u'x', Qt::CaseInsensitive))
        return parseHex(rest.sliced(1), negative);
    return parseDecimal(rest, negative);
}
