// The batch's command words, which the program adds to the command line's table.
#pragma once

#include "contracts/commandword.h"

// "tolvane batch PLAN [--port NAME]... [--ledger FILE] [--json] [--redo ROW]..."
CommandWord batchWord();
// "tolvane label PLAN ROW --label-printer DEST ...": a done row's label again.
CommandWord labelWord();
