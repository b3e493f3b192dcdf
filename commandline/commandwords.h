// The options of the program and the table of its command words, from which the parsing, the
// usage, the completion and the words' runs all take them.
#pragma once

#include "config/configrecord.h"
#include "contracts/commandword.h"
#include "contracts/sharedoptions.h"
#include "transaction/settingstext.h"

#include <QCommandLineOption>
#include <QString>

#include <vector>

// Every option of the program, each described once.
struct Options {
    Options()
    {
        const ConfigFields defaults = defaultConfigFields();
        localIp.setDescription(localIp.description().arg(defaults.localIp));
        targetIp.setDescription(targetIp.description().arg(defaults.targetIp));
        storeCode.setDescription(storeCode.description().arg(defaults.storeCode));
    }

    // Taken by the batch's word too.
    const QCommandLineOption &port = sharedOptions().port;
    const QCommandLineOption &json = sharedOptions().json;
    const QCommandLineOption &ledger = sharedOptions().ledger;
    const QCommandLineOption &planName = sharedOptions().planName;
    const QCommandLineOption &bench = sharedOptions().bench;
    const QCommandLineOption &labelPrinter = sharedOptions().labelPrinter;
    const QCommandLineOption &label = sharedOptions().label;
    const QCommandLineOption &labelSize = sharedOptions().labelSize;
    const QCommandLineOption &labelDpi = sharedOptions().labelDpi;
    const QCommandLineOption &labelDeadline = sharedOptions().labelDeadline;
    // Named as the road names the settings, as the ledger's columns and the JSON keys are.
    QCommandLineOption localIp{settingFields()[0].name, "The dongle's own IP address (default %1).",
                               "text"};
    QCommandLineOption targetIp{settingFields()[1].name,
                                "The IP address of its target dongle (default %1).", "text"};
    QCommandLineOption storeCode{
        settingFields()[2].name,
        "The store code, in decimal or in hexadecimal after $ or 0x (default %1).", "text"};
    QCommandLineOption flow{
        settingFields()[3].name,
        "The flow control: none, hard or xon-xoff, or 0, 1 or 2 (default none).", "flow"};
    QCommandLineOption verify{"verify",
                              "Reads the settings back after writing them and compares them."};
    QCommandLineOption help{{"h", "help"}, "Shows this help."};
    QCommandLineOption version{{"v", "version"}, "Shows the version."};
    // For the build, which installs the script it prints; not in the help.
    QCommandLineOption bashCompletion{"bash-completion"};
};

const Options &options();

// One row for each command word, the window's first (it has no name), then the words of the
// other fronts.
std::vector<CommandWord> &words();

// "--port", as the completion offers an option and an error names it.
QString longName(const QCommandLineOption &option);
