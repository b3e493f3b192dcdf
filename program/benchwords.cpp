// The bench's command words, from the batch's front.
#include "program/benchwords.h"

#include "batch/batchword.h"
#include "batch/checkword.h"

std::vector<CommandWord> benchWords()
{
    return {batchWord(), labelWord(), checkWord()};
}
