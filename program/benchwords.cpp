// The bench's command words, from the batch's front and the finder.
#include "program/benchwords.h"

#include "batch/batchword.h"
#include "batch/checkword.h"
#include "finder/findword.h"

std::vector<CommandWord> benchWords()
{
    return {batchWord(), labelWord(), checkWord(), findWord()};
}
