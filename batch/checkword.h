// The check station's command word, which the program adds to the command line's table.
#pragma once

#include "contracts/commandword.h"

// "tolvane check PLAN --port NAME [--ledger FILE] [--plan-name NAME] [--bench NAME] [--json]"
CommandWord checkWord();
