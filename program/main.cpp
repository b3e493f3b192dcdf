// tolvane: a command word of the command line or of the batch, or else a window.
#include "commandline/commandline.h"
#include "commandline/windowmodule.h"
#include "program/benchwords.h"

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = runWithoutWindow(argc, argv, benchWords()))
        return *status;
    return runWindow(windowOf(argc, argv), argc, argv);
}
