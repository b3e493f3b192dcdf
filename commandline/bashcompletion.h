// The bash completion script that "tolvane --bash-completion" prints for the build to install.
#pragma once

#include <QString>

// The completion offers what the table has: the words, each word's options, and the values of
// the options that take a port, a flow or a file.
QString bashCompletion();
