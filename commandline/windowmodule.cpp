#include "commandline/windowmodule.h"

#include "commandline/commandline.h"
#include "contracts/print.h"
#include "contracts/windowentry.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstring>

namespace {
// Found from the program's own place, as the build tree and an install lay them out alike.
QString modulePath(const WindowModule &module)
{
    const QString exeDir =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    return QDir::cleanPath(exeDir + u'/' + QLatin1String(module.path));
}

int cannotLoad(const QString &reason)
{
    print(stderr, QStringLiteral("tolvane: cannot load the window: %1\n").arg(reason));
    return 1;
}
} // namespace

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
    return QFileInfo::exists(modulePath(module));
}

QString windowNotInstalled()
{
    return QStringLiteral("the window is not installed; the package " TOLVANE_WINDOW_PACKAGE
                          " brings it");
}

int runWindow(const WindowModule &module, int &argc, char *argv[])
{
    QLibrary library(modulePath(module));
    if (!library.load())
        return cannotLoad(library.errorString());
    const auto buildOf = reinterpret_cast<WindowBuildOf>(library.resolve(WindowBuildSymbol));
    const char *build = buildOf ? buildOf() : nullptr;
    if (!build || std::strcmp(build, WindowBuild) != 0) {
        return cannotLoad(QStringLiteral("%1 is of build %2, this program of build %3; install "
                                         "the two from the same build")
                              .arg(library.fileName(),
                                   build ? QString::fromUtf8(build) : QStringLiteral("unknown"),
                                   QLatin1String(WindowBuild)));
    }
    const auto windowMain = reinterpret_cast<WindowMain>(library.resolve(module.entry));
    if (!windowMain)
        return cannotLoad(library.errorString());
    return windowMain(argc, argv, WindowStart{parseWindowLine, parseBenchLine});
}
