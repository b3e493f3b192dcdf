#pragma once

#include "contracts/commandword.h"

// "tolvane batch PLAN [--port NAME]... [--ledger FILE] [--json] [--redo ROW]..."
CommandWord batchWord();
// "tolvane label PLAN ROW --label-printer DEST ...": a done row's label again.
CommandWord labelWord();
