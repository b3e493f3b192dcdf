// What a front gives the program for each of its command words.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// A command word of the program, as the front that runs it describes it. The command line
// makes the parsing, the usage and the bash completion from the words, and runs them.
struct CommandWord {
    // What a word's run gets of the command line.
    struct Line {
        const QCommandLineParser &parser;
        // Prints the error with the usage; returns the status to end with.
        std::function<int(const QString &error)> usageError;
    };

    QString name;
    QString summary;
    // Its arguments that are no option, as the usage names them: "PLAN".
    QStringList arguments;
    std::vector<QCommandLineOption> required;
    std::vector<QCommandLineOption> optional;
    // What its exit statuses mean, for the usage; empty when they are those of the word before.
    QString statuses;
    int (*run)(const Line &line);
};
