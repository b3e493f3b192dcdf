#pragma once

#include "configrecord.h"
#include "jsontext.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

// The command line's names of the flow-control choices, in the order of their item index.
inline constexpr std::array<const char *, 3> FlowNames{"none", "hard", "xon-xoff"};

// The item index of a flow named as the command line names it, as the window's selector names
// it (in any case), or by its number; nothing for any other text.
std::optional<int> flowIndexOf(const QString &text);

// The flow as the command line prints it: its name, or the number of a byte that names none.
QString flowName(quint8 flow);

// The four settings as the command line names and prints them: local-ip, target-ip, store-code
// and flow. A setting the answer is too short to hold has no value.
std::vector<JsonMember> settingsOf(const DeviceConfig &config);

// The names of the settings, the one place they are spelled: local-ip, target-ip, store-code and
// flow, as the command line's options, its printed lines, the ledger's columns and (with "_" for
// "-") the JSON keys name them.
QStringList settingNames();

// A setting's key in JSON: its name with "_" for "-".
QString jsonKey(QString name);

// The settings as one JSON object, its keys with "_" where the command line's have "-".
QString jsonSettings(std::vector<JsonMember> settings);

// The settings read back against those written, as the user is told it: "Verify OK - ..." or
// "Verify failed - " with each setting that differs.
struct Verification {
    bool ok;
    QString message;
};
Verification verify(const std::vector<JsonMember> &written, const std::vector<JsonMember> &read);
