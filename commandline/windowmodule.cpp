// The window modules found beside the program, loaded with their build checked, and run.
#include "commandline/windowmodule.h"

#include "commandline/commandline.h"
#include "contracts/print.h"
#include "contracts/programmodule.h"
#include "contracts/windowentry.h"

#include <QFileInfo>

namespace {
int cannotLoad(const QString &reason)
{
    print(stderr, QStringLiteral("tolvane: cannot load the window: %1\n").arg(reason));
    return 1;
}
} // namespace

// Both descriptions are static, so the reference handed out stays valid for the whole run and can
// serve as a default argument.
const WindowModule &dongleWindow()
{
    static constexpr WindowModule module{TOLVANE_WINDOW_MODULE, WindowMainSymbol};
    return module;
}

const WindowModule &benchWindow()
{
    static constexpr WindowModule module{TOLVANE_BENCH_MODULE, BenchMainSymbol};
    return module;
}

bool windowInstalled(const WindowModule &module)
{
    // The empty path has to be tested first: programModulePath of an empty path gives the
    // program's own folder, which exists, so a build without the window would pass as having it.
    return *module.path && QFileInfo::exists(programModulePath(module.path));
}

QString windowNotInstalled(const WindowModule &module)
{
    if (!*module.path)
        return benchNotBuilt();
    return QStringLiteral("the window is not installed; the package " TOLVANE_WINDOW_PACKAGE
                          " brings it");
}

QString benchNotBuilt()
{
    return QStringLiteral("this build has no bench; the bench, its ledger and its labels are "
                          "in Tolvane for Linux");
}

int runWindow(const WindowModule &module, int &argc, char *argv[])
{
    // moduleEntry hands back either the entry or the reason it has none, and compares the builds
    // before it looks the entry up.
    const auto entry =
        moduleEntry(programModulePath(module.path), {WindowBuildSymbol, WindowBuild}, module.entry);
    if (const auto *reason = std::get_if<QString>(&entry))
        return cannotLoad(*reason);
    // A looked-up symbol carries no type, so this cast rests on the build check just made: only a
    // module of the same build is taken to have this signature.
    const auto windowMain = reinterpret_cast<WindowMain>(std::get<QFunctionPointer>(entry));
    return windowMain(argc, argv, WindowStart{parseWindowLine, parseBenchLine});
}
