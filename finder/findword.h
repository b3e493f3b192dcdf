// The find command word, which the program adds to the command line's table.
#pragma once

#include "contracts/commandword.h"

// "tolvane find PLAN [UNIT] [--row ROW] [--port NAME] [--ledger FILE] [--plan-name NAME]
// [--json]": a unit's history in the plan's ledger, or a row's, or that of the dongle on a port.
CommandWord findWord();
