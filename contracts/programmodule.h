// The loading of a module of the program's own, with its build checked (moduleEntry).
#pragma once

#include <QFunctionPointer>
#include <QString>

#include <variant>

// A module of the program's own (a window, the shared ledger), loaded only by the start that uses
// it, so that every other start loads none of what it brings.

// The module's path, given from the program's folder: the build tree lays modules out as an
// install does, so the one path serves both.
QString programModulePath(const char *fromProgram);

// What a module says of the build it comes from, asked before anything else of it: one left over
// from another build may expect other structures than the program's, and is refused. A build is
// the version and a digest of the headers the two agree on, which the build system makes.
struct ModuleBuild {
    // The module's function that gives its build, of type ModuleBuildOf.
    const char *symbol;
    // The build the program accepts.
    const char *build;
};
using ModuleBuildOf = const char *(*)();

// Loads the module, checks its build and finds its entry; or why it cannot. A module once loaded
// stays loaded.
std::variant<QFunctionPointer, QString> moduleEntry(const QString &path, const ModuleBuild &build,
                                                    const char *entry);
