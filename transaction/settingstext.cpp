// The settings' one table and the flows' names, and the settings printed, as JSON and compared.
#include "transaction/settingstext.h"

#include "protocol/frames.h"

#include <QStringList>

#include <algorithm>

// Blanks around the text do not count: " Hard " gives 1, and so does "1". Numbers are compared as
// texts, so "01" names nothing.
std::optional<int> flowIndexOf(const QString &text)
{
    const QString value = text.trimmed();
    for (int i = 0; i < int(FlowNames.size()); ++i) {
        for (const char *name : {FlowNames[size_t(i)], FlowItemTexts[size_t(i)]}) {
            if (value.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return i;
        }
        if (value == QString::number(i))
            return i;
    }
    return std::nullopt;
}

// A byte past the names is printed as its number, 3 as "3", so an unexpected flow stays visible in
// what is printed and compared.
QString flowName(quint8 flow)
{
    return flow < FlowNames.size() ? QLatin1String(FlowNames[flow]) : QString::number(flow);
}

namespace {
// Only the ASCII digits count, as the answer decides whether a text goes into JSON unquoted. An
// empty text is not a number.
bool isDigits(const QString &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// "a, b and c", with the word given for "and".
QString listed(const QStringList &items, const QString &lastWord)
{
    // An empty list gives an empty text and a single item stands alone, without the last word.
    if (items.size() < 2)
        return items.join(QString());
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + u' ' + lastWord + u' ' +
           items.back();
}

// Built from FlowNames, so a new flow shows up in the message by itself. The three names give
// "none, hard or xon-xoff, or 0, 1 or 2".
QString flowChoices()
{
    QStringList names;
    QStringList numbers;
    for (size_t i = 0; i < FlowNames.size(); ++i) {
        names << QLatin1String(FlowNames[i]);
        numbers << QString::number(i);
    }
    const QString orWord = QStringLiteral("or");
    return listed(names, orWord) + QStringLiteral(", or ") + listed(numbers, orWord);
}

template <std::optional<QString> DeviceConfig::*member>
std::optional<QString> printField(const DeviceConfig &config)
{
    return config.*member;
}

std::optional<QString> printFlow(const DeviceConfig &config)
{
    return config.flow ? std::optional(flowName(*config.flow)) : std::nullopt;
}

// The field converted with the others at their defaults, so that each faulty field of a plan's
// row is named, not only the first.
template <QString ConfigFields::*field, std::optional<QString> DeviceConfig::*member>
std::variant<QString, SettingFault> readField(const QString &text)
{
    // Only the field asked for differs from the defaults, so an error found below is put down to
    // this text.
    ConfigFields fields = defaultConfigFields();
    fields.*field = text;
    const auto record = buildConfigRecord(fields);
    if (const auto *error = std::get_if<FieldError>(&record))
        return SettingFault{error->text};
    if (auto range = rangeError(fields))
        return SettingFault{std::move(range->text)};
    // The text is taken back out of the record, so it comes out as a configuration prints it and
    // not as it was typed. The flow of 0 only fills the argument: readFlow() handles that setting.
    return *(configFromRecord(std::get<ConfigRecord>(record), 0).*member);
}

// Gives the command line's name whichever form came in: "1" and "Hard" both become "hard". The
// true puts the value first in the message, as its text is written to follow it.
std::variant<QString, SettingFault> readFlow(const QString &text)
{
    if (const std::optional<int> index = flowIndexOf(text))
        return flowName(quint8(*index));
    return SettingFault{QStringLiteral("names no flow; it takes %1").arg(flowChoices()), true};
}
} // namespace

const std::vector<SettingField> &settingFields()
{
    // Built at the first call and kept until the program ends, so references to its rows stay
    // valid. The order of the rows is the order of settingTexts(), of both membersOf() and so of
    // the pairs verify() compares.
    static const std::vector<SettingField> fields{
        {QStringLiteral("local-ip"), QStringLiteral("local_ip"), QStringLiteral("Local IP"),
         &Settings::localIp, false, printField<&DeviceConfig::localIp>,
         readField<&ConfigFields::localIp, &DeviceConfig::localIp>},
        {QStringLiteral("target-ip"), QStringLiteral("target_ip"), QStringLiteral("Target IP"),
         &Settings::targetIp, false, printField<&DeviceConfig::targetIp>,
         readField<&ConfigFields::targetIp, &DeviceConfig::targetIp>},
        {QStringLiteral("store-code"), QStringLiteral("store_code"), QStringLiteral("Store code"),
         &Settings::storeCode, true, printField<&DeviceConfig::storeCode>,
         readField<&ConfigFields::storeCode, &DeviceConfig::storeCode>},
        {QStringLiteral("flow"), QStringLiteral("flow"), QStringLiteral("Flow"), &Settings::flow,
         true, printFlow, readFlow},
    };
    return fields;
}

// Goes through a record as a real configuration does, so the defaults are printed in the same
// form; flow 0 gives "none". The defaults must convert, or std::get throws.
Settings defaultSettings()
{
    const auto record = buildConfigRecord(defaultConfigFields());
    return settingsOf(configFromRecord(std::get<ConfigRecord>(record), 0));
}

Settings settingsOf(const DeviceConfig &config)
{
    Settings settings;
    // A setting the configuration lacks becomes an empty text, which membersOf() for Settings
    // turns back into no value.
    for (const SettingField &field : settingFields())
        settings.*field.member = field.print(config).value_or(QString());
    return settings;
}

QStringList settingTexts(const Settings &settings)
{
    QStringList texts;
    for (const SettingField &field : settingFields())
        texts << settings.*field.member;
    return texts;
}

std::vector<JsonMember> membersOf(const DeviceConfig &config)
{
    std::vector<JsonMember> members;
    for (const SettingField &field : settingFields()) {
        const std::optional<QString> value = field.print(config);
        // Numeric alone is not enough: flow 1 is the text "hard" and is quoted, while flow byte 7
        // is "7" and goes out as a number.
        members.push_back({field.name, value, field.numeric && value && isDigits(*value)});
    }
    return members;
}

std::vector<JsonMember> membersOf(const Settings &settings)
{
    std::vector<JsonMember> members;
    for (const SettingField &field : settingFields()) {
        const QString &value = settings.*field.member;
        // Empty becomes no value, as it is in the list made from a DeviceConfig, so the two kinds
        // of list can be compared by verify().
        members.push_back({field.name, value.isEmpty() ? std::nullopt : std::optional(value),
                           field.numeric && isDigits(value)});
    }
    return members;
}

// Works on a copy: "local-ip" becomes "local_ip" and so on, while a key that is in no row stays as
// it is.
QString jsonSettings(const std::vector<JsonMember> &settings)
{
    std::vector<JsonMember> keyed = settings;
    for (JsonMember &member : keyed) {
        for (const SettingField &field : settingFields()) {
            if (member.key == field.name)
                member.key = field.key;
        }
    }
    return jsonObject(keyed);
}

// Pairs the members by position and not by name, so read must hold at least as many as written, in
// the same order; lists from either membersOf() do. Only the values count, not isNumber.
Verification verify(const std::vector<JsonMember> &written, const std::vector<JsonMember> &read)
{
    QStringList differences;
    for (size_t i = 0; i < written.size(); ++i) {
        if (read[i].value != written[i].value) {
            // A setting missing from the answer differs from one that was written, and reads for
            // example "store-code written 4660, read nothing".
            differences << QStringLiteral("%1 written %2, read %3")
                               .arg(written[i].key, written[i].value.value_or(QString()),
                                    read[i].value.value_or(QStringLiteral("nothing")));
        }
    }
    if (differences.isEmpty())
        return {true, QStringLiteral("Verify OK - the dongle holds the settings written")};
    return {false, QStringLiteral("Verify failed - ") + differences.join(QStringLiteral("; "))};
}
