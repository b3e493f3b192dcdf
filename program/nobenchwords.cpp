// The bench's command words in a build without the bench: each says so.
#include "program/benchwords.h"

#include "commandline/commandline.h"

std::vector<CommandWord> benchWords()
{
    return {wordNotBuilt(QStringLiteral("batch")), wordNotBuilt(QStringLiteral("label")),
            wordNotBuilt(QStringLiteral("check")), wordNotBuilt(QStringLiteral("find"))};
}
