// The display on Windows: the desktop, which a program started from it always has.
#include "platform/display.h"

bool Display::named()
{
    return true;
}
