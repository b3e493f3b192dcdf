// Whether the system has a display for a window, as each system tells it.
#pragma once

namespace Display {
// On X11 and Wayland a session names its display in the environment, or QT_QPA_PLATFORM names
// another platform; Windows always has its desktop.
bool named();
} // namespace Display
