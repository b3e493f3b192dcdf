#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The window lives in a module of its own, loaded only when it opens, so that a command run
// without a window loads no GUI library. This is what the program and the module agree on.

// The window's own command line, once Qt has taken its options out of it.
struct WindowLine {
    // The program ends here with this status: it printed the help or the version, or the usage
    // for a bad line.
    std::optional<int> status;
    // Otherwise the port to start with; empty keeps the window's own.
    QString port;
};

// What the program hands the window: the reading of its line, which the program owns.
struct WindowStart {
    WindowLine (*parseLine)(const QStringList &arguments);
};

// The module's one entry.
using WindowMain = int (*)(int &argc, char *argv[], const WindowStart &start);
inline constexpr auto WindowMainSymbol = "tolvaneWindowMain";
