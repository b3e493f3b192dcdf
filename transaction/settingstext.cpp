#include "settingstext.h"

#include "frames.h"

#include <QStringList>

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

QString flowName(quint8 flow)
{
    return flow < FlowNames.size() ? QLatin1String(FlowNames[flow]) : QString::number(flow);
}

std::vector<JsonMember> settingsOf(const DeviceConfig &config)
{
    const std::optional<QString> flow =
        config.flow ? std::optional(flowName(*config.flow)) : std::nullopt;
    return {{QStringLiteral("local-ip"), config.localIp},
            {QStringLiteral("target-ip"), config.targetIp},
            {QStringLiteral("store-code"), config.storeCode, true},
            {QStringLiteral("flow"), flow, config.flow && *config.flow >= FlowNames.size()}};
}

QStringList settingNames()
{
    QStringList names;
    for (const JsonMember &setting : settingsOf(DeviceConfig{}))
        names << setting.key;
    return names;
}

QString jsonKey(QString name)
{
    return name.replace(u'-', u'_');
}

QString jsonSettings(std::vector<JsonMember> settings)
{
    for (JsonMember &setting : settings)
        setting.key = jsonKey(setting.key);
    return jsonObject(settings);
}

Verification verify(const std::vector<JsonMember> &written, const std::vector<JsonMember> &read)
{
    QStringList differences;
    for (size_t i = 0; i < written.size(); ++i) {
        if (read[i].value != written[i].value) {
            differences << QStringLiteral("%1 written %2, read %3")
                               .arg(written[i].key, written[i].value.value_or(QString()),
                                    read[i].value.value_or(QStringLiteral("nothing")));
        }
    }
    if (differences.isEmpty())
        return {true, QStringLiteral("Verify OK - the dongle holds the settings written")};
    return {false, QStringLiteral("Verify failed - ") + differences.join(QStringLiteral("; "))};
}
