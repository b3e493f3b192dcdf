// The runs of the command line's own words: download, upload and ports, and a word this build
// has not.
#pragma once

#include "contracts/commandword.h"

int runDownload(const CommandWord::Line &line);
int runUpload(const CommandWord::Line &line);
int runPorts(const CommandWord::Line &line);

// A word this build has not says so, whatever follows it on the line.
int runNotBuilt(const CommandWord::Line &line);
