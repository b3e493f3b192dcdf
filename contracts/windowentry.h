// What the program and the window modules agree on: the windows' command lines and entries.
#pragma once

#include "contracts/windowbuild.h"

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

// The bench window's command line, "tolvane bench [PLAN] [--port NAME]... [--ledger FILE]
// [--plan-name NAME] [--bench NAME] [--label-printer DEST] [--label FILE | --label-size SIZE
// [--label-dpi N]] [--label-deadline S] [--scan | --check]".
struct BenchLine {
    // As WindowLine's.
    std::optional<int> status{};
    // Empty: the plan is chosen in the window.
    QString planPath{};
    QStringList ports{};
    // Empty: beside the plan.
    QString ledgerPath{};
    // In a shared ledger; empty: as the batch names them.
    QString planName{};
    QString bench{};
    // The label options as given, checked when the bench is prepared; an empty printer: the one
    // the window remembers.
    QString labelPrinter{};
    QString labelTemplate{};
    QString labelSize{};
    QString labelDpi{};
    QString labelDeadline{};
    // Each dongle scanned before its row is written; or a check station, which scans its labels.
    bool scan = false;
    bool check = false;
};

// What the program hands a window module: the reading of its line, which the program owns.
struct WindowStart {
    WindowLine (*parseLine)(const QStringList &arguments);
    BenchLine (*parseBenchLine)(const QStringList &arguments);
};

// A module's entry: the dongle window's, or the bench window's in a module of its own.
using WindowMain = int (*)(int &argc, char *argv[], const WindowStart &start);
inline constexpr auto WindowMainSymbol = "tolvaneWindowMain";
inline constexpr auto BenchMainSymbol = "tolvaneBenchMain";

// The build the module comes from (a ModuleBuildOf), asked before its entry is called: a digest
// of this header, which the build system makes into TOLVANE_WINDOW_BUILD.
inline constexpr auto WindowBuildSymbol = "tolvaneWindowBuild";
inline constexpr auto WindowBuild = TOLVANE_WINDOW_BUILD;
