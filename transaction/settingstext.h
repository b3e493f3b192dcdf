// A dongle's settings as texts, and settingFields(), the one table of their names that every front
// goes through.
#pragma once

#include "config/configrecord.h"
#include "transaction/jsontext.h"

#include <QString>

#include <array>
#include <optional>
#include <variant>
#include <vector>

// The command line's names of the flow-control choices, in the order of their item index.
inline constexpr std::array<const char *, 3> FlowNames{"none", "hard", "xon-xoff"};

// The item index of a flow named as the command line names it, as the window's selector names
// it (in any case), or by its number; nothing for any other text.
std::optional<int> flowIndexOf(const QString &text);

// The flow as the command line prints it: its name, or the number of a byte that names none.
QString flowName(quint8 flow);

// A dongle's four settings as the command line prints them, a text each.
struct Settings {
    QString localIp;
    QString targetIp;
    QString storeCode;
    QString flow;

    bool operator==(const Settings &) const = default;
};

// Why a text given for a setting does not convert: "its fourth number, 256, is not 0 to 255".
struct SettingFault {
    QString text;
    // Whether a message names the value first ("'x' names no flow; ...") rather than after the
    // text ("IP error: 'x'").
    bool valueFirst = false;
};

// One setting as every front names, reads and prints it. settingFields() is the one table of
// them, in the window's order, which the options, the plan, the ledger and its database, the
// JSON and the bench window's headers all go through: a fifth setting is a member of Settings
// and a row of the table.
struct SettingField {
    // "local-ip": the command line's option, the plan's and the CSV ledger's column.
    QString name;
    // "local_ip": its JSON key and its column in the shared ledger's database.
    QString key;
    // "Local IP": a window's header for it.
    QString header;
    QString Settings::*member;
    // Printed as a JSON number where it is digits alone (the store code, a flow byte that names
    // no flow), as scripts read it.
    bool numeric;
    // As a configuration holds it, printed as the command line prints it; nothing when an
    // answer is too short to hold it.
    std::optional<QString> (*print)(const DeviceConfig &config);
    // A text given for it (an option, a plan's field) converted alone, as the window converts
    // it, and printed as print() prints it; or why it does not convert.
    std::variant<QString, SettingFault> (*read)(const QString &text);
};

const std::vector<SettingField> &settingFields();

// What the window starts with, and what a plan's column left out gives.
Settings defaultSettings();

// The settings of a configuration, empty texts where it has none.
Settings settingsOf(const DeviceConfig &config);

// The settings' texts in the table's order.
QStringList settingTexts(const Settings &settings);

// The settings as named members, in the table's order, for JSON and the verify. A setting the
// configuration's answer is too short to hold has no value.
std::vector<JsonMember> membersOf(const DeviceConfig &config);
std::vector<JsonMember> membersOf(const Settings &settings);

// The settings as one JSON object, keyed as settingFields() keys them.
QString jsonSettings(const std::vector<JsonMember> &settings);

// The settings read back against those written, as the user is told it: "Verify OK - ..." or
// "Verify failed - " with each setting that differs.
struct Verification {
    bool ok;
    QString message;
};
Verification verify(const std::vector<JsonMember> &written, const std::vector<JsonMember> &read);
