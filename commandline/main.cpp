/*
 * Tries the line without a window first, and opens one only when that gives no exit status.
 */
#include "commandline.h"
#include "windowmodule.h"

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = runWithoutWindow(argc, argv))
        return *status;
    return runWindow(argc, argv);
}
