#pragma once

#include "contracts/commandword.h"

// "tolvane batch PLAN [--port NAME]... [--ledger FILE] [--json] [--redo ROW]..."
CommandWord batchWord();
