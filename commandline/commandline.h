// The command line's entry: what runs without a window, and which window a line opens.
#pragma once

#include "contracts/commandword.h"
#include "contracts/windowentry.h"

#include <QStringList>

#include <optional>
#include <vector>

// The command line: "tolvane [--port NAME]" opens the window; "tolvane download ..." and
// "tolvane upload ..." run the window's commands without one. Each command word is a row of one
// table, from which the parsing, the usage and the bash completion are all made.

// Runs what needs no window: a command word (its own, or one of moreWords, which other fronts
// give), --help, --version, a bad command line, or no display at all. Nothing when the window is
// to open.
std::optional<int> runWithoutWindow(int &argc, char *argv[],
                                    const std::vector<CommandWord> &moreWords = {});

// A word of a front this build leaves out, which says so when it is run.
CommandWord wordNotBuilt(const QString &name);

struct WindowModule;

// The window a line opens when runWithoutWindow gave nothing: the bench window for
// "tolvane bench", else the dongle window.
const WindowModule &windowOf(int argc, char *argv[]);

// The windows' own command lines, once Qt has taken its options out of them.
WindowLine parseWindowLine(const QStringList &arguments);
BenchLine parseBenchLine(const QStringList &arguments);
