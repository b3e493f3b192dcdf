// buildConfigRecord on three texts split from the input, and configFromAnswer on the raw bytes.
#include "config/configrecord.h"
#include "config/numberconversion.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

using IpNumbers = std::array<qint32, 4>;

// An address read another way than the record's own: split at every dot, four numbers.
std::optional<IpNumbers> splitIp(const QString &text)
{
    const QStringList numbers = text.split(u'.');
    if (numbers.size() != 4)
        return std::nullopt;
    IpNumbers ip{};
    for (int i = 0; i < 4; ++i) {
        const auto number = parseNumber(numbers[i]);
        if (!number)
            return std::nullopt;
        ip[size_t(i)] = *number;
    }
    return ip;
}

bool holdsLowBytes(const IpNumbers &ip, const quint8 *bytes)
{
    return std::equal(ip.begin(), ip.end(), bytes,
                      [](qint32 number, quint8 byte) { return quint8(number) == byte; });
}

bool inRange(qint32 number, qint32 max)
{
    return number >= 0 && number <= max;
}

bool inRange(const IpNumbers &ip)
{
    return std::all_of(ip.begin(), ip.end(), [](qint32 number) { return inRange(number, 255); });
}

void checkFields(const ConfigFields &fields)
{
    const auto result = buildConfigRecord(fields);
    const auto local = splitIp(fields.localIp);
    const auto target = splitIp(fields.targetIp);
    const auto store = parseNumber(fields.storeCode);
    if (const auto *error = std::get_if<FieldError>(&result)) {
        // The first field in window order that does not convert is the one named.
        const QString expected = !local    ? QStringLiteral("LocalIP")
                                 : !target ? QStringLiteral("CookIP")
                                           : QStringLiteral("Store");
        check(error->caption == expected);
        check(!local || !target || !store);
        check(!rangeError(fields));
        return;
    }
    check(local && target && store);
    const auto &record = std::get<ConfigRecord>(result);
    check(holdsLowBytes(*local, record.data()));
    check(holdsLowBytes(*target, record.data() + 4));
    check(record[8] == quint8(*store >> 8) && record[9] == quint8(*store));
    // The first field in window order with a number out of range is the one named.
    QString ConfigFields::*const outOfRange = !inRange(*local)          ? &ConfigFields::localIp
                                              : !inRange(*target)       ? &ConfigFields::targetIp
                                              : !inRange(*store, 65535) ? &ConfigFields::storeCode
                                                                        : nullptr;
    const auto range = rangeError(fields);
    check(range ? range->field == outOfRange : !outOfRange);
}

void checkAnswer(QByteArrayView answer)
{
    const DeviceConfig config = configFromAnswer(answer);
    const qsizetype size = answer.size();
    check(config.localIp.has_value() == (size >= 13));
    check(config.targetIp.has_value() == (size >= 17));
    check(config.storeCode.has_value() == (size >= 19));
    check(config.flow.has_value() == (size >= 20));
    if (config.flow)
        check(*config.flow == quint8(answer[19]));
    if (size < 19)
        return;
    // The fields as shown make the record the answer carries, and are in range.
    const ConfigFields shown{*config.localIp, *config.targetIp, *config.storeCode};
    const auto result = buildConfigRecord(shown);
    const auto *record = std::get_if<ConfigRecord>(&result);
    check(record && std::equal(record->begin(), record->end(),
                               reinterpret_cast<const quint8 *>(answer.data()) + 9));
    check(!rangeError(shown));
}
} // namespace

// Up to the first two line feeds split the input into local IP, target IP and store code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    const QStringList texts = QString::fromUtf8(bytes).split(u'\n');
    const auto text = [&](qsizetype i) { return i < texts.size() ? texts[i] : QString(); };
    // The store code keeps any further line feeds, which it does not convert.
    checkFields({text(0), text(1), texts.mid(2).join(u'\n')});
    checkAnswer(bytes);
    return 0;
}
