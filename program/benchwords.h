// The bench's command words, as this build has them.
#pragma once

#include "contracts/commandword.h"

#include <vector>

// tolvane batch and tolvane label, or, in a build without the bench, words of the same names that
// say so.
std::vector<CommandWord> benchWords();
