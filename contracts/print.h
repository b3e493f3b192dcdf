// How the program writes to standard output and standard error: each text whole, at once.
#pragma once

#include <QString>

#include <cstdio>

// Writes the text as it is, in the locale's encoding, in one piece and flushed at once: a script
// that reads the pipe (and marks each line with its port) gets every line whole as it comes.
void print(std::FILE *stream, const QString &text);
