#pragma once

class QCommandLineParser;
class TMainForm;

// The command line: --port NAME, --help and --version.
void describeOptions(QCommandLineParser &parser);
// Starts the window as the options say; without options it keeps its defaults.
void applyOptions(const QCommandLineParser &parser, TMainForm &form);
