// The fields converted into the record and checked for range, and the settings read out of an
// answer or a record.
#include "config/configrecord.h"

#include "config/numberconversion.h"

#include <QStringList>

#include <algorithm>

namespace {

using IpNumbers = std::array<qint32, 4>;

// The four numbers as typed; nothing when one of them does not convert.
std::optional<IpNumbers> parseIp(QStringView text)
{
    IpNumbers ip{};
    for (std::size_t i = 0; i + 1 < ip.size(); ++i) {
        const qsizetype dot = text.indexOf(u'.');
        // Without a dot the number before it is empty, which does not convert.
        if (dot < 0)
            return std::nullopt;
        const auto number = parseNumber(text.first(dot));
        if (!number)
            return std::nullopt;
        // The number is kept as typed, even 256 or -1: rangeError needs it whole to name it, and
        // buildConfigRecord cuts it to a byte itself.
        ip[i] = *number;
        text = text.sliced(dot + 1);
    }
    // A fifth number leaves a dot here, so it does not convert either.
    const auto last = parseNumber(text);
    if (!last)
        return std::nullopt;
    ip.back() = *last;
    return ip;
}

constexpr qint32 MaxIpNumber = 255;
constexpr qint32 MaxStoreCode = 65535;

// Names the first number out of range, counted from one in words; nothing means that all four fit
// a byte.
std::optional<QString> ipRangeError(const IpNumbers &ip)
{
    static const std::array<const char *, 4> Ordinals{"first", "second", "third", "fourth"};
    for (std::size_t i = 0; i < ip.size(); ++i) {
        if (ip[i] < 0 || ip[i] > MaxIpNumber)
            return QStringLiteral("its %1 number, %2, is not 0 to %3")
                .arg(QLatin1String(Ordinals[i]))
                .arg(ip[i])
                .arg(MaxIpNumber);
    }
    return std::nullopt;
}

// The offsets follow the record's layout after the 9-byte header: 4 bytes of local IP end at 13, 4
// of target IP at 17, 2 of store code at 19, where the flow byte lies. A change to one moves those
// after it.
constexpr qsizetype LocalIpOffset = 9;
constexpr qsizetype TargetIpOffset = 13;
constexpr qsizetype StoreCodeOffset = 17;
constexpr qsizetype FlowOffset = 19;

// byteAt does not check its offset, so each read of an answer asks this first.
bool holds(QByteArrayView answer, qsizetype offset, qsizetype count)
{
    return answer.size() >= offset + count;
}

quint8 byteAt(QByteArrayView answer, qsizetype offset)
{
    // A plain char may be signed, and without the cast the byte 0xC0 could read as -64 instead of
    // 192.
    return quint8(answer[offset]);
}

std::optional<QString> dottedIp(QByteArrayView answer, qsizetype offset)
{
    constexpr qsizetype Count = 4;
    // An address is given whole or not at all: an answer of 12 bytes holds three of the local IP's
    // four and yields nothing.
    if (!holds(answer, offset, Count))
        return std::nullopt;
    QStringList numbers;
    for (qsizetype i = 0; i < Count; ++i)
        numbers << QString::number(byteAt(answer, offset + i));
    return numbers.join(u'.');
}

} // namespace

ConfigFields defaultConfigFields()
{
    return {QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.2"), QStringLiteral("12")};
}

std::variant<ConfigRecord, FieldError> buildConfigRecord(const ConfigFields &fields)
{
    const auto localIp = parseIp(fields.localIp);
    if (!localIp)
        return FieldError{QStringLiteral("IP error"), QStringLiteral("LocalIP")};
    const auto targetIp = parseIp(fields.targetIp);
    if (!targetIp)
        return FieldError{QStringLiteral("IP error"), QStringLiteral("CookIP")};
    const auto storeCode = parseNumber(fields.storeCode);
    if (!storeCode)
        return FieldError{QStringLiteral("Store error"), QStringLiteral("Store")};

    // Each number keeps only its low bits, as the window gives them.
    ConfigRecord record{};
    // The conversion to quint8 keeps the low 8 bits, so 256 becomes 0 and -1 becomes 255.
    const auto toByte = [](qint32 number) { return quint8(number); };
    // Each transform returns the place after its last byte, where the next field starts: the local
    // IP fills bytes 0 to 3, the target IP 4 to 7, and storeStart is byte 8.
    const auto targetStart = std::ranges::transform(*localIp, record.begin(), toByte).out;
    const auto storeStart = std::ranges::transform(*targetIp, targetStart, toByte).out;
    // High byte first: 300 is stored as 1 and 44, which configFromAnswer reads back as 1 * 256 +
    // 44.
    storeStart[0] = quint8(*storeCode >> 8);
    storeStart[1] = quint8(*storeCode);
    return record;
}

std::optional<RangeError> rangeError(const ConfigFields &fields)
{
    const auto localIp = parseIp(fields.localIp);
    const auto targetIp = parseIp(fields.targetIp);
    const auto storeCode = parseNumber(fields.storeCode);
    // All three fields must convert before any range is judged, so a local IP with 256 in it goes
    // unreported here while the store code is not a number.
    if (!localIp || !targetIp || !storeCode)
        return std::nullopt;
    // The member pointer in the result tells the caller which field it was; runDownload finds the
    // matching option by it.
    if (auto error = ipRangeError(*localIp))
        return RangeError{&ConfigFields::localIp, std::move(*error)};
    if (auto error = ipRangeError(*targetIp))
        return RangeError{&ConfigFields::targetIp, std::move(*error)};
    if (*storeCode < 0 || *storeCode > MaxStoreCode)
        return RangeError{&ConfigFields::storeCode,
                          QStringLiteral("%1 is not 0 to %2").arg(*storeCode).arg(MaxStoreCode)};
    return std::nullopt;
}

DeviceConfig configFromAnswer(QByteArrayView answer)
{
    // Each field is tested by itself, so a short answer still gives what it holds: one of 17 bytes
    // gives both addresses, but no store code and no flow.
    DeviceConfig config;
    config.localIp = dottedIp(answer, LocalIpOffset);
    config.targetIp = dottedIp(answer, TargetIpOffset);
    if (holds(answer, StoreCodeOffset, 2)) {
        const int storeCode =
            byteAt(answer, StoreCodeOffset) * 256 + byteAt(answer, StoreCodeOffset + 1);
        config.storeCode = QString::number(storeCode);
    }
    if (holds(answer, FlowOffset, 1))
        config.flow = byteAt(answer, FlowOffset);
    return config;
}

DeviceConfig configFromRecord(const ConfigRecord &record, quint8 flow)
{
    // The record and the flow byte lie in an answer right after its 9-byte header.
    QByteArray answer(LocalIpOffset, '\0');
    // 9 header bytes and 10 of the record put the flow byte at offset 19. The header's zeros are
    // only filler, as configFromAnswer reads nothing before offset 9.
    answer.append(reinterpret_cast<const char *>(record.data()), qsizetype(record.size()));
    answer.append(char(flow));
    return configFromAnswer(answer);
}
