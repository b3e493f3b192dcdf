// The bench's reading of its children: their --json objects and their exit statuses.
#include "batchengine/childoutput.h"

#include "contracts/exitstatus.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace ExitStatus;

namespace {
// The JSON object a command word printed on standard output with --json, if any.
QJsonObject jsonPrinted(const QByteArray &output)
{
    return QJsonDocument::fromJson(output.trimmed()).object();
}
} // namespace

std::optional<Settings> settingsPrinted(const QByteArray &output)
{
    const QJsonObject object = jsonPrinted(output);
    Settings settings;
    for (const SettingField &field : settingFields()) {
        const QJsonValue value = object.value(field.key);
        if (value.isString())
            settings.*field.member = value.toString();
        else if (value.isDouble())
            settings.*field.member = QString::number(value.toInteger());
        else
            return std::nullopt;
    }
    return settings;
}

// The Download says so with --json; one that ended before it could say (a crash, a signal) may
// have sent it, unless it never began.
bool requestMayHaveLeft(const CommandResult &result)
{
    const QJsonValue sent = jsonPrinted(result.output).value(QLatin1String("request_sent"));
    if (sent.isBool())
        return sent.toBool();
    switch (result.status) {
    case NotOpened:
    case Usage:
    case DataError:
    case CannotCreate:
    case IoError:
    case -1:
        return false;
    default:
        return true;
    }
}

bool noDongle(const CommandResult &result)
{
    return result.status == NoAnswer || result.status == PortGone;
}
