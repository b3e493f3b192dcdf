#include "configrecord.h"

#include "numberconversion.h"

#include <QStringList>

#include <algorithm>

namespace {

using IpBytes = std::array<quint8, 4>;

// Each number keeps only its low 8 bits; nothing when one of the four does not convert.
std::optional<IpBytes> parseIp(QStringView text)
{
    IpBytes ip{};
    for (std::size_t i = 0; i + 1 < ip.size(); ++i) {
        const qsizetype dot = text.indexOf(u'.');
        // Without a dot the number before it is empty, which does not convert.
        if (dot < 0)
            return std::nullopt;
        const auto number = parseNumber(text.first(dot));
        if (!number)
            return std::nullopt;
        ip[i] = quint8(*number);
        text = text.sliced(dot + 1);
    }
    // A fifth number leaves a dot here, so it does not convert either.
    const auto last = parseNumber(text);
    if (!last)
        return std::nullopt;
    ip.back() = quint8(*last);
    return ip;
}

constexpr qsizetype LocalIpOffset = 9;
constexpr qsizetype TargetIpOffset = 13;
constexpr qsizetype StoreCodeOffset = 17;
constexpr qsizetype FlowOffset = 19;

bool holds(QByteArrayView answer, qsizetype offset, qsizetype count)
{
    return answer.size() >= offset + count;
}

quint8 byteAt(QByteArrayView answer, qsizetype offset)
{
    return quint8(answer[offset]);
}

std::optional<QString> dottedIp(QByteArrayView answer, qsizetype offset)
{
    constexpr qsizetype Count = 4;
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

    ConfigRecord record{};
    const auto targetStart = std::copy(localIp->begin(), localIp->end(), record.begin());
    const auto storeStart = std::copy(targetIp->begin(), targetIp->end(), targetStart);
    storeStart[0] = quint8(*storeCode >> 8);
    storeStart[1] = quint8(*storeCode);
    return record;
}

DeviceConfig configFromAnswer(QByteArrayView answer)
{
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
    answer.append(reinterpret_cast<const char *>(record.data()), qsizetype(record.size()));
    answer.append(char(flow));
    return configFromAnswer(answer);
}
