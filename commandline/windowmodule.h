#pragma once

#include <QString>

// The window module, where the window's package installs it beside the program.

// False when only the command line is installed.
bool windowInstalled();

// What to say then: that the window is not installed, and which package brings it.
QString windowNotInstalled();

// Loads the module and opens the window; a module that cannot be loaded, or one of another
// build, ends the program with status 1 and why.
int runWindow(int &argc, char *argv[]);
