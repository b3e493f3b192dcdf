// The display on POSIX: named by the session's environment.
#include "platform/display.h"

#include <QtGlobal>

bool Display::named()
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return false;
}
