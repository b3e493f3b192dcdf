// The window modules, tolvane-window.so and tolvane-bench.so, and the opening of a window from one.
#pragma once

#include <QString>

// The window modules, where the window's package installs them beside the program: the dongle
// window's and the bench window's, each with its entry.
struct WindowModule {
    // From the program's folder; empty when the build has no such window.
    const char *path;
    const char *entry;
};

const WindowModule &dongleWindow();
const WindowModule &benchWindow();

// False when only the command line is installed, or the build has not the window.
bool windowInstalled(const WindowModule &module = dongleWindow());

// What to say then: that the window is not installed, and which package brings it, or that this
// build has no bench.
QString windowNotInstalled(const WindowModule &module = dongleWindow());

// What a build without the bench says of the bench's words and window.
QString benchNotBuilt();

// Loads the module and opens its window; a module that cannot be loaded, or one of another
// build, ends the program with status 1 and why.
int runWindow(const WindowModule &module, int &argc, char *argv[]);
