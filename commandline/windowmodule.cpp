#include "windowmodule.h"

#include "commandline.h"
#include "print.h"
#include "windowentry.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstring>

namespace {
// Found from the program's own place, as the build tree and an install lay them out alike.
QString windowModulePath()
{
    const QString exeDir =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    return QDir::cleanPath(exeDir + QStringLiteral("/" TOLVANE_WINDOW_MODULE));
}

int cannotLoad(const QString &reason)
{
    print(stderr, QStringLiteral("tolvane: cannot load the window: %1\n").arg(reason));
    return 1;
}
} // namespace

bool windowInstalled()
{
    return QFileInfo::exists(windowModulePath());
}

QString windowNotInstalled()
{
    return QStringLiteral("the window is not installed; the package " TOLVANE_WINDOW_PACKAGE
                          " brings it");
}

int runWindow(int &argc, char *argv[])
{
    QLibrary module(windowModulePath());
    if (!module.load())
        return cannotLoad(module.errorString());
    const auto buildOf = reinterpret_cast<WindowBuildOf>(module.resolve(WindowBuildSymbol));
    const char *build = buildOf ? buildOf() : nullptr;
    if (!build || std::strcmp(build, WindowBuild) != 0) {
        return cannotLoad(QStringLiteral("%1 is of build %2, this program of build %3; install "
                                         "the two from the same build")
                              .arg(module.fileName(),
                                   build ? QString::fromUtf8(build) : QStringLiteral("unknown"),
                                   QLatin1String(WindowBuild)));
    }
    const auto windowMain = reinterpret_cast<WindowMain>(module.resolve(WindowMainSymbol));
    if (!windowMain)
        return cannotLoad(module.errorString());
    return windowMain(argc, argv, WindowStart{parseWindowLine});
}
