#include "settingstext.h"

#include "frames.h"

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

QString jsonSettings(std::vector<JsonMember> settings)
{
    for (JsonMember &setting : settings)
        setting.key.replace(u'-', u'_');
    return jsonObject(settings);
}
