// What a port's tolvane children printed, read as the bench needs it.
#pragma once

#include "batchengine/portcommand.h"
#include "transaction/settingstext.h"

#include <optional>

// The settings of an Upload's --json object; nothing unless it has all four.
std::optional<Settings> settingsPrinted(const QByteArray &output);
// Whether a byte of the row may have reached the dongle.
bool requestMayHaveLeft(const CommandResult &result);
// An Upload that found no dongle: none answered, or the port went away with it.
bool noDongle(const CommandResult &result);
