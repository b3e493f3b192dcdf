// The bench's command words, from the batch's front.
#include "program/benchwords.h"

#include "batch/batchword.h"

std::vector<CommandWord> benchWords()
{
    return {batchWord(), labelWord()};
}
