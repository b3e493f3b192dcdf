// tolvane: a command word of the command line or of the batch, or else a window.
#include "batch/batchword.h"
#include "commandline/commandline.h"
#include "commandline/windowmodule.h"

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = runWithoutWindow(argc, argv, {batchWord(), labelWord()}))
        return *status;
    return runWindow(windowOf(argc, argv), argc, argv);
}
