// buildConfigRecord on three texts split from the input, and configFromAnswer on the raw bytes.
#include "configrecord.h"
#include "numberconversion.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// An address read another way than the record's own: split at every dot, four numbers.
std::optional<std::array<quint8, 4>> splitIp(const QString &text)
{
    const QStringList numbers = text.split(u'.');
    if (numbers.size() != 4)
        return std::nullopt;
    std::array<quint8, 4> ip{};
    for (int i = 0; i < 4; ++i) {
        const auto number = parseNumber(numbers[i]);
        if (!number)
            return std::nullopt;
        ip[size_t(i)] = quint8(*number);
    }
    return ip;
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
        return;
    }
    check(local && target && store);
    const auto &record = std::get<ConfigRecord>(result);
    check(std::equal(local->begin(), local->end(), record.begin()));
    check(std::equal(target->begin(), target->end(), record.begin() + 4));
    check(record[8] == quint8(*store >> 8) && record[9] == quint8(*store));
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
    // The fields as shown make the record the answer carries.
    const auto result = buildConfigRecord({*config.localIp, *config.targetIp, *config.storeCode});
    const auto *record = std::get_if<ConfigRecord>(&result);
    check(record && std::equal(record->begin(), record->end(),
                               reinterpret_cast<const quint8 *>(answer.data()) + 9));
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
