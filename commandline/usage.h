// The usage that --help and every bad command line print, made from the table of words.
#pragma once

#include <QCommandLineOption>
#include <QString>

// The synopsis of each word, a paragraph on the program, the words' summaries, each option once
// and the words' exit statuses.
QString usage();

// An option as the usage spells it: "-h, --help", "--port <name>".
QString syntax(const QCommandLineOption &option);
